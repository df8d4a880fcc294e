#pragma once
// A book's folder in the data folder: which book a command names, the folder's
// registration (meta.json, source.epub, the source chapters) and atomic writes, so
// that the page, which reads while the engine writes, never sees half a file.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/epub/book.hpp"
#include "engine/jobs/failure.hpp"

namespace engine::translate {

inline constexpr std::string_view kInvalidChapterId = "invalid chapter sid: {}";
inline constexpr std::string_view kCannotWriteFile = "cannot write {}: {}";

// The ZIP writer gives a new file the umask's mode; files of the book folder are 0600.
void make_private(const std::filesystem::path& file);

// Copied through a temp file (0600) beside `to`, so that a reader never finds half a book.
std::expected<void, std::string> copy_atomic(const std::filesystem::path& from, const std::filesystem::path& to);

// Written to a temp file (0600) beside `path`, then renamed over it.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// The id a fresh book file gets: the first 12 hex digits of its content's BLAKE2b
// hash, so that the same file always lands in the same folder.
std::expected<std::string, std::string> book_id_of_file(const std::filesystem::path& epub);

struct BookSource {
  std::filesystem::path epub;    // the file read
  std::string epub_id;
  std::filesystem::path folder;  // <data>/<epub_id>
  std::string filename;          // as the user imported it
};

// `epub_path` wins when given (the book folder then takes `epub_id` when that is a valid
// id, else the file's own id); otherwise the library book `epub_id` and its source.epub.
// Ids are checked before any path is built.
std::expected<BookSource, Failure> resolve_book(const std::optional<std::string>& epub_path,
                                                const std::optional<std::string>& epub_id,
                                                const std::optional<std::filesystem::path>& data_folder,
                                                std::string_view command);

// meta.json (earlier members kept, `uploaded_at` only set once), source.epub, the
// cover picture and chapters/source/<sid>.xhtml.
std::expected<void, std::string> register_book(const BookSource& source, const epub::Book& book,
                                               const util::ZipReader& zip, const std::string& target_language);

// <folder>/chapters/<sid>.xhtml and <folder>/chapters/source/<sid>.xhtml; the sid is
// checked first.
std::expected<std::filesystem::path, std::string> translated_chapter_path(const std::filesystem::path& folder,
                                                                          std::string_view sid);

}  // namespace engine::translate
