/*
 * Carries a chat request to a model's provider and back: it checks that the provider can be asked,
 * builds the call in the provider's wire format, sends it, and reads the reply or decides on
 * another try. chat() relies on unusable() having run first, since it then uses the custom
 * endpoint without testing for it. Failures of transport, status and parsing all become one
 * ProviderError, from which a single place in the loop judges the retry. The methods are const and
 * keep their counters local, so one call leaves nothing behind in the client for the next.
 */
#include "engine/providers/client.hpp"

#include <fmt/format.h>

#include "common/endpoint_url.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/stop_token.hpp"
#include "engine/providers/http.hpp"
#include "engine/providers/wire.hpp"

namespace engine::providers {

namespace {

// For faults in the settings, found before anything is sent. `missing` names the environment
// variable to set, where a missing key is the cause.
ProviderError configuration(std::string text, std::optional<std::string> missing = std::nullopt) {
  return {ProviderErrorKind::Configuration, "", std::move(text), std::nullopt, std::move(missing)};
}

// Together these bound one try by its size: 8000 tokens allow 60 + 8000 / 20 = 460 seconds.
constexpr std::chrono::seconds kFirstTokenAllowance{60};
constexpr std::int64_t kSlowestTokensPerSecond = 20;

// How a request carrying a key reaches `url`, checked on the addresses its host resolves
// to; none when a key must not go there.
std::optional<util::endpoint::KeyRoute> route_for_key(std::string_view url) {
  const auto parsed = util::endpoint::parse_endpoint_url(url);
  if (!parsed) return std::nullopt;
  return util::endpoint::key_route(*parsed);
}

// The settings one call runs on, gathered from either the custom endpoint or the general settings
// so that the sending code need not ask which.
struct Target {
  std::string base_url;
  std::string key;
  bool stream = false;
  RetryPolicy policy;
};

}  // namespace

std::optional<ProviderError> ProviderClient::unusable(Provider provider) const {
  const ProviderInfo& i = info(provider);
  // Comes before the test for a missing key, so that a key with a known problem is reported by
  // that problem.
  if (const auto it = settings_.key_problems.find(provider); it != settings_.key_problems.end())
    return configuration(it->second);
  if (provider == Provider::Custom) {
    if (settings_.custom_problem) return configuration(*settings_.custom_problem);
    if (!settings_.custom) return configuration(std::string(kNoCustomEndpointText));
    // A local server needs no key; a key must not leave this machine in clear.
    if (settings_.keys.contains(provider) && !route_for_key(settings_.custom->base_url))
      return configuration(fmt::format(fmt::runtime(kPlainHttpKeyText), settings_.custom->base_url));
    return std::nullopt;
  }
  if (!settings_.keys.contains(provider))
    return configuration(fmt::format(fmt::runtime(kMissingKeyText), i.display, i.key_variable),
                         std::string(i.key_variable));
  return std::nullopt;
}

// Takes the smaller of the configured limit and the time the requested tokens need; with
// max_tokens at 0 or below, the configured limit stands alone.
std::chrono::milliseconds ProviderClient::reply_timeout(const ModelRoute& route, const ChatRequest& request) const {
  std::chrono::milliseconds limit = settings_.timeout;
  if (route.provider == Provider::Custom && settings_.custom) limit = settings_.custom->timeout;
  // A hung reply is given up after the time a reply of this size can take, not the
  // longest any reply may take.
  if (request.max_tokens > 0)
    limit = std::min(limit, std::chrono::milliseconds(kFirstTokenAllowance +
                                                      std::chrono::seconds(request.max_tokens / kSlowestTokensPerSecond)));
  // The scale applies after the limits, so it shortens or stretches whichever won. The floor of 1
  // ms keeps a small scale from giving a timeout of zero.
  const auto scaled = std::chrono::milliseconds(static_cast<std::int64_t>(static_cast<double>(limit.count()) * settings_.time_scale));
  return std::max(scaled, std::chrono::milliseconds(1));
}

std::expected<ChatReply, ProviderError> ProviderClient::chat(const ModelRoute& route, const ChatRequest& request,
                                                             const StopToken& stop,
                                                             const RetryObserver& observer,
                                                             const RetryResume& resume) const {
  if (auto problem = unusable(route.provider)) return std::unexpected(std::move(*problem));
  const ProviderInfo& i = info(route.provider);

  Target t;
  t.policy = {settings_.retries, settings_.backoff_base, std::chrono::milliseconds(0), settings_.max_wait};
  if (const auto key = settings_.keys.find(route.provider); key != settings_.keys.end()) t.key = key->second;
  // A custom endpoint brings its own retries and least wait, while the back-off base and longest
  // wait stay those of the general settings. Only here can streaming be switched on.
  if (route.provider == Provider::Custom) {
    const CustomEndpoint& c = *settings_.custom;
    t.base_url = c.base_url;
    t.stream = c.stream;
    t.policy.retries = c.retries;
    t.policy.min_wait = c.min_wait;
  } else {
    t.base_url = settings_.base_urls.at(route.provider);
  }

  wire::CallOptions options{t.base_url, t.key, t.stream, route.provider == Provider::OpenAI,
                            route.provider == Provider::OpenRouter};
  wire::Call call;
  switch (i.wire) {
    case WireFormat::OpenAICompatible: call = wire::openai_call(route, request, options); break;
    case WireFormat::AnthropicMessages: call = wire::anthropic_call(route, request, options); break;
    case WireFormat::GeminiGenerate: call = wire::gemini_call(route, request, options); break;
  }
  const auto timeout = reply_timeout(route, request);
  HttpRequest http{call.url, std::move(call.headers), std::move(call.body), timeout, std::nullopt};
  // Checked again as it is sent, and pinned there: the name may resolve elsewhere by now.
  if (!t.key.empty()) {
    // The address tested is the final one built by the wire format, not the base address. A
    // request without a key skips this and goes out unpinned.
    auto keyed = route_for_key(http.url);
    if (!keyed) return std::unexpected(configuration(fmt::format(fmt::runtime(kPlainHttpKeyText), t.base_url)));
    http.url = std::move(keyed->url);
    http.pin = std::move(keyed->pin);
  }

  int own_waits = 0;
  // `attempt` counts from 1 and the loop gives up once it exceeds the retries, so 2 retries mean
  // at most 3 tries.
  for (int attempt = 1;; ++attempt) {
    auto sent = send(http, stop);
    ProviderError error;
    std::optional<std::chrono::milliseconds> requested;
    if (!sent) {
      // The timeout is rounded up to whole seconds for the message, so that 1 ms reads as 1 second
      // and not 0.
      error = transport_error(route.provider, sent.error(), static_cast<long>((timeout.count() + 999) / 1000));
      if (error.kind == ProviderErrorKind::Cancelled) return std::unexpected(std::move(error));
    } else if (sent->status >= 200 && sent->status < 300) {
      std::expected<ChatReply, std::string> reply;
      if (i.wire == WireFormat::AnthropicMessages) reply = wire::anthropic_reply(sent->body);
      else if (i.wire == WireFormat::GeminiGenerate) reply = wire::gemini_reply(sent->body);
      else if (t.stream) reply = wire::openai_stream_reply(sent->body);
      else reply = wire::openai_reply(sent->body);
      if (reply) {
        reply->attempts = attempt;
        return std::move(*reply);
      }
      error = {ProviderErrorKind::Malformed, "APIError",
               fmt::format(fmt::runtime(kMalformedText), i.display, reply.error()), sent->status, std::nullopt};
    } else {
      error = http_error(route.provider, sent->status, sent->body);
      requested = requested_wait(*sent, std::chrono::system_clock::now());
    }
    // Provider and transport texts may echo the key, so it is taken out before the error can be
    // returned.
    error.text = without_secret(std::move(error.text), t.key);
    // Our back-off doubles with our own waits only: a wait the provider named (a 429's
    // retry-after) is its answer, not a sign that the service is down.
    const auto wait = retry_wait(t.policy, own_waits + 2, requested);
    if (requested) error.retry_after = wait;

    // The status is read only for the Http kind, where http_error() has set it. A cancelled call
    // has already returned, and an answer that is too large is not asked for again.
    const bool worth_retry = error.kind == ProviderErrorKind::Timeout || error.kind == ProviderErrorKind::Connection ||
                             error.kind == ProviderErrorKind::Malformed ||
                             (error.kind == ProviderErrorKind::Http && retryable_status(*error.status));
    if (!worth_retry || attempt > t.policy.retries) return std::unexpected(std::move(error));
    if (!requested) ++own_waits;
    if (observer) {
      observer(RetryNotice{route.provider, attempt, error.error_class,
                           std::chrono::duration<double>(wait).count(), error.status == 429});
    }
    // The order matters: resume() is not called when the stop token ends the wait, so a caller
    // that gave up its place does not take it again for nothing.
    if (stop.wait_for(wait) || (resume && !resume()))
      return std::unexpected(ProviderError{ProviderErrorKind::Cancelled, "", "cancelled", std::nullopt, std::nullopt});
  }
}

std::expected<ProviderClient, std::string> environment_client(Provider provider) {
  auto settings = ProviderSettings::from_environment();
  // Notes are logged before the provider is checked, so they appear even when no client is
  // returned, and before the settings are moved away.
  for (const std::string& note : settings.notes) log::line(note);
  ProviderClient client(std::move(settings));
  if (auto problem = client.unusable(provider)) return std::unexpected(std::move(problem->text));
  return client;
}

}  // namespace engine::providers
