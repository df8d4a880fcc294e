#pragma once
// The one-shot runs that rewrite a book's glossary files: save-glossary (the edited
// glossary checked and written in place of glossary.json) and count-occurrences (how
// often each name and term occurs in the book's chapters, into
// glossary_occurrences.json). Both hold the book's lock while they write.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::oneshot {

inline constexpr std::string_view kSaveUsage = "usage: save-glossary <epub_id> <payload>";
inline constexpr std::string_view kCountUsage = "usage: count-occurrences <epub_id>";
inline constexpr std::string_view kCannotReadPayload = "cannot read the edited glossary: {}";
inline constexpr std::string_view kPayloadNotUtf8 = "the edited glossary is not UTF-8 text";
inline constexpr std::string_view kPayloadNotJson = "the edited glossary is not JSON: {}";
// "{}" the field (with its index), then what it must be.
inline constexpr std::string_view kBadField = "the glossary's {} must be {}";
// An existing glossary that cannot be read is never replaced: the page could not have
// shown it, so what it sends cannot hold what the file holds.
inline constexpr std::string_view kExistingUnreadable = "the book's glossary.json cannot be read ({}); it is left as it is";
inline constexpr std::string_view kNoGlossary = "the book has no glossary to count: {}";
inline constexpr std::string_view kNoChapters = "the book has no chapters to count in: {}";
inline constexpr std::string_view kCannotWrite = "cannot write {}: {}";

// `args` with the subcommand first; the reply {"ok":…, "error"?:…}.
nlohmann::ordered_json save_glossary(const std::vector<std::string>& args);
nlohmann::ordered_json count_occurrences(const std::vector<std::string>& args);

}  // namespace engine::oneshot
