/*
 * Turns an EPUB archive into its package and a list of measured chapters, each with an id, a
 * label, counts, source markup and a default choice to skip. read_book first gathers the facts all
 * chapters share: labels from the contents tables and types from the guide. It then reads the
 * spine documents one after another and hands their texts to worker threads, which parse, segment
 * and judge them. Results land in slots by index, so the finished book keeps spine order. One bad
 * chapter fails the whole book, while a contents table that cannot be read only costs labels.
 */
#include "engine/epub/book.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/parallel.hpp"
#include "common/zip.hpp"

namespace engine::epub {

namespace {

// Words that mark front matter nobody translates, as epub:type values, guide types,
// file names and labels use them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kBoilerplate = {{
    {"cover", "cover"},
    {"titlepage", "titlepage"},
    {"title-page", "titlepage"},
    {"title_page", "titlepage"},
    {"halftitle", "halftitle"},
    {"copyright", "copyright"},
    {"toc", "toc"},
    {"contents", "contents"},
    {"landmarks", "toc"},
    // Back matter nobody translates either.
    {"also by", "also by"},
    {"alsoby", "also by"},
    {"about the author", "about the author"},
    {"colophon", "colophon"},
}};

// Goes through unsigned char because std::tolower is undefined for negative values, which the
// bytes of UTF-8 text can be as plain char.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// `word` in `text` with no letter or digit right before or after it.
bool has_word(std::string_view text, std::string_view word) {
  // Searching on from at + 1 lets a later whole word count after an embedded one: "discover the
  // cover" fails at "discover" and matches at the end. An underscore is no word character, so
  // "cover_page" matches "cover" but "cover2" does not.
  for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
    const bool before = at > 0 && word_char(text[at - 1]);
    const bool after = at + word.size() < text.size() && word_char(text[at + word.size()]);
    if (!before && !after) return true;
  }
  return false;
}

std::string boilerplate_in(std::string_view text) {
  const std::string l = lower(text);
  // The first table entry found decides the reason, so the order of kBoilerplate matters for a
  // text with several of the words. An empty answer means none was found.
  for (const auto& [word, reason] : kBoilerplate) {
    if (has_word(l, word)) return std::string(reason);
  }
  return {};
}

// Makes an id from the manifest id by turning characters that are not allowed into "_", then
// numbers clashes from 2. "ch.1" becomes "ch_1", and a later "ch:1" becomes "ch_1_2". The result
// depends on what `taken` already holds, so calls must come in spine order.
std::string chapter_id(std::string_view id, std::set<std::string>& taken) {
  std::string sid;
  // Room for the "_<n>" that keeps two of them apart.
  for (const char c : id.substr(0, contract::kMaxChapterIdSize - 20)) sid += contract::chapter_id_char(c) ? c : '_';
  if (sid.empty()) sid = "chapter";
  std::string unique = sid;
  for (int n = 2; taken.contains(unique); ++n) unique = fmt::format("{}_{}", sid, n);
  taken.insert(unique);
  return unique;
}

void collect_nav_labels(xmlNode* root, const std::string& doc_path, std::map<std::string, std::string>& labels) {
  for (xmlNode* a : elements_named(root, "a")) {
    const auto href = attribute(a, "href");
    if (!href) continue;
    const auto path = resolve_href(doc_path, *href);
    const std::string label = visible_text(a);
    // resolve_href drops the fragment, so several entries can point into one file. try_emplace
    // keeps the first of them as that file's label.
    if (path && !label.empty()) labels.try_emplace(*path, label);
  }
}

void collect_ncx_labels(xmlNode* root, const std::string& ncx_path, std::map<std::string, std::string>& labels) {
  for (xmlNode* point : elements_named(root, "navPoint")) {
    std::string label;
    std::optional<std::string> src;
    // Looks at direct children only, so that the label or target of a nested navPoint is not taken
    // for this one's.
    for (xmlNode* c = point->children; c; c = c->next) {
      if (is_element(c, "navLabel")) label = visible_text(c);
      if (is_element(c, "content")) src = attribute(c, "src");
    }
    if (!src || label.empty()) continue;
    if (const auto path = resolve_href(ncx_path, *src)) labels.try_emplace(*path, label);
  }
}

