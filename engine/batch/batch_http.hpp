#pragma once
// What every provider's batch service does alike over HTTP: its key in its own headers,
// a long timeout, errors in the provider's words with the key taken out, and results
// files read line by line.

#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/providers/http.hpp"
#include "engine/providers/provider.hpp"
#include "engine/providers/settings.hpp"

namespace engine {
class StopToken;
}

namespace engine::batch {

using json = nlohmann::ordered_json;

// A JSON text, or a discarded value when it is none.
json parsed(std::string_view text);
// A count the provider gives as a number or as a numeric string; 0 when absent.
std::int64_t count(const json& j, const char* key);

class BatchHttp {
 public:
  // `auth` makes the headers that carry the provider's key.
  BatchHttp(const providers::ProviderSettings& settings, providers::ModelRoute route, providers::Headers (*auth)(const std::string& key));

  const providers::ModelRoute& route() const { return route_; }
  providers::Provider provider() const { return route_.provider; }
  const std::string& base_url() const { return base_url_; }
  const std::string& key() const { return key_; }

  // GET when `body` is empty, else a POST of `body` as `content_type`.
  std::expected<std::string, std::string> call(const std::string& url, std::string body, const std::string& content_type,
                                               const StopToken& stop) const;
  // A multipart/form-data POST.
  std::expected<std::string, std::string> post_form(const std::string& url, providers::MimeForm form,
                                                    const StopToken& stop) const;
  // A results file read line by line as it arrives, never whole: it holds a whole book.
  // Lines that are no JSON object are passed over, as a blank last line is.
  std::expected<void, std::string> each_object(const std::string& url, const std::function<void(const json&)>& on_object,
                                               const StopToken& stop) const;

 private:
  providers::HttpRequest request(const std::string& url) const;
  std::expected<std::string, std::string> answer(std::expected<providers::HttpResponse, providers::TransportError> sent) const;
  std::string failure(const std::expected<providers::HttpResponse, providers::TransportError>& sent) const;

  providers::ModelRoute route_;
  std::string base_url_;
  std::string key_;
  providers::Headers auth_;
};

}  // namespace engine::batch
