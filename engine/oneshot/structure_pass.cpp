/*
 * Supplies proof::structure_pass with what it needs from the providers: a way to turn a model name
 * into a labelling function, and a progress callback. labeller_for settles route and client once,
 * before any request, so an unknown model or a client that cannot be made is an error up front.
 * The function it returns then sends one chat request per call and reads the labels from the
 * answer.
 */
#include "engine/oneshot/structure_pass.hpp"

#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/oneshot/name_audit.hpp"
#include "engine/oneshot/progress.hpp"
#include "engine/proof/commands.hpp"
#include "engine/providers/client.hpp"
#include "engine/stop_token.hpp"

namespace engine::oneshot {

namespace {

// Sorting is not thinking: every provider asked with its reasoning off or lowest.
void lowest_reasoning(providers::ChatRequest& request, const providers::ModelRoute& route) {
  // Each field is set only for its own provider; other routes keep the request as it is.
  if (route.provider == providers::Provider::Google) request.gemini_thinking_level = "low";
  if (route.provider == providers::Provider::OpenAI && providers::openai_reasoning_model(route.wire_model))
    request.reasoning_effort = "low";
}

std::expected<proof::Labeller, std::string> labeller_for(const std::string& model) {
  const std::string name = compare::js_trim(model);
  const auto route = providers::route_model(name);
  if (!route) return std::unexpected(fmt::format(fmt::runtime(kUnknownModel), util::debug_quoted(model)));
  auto client = providers::environment_client(route->provider);
  if (!client) return std::unexpected(client.error());
  auto shared = std::make_shared<const providers::ProviderClient>(std::move(*client));
  // Shared ownership keeps the client alive after labeller_for returns, and the route is copied
  // out of the local optional for the same reason.
  return proof::Labeller([shared, route = *route](const std::optional<std::string>& context,
                                                  const std::vector<std::string>& paragraphs)
                             -> std::expected<std::map<std::size_t, proof::Label>, std::string> {
    providers::ChatRequest request;
    request.system = proof::structure_system_prompt();
    request.user = proof::structure_user_prompt(context, paragraphs);
    request.max_tokens = kStructureAnswerTokens;
    lowest_reasoning(request, route);
    const StopToken never;
    auto reply = shared->chat(route, request, never);
    if (!reply) {
      log::line(fmt::format("structure pass: a request failed: {}", reply.error().text));
      return std::unexpected(reply.error().text);
    }
    auto labels = proof::read_structure_answer(reply->text, paragraphs.size());
    // An unreadable answer is an error just like a failed request, but only the failed request is
    // logged here.
    if (!labels) return std::unexpected(std::string("the model answered no list of labels"));
    return *labels;
  });
}

}  // namespace

nlohmann::ordered_json structure_pass(const std::vector<std::string>& args) {
  return proof::structure_pass(args, &labeller_for,
                               [](std::int64_t done, std::int64_t total) { emit_progress("structure", done, total); });
}

}  // namespace engine::oneshot