// The navigation document goes first and the NCX only fills in paths that have no label yet, since
// both collectors use try_emplace.
std::map<std::string, std::string> toc_labels(const ZipReader& zip, const Package& p) {
  std::map<std::string, std::string> labels;
  if (p.nav_path) {
    if (auto text = zip.read(*p.nav_path)) {
      if (auto doc = parse_xhtml(*text)) collect_nav_labels(xmlDocGetRootElement(doc->get()), *p.nav_path, labels);
    }
  }
  if (p.ncx_path) {
    if (auto text = zip.read(*p.ncx_path)) {
      if (auto doc = parse_xml(*text)) collect_ncx_labels(xmlDocGetRootElement(doc->get()), *p.ncx_path, labels);
    }
  }
  return labels;
}

// Guide references (EPUB 2) and landmarks say which file is the cover or title page.
std::map<std::string, std::string> guide_types(const Package& p) {
  std::map<std::string, std::string> types;
  // Parses the package text again because Package keeps the text, not the tree.
  if (auto doc = parse_xml(p.opf_text)) {
    for (xmlNode* ref : elements_named(xmlDocGetRootElement(doc->get()), "reference")) {
      const auto type = attribute(ref, "type");
      const auto href = attribute(ref, "href");
      if (!type || !href) continue;
      if (const auto path = resolve_href(p.opf_path, *href)) types.try_emplace(*path, *type);
    }
  }
  return types;
}

// Gathers the type values of the first body and of its direct child elements, as the mark often
// sits on a section just inside the body. The blank after each value keeps neighbours apart for
// has_word.
std::string body_type(xmlNode* root) {
  for (xmlNode* body : elements_named(root, "body")) {
    std::string types;
    for (xmlAttr* a = body->properties; a; a = a->next) {
      // libxml2 keeps an attribute's prefix apart from its name, so this finds epub:type as well
      // as a plain type.
      if (std::string_view(reinterpret_cast<const char*>(a->name)) == "type") types += text_content(reinterpret_cast<xmlNode*>(a)) + " ";
    }
    for (xmlNode* c = body->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      for (xmlAttr* a = c->properties; a; a = a->next) {
        if (std::string_view(reinterpret_cast<const char*>(a->name)) == "type") types += text_content(reinterpret_cast<xmlNode*>(a)) + " ";
      }
    }
    return types;
  }
  return {};
}

std::string stem_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Without a dot rfind gives npos and the whole name stays; "text/title_page.xhtml" gives
  // "title_page".
  return std::string(name.substr(0, name.rfind('.')));
}

// One spine chapter as read from the archive, before its parse.
struct Pending {
  // Points into the manifest of the book's package, which must not change while a Pending is in
  // use.
  const ManifestItem* item = nullptr;
  std::string sid;
  // A failed read is carried along here, and measure_chapter turns it into the chapter's error.
  std::expected<std::string, std::string> text;
};

