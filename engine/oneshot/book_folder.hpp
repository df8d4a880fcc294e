#pragma once
// The library book a one-shot subcommand names: its folder in the data folder, reached
// only once the id has passed the check and the folder lies inside the data folder.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace engine::oneshot {

inline constexpr std::string_view kNoBook = "no book {} in the library";

std::expected<std::filesystem::path, std::string> book_folder(const std::string& epub_id);

}  // namespace engine::oneshot
