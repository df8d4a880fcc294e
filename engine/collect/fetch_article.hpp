#pragma once
// `fetch-article <url>`: reads one web page (http or https only, bounded in size and
// time), lets Readability find its article, and answers the article as clean markup
// with absolute addresses: {ok, error, html, title, author, language, url, words,
// pictures}. A page without an article, or a robot check in its place, is a refusal.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::collect {

inline constexpr std::string_view kNeedsAddress = "fetch-article needs an address";
inline constexpr std::string_view kNotHtml = "that address does not lead to a web page ({})";
inline constexpr std::string_view kNoArticle = "no article was found on that page";

nlohmann::ordered_json fetch_article(const std::vector<std::string>& args);

}  // namespace engine::collect
