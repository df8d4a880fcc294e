// OpenAI's batches: the requests uploaded as a JSONL file for the chat-completions
// endpoint, the answers and the errors read from two output files.
#include <fmt/format.h>

#include "engine/batch/batch_api.hpp"
#include "engine/batch/batch_http.hpp"
#include "engine/providers/errors.hpp"
#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::batch {

namespace {

namespace wire = providers::wire;

// A batch takes two requests to start, an upload and then a batch that names the uploaded file.
// Its answers come back as files too, whose ids check() puts in the BatchCheck for sections() to
// download.
class OpenAiBatches final : public BatchService {
 public:
  OpenAiBatches(const providers::ProviderSettings& settings, const providers::ModelRoute& route)
      : http_(settings, route, [](const std::string& key) { return providers::Headers{{"Authorization", "Bearer " + key}}; }) {}

  std::expected<std::string, std::string> submit(const std::vector<BatchRequest>& requests,
                                                 const StopToken& stop) const override {
    const wire::CallOptions options{http_.base_url(), http_.key(), false, true, false};
    std::string lines;
    for (const auto& r : requests) {
      const auto c = wire::openai_call(http_.route(), r.chat, options);
      // One line per request. The custom_id ties an output line to its request, since sections()
      // goes by id and not by order. The body is parsed again so that it goes in as a JSON object
      // and not as a quoted string, and the url must match the endpoint named for the batch below.
      lines += wire::dump(json{{"custom_id", r.custom_id}, {"method", "POST"}, {"url", "/v1/chat/completions"},
                               {"body", parsed(c.body)}}) + "\n";
    }
    providers::MimeForm form = {{"purpose", "batch", "", ""},
                                {"file", std::move(lines), "batch.jsonl", "application/jsonl"}};
    auto uploaded = http_.post_form(http_.base_url() + "/files", std::move(form), stop);
    if (!uploaded) return std::unexpected(uploaded.error());
    const std::string file_id = wire::string_at(parsed(*uploaded), "id");
    // A successful status is not enough: without the file id there is nothing to make a batch
    // from, so submit() stops before the second request.
    if (file_id.empty()) return std::unexpected(std::string("OpenAI answered the upload without a file id"));
    auto made = http_.call(
        http_.base_url() + "/batches",
        wire::dump(json{{"input_file_id", file_id}, {"endpoint", "/v1/chat/completions"}, {"completion_window", "24h"}}),
        "application/json", stop);
    if (!made) return std::unexpected(made.error());
    const std::string id = wire::string_at(parsed(*made), "id");
    if (id.empty()) return std::unexpected(std::string("OpenAI answered the batch without an id"));
    return id;
  }

  std::expected<BatchCheck, std::string> check(const std::string& batch_id, const StopToken& stop) const override {
    auto got = http_.call(http_.base_url() + "/batches/" + batch_id, "", "", stop);
    if (!got) return std::unexpected(got.error());
    const json b = parsed(*got);
    BatchCheck c;
    c.provider_status = wire::string_at(b, "status");
    // Other words, "in_progress", "finalizing" and "cancelling" among them, leave the batch
    // counted as running.
    c.ended = c.provider_status == "completed" || c.provider_status == "failed" || c.provider_status == "expired" ||
              c.provider_status == "cancelled";
    c.cancelling = c.provider_status == "cancelling";
    const json& counts = wire::object_at(b, "request_counts");
    c.total = count(counts, "total");
    c.failed = count(counts, "failed");
    // OpenAI's "completed" counts successes alone, while BatchCheck's completed takes in failures:
    // 6 completed and 1 failed out of 10 give succeeded 6 and completed 7.
    c.succeeded = count(counts, "completed");
    c.completed = c.succeeded + c.failed;
    c.started = c.provider_status != "validating";
    // Either file id may be empty, and sections() skips an empty one.
    c.results = wire::string_at(b, "output_file_id");
    c.errors = wire::string_at(b, "error_file_id");
    return c;
  }

  std::expected<Sections, std::string> sections(const std::string&, const BatchCheck& check,
                                                const StopToken& stop) const override {
    Sections out;
    // Both files fill one map, so the caller need not know which file a request ended up in. The
    // error file is read second, so its entry would replace one with the same id from the output
    // file.
    for (const std::string* file : {&check.results, &check.errors}) {
      if (file->empty()) continue;
      auto read = http_.each_object(http_.base_url() + "/files/" + *file + "/content", [&](const json& line) {
        Section s;
        const json& response = wire::object_at(line, "response");
        const long status = static_cast<long>(count(response, "status_code"));
        // A 200 must still pass openai_reply(), whose error otherwise becomes the section's.
        // Another status, such as 429, is worded by http_error() from the response body. A line
        // with no response has only its own error object, written as "message (code)".
        if (status == 200) {
          auto reply = wire::openai_reply(wire::dump(wire::object_at(response, "body")));
          if (reply) s.reply = std::move(*reply);
          else s.error = reply.error();
        } else if (!response.empty()) {
          s.error = providers::http_error(http_.provider(), status, wire::dump(wire::object_at(response, "body"))).text;
        } else {
          const json& e = wire::object_at(line, "error");
          s.error = fmt::format("{} ({})", wire::string_at(e, "message"), wire::string_at(e, "code"));
        }
        out[wire::string_at(line, "custom_id")] = std::move(s);
      }, stop);
      // A failed download discards the sections gathered so far, those of the first file included,
      // so the caller gets the full set or an error.
      if (!read) return std::unexpected(read.error());
    }
    return out;
  }

  std::expected<void, std::string> cancel(const std::string& batch_id, const StopToken& stop) const override {
    // Success means that the request was accepted, not that the batch has ended: check() can
    // report "cancelling" for a while before "cancelled".
    auto done = http_.call(http_.base_url() + "/batches/" + batch_id + "/cancel", "{}", "application/json", stop);
    if (!done) return std::unexpected(done.error());
    return {};
  }

 private:
  BatchHttp http_;
};

}  // namespace

std::unique_ptr<BatchService> openai_batches(const providers::ProviderSettings& settings,
                                             const providers::ModelRoute& route) {
  return std::make_unique<OpenAiBatches>(settings, route);
}

}  // namespace engine::batch
