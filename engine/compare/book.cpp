#include "engine/compare/book.hpp"

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;

std::optional<Pass> pass_of(std::string_view word) {
  if (word == "translate") return Pass::Translate;
  if (word == "polish") return Pass::Polish;
  return std::nullopt;
}

std::string_view pass_name(Pass pass) { return pass == Pass::Translate ? "translate" : "polish"; }

std::expected<fs::path, std::string> book_folder(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  const auto data = util::data_folder(*state_db);
  const fs::path folder = data ? contract::book_folder(*data, epub_id) : fs::path();
  std::error_code ec;
  if (!data || !fs::is_directory(folder, ec) || !util::resolves_inside(*data, folder))
    return std::unexpected(fmt::format(fmt::runtime(kNoBook), epub_id));
  return folder;
}

std::expected<SourceBook, std::string> open_source_book(const std::string& epub_id) {
  auto folder = book_folder(epub_id);
  if (!folder) return std::unexpected(folder.error());
  SourceBook out;
  out.folder = *folder;
  auto zip = util::ZipReader::open(out.folder / book_files::kSource);
  if (!zip) return std::unexpected(fmt::format(fmt::runtime(kCannotReadBook), zip.error()));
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
  if (!contract::valid_chapter_id(sid)) return std::nullopt;
  auto text = util::read_whole_file(pass_chapter_path(folder, pass, sid));
  if (!text) return std::nullopt;
  return util::utf8_lossy(*text);
}

}  // namespace engine::compare
