/*
 * Reads one of a book's glossary files as UTF-8 text. rule_for gives the path, the error text and
 * the meaning of a missing file for each kind, and read_glossary_file applies them. The result is
 * the text, an empty optional for a file that may be missing, or an error message.
 */
#include "glossary/files.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"
#include "db/state_db.hpp"
#include "glossary/texts.hpp"

namespace glossary {

namespace fs = std::filesystem;

namespace {

// `names_book` must agree with `failure`: true passes the book id and the error, false the error
// alone.
struct FileRule {
  fs::path relative;
  bool missing_is_none;
  std::string_view failure;  // "{}" the book id (when it takes two), then the error
  bool names_book;
};

FileRule rule_for(GlossaryFile which) {
  namespace book_files = contract::book_files;
  switch (which) {
    case GlossaryFile::glossary:
      return {fs::path(book_files::kGlossary), false, kGlossaryNotFound, true};
    case GlossaryFile::preview_glossary:
      return {fs::path(book_files::kPreview) / book_files::kGlossary, false, kPreviewGlossaryNotFound, true};
    case GlossaryFile::occurrences:
      return {fs::path(book_files::kGlossaryOccurrences), true, kOccurrencesUnreadable, false};
    case GlossaryFile::series_merge:
      return {fs::path(book_files::kSeriesMerge), true, kSeriesMergeUnreadable, true};
  }
  // Reached only by a value outside the enumeration.
  return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> read_glossary_file(GlossaryFile which,
                                                                         const std::string& epub_id) {
  // The id becomes part of a path below, so it is checked before anything else.
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  const auto data = util::data_folder(*state_db);
  if (!data) return std::unexpected(std::string(db::kNoParentDirectory));
  const FileRule rule = rule_for(which);

  // Only what really lies in the data folder is read: a link out of it is refused.
  auto read = util::read_file_inside(*data, contract::book_folder(*data, epub_id) / rule.relative);
  std::string error;
  if (read) {
    if (util::utf8_lossy(*read) == *read) return std::optional<std::string>(std::move(*read));
    error = std::string(kInvalidUtf8);
  } else {
    // Only a file that does not exist counts as none; a failure such as denied access is still an
    // error.
    if (read.error() == ENOENT && rule.missing_is_none) return std::optional<std::string>();
    error = util::os_error_text(read.error());
  }
  // The format is chosen at run time, so the compiler cannot check it; a text with two places and
  // only one argument would throw.
  if (rule.names_book) return std::unexpected(fmt::format(fmt::runtime(rule.failure), epub_id, error));
  return std::unexpected(fmt::format(fmt::runtime(rule.failure), error));
}

}  // namespace glossary
