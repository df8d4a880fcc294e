/*
 * Reads a book's exchange log, one JSON object per line, and returns the newest entries with
 * private text redacted. The command checks the id and builds the path; the reader trims to the
 * limit first and redacts afterwards, so dropped entries cost no redaction work.
 */
#include "run_logs/exchange_log.hpp"

#include <cerrno>
#include <deque>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/sqlite.hpp"
#include "common/state_db_path.hpp"
#include "redact/redact.hpp"
#include "run_logs/texts.hpp"

namespace run_logs {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

// Plain ASCII ranges keep the result independent of the locale. Dots and slashes fail, so an id
// cannot carry a path step such as "..".
bool valid_log_book_id(std::string_view id) {
  if (id.empty()) return false;
  for (const unsigned char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::expected<std::vector<ojson>, std::string> read_exchange_log(const fs::path& file) {
  auto text = util::read_whole_file(file);
  if (!text) {
    // A book with no log yet is an empty list; other read errors are reported.
    if (text.error() == ENOENT) return std::vector<ojson>{};
    return std::unexpected(fmt::format(fmt::runtime(kUnreadableLog), util::os_error_text(text.error())));
  }
  // One invalid byte refuses the whole file, whereas a line that is merely bad JSON is skipped
  // below.
  if (auto bad = util::sqlite::utf8_error(*text)) {
    return std::unexpected(fmt::format(fmt::runtime(kUnreadableLog), "stream did not contain valid UTF-8"));
  }
  std::deque<ojson> kept;
  std::string_view rest(*text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A last line without a newline is still read, and the emptied rest then ends the loop.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto value = ojson::parse(line, nullptr, false);
    if (value.is_discarded() || !value.is_object()) continue;
    kept.push_back(std::move(value));
    // Only parsed objects count towards the limit. With a limit of 3, five objects leave the last
    // three, in file order.
    if (kept.size() > kExchangeLogLimit) kept.pop_front();
  }
  std::vector<ojson> out(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
  // The keys are fetched once for all entries, and not at all when there is nothing to redact.
  const auto keys = out.empty() ? std::vector<std::string>{} : redact::stored_keys();
  for (auto& entry : out) {
    for (const auto member : kRedactedMembers) {
      const auto it = entry.find(member);
      if (it != entry.end() && it->is_string()) *it = redact::redact_with(it->get<std::string>(), keys);
    }
  }
  return out;
}

std::expected<ojson, std::string> get_exchange_log(const std::string& epub_id) {
  if (!valid_log_book_id(epub_id)) return std::unexpected(std::string(kInvalidBookId));
  auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  const auto data = util::data_folder(*db);
  if (!data) return std::unexpected(std::string(kNoParent));
  auto entries = read_exchange_log(contract::book_folder(*data, epub_id) / contract::book_files::kExchangeLog);
  if (!entries) return std::unexpected(std::move(entries.error()));
  ojson list = ojson::array();
  for (auto& e : *entries) list.push_back(std::move(e));
  return list;
}

}  // namespace run_logs
