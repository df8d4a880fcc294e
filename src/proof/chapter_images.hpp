#pragma once
// A chapter's pictures read straight out of the book's source.epub as data URLs, so that
// the page can show them while the markup keeps its own paths. Budgets keep one call
// small: no picture over 4 MiB, no more than 32 MiB read in all. Plain file reads: call
// it on the blocking pool.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace proof {

inline constexpr std::uint64_t kPictureLimit = 4ull << 20;
inline constexpr std::uint64_t kPicturesBudget = 32ull << 20;

inline constexpr std::string_view kCannotOpenBook = "cannot open the book: {}";
inline constexpr std::string_view kNotValidEpub = "not a valid EPUB: {}";
inline constexpr std::string_view kNoDataFolder = "state_db_path has no parent directory";

// {"images": {path: data URL, ...} (keys in byte order), "skipped": n}. A non-empty
// `root` names the book (an editable root), else the library book `epub_id`. Only the
// choice of the book, opening it and reading it as an archive fail; a picture that
// cannot be read is counted in `skipped`.
std::expected<nlohmann::ordered_json, std::string> read_chapter_images(const std::string& root,
                                                                      const std::string& epub_id,
                                                                      const std::vector<std::string>& hrefs);

}  // namespace proof
