/*
 * Carries saved edits into chapter text and builds a new EPUB from one pass of a book.
 * rebuild_epub loads the book and its edits, then takes each chapter through a fixed order: read
 * the pass's text, apply the edits, pair it with the source if asked, collect heading
 * translations, and hand it to the output book. apply_edits finds the block for each entry and
 * replace_block_html swaps that block's children for the parsed edit. Entries that cannot be
 * applied are counted and reported, and do not stop the build.
 */
#include "engine/compare/rebuild.hpp"

#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/languages.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/translate/book_folder.hpp"
#include "engine/translate/output_epub.hpp"
#include "engine/translate/toc.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// Matches event handler names in either case: "onclick" and "OnLoad" match, while a bare "on" is
// too short.
bool unsafe_attribute(const xmlAttr* a) {
  const std::string name = reinterpret_cast<const char*>(a->name);
  return name.size() > 2 && (name[0] == 'o' || name[0] == 'O') && (name[1] == 'n' || name[1] == 'N');
}

// What the page's sanitiser removes goes here too: an edit never brings script into a book.
void clean(xmlNode* n) {
  // The next node and the next attribute are read before the current one can be freed. The node
  // passed in keeps its own attributes, as only its descendants are examined.
  for (xmlNode* c = n->children; c;) {
    xmlNode* next = c->next;
    if (c->type == XML_COMMENT_NODE) {
      xmlUnlinkNode(c);
      xmlFreeNode(c);
    } else if (c->type == XML_ELEMENT_NODE) {
      for (xmlAttr* a = c->properties; a;) {
        xmlAttr* an = a->next;
        if (unsafe_attribute(a)) xmlRemoveProp(a);
        a = an;
      }
      clean(c);
    }
    c = next;
  }
}

// The edit's HTML as XHTML nodes: none when it does not read as markup or holds blocks.
epub::XmlDoc edit_fragment(std::string_view html) {
  // Bare XML defines just five named entities, so named ones such as nbsp are rewritten as numbers
  // before parsing. The div gives the edit a single parent, which the block check below compares
  // against.
  const std::string wrapped = std::string(R"(<html xmlns="http://www.w3.org/1999/xhtml"><body><div>)") +
                              epub::numeric_entities(html) + "</div></body></html>";
  auto doc = epub::parse_xhtml(wrapped);
  if (!doc) return nullptr;
  const auto divs = epub::elements_named(xmlDocGetRootElement(doc->get()), "div");
  if (divs.empty()) return nullptr;
  auto inner = blocks_of(doc->get());
  // The wrapper itself is the one block; anything else would split the paragraph.
  if (inner.size() != 1 || inner.front().node != divs.front()) return nullptr;
  // Dropped elements go with their content, as on the page.
  std::vector<xmlNode*> drop;
  for (const char* name : {"script", "style", "iframe", "object", "embed", "link", "meta", "base", "noscript",
                           "template", "frame", "frameset"}) {
    for (xmlNode* n : epub::elements_named(divs.front(), name)) drop.push_back(n);
  }
  for (xmlNode* n : drop) {
    xmlUnlinkNode(n);
    xmlFreeNode(n);
  }
  clean(divs.front());
  return std::move(*doc);
}

// Every path returns a value, which is why the caller dereferences the result unchecked. Missing
// or unreadable metadata and an unknown language name all end in "und", the standard tag for an
// undetermined language.
std::expected<std::string, std::string> language_tag_of(const fs::path& folder) {
  auto bytes = util::read_whole_file(folder / book_files::kMeta);
  const json meta = bytes ? json::parse(*bytes, nullptr, false) : json();
  const std::string name = meta.is_object() ? meta.value("target_language", std::string()) : std::string();
  if (auto tag = util::language_tag(name)) return *tag;
  return std::string("und");
}

// Copied nodes bring their own XHTML namespace declaration; they take the block's instead.
void adopt_namespace(xmlNode* n, xmlNs* ns) {
  for (; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (n->nsDef) {
      xmlFreeNsList(n->nsDef);
      n->nsDef = nullptr;
    }
    n->ns = ns;
    adopt_namespace(n->children, ns);
  }
}

}  // namespace

// The edit is parsed before the first child is removed, so a refused edit leaves the block as it
// was. The block node itself survives and only its children change, so pointers to it held in a
// block list stay valid.
bool replace_block_html(xmlDoc* doc, xmlNode* block, std::string_view html) {
  auto fragment = edit_fragment(html);
  if (!fragment) return false;
  xmlNode* from = epub::elements_named(xmlDocGetRootElement(fragment.get()), "div").front();
  for (xmlNode* c = block->children; c;) {
    xmlNode* next = c->next;
    xmlUnlinkNode(c);
    xmlFreeNode(c);
    c = next;
  }
  for (xmlNode* c = from->children; c; c = c->next) {
    // The fragment's nodes belong to a document that is freed on return, so the chapter gets deep
    // copies made for its own document.
    xmlNode* copy = xmlDocCopyNode(c, doc, 1);
    if (!copy) continue;
    // This comes before xmlAddChild because libxml may merge a text node into the text before it
    // and free the copy, which must not be touched afterwards.
    adopt_namespace(copy, block->ns);
    xmlAddChild(block, copy);
  }
  return true;
}

