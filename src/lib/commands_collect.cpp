// The Collect tab: the pile's actions and reading a web article, each one engine run
// waited for on the blocking pool.
#include <optional>
#include <string>
#include <vector>

#include "collect/pile.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"

namespace lib {

// Both handlers return once the work is queued, and the reply is given later from the pool.
void register_collect_commands(Commands& commands) {
  commands.add("pile", [](const CommandContext& ctx, Reply reply, std::string action,
                          std::optional<std::vector<std::string>> args, std::optional<std::string> title,
                          std::optional<std::string> language, std::optional<std::string> html,
                          std::optional<std::string> author, std::optional<std::string> source_url,
                          std::optional<bool> fetch_pictures, std::optional<std::string> cover_data_url) {
    // The braces fill PileRequest by position, so this order must follow its fields. Missing args
    // become an empty list, while the other optional values stay absent and are left to
    // collect::pile.
    collect::PileRequest request{std::move(action),     args.value_or(std::vector<std::string>{}),
                                 std::move(title),      std::move(language),
                                 std::move(html),       std::move(author),
                                 std::move(source_url), fetch_pictures,
                                 std::move(cover_data_url)};
    // The closure owns the request, because the handler's parameters are gone by the time the pool
    // runs it.
    answer_from_pool(ctx, reply, [request = std::move(request)] { return collect::pile(request); });
  });
  commands.add("fetch_article", [](const CommandContext& ctx, Reply reply, std::string url) {
    // The address is moved into the closure for the same reason; a reference would dangle.
    answer_from_pool(ctx, reply, [url = std::move(url)] { return collect::fetch_article(url); });
  });
}

}  // namespace lib
