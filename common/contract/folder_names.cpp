/*
 * Joins path pieces for a book's folder and its chapter files; nothing here touches the disk or
 * checks an id.
 */
#include "common/contract/folder_names.hpp"

#include <string>

namespace contract {

namespace fs = std::filesystem;

namespace {
std::string chapter_file(std::string_view sid) { return std::string(sid) + std::string(book_files::kChapterExtension); }
}  // namespace

// An absolute epub_id would replace data_folder here instead of extending it.
fs::path book_folder(const fs::path& data_folder, std::string_view epub_id) { return data_folder / epub_id; }

fs::path translated_chapter_path(const fs::path& folder, std::string_view sid) {
  return folder / book_files::kChapters / chapter_file(sid);
}

fs::path source_chapter_path(const fs::path& folder, std::string_view sid) {
  return folder / book_files::kChapters / book_files::kSourceChapters / chapter_file(sid);
}

}  // namespace contract
