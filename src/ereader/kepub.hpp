#pragma once
// The Kobo form of a book: where its conversion lives and the engine run that makes it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ereader {

// "<data folder>/kepub/<source key>/<stem>.kepub.epub": one cache folder per source
// file, so that two books with the same file name never share a conversion, and none
// lands in a book folder. None without a UTF-8 file name or a data folder.
std::optional<std::filesystem::path> kepub_target_for(const std::filesystem::path& source);

// The path to offer: the source itself when it already is a Kobo file, the cached
// conversion while it is not older than the source, else a new one by the engine.
std::expected<std::string, std::string> kepub_convert(const std::string& epub_path);

}  // namespace ereader
