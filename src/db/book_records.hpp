#pragma once
// One book folder's commands: its details (every run record it holds), its cover as
// a data URL, and its deletion. Nothing here touches the state database's rows.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace db {

// Deletion would race the engine, which keeps writing into the folder.
inline constexpr std::string_view kBookIsRunning = "this book has a run in progress; stop it before deleting the book";
// Larger covers are not sent to the page.
inline constexpr std::uintmax_t kMaxCoverBytes = 8 * 1024 * 1024;

using BookResult = std::expected<nlohmann::ordered_json, std::string>;

// BookDetails; an id without a folder answers the id, nulls and no polished files.
BookResult get_book_details_at(const std::filesystem::path& state_db, const std::string& epub_id);
// A data: URL, or null without a readable cover inside the book folder.
BookResult get_book_cover_at(const std::filesystem::path& state_db, const std::string& epub_id);
// null; refuses while the book has a running job or a batch in flight.
BookResult delete_book_at(const std::filesystem::path& state_db, const std::string& epub_id);

// The commands, on the current state database path.
BookResult get_book_details(const std::string& epub_id);
BookResult get_book_cover(const std::string& epub_id);
BookResult delete_book(const std::string& epub_id);

}  // namespace db
