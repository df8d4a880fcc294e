#pragma once
// The bundled article tools (article_tools.js) run in a JavaScriptCore context of
// their own: no network, no files, nothing but the script. A page that makes the
// script throw is an error text, never a crash.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace engine::collect {

struct Extracted {
  std::string title, author, language, html;
};

// The article of a web page, as Readability finds it; none when the page has no article.
std::expected<std::optional<Extracted>, std::string> extract_article(std::string_view page_html);
// Markdown as HTML.
std::expected<std::string, std::string> render_markdown(std::string_view markdown);

}  // namespace engine::collect
