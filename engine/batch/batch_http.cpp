/*
 * Sends the batch services' requests and turns each outcome into a result or an error text. The
 * constructor looks up the provider's address and key and builds the auth headers, which request()
 * then puts on every request with the timeout. Whole replies pass through answer(), while
 * each_object() hands objects on during the transfer; both let failure() decide what is an error.
 */
#include "engine/batch/batch_http.hpp"

#include "engine/stop_token.hpp"
#include "engine/providers/errors.hpp"

namespace engine::batch {

namespace {

constexpr std::chrono::seconds kTimeout{300};

}  // namespace

// With exceptions off, bad text gives a discarded value, for which is_object() is false.
json parsed(std::string_view text) { return json::parse(text, nullptr, false); }

std::int64_t count(const json& j, const char* key) {
  if (!j.is_object() || !j.contains(key)) return 0;
  const json& v = j[key];
  if (v.is_number_integer()) return v.get<std::int64_t>();
  // Text without a leading number, or one out of range, makes stoll throw and counts as 0; "12"
  // gives 12.
  if (v.is_string()) {
    try {
      return std::stoll(v.get<std::string>());
    } catch (const std::exception&) {
      return 0;
    }
  }
  return 0;
}

BatchHttp::BatchHttp(const providers::ProviderSettings& settings, providers::ModelRoute route,
                     providers::Headers (*auth)(const std::string& key))
    : route_(std::move(route)) {
  // A provider absent from the settings leaves the address or key empty, with no error raised
  // here.
  if (const auto it = settings.base_urls.find(route_.provider); it != settings.base_urls.end()) base_url_ = it->second;
  if (const auto it = settings.keys.find(route_.provider); it != settings.keys.end()) key_ = it->second;
  auth_ = auth(key_);
}

providers::HttpRequest BatchHttp::request(const std::string& url) const {
  return providers::HttpRequest{url, auth_, {}, kTimeout, std::nullopt, {}};
}

// Why a request came back without a usable answer; empty when it has one.
std::string BatchHttp::failure(const std::expected<providers::HttpResponse, providers::TransportError>& sent) const {
  if (!sent) {
    const auto e = providers::transport_error(provider(), sent.error(), static_cast<long>(kTimeout.count()));
    return providers::without_secret(e.text, key_);
  }
  if (sent->status < 200 || sent->status >= 300)
    return providers::without_secret(providers::http_error(provider(), sent->status, sent->body).text, key_);
  return {};
}

std::expected<std::string, std::string> BatchHttp::answer(
    std::expected<providers::HttpResponse, providers::TransportError> sent) const {
  if (auto why = failure(sent); !why.empty()) return std::unexpected(std::move(why));
  // failure() has ruled out a missing response, so sent holds a value here.
  return std::move(sent->body);
}

std::expected<std::string, std::string> BatchHttp::call(const std::string& url, std::string body,
                                                        const std::string& content_type, const StopToken& stop) const {
  auto r = request(url);
  // Must come before the body is moved away, as it tests whether there is one.
  if (!body.empty()) r.headers.emplace_back("Content-Type", content_type);
  r.body = std::move(body);
  return answer(providers::send(r, stop));
}

std::expected<std::string, std::string> BatchHttp::post_form(const std::string& url, providers::MimeForm form,
                                                             const StopToken& stop) const {
  auto r = request(url);
  r.form = std::move(form);
  return answer(providers::send(r, stop));
}

std::expected<void, std::string> BatchHttp::each_object(const std::string& url,
                                                        const std::function<void(const json&)>& on_object,
                                                        const StopToken& stop) const {
  const auto sent = providers::send_lines(request(url), [&](std::string_view text) {
    // Objects are handed over before the outcome is known, so a caller must drop what it gathered
    // when an error is returned.
    const json line = parsed(text);
    if (line.is_object()) on_object(line);
  }, stop);
  if (auto why = failure(sent); !why.empty()) return std::unexpected(std::move(why));
  return {};
}

}  // namespace engine::batch
