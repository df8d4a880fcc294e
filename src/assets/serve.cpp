/*
 * Answers a request from the asset table: the URI becomes a path, the path four candidate keys,
 * and the first key found supplies the body. "about" is tried as /about, /about.html,
 * /about/index.html and /index.html. The media type and the policy header follow from the key that
 * matched, not from the URI.
 */
#include <array>

#include "assets/assets.hpp"
#include "assets/csp.hpp"
#include "assets/media_type.hpp"
#include "assets/request_path.hpp"
#include "assets/texts.hpp"

namespace assets {

Response serve(const Table& table, std::string_view uri, std::string_view origin, std::string_view csp) {
  const std::string path = request_path(uri, origin);
  // A path that names no file is a route of the page: answer the page itself.
  const std::array<std::string, 4> candidates{key_for(path), key_for(path + ".html"), key_for(path + "/index.html"),
                                              key_for("index.html")};
  for (const std::string& key : candidates) {
    auto body = lookup(table, key);
    if (!body) continue;
    Response response;
    response.content_type = media_type(key, *body);
    if (key.ends_with(".html") && !csp.empty()) {
      const std::vector<Hash> hashes = hashes_for(table, key);
      response.headers.emplace_back(kCspHeader, page_policy(csp, hashes, *body));
    }
    // Moved last, because the media type and the policy above still read the body.
    response.body = std::move(*body);
    return response;
  }
  return Response{kNotFoundStatus, std::string(kNotFoundType), {}, asset_not_found(path)};
}

}  // namespace assets
