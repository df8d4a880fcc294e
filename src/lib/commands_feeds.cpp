// Service feeds: the news and the provider status, each fetched from the product's web
// service on the blocking pool and answered from its cache when the service is out of
// reach. Neither command fails.
#include <nlohmann/json.hpp>

#include "config/app_config.hpp"
#include "feeds/news.hpp"
#include "feeds/provider_status.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"

namespace lib {

void register_feed_commands(Commands& commands) {
  commands.add("fetch_news", []() -> Result {
    return nlohmann::ordered_json(news::fetch_news(feeds::service(), config::version(), news::keyed_providers()));
  });
  commands.add("fetch_provider_status", []() -> Result {
    return nlohmann::ordered_json(
        provider_status::fetch_provider_status(feeds::service(), config::version(), news::keyed_providers()));
  });
}

}  // namespace lib
