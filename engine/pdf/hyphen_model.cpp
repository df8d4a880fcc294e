// The model that decides broken words, reached through the same provider clients as a
// translation, with the keys of the engine's environment.

#include <fmt/format.h>

#include <algorithm>
#include <memory>

#include "common/errors.hpp"
#include "engine/stop_token.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pdf/hyphens.hpp"
#include "engine/providers/client.hpp"

namespace engine::pdf {

namespace {

// Room for a batch's answer (a few tokens an item) and for a model that reasons first.
constexpr std::int64_t kAnswerTokens = 4096;

}  // namespace

ModelAsk hyphen_model(std::string_view model) {
  if (std::ranges::find(kHyphenModels, model) == std::end(kHyphenModels))
    return {nullptr, fmt::format(fmt::runtime(kHyphenModelNotOffered), util::debug_quoted(model))};
  const auto route = providers::route_model(model);
  if (!route) return {nullptr, fmt::format(fmt::runtime(kHyphenModelNotOffered), util::debug_quoted(model))};
  auto settings = providers::ProviderSettings::from_environment();
  for (const std::string& note : settings.notes) log::line(note);
  auto client = std::make_shared<const providers::ProviderClient>(std::move(settings));
  if (auto problem = client->unusable(route->provider))
    return {nullptr, fmt::format(fmt::runtime(kHyphenModelUnusable), problem->text)};
  return {[client, route = *route](std::string_view system, std::string_view user)
              -> std::expected<std::string, std::string> {
            providers::ChatRequest request;
            request.system = system;
            request.user = user;
            request.max_tokens = kAnswerTokens;
            const StopToken never;
            auto reply = client->chat(route, request, never);
            if (!reply) return std::unexpected(reply.error().text);
            return std::move(reply->text);
          },
          std::nullopt};
}

}  // namespace engine::pdf