// What the translation needs of one chapter; depends on nothing but its own bytes and
// the book's shared, read-only facts, so chapters can be measured side by side.
std::expected<Chapter, std::string> measure_chapter(const Pending& in, const Package& p,
                                                    const std::map<std::string, std::string>& labels,
                                                    const std::map<std::string, std::string>& guide,
                                                    bool skip_boilerplate) {
  const ManifestItem* item = in.item;
  if (!in.text) return std::unexpected(fmt::format(fmt::runtime(kBadChapter), util::debug_quoted(item->path), in.text.error()));
  auto doc = parse_xhtml(*in.text);
  if (!doc) return std::unexpected(fmt::format(fmt::runtime(kBadChapter), util::debug_quoted(item->path), doc.error()));

  Chapter c;
  c.sid = in.sid;
  c.path = item->path;
  // Changes the tree by wrapping loose text, so it has to run before the counts and before
  // write_xhtml below.
  const auto blocks = segment(doc->get());
  for (xmlNode* block : blocks) {
    c.chars += inner_markup(doc->get(), block).size();
    c.words += word_count(plain_text(block));
  }
  c.blocks = blocks.size();
  // The label comes from the contents table, else from the first block's text, else from the file
  // name.
  if (const auto it = labels.find(c.path); it != labels.end()) c.label = it->second;
  else if (!blocks.empty()) c.label = visible_text(blocks.front()).substr(0, 120);
  if (c.label.empty()) c.label = stem_of(c.path);

  xmlNode* root = xmlDocGetRootElement(doc->get());
  std::string reason;
  // The first rule that gives a reason wins, from the strongest sign to the weakest: navigation
  // document, guide type, body type, file name, label.
  if (c.path == p.nav_path) reason = "boilerplate:toc";
  if (reason.empty()) {
    if (const auto it = guide.find(c.path); it != guide.end() && !boilerplate_in(it->second).empty())
      reason = "boilerplate:" + boilerplate_in(it->second);
  }
  if (reason.empty() && !boilerplate_in(body_type(root)).empty()) reason = "boilerplate:" + boilerplate_in(body_type(root));
  if (reason.empty() && !boilerplate_in(stem_of(c.path)).empty()) reason = "filename:" + boilerplate_in(stem_of(c.path));
  // A label alone is weak evidence, so it counts only on short pages. With no earlier reason, a
  // page labelled "Contents" gets "boilerplate:title:contents" at 39 words and stays in at 40.
  if (reason.empty() && c.words < 40 && !boilerplate_in(c.label).empty())
    reason = "boilerplate:title:" + boilerplate_in(c.label);
  // Comes before the boilerplate choice and ignores skip_boilerplate, because a page without
  // blocks leaves nothing to translate. "image" is the element SVG uses, often for covers.
  if (c.blocks == 0) {
    c.default_skip = true;
    c.skip_reason = elements_named(root, "img").empty() && elements_named(root, "image").empty() ? "no-text" : "image-only";
  } else if (!reason.empty() && skip_boilerplate) {
    c.default_skip = true;
    c.skip_reason = reason;
  }
  c.source_xhtml = write_xhtml(doc->get());
  return c;
}

}  // namespace

std::expected<Book, std::string> read_book(const ZipReader& zip, bool skip_boilerplate) {
  auto package = read_package(zip);
  if (!package) return std::unexpected(package.error());
  Book book;
  book.package = std::move(*package);
  // The pending items and the workers refer to this package, so it is moved into the book before
  // anything points into it.
  const Package& p = book.package;
  const auto labels = toc_labels(zip, p);
  const auto guide = guide_types(p);

  // The archive serves one thread at a time, and chapter ids depend on the order: both in
  // spine order here, up to the first chapter that cannot be read.
  std::vector<Pending> pending;
  std::set<std::string> paths;
  std::set<std::string> taken;
  for (const std::string& idref : p.spine) {
    const ManifestItem* item = p.item(idref);
    if (!item || (item->media_type != "application/xhtml+xml" && item->media_type != "text/html")) continue;
    // A document the spine lists twice becomes one chapter, at its first place.
    if (!paths.insert(item->path).second) continue;
    auto text = zip.read(item->path);
    // Noted before the text is moved away. The failed entry is still queued, so that its error is
    // reported, but reading stops there because the book fails anyway.
    const bool unread = !text;
    pending.push_back({item, chapter_id(item->id, taken), std::move(text)});
    if (unread) break;
  }

  // Sized in full beforehand, so each worker writes to its own element and needs no lock.
  std::vector<std::expected<Chapter, std::string>> measured(pending.size());
  // libxml2 wants its global state set up before several threads parse.
  init_parser();
  util::parallel_for(pending.size(), util::worker_threads(), [&](std::size_t i) {
    measured[i] = measure_chapter(pending[i], p, labels, guide, skip_boilerplate);
    // The bytes are no longer needed; a long book holds them all until now.
    pending[i].text = std::string();
  });
  book.chapters.reserve(measured.size());
  // Going through the results in spine order means the first bad chapter of the book decides the
  // error, whichever thread finished first.
  for (auto& chapter : measured) {
    if (!chapter) return std::unexpected(std::move(chapter.error()));
    book.chapters.push_back(std::move(*chapter));
  }
  if (book.chapters.empty()) return std::unexpected(std::string(kNoChapters));
  return book;
}

}  // namespace engine::epub
