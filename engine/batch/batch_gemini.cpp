// Gemini's batch generation: the requests inlined in one body; the answers inlined in the
// ended batch or in a responses file.
#include <fmt/format.h>

#include "engine/batch/batch_api.hpp"
#include "engine/batch/batch_http.hpp"
#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::batch {

namespace {

namespace wire = providers::wire;

// Gemini names a batch "batches/<id>"; the id alone goes into paths.
std::string gemini_path(const std::string& batch_id) {
  // Takes both forms: "batches/abc" stays as it is and "abc" becomes "batches/abc".
  return batch_id.starts_with("batches/") ? batch_id : "batches/" + batch_id;
}

// Keeps no state between calls beyond the HTTP settings: the id from submit() goes back into
// check() and cancel(), and the result of check() into sections().
class GeminiBatches final : public BatchService {
 public:
  // The lambda captures nothing, so it converts to the plain function pointer BatchHttp takes.
  GeminiBatches(const providers::ProviderSettings& settings, const providers::ModelRoute& route)
      : http_(settings, route, [](const std::string& key) { return providers::Headers{{"x-goog-api-key", key}}; }) {}

  std::expected<std::string, std::string> submit(const std::vector<BatchRequest>& requests,
                                                 const StopToken& stop) const override {
    const wire::CallOptions options{http_.base_url(), http_.key(), false, false, false};
    json list = json::array();
    std::string url;
    for (const auto& r : requests) {
      const auto c = wire::gemini_call(http_.route(), r.chat, options);
      // The first request's address serves the whole batch, with the part after its last colon
      // replaced: "models/x:abc" becomes "models/x:batchGenerateContent". The list must therefore
      // hold at least one request.
      if (url.empty()) url = c.url.substr(0, c.url.rfind(':')) + ":batchGenerateContent";
      // The custom id travels as the metadata key, which sections() reads back to match an answer
      // to its request.
      list.push_back({{"request", parsed(c.body)}, {"metadata", {{"key", r.custom_id}}}});
    }
    const json body = {{"batch", {{"displayName", "tarno"}, {"inputConfig", {{"requests", {{"requests", list}}}}}}}};
    auto made = http_.call(url, wire::dump(body), "application/json", stop);
    if (!made) return std::unexpected(made.error());
    const json op = parsed(*made);
    std::string id = wire::string_at(wire::object_at(op, "metadata"), "name");
    // The name in the operation's metadata comes first; the operation's own name is the fallback.
    if (id.empty()) id = wire::string_at(op, "name");
    if (id.empty()) return std::unexpected(std::string("Google answered the batch without a name"));
    return id;
  }

  std::expected<BatchCheck, std::string> check(const std::string& batch_id, const StopToken& stop) const override {
    auto got = http_.call(http_.base_url() + "/" + gemini_path(batch_id), "", "", stop);
    if (!got) return std::unexpected(got.error());
    const json op = parsed(*got);
    const json& meta = wire::object_at(op, "metadata");
    BatchCheck c;
    c.provider_status = wire::string_at(meta, "state");
    // Either an end state or the operation's done flag ends the batch, so a finished operation
    // counts as ended even when its state is none of these four.
    c.ended = c.provider_status == "BATCH_STATE_SUCCEEDED" || c.provider_status == "BATCH_STATE_FAILED" ||
              c.provider_status == "BATCH_STATE_CANCELLED" || c.provider_status == "BATCH_STATE_EXPIRED" ||
              wire::flag_at(op, "done");
    const json& stats = wire::object_at(meta, "batchStats");
    c.total = count(stats, "requestCount");
    c.succeeded = count(stats, "successfulRequestCount");
    c.failed = count(stats, "failedRequestCount");
    // Counts requests with either outcome: 7 succeeded and 2 failed give 9 completed.
    c.completed = c.succeeded + c.failed;
    c.started = c.provider_status != "BATCH_STATE_PENDING";
    const json& response = wire::object_at(op, "response");
    c.results = wire::string_at(response, "responsesFile");
    // Kept only once the batch has ended, so that sections() can read inlined answers without
    // another request.
    if (c.ended) c.inline_body = wire::dump(response);
    return c;
  }

  // The batch id is not needed, as the check carries everything; it must be one taken after the
  // end, since an earlier one has no inline_body.
  std::expected<Sections, std::string> sections(const std::string&, const BatchCheck& check,
                                                const StopToken& stop) const override {
    Sections out;
    // Serves both sources of answers. A request that failed becomes an error in its own section
    // and does not stop the others; a repeated key keeps the last item.
    const auto take = [&](const json& item) {
      Section s;
      const std::string key = wire::string_at(wire::object_at(item, "metadata"), "key");
      // The key is tested first because operator[] on a const json must not be given a missing
      // key.
      if (item.contains("response") && item["response"].is_object()) {
        auto reply = wire::gemini_reply(wire::dump(item["response"]));
        if (reply) s.reply = std::move(*reply);
        else s.error = reply.error();
      } else {
        const json& e = wire::object_at(item, "error");
        s.error = fmt::format("{} ({})", wire::string_at(e, "message"), wire::string_at(e, "status"));
      }
      out[key] = std::move(s);
    };
    if (!check.results.empty()) {
      // A responses file is downloaded from the service's download address.
      std::string base = http_.base_url();
      // Puts "/download" before the last path segment: "host/v1beta" becomes
      // "host/download/v1beta".
      if (const auto at = base.rfind('/'); at != std::string::npos) base = base.substr(0, at) + "/download" + base.substr(at);
      auto read = http_.each_object(fmt::format("{}/{}:download?alt=media", base, check.results), take, stop);
      if (!read) return std::unexpected(read.error());
      return out;
    }
    const json response = parsed(check.inline_body);
    // The response nests the name twice: an object called inlinedResponses holds the array of the
    // same name.
    for (const json& item : wire::array_at(wire::object_at(response, "inlinedResponses"), "inlinedResponses")) take(item);
    return out;
  }

  std::expected<void, std::string> cancel(const std::string& batch_id, const StopToken& stop) const override {
    // The "{}" matters: call() sends a GET when the body is empty.
    auto done = http_.call(http_.base_url() + "/" + gemini_path(batch_id) + ":cancel", "{}", "application/json", stop);
    if (!done) return std::unexpected(done.error());
    return {};
  }

 private:
  BatchHttp http_;
};

}  // namespace

std::unique_ptr<BatchService> gemini_batches(const providers::ProviderSettings& settings,
                                             const providers::ModelRoute& route) {
  return std::make_unique<GeminiBatches>(settings, route);
}

}  // namespace engine::batch
