/*
 * Turns a book id or a conversion folder into a Source, then reads and rewrites the files kept in
 * that folder. A caller resolves the Source first. The chapter list and the comparison with the
 * first import both go through read_source, so they see chapters parsed the same way. The small
 * JSON files are read leniently, with a missing or malformed one counting as no data, while a book
 * that cannot be read gives an error or a false.
 */
#include "engine/proof/source.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/conversion_folder.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/compare/book.hpp"
#include "engine/compare/edits.hpp"
#include "engine/epub/book.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::proof {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

fs::path Source::epub() const { return folder / util::kConvertedBook; }

std::expected<Source, std::string> root_source(const std::string& root, std::string_view refusal) {
  if (!util::is_editable_root(root)) return std::unexpected(std::string(refusal));
  return Source{root};
}

std::expected<Source, std::string> source_of(const std::string& epub_id, const std::string& root) {
  // Equal emptiness means both or neither were given: two empty strings compare true == true and
  // two filled ones false == false, and both cases are refused.
  if (epub_id.empty() == root.empty()) return std::unexpected(std::string(kEitherSource));
  if (!root.empty()) return root_source(root, kNotEditable);
  auto folder = compare::book_folder(epub_id);
  if (!folder) return std::unexpected(folder.error());
  return Source{*folder};
}

// Neither write_dismissed_keys nor copy_whole takes this lock, so the caller must already hold it,
// from before it reads whatever the rewrite is based on.
std::expected<glossary::BookLock, std::string> lock(const Source& source) {
  return glossary::BookLock::take(source.folder);
}

namespace {

struct ReadBook {
  std::unique_ptr<util::ZipReader> zip;
  epub::Book book;
};

std::expected<ReadBook, std::string> read_source(const fs::path& epub) {
  auto zip = util::ZipReader::open(epub);
  if (!zip) return std::unexpected(fmt::format(fmt::runtime(kCannotReadSource), zip.error()));
  // On the heap the reader keeps the address read_book was given, even when the ReadBook holding
  // it is moved to the caller.
  auto holder = std::make_unique<util::ZipReader>(std::move(*zip));
  // Covers and contents pages are shown too: the page leaves out what has no text.
  auto book = epub::read_book(*holder, false);
  if (!book) return std::unexpected(fmt::format(fmt::runtime(kCannotReadSource), book.error()));
  return ReadBook{std::move(holder), std::move(*book)};
}

}  // namespace

std::expected<json, std::string> chapters_json(const fs::path& epub) {
  auto read = read_source(epub);
  if (!read) return std::unexpected(read.error());
  json chapters = json::array();
  for (const epub::Chapter& c : read->book.chapters) {
    // A chapter with an invalid id is dropped, so positions in this array can differ from those in
    // book.chapters.
    if (!contract::valid_chapter_id(c.sid)) continue;
    auto blocks = compare::chapter_blocks(c.source_xhtml);
    // If the blocks cannot be worked out, the chapter is still listed, with a count of 0.
    chapters.push_back({{"chapter_id", c.sid},
                        {"name", c.label},
                        {"href", c.path},
                        {"source_html", c.source_xhtml},
                        {"source_blocks", blocks ? blocks->blocks.size() : 0}});
  }
  return chapters;
}

// Compares path, label and XHTML chapter by chapter, in order, so a renamed or moved chapter
// counts as a change. With no imported copy the answer is true; if either book cannot be read it
// is false.
bool as_imported(const Source& source) {
  std::error_code ec;
  const fs::path imported = source.folder / kImported;
  if (!fs::exists(imported, ec)) return true;
  auto now = read_source(source.epub());
  auto then = read_source(imported);
  if (!now || !then || now->book.chapters.size() != then->book.chapters.size()) return false;
  for (std::size_t i = 0; i < now->book.chapters.size(); ++i) {
    const auto& a = now->book.chapters[i];
    const auto& b = then->book.chapters[i];
    if (a.path != b.path || a.label != b.label || a.source_xhtml != b.source_xhtml) return false;
  }
  return true;
}

std::vector<std::string> dismissed_keys(const Source& source) {
  std::vector<std::string> keys;
  auto bytes = util::read_whole_file(source.folder / kFlagAnswers);
  if (!bytes) return keys;
  // With exceptions off, bad JSON parses to a discarded value, which fails is_object below. The
  // contains test must precede the const operator[], which requires the key to exist.
  const json j = json::parse(*bytes, nullptr, false);
  if (!j.is_object() || !j.contains("dismissed") || !j["dismissed"].is_array()) return keys;
  for (const auto& k : j["dismissed"]) {
    if (k.is_string()) keys.push_back(k.get<std::string>());
  }
  return keys;
}

// Replaces the whole list, so pass the earlier keys along with the new one. Invalid UTF-8 in a key
// is written as the replacement character instead of making dump throw.
std::expected<void, std::string> write_dismissed_keys(const Source& source, const std::vector<std::string>& keys) {
  return translate::write_atomic(source.folder / kFlagAnswers,
                                 json{{"dismissed", keys}}.dump(1, ' ', false, json::error_handler_t::replace) + "\n");
}

json receipt(const Source& source) {
  auto bytes = util::read_whole_file(source.folder / kReceipt);
  if (!bytes) return json();
  json j = json::parse(*bytes, nullptr, false);
  return j.is_object() ? j : json();
}

std::expected<json, std::string> read_request(const std::string& path) {
  return compare::read_payload(path, kCannotReadPayload, kPayloadNotJson);
}

std::expected<void, std::string> copy_whole(const fs::path& from, const fs::path& to) {
  // The source is read completely before the write starts, so a failed read leaves the target
  // untouched.
  auto bytes = util::read_whole_file(from);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kCannotWriteSource), util::os_error_text(bytes.error())));
  return translate::write_atomic(to, *bytes);
}

}  // namespace engine::proof
