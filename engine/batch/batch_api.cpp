#include "engine/batch/batch_api.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/stop_token.hpp"
#include "engine/providers/errors.hpp"
#include "engine/providers/http.hpp"
#include "engine/providers/wire.hpp"
#include "engine/providers/wire_json.hpp"

namespace engine::batch {

namespace {

using json = nlohmann::ordered_json;
using providers::Provider;
namespace wire = providers::wire;

constexpr std::string_view kAnthropicVersion = "2023-06-01";
constexpr std::string_view kBoundary = "tarno-batch-7c1d3f0e9a5b";
constexpr std::chrono::seconds kTimeout{300};

json parsed(std::string_view text) { return json::parse(text, nullptr, false); }

std::int64_t count(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0;
  const json& v = j[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

// Gemini names a batch "batches/<id>"; the id alone goes into paths.
std::string gemini_path(const std::string& batch_id) {
  return batch_id.starts_with("batches/") ? batch_id : "batches/" + batch_id;
}

}  // namespace

bool has_batch_service(Provider provider) {
  return provider == Provider::OpenAI || provider == Provider::Anthropic || provider == Provider::Google;
}

BatchApi::BatchApi(const providers::ProviderSettings& settings, providers::ModelRoute route)
    : route_(std::move(route)), provider_(route_.provider) {
  if (const auto it = settings.base_urls.find(provider_); it != settings.base_urls.end()) base_url_ = it->second;
  if (const auto it = settings.keys.find(provider_); it != settings.keys.end()) key_ = it->second;
}

providers::HttpRequest BatchApi::request(const std::string& url, std::string body, const std::string& content_type) const {
  providers::HttpRequest request{url, {}, std::move(body), kTimeout, std::nullopt};
  if (provider_ == Provider::Anthropic) {
    request.headers = {{"x-api-key", key_}, {"anthropic-version", std::string(kAnthropicVersion)}};
  } else if (provider_ == Provider::Google) {
    request.headers = {{"x-goog-api-key", key_}};
  } else {
    request.headers = {{"Authorization", "Bearer " + key_}};
  }
  if (!request.body.empty()) request.headers.emplace_back("Content-Type", content_type);
  return request;
}

// Why a request came back without a usable answer; empty when it has one.
std::string BatchApi::failure(const std::expected<providers::HttpResponse, providers::TransportError>& sent) const {
  if (!sent) {
    const auto e = providers::transport_error(provider_, sent.error(), static_cast<long>(kTimeout.count()));
    return providers::without_secret(e.text, key_);
  }
  if (sent->status < 200 || sent->status >= 300)
    return providers::without_secret(providers::http_error(provider_, sent->status, sent->body).text, key_);
  return {};
}

std::expected<std::string, std::string> BatchApi::call(const std::string& url, std::string body,
                                                       const std::string& content_type, const StopToken& stop) const {
  auto sent = providers::send(request(url, std::move(body), content_type), stop);
  if (auto why = failure(sent); !why.empty()) return std::unexpected(std::move(why));
  return std::move(sent->body);
}

std::expected<void, std::string> BatchApi::each_line(const std::string& url, const providers::LineHandler& on_line,
                                                     const StopToken& stop) const {
  const auto sent = providers::send_lines(request(url, "", ""), on_line, stop);
  if (auto why = failure(sent); !why.empty()) return std::unexpected(std::move(why));
  return {};
}

std::expected<std::string, std::string> BatchApi::submit(const std::vector<BatchRequest>& requests,
                                                         const StopToken& stop) const {
  const wire::CallOptions options{base_url_, key_, false, provider_ == Provider::OpenAI, false};
  if (provider_ == Provider::OpenAI) {
    std::string lines;
    for (const auto& r : requests) {
      const auto c = wire::openai_call(route_, r.chat, options);
      lines += wire::dump(json{{"custom_id", r.custom_id}, {"method", "POST"}, {"url", "/v1/chat/completions"},
                               {"body", parsed(c.body)}}) + "\n";
    }
    std::string form = fmt::format("--{0}\r\nContent-Disposition: form-data; name=\"purpose\"\r\n\r\nbatch\r\n"
                                   "--{0}\r\nContent-Disposition: form-data; name=\"file\"; filename=\"batch.jsonl\"\r\n"
                                   "Content-Type: application/jsonl\r\n\r\n",
                                   kBoundary);
    form += lines;
    form += fmt::format("\r\n--{}--\r\n", kBoundary);
    auto uploaded = call(base_url_ + "/files", std::move(form), fmt::format("multipart/form-data; boundary={}", kBoundary), stop);
    if (!uploaded) return std::unexpected(uploaded.error());
    const std::string file_id = wire::string_at(parsed(*uploaded), "id");
    if (file_id.empty()) return std::unexpected(std::string("OpenAI answered the upload without a file id"));
    auto made = call(base_url_ + "/batches",
                     wire::dump(json{{"input_file_id", file_id}, {"endpoint", "/v1/chat/completions"}, {"completion_window", "24h"}}),
                     "application/json", stop);
    if (!made) return std::unexpected(made.error());
    const std::string id = wire::string_at(parsed(*made), "id");
    if (id.empty()) return std::unexpected(std::string("OpenAI answered the batch without an id"));
    return id;
  }
  if (provider_ == Provider::Anthropic) {
    json list = json::array();
    for (const auto& r : requests) {
      const auto c = wire::anthropic_call(route_, r.chat, options);
      list.push_back({{"custom_id", r.custom_id}, {"params", parsed(c.body)}});
    }
    auto made = call(base_url_ + "/messages/batches", wire::dump(json{{"requests", list}}), "application/json", stop);
    if (!made) return std::unexpected(made.error());
    const std::string id = wire::string_at(parsed(*made), "id");
    if (id.empty()) return std::unexpected(std::string("Anthropic answered the batch without an id"));
    return id;
  }
  json list = json::array();
  std::string url;
  for (const auto& r : requests) {
    const auto c = wire::gemini_call(route_, r.chat, options);
    if (url.empty()) url = c.url.substr(0, c.url.rfind(':')) + ":batchGenerateContent";
    list.push_back({{"request", parsed(c.body)}, {"metadata", {{"key", r.custom_id}}}});
  }
  const json body = {{"batch", {{"displayName", "tarno"}, {"inputConfig", {{"requests", {{"requests", list}}}}}}}};
  auto made = call(url, wire::dump(body), "application/json", stop);
  if (!made) return std::unexpected(made.error());
  const json op = parsed(*made);
  std::string id = wire::string_at(wire::object_at(op, "metadata"), "name");
  if (id.empty()) id = wire::string_at(op, "name");
  if (id.empty()) return std::unexpected(std::string("Google answered the batch without a name"));
  return id;
}

std::expected<BatchCheck, std::string> BatchApi::check(const std::string& batch_id, const StopToken& stop) const {
  BatchCheck c;
  if (provider_ == Provider::OpenAI) {
    auto got = call(base_url_ + "/batches/" + batch_id, "", "", stop);
    if (!got) return std::unexpected(got.error());
    const json b = parsed(*got);
    c.provider_status = wire::string_at(b, "status");
    c.ended = c.provider_status == "completed" || c.provider_status == "failed" || c.provider_status == "expired" ||
              c.provider_status == "cancelled";
    c.cancelling = c.provider_status == "cancelling";
    const json& counts = wire::object_at(b, "request_counts");
    c.total = count(counts, "total");
    c.failed = count(counts, "failed");
    c.succeeded = count(counts, "completed");
    c.completed = c.succeeded + c.failed;
    c.started = c.provider_status != "validating";
    c.results = wire::string_at(b, "output_file_id");
    c.errors = wire::string_at(b, "error_file_id");
    return c;
  }
  if (provider_ == Provider::Anthropic) {
    auto got = call(base_url_ + "/messages/batches/" + batch_id, "", "", stop);
    if (!got) return std::unexpected(got.error());
    const json b = parsed(*got);
    c.provider_status = wire::string_at(b, "processing_status");
    c.ended = c.provider_status == "ended";
    c.cancelling = c.provider_status == "canceling";
    const json& counts = wire::object_at(b, "request_counts");
    c.succeeded = count(counts, "succeeded");
    c.failed = count(counts, "errored") + count(counts, "canceled") + count(counts, "expired");
    c.completed = c.succeeded + c.failed;
    c.total = c.completed + count(counts, "processing");
    c.started = true;
    c.results = wire::string_at(b, "results_url");
    return c;
  }
  auto got = call(base_url_ + "/" + gemini_path(batch_id), "", "", stop);
  if (!got) return std::unexpected(got.error());
  const json op = parsed(*got);
  const json& meta = wire::object_at(op, "metadata");
  c.provider_status = wire::string_at(meta, "state");
  c.ended = c.provider_status == "BATCH_STATE_SUCCEEDED" || c.provider_status == "BATCH_STATE_FAILED" ||
            c.provider_status == "BATCH_STATE_CANCELLED" || c.provider_status == "BATCH_STATE_EXPIRED" ||
            wire::flag_at(op, "done");
  const json& stats = wire::object_at(meta, "batchStats");
  c.total = count(stats, "requestCount");
  c.succeeded = count(stats, "successfulRequestCount");
  c.failed = count(stats, "failedRequestCount");
  c.completed = c.succeeded + c.failed;
  c.started = c.provider_status != "BATCH_STATE_PENDING";
  const json& response = wire::object_at(op, "response");
  c.results = wire::string_at(response, "responsesFile");
  if (c.ended) c.inline_body = wire::dump(response);
  return c;
}

std::expected<Sections, std::string> BatchApi::sections(const std::string& batch_id, const BatchCheck& check,
                                                        const StopToken& stop) const {
  Sections out;
  // Lines that are no JSON object are passed over, as a blank last line is.
  const auto objects = [](const auto& f) {
    return [f](std::string_view text) {
      const json line = parsed(text);
      if (line.is_object()) f(line);
    };
  };
  if (provider_ == Provider::OpenAI) {
    for (const std::string* file : {&check.results, &check.errors}) {
      if (file->empty()) continue;
      auto read = each_line(base_url_ + "/files/" + *file + "/content", objects([&](const json& line) {
        Section s;
        const json& response = wire::object_at(line, "response");
        const long status = static_cast<long>(count(response, "status_code"));
        if (status == 200) {
          auto reply = wire::openai_reply(wire::dump(wire::object_at(response, "body")));
          if (reply) s.reply = std::move(*reply);
          else s.error = reply.error();
        } else if (!response.empty()) {
          s.error = providers::http_error(provider_, status, wire::dump(wire::object_at(response, "body"))).text;
        } else {
          const json& e = wire::object_at(line, "error");
          s.error = fmt::format("{} ({})", wire::string_at(e, "message"), wire::string_at(e, "code"));
        }
        out[wire::string_at(line, "custom_id")] = std::move(s);
      }), stop);
      if (!read) return std::unexpected(read.error());
    }
    return out;
  }
  if (provider_ == Provider::Anthropic) {
    // The results are read where the batch's own address says, but only at the provider
    // the key belongs to: it is never sent anywhere else.
    std::string url = base_url_ + "/messages/batches/" + batch_id + "/results";
    if (check.results.starts_with(base_url_ + "/")) url = check.results;
    auto read = each_line(url, objects([&](const json& line) {
      Section s;
      const json& result = wire::object_at(line, "result");
      const std::string type = wire::string_at(result, "type");
      if (type == "succeeded") {
        auto reply = wire::anthropic_reply(wire::dump(wire::object_at(result, "message")));
        if (reply) s.reply = std::move(*reply);
        else s.error = reply.error();
      } else if (type == "errored") {
        const json& e = wire::object_at(wire::object_at(result, "error"), "error");
        s.error = fmt::format("{} ({})", wire::string_at(e, "message"), wire::string_at(e, "type"));
      } else {
        s.error = fmt::format("the request was {} by the provider", type.empty() ? "not answered" : type);
      }
      out[wire::string_at(line, "custom_id")] = std::move(s);
    }), stop);
    if (!read) return std::unexpected(read.error());
    return out;
  }
  const auto take = [&](const json& item) {
    Section s;
    const std::string key = wire::string_at(wire::object_at(item, "metadata"), "key");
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
    std::string base = base_url_;
    if (const auto at = base.rfind('/'); at != std::string::npos) base = base.substr(0, at) + "/download" + base.substr(at);
    auto read = each_line(fmt::format("{}/{}:download?alt=media", base, check.results), objects(take), stop);
    if (!read) return std::unexpected(read.error());
    return out;
  }
  const json response = parsed(check.inline_body);
  for (const json& item : wire::array_at(wire::object_at(response, "inlinedResponses"), "inlinedResponses")) take(item);
  return out;
}

std::expected<void, std::string> BatchApi::cancel(const std::string& batch_id, const StopToken& stop) const {
  std::expected<std::string, std::string> done;
  if (provider_ == Provider::OpenAI) done = call(base_url_ + "/batches/" + batch_id + "/cancel", "{}", "application/json", stop);
  else if (provider_ == Provider::Anthropic)
    done = call(base_url_ + "/messages/batches/" + batch_id + "/cancel", "{}", "application/json", stop);
  else done = call(base_url_ + "/" + gemini_path(batch_id) + ":cancel", "{}", "application/json", stop);
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace engine::batch
