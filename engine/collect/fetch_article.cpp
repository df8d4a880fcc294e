/*
 * Turns one web address into a JSON answer holding an article's clean markup. The page is fetched,
 * checked to be HTML, cut down to its article, then rebuilt through the allowlist into a throwaway
 * chapter whose children are serialised. Each step can end the run with a failure object, so the
 * later ones rely on what came before having succeeded.
 */
#include "engine/collect/fetch_article.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/collect/article_tools.hpp"
#include "engine/collect/clean_html.hpp"
#include "engine/collect/web_fetch.hpp"
#include "engine/epub/writer.hpp"

namespace engine::collect {

namespace {

using json = nlohmann::ordered_json;

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// A page that names no content type gets the benefit of the doubt; "application/xhtml+xml" passes
// too, as it contains "html".
bool html_type(std::string_view type) {
  return type.empty() || type.find("html") != std::string_view::npos;
}

}  // namespace

json fetch_article(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1].find_first_not_of(" \t\r\n") == std::string::npos)
    return failure(std::string(kNeedsAddress));
  const std::string address = args[1];
  auto page = fetch(address, kPageLimits);
  if (!page) return failure(page.error());
  if (!html_type(page->content_type)) return failure(fmt::format(fmt::runtime(kNotHtml), page->content_type));
  auto extracted = extract_article(epub::xml_text(page->body));
  if (!extracted) return failure(extracted.error());
  if (!*extracted) return failure(std::string(kNoArticle));
  const Extracted& article = **extracted;

  // The markup the page shows and the pile composes: allowlisted, addresses made absolute.
  auto parsed = parse_html(article.html);
  if (!parsed) return failure(parsed.error());
  epub::NewChapter clean = epub::new_chapter("und", article.title);
  copy_clean(body_of(parsed->get()), clean.body, page->url);
  std::string html;
  for (xmlNode* c = clean.body->children; c; c = c->next) html += epub::node_markup(clean.doc.get(), c);
  const std::size_t words = count_words(visible_text(clean.body));
  // Counted after cleaning, so an article left with pictures but no words is refused like a page
  // without one.
  if (words == 0) return failure(std::string(kNoArticle));
  return json{{"ok", true},
              {"error", nullptr},
              {"html", html},
              {"title", article.title},
              {"author", article.author},
              {"language", article.language},
              {"url", page->url},
              {"words", words},
              {"pictures", epub::elements_named(clean.body, "img").size()}};
}

}  // namespace engine::collect
