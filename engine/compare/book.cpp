/*
 * Resolves a library id to an opened source book and finds the text a pass has stored for a
 * chapter. The folder comes first, then the zip, then the book read from that zip, and the first
 * step to fail returns its message. The pass word and the Pass value convert both ways here, so
 * replies and file names share one spelling.
 */
#include "engine/compare/book.hpp"

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/utf8.hpp"
#include "common/fd_io.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;

std::optional<Pass> pass_of(std::string_view word) {
  if (word == "translate") return Pass::Translate;
  if (word == "polish") return Pass::Polish;
  return std::nullopt;
}

std::string_view pass_name(Pass pass) { return pass == Pass::Translate ? "translate" : "polish"; }

std::expected<SourceBook, std::string> open_source_book(const std::string& epub_id) {
  auto folder = book_folder(epub_id);
  if (!folder) return std::unexpected(folder.error());
  SourceBook out;
  out.folder = *folder;
  auto zip = util::ZipReader::open(out.folder / book_files::kSource);
  if (!zip) return std::unexpected(fmt::format(fmt::runtime(kCannotReadBook), zip.error()));
  // Zip and book sit on the heap, so moving the SourceBook leaves their addresses unchanged.
  out.zip = std::make_unique<util::ZipReader>(std::move(*zip));
  auto book = epub::read_book(*out.zip);
  if (!book) return std::unexpected(fmt::format(fmt::runtime(kCannotReadBook), book.error()));
  out.book = std::make_unique<epub::Book>(std::move(*book));
  return out;
}

fs::path pass_chapter_path(const fs::path& folder, Pass pass, std::string_view sid) {
  if (pass == Pass::Translate) return contract::translated_chapter_path(folder, sid);
  return folder / book_files::kPolishChapters / (std::string(sid) + std::string(book_files::kChapterExtension));
}

std::optional<std::string> read_pass_chapter(const fs::path& folder, Pass pass, std::string_view sid) {
  // The id is checked before it becomes part of a path; pass_chapter_path itself checks nothing.
  if (!contract::valid_chapter_id(sid)) return std::nullopt;
  auto text = util::read_whole_file(pass_chapter_path(folder, pass, sid));
  // Whatever the read error, the caller sees no text.
  if (!text) return std::nullopt;
  if (util::valid_utf8(*text)) return std::move(*text);
  return util::utf8_lossy(*text);
}

}  // namespace engine::compare
