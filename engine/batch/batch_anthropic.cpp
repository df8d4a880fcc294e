// Anthropic's message batches: the requests sent in one body, the results read from the
// address the batch names.
#include <fmt/format.h>

#include "engine/batch/batch_api.hpp"
#include "engine/batch/batch_http.hpp"
#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::batch {

namespace {

namespace wire = providers::wire;

// Anthropic's API expects a version header with a request and uses it to choose the format of its
// answers. The parsing below depends on that format, so the two must change together.
constexpr std::string_view kAnthropicVersion = "2023-06-01";

// Runs a batch over Anthropic's HTTP interface. submit returns the id that the other calls need,
// check reports progress with that id, and sections takes the last check as well because it may
// name the address of the results. The object holds nothing about a batch itself, so the caller
// must keep the id.
class AnthropicBatches final : public BatchService {
 public:
  AnthropicBatches(const providers::ProviderSettings& settings, const providers::ModelRoute& route)
      : http_(settings, route, [](const std::string& key) {
          return providers::Headers{{"x-api-key", key}, {"anthropic-version", std::string(kAnthropicVersion)}};
        }) {}

  std::expected<std::string, std::string> submit(const std::vector<BatchRequest>& requests,
                                                 const StopToken& stop) const override {
    const wire::CallOptions options{http_.base_url(), http_.key(), false, false, false};
    json list = json::array();
    for (const auto& r : requests) {
      const auto c = wire::anthropic_call(http_.route(), r.chat, options);
      // The call's body arrives as text and is parsed again, because params has to be an object
      // inside the list and not a string. The custom_id comes back with each result and is the
      // only link to its request.
      list.push_back({{"custom_id", r.custom_id}, {"params", parsed(c.body)}});
    }
    auto made = http_.call(http_.base_url() + "/messages/batches", wire::dump(json{{"requests", list}}),
                           "application/json", stop);
    if (!made) return std::unexpected(made.error());
    const std::string id = wire::string_at(parsed(*made), "id");
    // Without an id the batch could be neither checked, read nor cancelled, so an answer lacking
    // one counts as a failure.
    if (id.empty()) return std::unexpected(std::string("Anthropic answered the batch without an id"));
    return id;
  }

  std::expected<BatchCheck, std::string> check(const std::string& batch_id, const StopToken& stop) const override {
    auto got = http_.call(http_.base_url() + "/messages/batches/" + batch_id, "", "", stop);
    if (!got) return std::unexpected(got.error());
    const json b = parsed(*got);
    BatchCheck c;
    c.provider_status = wire::string_at(b, "processing_status");
    // Only "ended" means finished. A batch that is "canceling" has not ended yet, and its counts
    // may still change.
    c.ended = c.provider_status == "ended";
    c.cancelling = c.provider_status == "canceling";
    const json& counts = wire::object_at(b, "request_counts");
    c.succeeded = count(counts, "succeeded");
    // Cancelled and expired requests count as failed, so completed covers all that will not change
    // any more. With 90 succeeded, 4 errored, 1 canceled and 5 processing, completed is 95 and
    // total 100.
    c.failed = count(counts, "errored") + count(counts, "canceled") + count(counts, "expired");
    c.completed = c.succeeded + c.failed;
    c.total = c.completed + count(counts, "processing");
    c.started = true;
    c.results = wire::string_at(b, "results_url");
    return c;
  }

  std::expected<Sections, std::string> sections(const std::string& batch_id, const BatchCheck& check,
                                                const StopToken& stop) const override {
    Sections out;
    // The results are read where the batch's own address says, but only at the provider
    // the key belongs to: it is never sent anywhere else.
    std::string url = http_.base_url() + "/messages/batches/" + batch_id + "/results";
    // The slash belongs to the test: without it, a different host whose name merely begins with
    // the base address would match and receive the key. An empty or foreign address leaves the one
    // built above in use.
    if (check.results.starts_with(http_.base_url() + "/")) url = check.results;
    auto read = http_.each_object(url, [&](const json& line) {
      Section s;
      const json& result = wire::object_at(line, "result");
      const std::string type = wire::string_at(result, "type");
      if (type == "succeeded") {
        // The message is turned back into text because anthropic_reply reads a whole body. A reply
        // it cannot read becomes the error of this section alone, and the other results are kept.
        auto reply = wire::anthropic_reply(wire::dump(wire::object_at(result, "message")));
        if (reply) s.reply = std::move(*reply);
        else s.error = reply.error();
      } else if (type == "errored") {
        // The error is nested twice: the outer object wraps the inner one, which holds the message
        // and type.
        const json& e = wire::object_at(wire::object_at(result, "error"), "error");
        s.error = fmt::format("{} ({})", wire::string_at(e, "message"), wire::string_at(e, "type"));
      } else {
        // Covers the remaining types by name, such as "the request was expired by the provider"; a
        // result without a type reads "not answered".
        s.error = fmt::format("the request was {} by the provider", type.empty() ? "not answered" : type);
      }
      // Filed by custom_id, since results need not come in the order of the requests. A second
      // line with the same id replaces the first.
      out[wire::string_at(line, "custom_id")] = std::move(s);
    }, stop);
    // If reading breaks off, the sections gathered so far are dropped and only the error is
    // returned.
    if (!read) return std::unexpected(read.error());
    return out;
  }

  std::expected<void, std::string> cancel(const std::string& batch_id, const StopToken& stop) const override {
    // Success means that the request to cancel was accepted, not that the batch has stopped; check
    // shows when it has ended.
    auto done = http_.call(http_.base_url() + "/messages/batches/" + batch_id + "/cancel", "{}", "application/json", stop);
    if (!done) return std::unexpected(done.error());
    return {};
  }

 private:
  BatchHttp http_;
};

}  // namespace

std::unique_ptr<BatchService> anthropic_batches(const providers::ProviderSettings& settings,
                                                const providers::ModelRoute& route) {
  return std::make_unique<AnthropicBatches>(settings, route);
}

}  // namespace engine::batch
