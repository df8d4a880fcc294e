#pragma once
// The source book Proof & Fix works on: a library book's source.epub or a conversion
// folder's. Kept beside it, in its folder: the book as first imported (made before the
// first change), the import receipt, the reader's answers to review flags, and the book
// as it stood before the last structure pass. Every change holds the folder's lock and
// replaces each file through a temporary file and a rename.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/glossary/glossary_file.hpp"

namespace engine::proof {

inline constexpr std::string_view kEitherSource = "give either a book or a conversion folder";
inline constexpr std::string_view kNotEditable = "not a folder Tarno may edit";
inline constexpr std::string_view kNotReadable = "not a folder Tarno may read";
inline constexpr std::string_view kCannotReadSource = "cannot read the book: {}";
inline constexpr std::string_view kCannotReadPayload = "cannot read the request: {}";
inline constexpr std::string_view kPayloadNotJson = "the request is not JSON: {}";
inline constexpr std::string_view kCannotWriteSource = "cannot write the book: {}";

// Files of the source's folder besides source.epub.
inline constexpr std::string_view kImported = "source_imported.epub";
inline constexpr std::string_view kBeforeStructure = "source_before_structure.epub";
inline constexpr std::string_view kReceipt = "import_receipt.json";
inline constexpr std::string_view kFlagAnswers = "proof_flags.json";

struct Source {
  std::filesystem::path folder;
  std::filesystem::path epub() const;
};

// `--epub-id <id> --root <root>`: exactly one of the two non-empty, and valid.
std::expected<Source, std::string> source_of(const std::string& epub_id, const std::string& root);
// A conversion folder alone (compare-source, export-source).
std::expected<Source, std::string> root_source(const std::string& root, std::string_view refusal);

// The folder's lock, held while the book or its answers are rewritten.
std::expected<glossary::BookLock, std::string> lock(const Source& source);

// The book's chapters as the page reads them: chapter_id, name, href, source_html,
// source_blocks, in reading order.
std::expected<nlohmann::ordered_json, std::string> chapters_json(const std::filesystem::path& epub);

// True when the book's text is the first import's again (or it never changed).
bool as_imported(const Source& source);

// Recorded flag keys, in the order they were answered.
std::vector<std::string> dismissed_keys(const Source& source);
std::expected<void, std::string> write_dismissed_keys(const Source& source, const std::vector<std::string>& keys);

// The receipt kept with the book; null when there is none.
nlohmann::ordered_json receipt(const Source& source);

// The request file the native core staged, parsed.
std::expected<nlohmann::ordered_json, std::string> read_request(const std::string& path);

// Replaces `to` by a copy of `from`, whole or not at all.
std::expected<void, std::string> copy_whole(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace engine::proof
