#pragma once
// The one-shot "assess": reads an EPUB and answers its translatability report:
// chapters with their sections and default skips, whether the book is one long
// document and where its chapters seem to begin, the findings and their verdict,
// the cover, and for a book of the library its last run's choices and state.

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::assess {

// A glossary pass reads about this much text at once; longer books need more slices.
inline constexpr std::size_t kGlossaryWindowBytes = 300 * 1024;
// Pictures larger than this are not sent as the cover.
inline constexpr std::uint64_t kMaxCoverBytes = 4ull << 20;

// {"ok": true, "report": {...}} or {"ok": false, "error": "..."}.
nlohmann::ordered_json assess_book(const std::filesystem::path& epub, bool skip_boilerplate);

// The subcommand: "assess", the path, and "--no-skip-boilerplate" as the only option.
nlohmann::ordered_json run(const std::vector<std::string>& args);

}  // namespace engine::assess
