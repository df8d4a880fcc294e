#pragma once
// A book's title from the `meta.json` the engine keeps in its book folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace db {

// The member `title` when the file reads as UTF-8 JSON whose document is an object
// and the member is a string (an empty one included); none in every other case.
std::optional<std::string> read_book_title_lenient(const std::filesystem::path& data_folder,
                                                   std::string_view epub_id);

}  // namespace db
