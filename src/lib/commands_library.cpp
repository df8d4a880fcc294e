// The library, statistics and book-record commands. The table runs the list, the
// statistics, the details and the ratings on the blocking pool; the cover and the
// deletion do their small file work in the command itself.
#include <string>

#include <nlohmann/json.hpp>

#include "common/state_db_path.hpp"
#include "db/book_records.hpp"
#include "db/library.hpp"
#include "db/stats.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "ratings/ratings.hpp"
#include "run_logs/critic_log.hpp"
#include "run_logs/exchange_log.hpp"

namespace lib {

void register_library_commands(Commands& commands) {
  commands.add("list_library", []() -> Result {
    auto db = util::state_db_path();
    if (!db) return std::unexpected(db.error());
    auto entries = db::list_library(*db);
    if (!entries) return std::unexpected(std::move(entries.error()));
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& e : *entries) list.push_back(e);
    return list;
  });
  commands.add("get_stats", []() -> Result {
    auto db = util::state_db_path();
    if (!db) return std::unexpected(db.error());
    return db::compute_stats(*db);
  });
  commands.add("get_book_details", &db::get_book_details);
  commands.add("set_book_rating", &ratings::set_book_rating);
  commands.add("clear_book_rating", &ratings::clear_book_rating);
  commands.add("get_book_cover", [](const CommandContext&, Reply reply, std::string epub_id) {
    reply(db::get_book_cover(epub_id));
  });
  commands.add("delete_book", [](const CommandContext&, Reply reply, std::string epub_id) {
    reply(db::delete_book(epub_id));
  });
  commands.add("get_critic_log", &run_logs::get_critic_log);
  commands.add("get_exchange_log", &run_logs::get_exchange_log);
}

}  // namespace lib
