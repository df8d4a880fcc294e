/*
 * Writes a book as one HTML page with two of its versions side by side. The pairing picks two
 * sides; for each chapter the text of a side is fetched, saved edits are applied to a pass's text,
 * and the result is cut into cleaned blocks. Equal block counts give a table of paired rows, and
 * other chapters are shown in full under a band and listed in a notice at the top. Body and
 * notices grow in separate strings during the loop because the notices stand before the chapters
 * but are complete only after them. The page is written last, so an earlier failure leaves the
 * output path untouched.
 */
#include "engine/compare/export.hpp"

#include <ctime>
#include <map>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/compare/book.hpp"
#include "engine/compare/edits.hpp"
#include "engine/compare/rebuild.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// The page's English texts, for a label the payload leaves out.
const std::map<std::string, std::string> kDefaultStrings = {
    {"notice.heading", "Some chapters could not be shown side by side:"},
    {"notice.unpaired",
     "{chapter} \u2014 the two versions have a different number of paragraphs ({left} vs {right}), so they are shown "
     "one above the other instead."},
    {"notice.oneSided", "{chapter} \u2014 only one of the two versions exists."},
    {"band.unpaired",
     "The paragraphs in these two versions do not line up, so they are not paired here. Both are shown in full."},
    {"band.oneSided", "Only one of the two versions exists for this chapter."},
    {"foot.summary", "{chapters} chapters \u00b7 {rows} paragraphs \u00b7 {identical} identical to the original"},
    {"foot.made", "Exported from Tarno on {stamp}"},
    {"fallback.untitled", "Untitled"},
};

// Works on one input character at a time, so the ampersand of an entity just added is not escaped
// again: "a<b" becomes "a&lt;b". Bytes of multi-byte UTF-8 characters never equal these four and
// pass through.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Replaces every {key} mark. The search resumes behind the inserted value, so a value that
// contains its own mark cannot loop: {chapter} filled with "{chapter}" at position 0 continues at
// 9. Marks without a value stay in the text.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values) {
    const std::string mark = "{" + key + "}";
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
      text.replace(at, mark.size(), value);
  }
  return text;
}

struct Labels {
  std::string left, right;
  std::map<std::string, std::string> strings = kDefaultStrings;
  // Values go in first and the whole is escaped once, so callers pass raw text; a chapter named "A
  // & B" escaped beforehand would show its entity. An unknown key makes at() throw.
  std::string text(const std::string& key, const std::map<std::string, std::string>& values = {}) const {
    return escaped(filled(strings.at(key), values));
  }
};

std::expected<Labels, std::string> read_labels(const std::string& path) {
  auto bytes = util::read_whole_file(path);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kCannotReadLabels), util::os_error_text(bytes.error())));
  // A syntax error gives a discarded value here, not an exception, and fails the object test
  // below.
  const json j = json::parse(util::utf8_lossy(*bytes), nullptr, false);
  if (!j.is_object()) return std::unexpected(fmt::format(fmt::runtime(kCannotReadLabels), "not a JSON object"));
  Labels out;
  out.left = j.value("left", std::string());
  out.right = j.value("right", std::string());
  if (const auto s = j.find("strings"); s != j.end() && s->is_object()) {
    for (const auto& [key, value] : s->items()) {
      // Only keys that have a default are taken, and only as strings, so the defaults fill each
      // gap and lookups of the known keys cannot fail.
      if (out.strings.contains(key) && value.is_string()) out.strings[key] = value.get<std::string>();
    }
  }
  return out;
}

// When `source` is set, the chapter's source text is used and `pass` is not consulted.
struct Side {
  Pass pass;
  bool source = false;
};

std::optional<std::pair<Side, Side>> sides_of(std::string_view pairing) {
  if (pairing == "source_translation") return std::pair{Side{Pass::Translate, true}, Side{Pass::Translate}};
  if (pairing == "source_polished") return std::pair{Side{Pass::Polish, true}, Side{Pass::Polish}};
  if (pairing == "translation_polished") return std::pair{Side{Pass::Translate}, Side{Pass::Polish}};
  return std::nullopt;
}

// One version's blocks as markup with what the page would never show taken out.
struct Version {
  // html[i] and text[i] belong to the same block; the first is shown, the second compared.
  std::vector<std::string> html;
  std::vector<std::string> text;
};

