#pragma once
// The newest part of a book's model log, with every text the page shows redacted.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace run_logs {

inline constexpr std::size_t kExchangeLogLimit = 200;

// Free-text members of an entry that the page shows: both may echo a key or a path.
inline constexpr std::string_view kRedactedMembers[] = {"message", "error"};

// Letters, digits, '-' and '_', at least one.
bool valid_log_book_id(std::string_view id);

// The last 200 objects of the log, oldest first, their free texts redacted; a missing
// file is an empty log, lines that are not one JSON object are skipped.
std::expected<std::vector<nlohmann::ordered_json>, std::string> read_exchange_log(const std::filesystem::path& file);

// The command: checks the id and reads the book's log.
std::expected<nlohmann::ordered_json, std::string> get_exchange_log(const std::string& epub_id);

}  // namespace run_logs