// Each entry raises exactly one of the three counters. With three entries, one naming a vanished
// paragraph and one holding a nested paragraph, the result is 1 applied, 1 stale and 1 unparsable.
// When the chapter itself does not parse, all entries count as unparsable.
Applied apply_edits(std::string_view xhtml, const std::vector<EditEntry>& entries) {
  Applied out;
  auto chapter = chapter_blocks(xhtml);
  if (!chapter) {
    out.xhtml = std::string(xhtml);
    out.unparsable = static_cast<int>(entries.size());
    return out;
  }
  for (const EditEntry& e : entries) {
    // The block list is taken once, before any edit, so an entry is matched against the text as it
    // stood and not against what an earlier entry wrote. Occurrence tells apart blocks with the
    // same text. Two entries for one block both count as applied, and the later one stays.
    const auto block = std::ranges::find_if(chapter->blocks, [&](const Block& b) {
      return b.was == e.was && b.occurrence == e.occurrence;
    });
    if (block == chapter->blocks.end()) {
      ++out.stale;
      continue;
    }
    if (!replace_block_html(chapter->doc.get(), block->node, e.html)) {
      ++out.unparsable;
      continue;
    }
    ++out.applied;
  }
  // Without an applied edit the input string is returned byte for byte, so an untouched chapter is
  // not reserialised.
  out.xhtml = out.applied > 0 ? epub::write_xhtml(chapter->doc.get()) : std::string(xhtml);
  return out;
}

json rebuild_epub(const std::vector<std::string>& args) {
  if (args.size() < 4) return failure("usage: rebuild-epub <epub_id> <pass> <out_path> [--bilingual [--bilingual-order o]]");
  auto book = open_source_book(args[1]);
  if (!book) return failure(book.error());
  const auto pass = pass_of(args[2]);
  if (!pass) return failure(fmt::format(fmt::runtime(kInvalidPass), args[2]));
  const fs::path out_path = args[3];
  std::optional<translate::BilingualOrder> bilingual;
  for (std::size_t i = 4; i < args.size(); ++i) {
    // value_or keeps an order that was already read, so the two flags may come in either order; by
    // default the translation goes first.
    if (args[i] == "--bilingual") bilingual = bilingual.value_or(translate::BilingualOrder::TranslationFirst);
    if (args[i] == "--bilingual-order" && i + 1 < args.size()) {
      // Any other order name is skipped without an error and leaves the choice as it was.
      if (args[i + 1] == "original_first") bilingual = translate::BilingualOrder::OriginalFirst;
      if (args[i + 1] == "translation_first") bilingual = translate::BilingualOrder::TranslationFirst;
      ++i;
    }
  }
  // An order without the bilingual flag itself has no effect.
  if (std::ranges::find(args, std::string("--bilingual")) == args.end()) bilingual.reset();

  auto edits = read_edits(book->folder, *pass);
  if (!edits) return failure(edits.error());
  const auto tag = language_tag_of(book->folder);
  translate::OutputBook out;
  // The output book borrows the package and the archive by pointer, so `book` has to outlive the
  // write below.
  out.book = book->book.get();
  out.source = book->zip.get();
  out.target_tag = *tag;
  int applied = 0, stale = 0, unparsable = 0;
  bool own_text = false;
  for (const epub::Chapter& c : book->book->chapters) {
    auto text = read_pass_chapter(book->folder, *pass, c.sid);
    // Only text of the requested pass counts here. A polish build in which every chapter falls
    // back to the translation therefore still ends in the nothing-to-build error.
    own_text = own_text || text.has_value();
    // A chapter the polish left alone is the translation's.
    if (!text && *pass == Pass::Polish) text = read_pass_chapter(book->folder, Pass::Translate, c.sid);
    const auto entries = edits->find(c.sid);
    if (!text) {
      // With no text to hold them, all of this chapter's entries are stale.
      if (entries != edits->end()) stale += static_cast<int>(entries->second.size());
      continue;
    }
    // Edits go in before pairing because entries are matched against the pass's own blocks, and
    // pairing adds the source's paragraphs to the text.
    if (entries != edits->end()) {
      Applied a = apply_edits(*text, entries->second);
      applied += a.applied;
      stale += a.stale;
      unparsable += a.unparsable;
      *text = std::move(a.xhtml);
    }
    if (bilingual) {
      auto paired = translate::bilingual_chapter(c.source_xhtml, *text, *bilingual, book->book->package.language);
      // If pairing fails, the chapter goes into the book with the edited text alone.
      if (paired) *text = std::move(*paired);
    }
    // This must read the text before the next line moves it away.
    translate::add_heading_translations(c.source_xhtml, *text, out.labels);
    out.chapters.emplace(c.path, std::move(*text));
  }
  if (!own_text) return failure(fmt::format(fmt::runtime(kNothingToBuild), pass_name(*pass)));
  // Written beside the target and renamed over it: a cut-short build leaves no half book.
  const fs::path temp = out_path.parent_path() / ("." + out_path.filename().string() + ".part");
  if (auto written = translate::write_output_epub(out, temp); !written) {
    std::error_code ec;
    fs::remove(temp, ec);
    return failure(fmt::format(fmt::runtime(kCannotWriteOutput), out_path.string(), written.error()));
  }
  std::error_code ec;
  fs::rename(temp, out_path, ec);
  if (ec) {
    fs::remove(temp, ec);
    return failure(fmt::format(fmt::runtime(kCannotWriteOutput), out_path.string(), ec.message()));
  }
  return json{{"ok", true}, {"path", out_path.string()}, {"edits_applied", applied}, {"edits_stale", stale},
              {"edits_unparsable", unparsable}};
}

}  // namespace engine::compare