// Cleans what lies below `n`, depth first, and leaves the attributes of `n` itself alone, as only
// its inner markup is exported.
void strip(xmlNode* n) {
  for (xmlNode* c = n->children; c;) {
    // Taken before the node may be freed, since the loop could not step on from it afterwards.
    xmlNode* next = c->next;
    const bool drop = c->type == XML_COMMENT_NODE || c->type == XML_PI_NODE;
    if (drop) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      for (const char* name : {"script", "style", "iframe", "object", "embed", "noscript", "template"}) {
        if (epub::local_name(c) == name) {
          xmlUnlinkNode(c);
          xmlFreeNode(c);
          // Ends the work on a freed element: the null keeps the attribute loop and the recursion
          // below from touching it. Its contents went with it.
          c = nullptr;
          break;
        }
      }
      if (c) {
        for (xmlAttr* a = c->properties; a;) {
          // Saved first because xmlRemoveProp frees the attribute.
          xmlAttr* an = a->next;
          const std::string_view name = reinterpret_cast<const char*>(a->name);
          if (name.size() > 2 && name.substr(0, 2) == "on") xmlRemoveProp(a);
          a = an;
        }
        strip(c);
      }
    }
    c = next;
  }
}

// An absent text and one that cannot be parsed both give none, so the export treats either as a
// missing version. A readable chapter without blocks gives an empty Version instead.
std::optional<Version> version_of(const std::optional<std::string>& xhtml) {
  if (!xhtml) return std::nullopt;
  auto chapter = chapter_blocks(*xhtml);
  if (!chapter) return std::nullopt;
  Version v;
  for (const Block& b : chapter->blocks) {
    // The tree is changed only after chapter_blocks has recorded each block's text and number, so
    // stripping does not alter `was`.
    strip(b.node);
    v.html.push_back(epub::inner_markup(chapter->doc.get(), b.node));
    v.text.push_back(b.was);
  }
  return v;
}

// Passed to the formatter as an argument, so its single braces are not read as replacement fields.
constexpr std::string_view kStyle =
    "body{font-family:serif;max-width:1200px;margin:2em auto;padding:0 1em;line-height:1.5}"
    "table{border-collapse:collapse;width:100%}td,th{vertical-align:top;padding:.4em .8em;width:50%;text-align:start}"
    "tr+tr td{border-top:1px solid #ddd}.notice,.band{background:#fff6dc;padding:.6em 1em}"
    ".same td:last-child{color:#777}footer{margin-top:3em;color:#555;font-size:.9em}";

}  // namespace

