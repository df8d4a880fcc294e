#pragma once
// A library book as the comparison reads it: its folder, its source in reading order
// and the files of each pass (chapters/<sid>.xhtml translated, polish_chapters/<sid>.xhtml
// polished).

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/epub/book.hpp"
#include "engine/oneshot/book_folder.hpp"

namespace engine::compare {

inline constexpr std::string_view kCannotReadBook = "cannot read the book: {}";
inline constexpr std::string_view kInvalidPass = "invalid pass: {}";
inline constexpr std::string_view kInvalidChapterId = "invalid chapter_id: {}";

enum class Pass { Translate, Polish };
std::optional<Pass> pass_of(std::string_view word);
std::string_view pass_name(Pass pass);

using oneshot::book_folder;

struct SourceBook {
  std::filesystem::path folder;
  std::unique_ptr<util::ZipReader> zip;
  std::unique_ptr<epub::Book> book;
};
std::expected<SourceBook, std::string> open_source_book(const std::string& epub_id);

// The pass's text of one chapter; none when the pass has not written it.
std::filesystem::path pass_chapter_path(const std::filesystem::path& folder, Pass pass, std::string_view sid);
std::optional<std::string> read_pass_chapter(const std::filesystem::path& folder, Pass pass, std::string_view sid);

}  // namespace engine::compare