json export_bilingual(const std::vector<std::string>& args) {
  if (args.size() != 5) return failure("usage: export-bilingual <epub_id> <out_path> <pairing> <payload>");
  auto book = open_source_book(args[1]);
  if (!book) return failure(book.error());
  const fs::path out_path = args[2];
  const auto sides = sides_of(args[3]);
  if (!sides) return failure(fmt::format(fmt::runtime(kUnknownPairing), util::debug_quoted(args[3])));
  auto labels = read_labels(args[4]);
  if (!labels) return failure(labels.error());
  // Both stores are read whatever the pairing, so an unreadable one fails the export even if its
  // pass is not shown.
  std::map<Pass, PassEdits> edits;
  for (const Pass pass : {Pass::Translate, Pass::Polish}) {
    auto e = read_edits(book->folder, pass);
    if (!e) return failure(e.error());
    edits[pass] = std::move(*e);
  }
  // Edits go into the text before version_of parses it, so block counts and the comparison of rows
  // see the edited chapter. Source text has no edits.
  auto text_of = [&](const epub::Chapter& c, const Side& side) -> std::optional<std::string> {
    if (side.source) return c.source_xhtml;
    auto text = read_pass_chapter(book->folder, side.pass, c.sid);
    if (!text) return std::nullopt;
    const auto& pass_edits = edits[side.pass];
    if (const auto it = pass_edits.find(c.sid); it != pass_edits.end()) return apply_edits(*text, it->second).xhtml;
    return text;
  };

  std::string body, notices;
  std::size_t rows = 0, identical = 0, unpaired = 0, one_sided = 0, chapters = 0;
  for (const epub::Chapter& c : book->book->chapters) {
    const auto source = version_of(c.source_xhtml);
    // The source decides which chapters count: one without readable blocks, such as an image page,
    // is left out even if a pass has text for it.
    if (!source || source->html.empty()) continue;
    const auto left = version_of(text_of(c, sides->first));
    const auto right = version_of(text_of(c, sides->second));
    // Possible only when both sides are passes, because a source side has just been shown to
    // parse.
    if (!left && !right) continue;
    ++chapters;
    const std::string name = c.label.empty() ? c.sid : c.label;
    body += fmt::format("<section class=\"chapter\"><h2>{}</h2>\n", escaped(name));
    if (!left || !right) {
      ++one_sided;
      notices += "<li>" + labels->text("notice.oneSided", {{"chapter", name}}) + "</li>";
      body += "<p class=\"band\">" + labels->text("band.oneSided") + "</p>\n";
      const Version& only = left ? *left : *right;
      body += fmt::format("<h3>{}</h3>\n", escaped(left ? labels->left : labels->right));
      // The blocks are markup already and go in unescaped, unlike names and headings.
      for (const auto& html : only.html) body += "<p>" + html + "</p>\n";
      rows += only.html.size();
    } else if (left->html.size() != right->html.size()) {
      // With differing counts, a pairing by position would set unrelated paragraphs next to each
      // other from the first gap on, so each version is printed in full.
      ++unpaired;
      notices += "<li>" + labels->text("notice.unpaired", {{"chapter", name},
                                                          {"left", std::to_string(left->html.size())},
                                                          {"right", std::to_string(right->html.size())}}) + "</li>";
      body += "<p class=\"band\">" + labels->text("band.unpaired") + "</p>\n";
      for (const auto& [heading, version] : {std::pair{&labels->left, &*left}, std::pair{&labels->right, &*right}}) {
        body += fmt::format("<h3>{}</h3>\n", escaped(*heading));
        for (const auto& html : version->html) body += "<p>" + html + "</p>\n";
      }
      // The longer side counts: 10 blocks against 12 add 12 rows, and none of them can count as
      // identical.
      rows += std::max(left->html.size(), right->html.size());
    } else {
      body += fmt::format("<table><thead><tr><th>{}</th><th>{}</th></tr></thead><tbody>\n", escaped(labels->left),
                          escaped(labels->right));
      for (std::size_t i = 0; i < left->html.size(); ++i) {
        // Compares text, not markup, so a row whose sides differ only in emphasis still counts as
        // identical and gets the muted style.
        const bool same = left->text[i] == right->text[i];
        identical += same ? 1 : 0;
        body += fmt::format("<tr{}><td>{}</td><td>{}</td></tr>\n", same ? " class=\"same\"" : "", left->html[i],
                            right->html[i]);
      }
      rows += left->html.size();
      body += "</tbody></table>\n";
    }
    body += "</section>\n";
  }

  const std::string title = book->book->package.title.empty() ? labels->strings.at("fallback.untitled")
                                                              : book->book->package.title;
  const std::time_t now = std::time(nullptr);
  // The stamp takes 20 characters and a terminating zero, which fits; it is in UTC, so it does not
  // depend on the machine's time zone.
  char stamp[32] = {};
  std::tm tm{};
  gmtime_r(&now, &tm);
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M UTC", &tm);
  std::string html = fmt::format(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"/><title>{0}</title><style>{1}</style></head><body>\n"
      "<h1>{0}</h1>\n",
      escaped(title), kStyle);
  if (!notices.empty())
    html += "<div class=\"notice\"><p>" + labels->text("notice.heading") + "</p><ul>" + notices + "</ul></div>\n";
  html += body;
  html += "<footer><p>" +
          labels->text("foot.summary", {{"chapters", std::to_string(chapters)},
                                        {"rows", std::to_string(rows)},
                                        {"identical", std::to_string(identical)}}) +
          "</p><p>" + labels->text("foot.made", {{"stamp", stamp}}) + "</p></footer>\n</body></html>\n";
  if (auto written = translate::write_atomic(out_path, html); !written)
    return failure(fmt::format(fmt::runtime(kCannotWriteOutput), out_path.string(), written.error()));
  // `rows` and `identical_rows` repeat the footer's totals; the two chapter counts match the
  // number of notices.
  return json{{"ok", true},           {"path", out_path.string()},        {"rows", rows},
              {"identical_rows", identical}, {"chapters_unpaired", unpaired}, {"chapters_one_sided", one_sided}};
}

}  // namespace engine::compare
