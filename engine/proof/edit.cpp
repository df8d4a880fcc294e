/*
 * Holds an EPUB open, applies edit operations to it in memory and writes the resulting book out as
 * an archive. Chapter texts live in texts_ as strings: an operation parses the text, changes the
 * tree and stores it serialised again, so the next one sees its result. The package, nav and ncx
 * documents are instead parsed on first use, kept in docs_ and changed in place. chapters_ holds
 * the current reading order, while added_ and removed_ record how the set of files differs from
 * the source archive. write brings these together and copies untouched entries from zip_, which
 * therefore stays open as long as the edit does.
 */
#include "engine/proof/edit.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/compare/rebuild.hpp"
#include "engine/epub/package.hpp"
#include "engine/epub/writer.hpp"
#include "engine/proof/dom.hpp"

namespace engine::proof {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// insert_block checks the tag against this list before it creates an element, so a request cannot
// bring in an arbitrary element name.
constexpr std::string_view kInsertable[] = {"p",  "h1", "h2", "h3", "h4", "h5", "h6", "li", "blockquote",
                                            "figcaption", "dt", "dd", "pre", "div"};

// A missing field and one of the wrong type look the same to the caller: both give none.
std::optional<std::string> text_field(const json& op, const char* key) {
  const auto it = op.find(key);
  if (it == op.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<int> whole_field(const json& op, const char* key) {
  const auto it = op.find(key);
  // The upper limit also keeps the narrowing to int below within range.
  if (it == op.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 || it->get<std::int64_t>() > 1'000'000)
    return std::nullopt;
  return it->get<int>();
}

std::unexpected<std::string> lacks(std::string_view op, std::string_view field) {
  // fmt::runtime skips the compile-time check of the format, so the arguments here must be kept in
  // step with the placeholders of kBadOp by hand.
  return std::unexpected(fmt::format(fmt::runtime(kBadOp), op, field));
}

// The slash stays on, so a file name can be appended directly: "OEBPS/text/ch1.xhtml" gives
// "OEBPS/text/", and a file at the archive's root gives an empty string.
std::string directory_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// `path` as written from a file in `from_dir` (both archive paths).
std::string relative_href(std::string_view from_dir, std::string_view path) {
  // Worked out on the names alone, without touching the disk: from "OEBPS/text/", the path
  // "OEBPS/img/a.png" becomes "../img/a.png" and "OEBPS/text/ch2.xhtml" becomes "ch2.xhtml".
  return fs::path(path).lexically_relative(from_dir.empty() ? fs::path(".") : fs::path(from_dir)).generic_string();
}

xmlNode* first_element(xmlNode* root, std::string_view name) {
  const auto found = epub::elements_named(root, name);
  return found.empty() ? nullptr : found.front();
}

// Everything inside the element goes, nested markup included, so a contents line with an
// emphasised word ends up as plain text.
void set_text(xmlNode* n, const std::string& text) {
  while (n->children) dom::remove(n->children);
  xmlAddChild(n, xmlNewDocText(n->doc, BAD_CAST epub::xml_text(text).c_str()));
}

// The contents' navPoints numbered again in document order after one was added or removed.
void renumber_play_order(xmlNode* root) {
  int order = 1;
  for (xmlNode* p : epub::elements_named(root, "navPoint")) xmlSetProp(p, BAD_CAST "playOrder", BAD_CAST std::to_string(order++).c_str());
}

}  // namespace

BookEdit::BookEdit(BookEdit&&) noexcept = default;
BookEdit::~BookEdit() = default;

std::expected<BookEdit, std::string> BookEdit::open(const fs::path& epub) {
  BookEdit edit;
  auto zip = util::ZipReader::open(epub);
  if (!zip) return std::unexpected(zip.error());
  // Kept after opening because nav() and ncx() read from it on first use, unique_entry checks
  // names against it and write copies entries out of it.
  edit.zip_ = std::make_unique<util::ZipReader>(std::move(*zip));
  auto book = epub::read_book(*edit.zip_, false);
  if (!book) return std::unexpected(book.error());
  edit.book_ = std::move(*book);
  for (const epub::Chapter& c : edit.book_.chapters) {
    // A chapter without a manifest item gets an empty manifest id, which split_chapter later takes
    // as a reason to refuse.
    const epub::ManifestItem* item = edit.book_.package.item_at(c.path);
    edit.chapters_.push_back({c.sid, c.path, item ? item->id : std::string()});
    edit.texts_[c.path] = c.source_xhtml;
  }
  return edit;
}

// The pointer leads into chapters_ and holds only until that vector changes; split_chapter inserts
// into it and merge_chapter erases from it.
BookEdit::Chapter* BookEdit::chapter(std::string_view sid) {
  const auto it = std::ranges::find(chapters_, sid, &Chapter::sid);
  return it == chapters_.end() ? nullptr : &*it;
}

// operator[] would quietly make an empty text for an unknown path, so chapters_ and texts_ must
// change together, as they do in open, split_chapter and merge_chapter.
std::string& BookEdit::text(const Chapter& c) { return texts_[c.path]; }

std::vector<std::string> BookEdit::chapter_ids() const {
  std::vector<std::string> ids;
  for (const Chapter& c : chapters_) ids.push_back(c.sid);
  return ids;
}

std::optional<std::string> BookEdit::chapter_xhtml(std::string_view sid) {
  const Chapter* c = chapter(sid);
  if (!c) return std::nullopt;
  return text(*c);
}

// An unknown id is ignored without a report. The text is stored unparsed, so markup that cannot be
// read shows up only when a later operation parses it.
void BookEdit::replace_chapter_xhtml(std::string_view sid, std::string xhtml) {
  if (const Chapter* c = chapter(sid)) {
    text(*c) = std::move(xhtml);
    changed_ = true;
  }
}

xmlDoc* BookEdit::opf() {
  // The tree is owned by docs_ and shared by all later operations. When parsing fails the slot
  // stays null, and the next call tries again.
  auto& doc = docs_["opf"];
  if (!doc) {
    if (auto parsed = epub::parse_xml(book_.package.opf_text)) doc = std::move(*parsed);
  }
  return doc.get();
}

xmlDoc* BookEdit::nav() {
  if (!book_.package.nav_path) return nullptr;
  // Naming the slot creates it even if reading fails, which is why write checks for a null
  // document as well as for the key. Callers take a null answer as a book without this kind of
  // contents.
  auto& doc = docs_["nav"];
  if (!doc) {
    auto text = zip_->read(*book_.package.nav_path);
    if (!text) return nullptr;
    if (auto parsed = epub::parse_xhtml(*text)) doc = std::move(*parsed);
  }
  return doc.get();
}

xmlDoc* BookEdit::ncx() {
  if (!book_.package.ncx_path) return nullptr;
  auto& doc = docs_["ncx"];
  if (!doc) {
    auto text = zip_->read(*book_.package.ncx_path);
    if (!text) return nullptr;
    // Parsed as plain XML, unlike the nav, which is XHTML; write serialises each with the matching
    // writer.
    if (auto parsed = epub::parse_xml(*text)) doc = std::move(*parsed);
  }
  return doc.get();
}

std::expected<void, std::string> BookEdit::apply(const json& op) {
  if (!op.is_object()) return std::unexpected(fmt::format(fmt::runtime(kUnknownOp), op.dump()));
  // A missing "op" becomes an empty name, matches no branch and ends in the unknown-operation
  // error at the bottom.
  const std::string kind = text_field(op, "op").value_or("");
  const auto sid = text_field(op, "chapter_id");
  // These six share the search for a paragraph in block_op; the branches below work on whole
  // chapters.
  if (kind == "set_block" || kind == "split_block" || kind == "merge_block" || kind == "delete_block" ||
      kind == "insert_block" || kind == "set_kind")
    return block_op(op, kind);
  if (kind == "rename_chapter") {
    const auto title = text_field(op, "title");
    if (!sid || !title) return lacks(kind, "chapter_id or title");
    const Chapter* c = chapter(*sid);
    if (!c) return std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*sid)));
    return rename_chapter(*c, *title);
  }
  if (kind == "split_chapter") {
    const auto was = text_field(op, "was");
    const auto occurrence = whole_field(op, "occurrence");
    const auto title = text_field(op, "title");
    if (!sid || !was || !occurrence || !title) return lacks(kind, "chapter_id, was, occurrence or title");
    const Chapter* c = chapter(*sid);
    if (!c) return std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*sid)));
    return split_chapter(*c, *was, *occurrence, *title);
  }
  if (kind == "merge_chapter") {
    const auto previous = text_field(op, "previous_id");
    if (!sid || !previous) return lacks(kind, "chapter_id or previous_id");
    // Both pointers lead into chapters_, so stepping one on from `p` tests whether the two are
    // neighbours in the book's order. A chapter named as its own predecessor fails that test too.
    const Chapter* c = chapter(*sid);
    const Chapter* p = chapter(*previous);
    if (!c) return std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*sid)));
    if (!p) return std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*previous)));
    // Joined onto the end of a chapter further back, its text would leave its place in the book.
    if (p + 1 != c) return std::unexpected(fmt::format("chapter {} is not the one right before {}", *previous, *sid));
    return merge_chapter(*c, *p);
  }
  return std::unexpected(fmt::format(fmt::runtime(kUnknownOp), util::debug_quoted(kind)));
}

// Does many set_block operations with one parse and one write, and answers one result for each
// operation in the same order. The chapter is taken from the first operation alone, so the
// operations passed in must all concern the same chapter.
std::vector<std::expected<void, std::string>> BookEdit::set_blocks(const std::vector<json>& ops) {
  std::vector<std::expected<void, std::string>> out;
  const auto sid = ops.empty() ? std::nullopt : text_field(ops.front(), "chapter_id");
  const Chapter* c = sid ? chapter(*sid) : nullptr;
  // The empty error only fills the slot when there is no chapter; the loop reports the missing
  // field or chapter before it would look at it.
  auto parsed = c ? compare::chapter_blocks(text(*c)) : std::expected<compare::ChapterBlocks, std::string>(std::unexpected(""));
  bool changed = false;
  for (const json& op : ops) {
    const auto was = text_field(op, "was");
    const auto occurrence = whole_field(op, "occurrence");
    const auto html = text_field(op, "html");
    if (!sid || !was || !occurrence || !html) {
      out.push_back(lacks("set_block", "chapter_id, was, occurrence or html"));
      continue;
    }
    if (!c) {
      out.push_back(std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*sid))));
      continue;
    }
    if (!parsed) {
      out.push_back(std::unexpected(parsed.error()));
      continue;
    }
    // The blocks were listed once, before the loop, so `was` and `occurrence` refer to the chapter
    // as it stood before this batch. The same operations sent one by one through apply would be
    // matched against the text already changed.
    const auto at = std::ranges::find_if(parsed->blocks, [&](const compare::Block& b) {
      return b.was == *was && b.occurrence == *occurrence;
    });
    if (at == parsed->blocks.end()) {
      out.push_back(std::unexpected(fmt::format(fmt::runtime(kNoSuchBlock), *was, *occurrence, *sid)));
      continue;
    }
    if (!compare::replace_block_html(parsed->doc.get(), at->node, *html)) {
      out.push_back(std::unexpected(std::string("the new text is not one paragraph of markup")));
      continue;
    }
    changed = true;
    out.emplace_back();
  }
  // `changed` is set only past the checks on `c` and `parsed`, so both can be used here. A failed
  // operation does not hold back the others, and if none succeeds the stored text stays byte for
  // byte as it was.
  if (changed) {
    text(*c) = epub::write_xhtml(parsed->doc.get());
    changed_ = true;
  }
  return out;
}

// Changes a freshly parsed tree and stores it only at the end. Every refusal returns before that,
// so a tree changed halfway is dropped and the chapter keeps its text.
std::expected<void, std::string> BookEdit::block_op(const json& op, std::string_view kind) {
  const auto sid = text_field(op, "chapter_id");
  const auto was = text_field(op, "was");
  const auto occurrence = whole_field(op, "occurrence");
  if (!sid || !was || !occurrence) return lacks(kind, "chapter_id, was or occurrence");
  const Chapter* c = chapter(*sid);
  if (!c) return std::unexpected(fmt::format(fmt::runtime(kNoSuchChapter), util::debug_quoted(*sid)));
  auto parsed = compare::chapter_blocks(text(*c));
  if (!parsed) return std::unexpected(parsed.error());
  auto& blocks = parsed->blocks;
  // The text alone may fit several paragraphs, such as repeated "* * *" lines; the occurrence
  // picks one of them.
  const auto at = std::ranges::find_if(blocks, [&](const compare::Block& b) {
    return b.was == *was && b.occurrence == *occurrence;
  });
  if (at == blocks.end())
    return std::unexpected(fmt::format(fmt::runtime(kNoSuchBlock), *was, *occurrence, *sid));
  xmlDoc* doc = parsed->doc.get();
  xmlNode* block = at->node;

  if (kind == "set_block") {
    const auto html = text_field(op, "html");
    if (!html) return lacks(kind, "html");
    if (!compare::replace_block_html(doc, block, *html))
      return std::unexpected(std::string("the new text is not one paragraph of markup"));
  } else if (kind == "split_block") {
    const std::size_t units = compare::utf16_length(at->was);
    std::optional<std::size_t> offset;
    // A missing or null offset means no caret, but one of the wrong type or range is refused, so
    // that a faulty request does not cut the paragraph at a place nobody chose. Without a caret,
    // "one two three" has 13 units and middle 6; its blanks stand at 3 and 7, so the cut is at 7
    // and gives "one two" and "three".
    if (const auto given = whole_field(op, "offset")) offset = static_cast<std::size_t>(*given);
    else if (op.contains("offset") && !op["offset"].is_null()) return lacks(kind, "a whole-number offset");
    // No caret given: the word break nearest the middle.
    if (!offset) offset = dom::break_near(at->was, units / 2);
    if (!dom::split_block(block, *offset))
      return std::unexpected(fmt::format("there is no place to break \"{}\" at {}", *was, *offset));
  } else if (kind == "merge_block") {
    // The next block in the chapter's list need not be a sibling: it may stand in another
    // container, which merge_blocks clears away if joining leaves it empty.
    const auto next = at + 1;
    if (next == blocks.end()) return std::unexpected(fmt::format("there is no paragraph after \"{}\" to join", *was));
    dom::merge_blocks(block, next->node, dom::joins_across_hyphen(at->was, next->was));
  } else if (kind == "delete_block") {
    // Read before the block is freed; pruning then removes a container that held nothing else.
    xmlNode* parent = block->parent;
    dom::remove(block);
    dom::prune_empty(parent, nullptr);
  } else if (kind == "insert_block") {
    const auto where = text_field(op, "where");
    const auto tag = text_field(op, "tag");
    const auto html = text_field(op, "html");
    if (!where || (*where != "before" && *where != "after") || !tag || !html) return lacks(kind, "where, tag or html");
    if (std::ranges::find(kInsertable, *tag) == std::end(kInsertable))
      return std::unexpected(fmt::format("a paragraph cannot be a {}", util::debug_quoted(*tag)));
    // The empty element is put in place first and filled through replace_block_html, so inserted
    // text passes the same check as text replaced by set_block. It takes the neighbour's namespace
    // to be written as the same kind of markup.
    xmlNode* added = xmlNewDocNode(doc, block->ns, BAD_CAST tag->c_str(), nullptr);
    if (*where == "before") xmlAddPrevSibling(block, added);
    else xmlAddNextSibling(block, added);
    if (!compare::replace_block_html(doc, added, *html)) {
      dom::remove(added);
      return std::unexpected(std::string("the new text is not one paragraph of markup"));
    }
  } else {
    // What is left is set_kind, as apply lets only six names through. The field "kind" is the
    // layout wanted, not the operation's name held in the parameter.
    const auto layout = text_field(op, "kind");
    if (!layout) return lacks(kind, "kind");
    if (!dom::set_kind(block, *layout))
      return std::unexpected(fmt::format("\"{}\" cannot be laid out as {}", *was, util::debug_quoted(*layout)));
  }
  text(*c) = epub::write_xhtml(doc);
  changed_ = true;
  return {};
}

// Adds the chapter to both forms of contents where the book has them, on the same level as the
// entry for `after_path`. Without such an entry the line goes to the end of the nav's first list
// or of the navMap.
void BookEdit::add_contents_entry(const std::string& after_path, const std::string& path, const std::string& title) {
  if (xmlDoc* doc = nav()) {
    const std::string& nav_path = *book_.package.nav_path;
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* after = nullptr;
    for (xmlNode* a : epub::elements_named(root, "a")) {
      const auto href = epub::attribute(a, "href");
      // Links are relative to the nav file, so they are resolved to archive paths before
      // comparing. A link outside a list item is passed over, because the new item needs a list to
      // stand in.
      if (href && epub::resolve_href(nav_path, *href) == after_path && a->parent && epub::local_name(a->parent) == "li") {
        after = a->parent;
        break;
      }
    }
    xmlNode* list = after ? after->parent : first_element(root, "ol");
    if (list) {
      xmlNode* li = xmlNewDocNode(doc, list->ns, BAD_CAST "li", nullptr);
      xmlNode* a = xmlNewChild(li, list->ns, BAD_CAST "a", nullptr);
      // Written relative to the nav's own folder, which may differ from the chapter's.
      xmlSetProp(a, BAD_CAST "href", BAD_CAST relative_href(directory_of(nav_path), path).c_str());
      set_text(a, title);
      if (after) xmlAddNextSibling(after, li);
      else xmlAddChild(list, li);
    }
  }
  if (xmlDoc* doc = ncx()) {
    const std::string& ncx_path = *book_.package.ncx_path;
    xmlNode* root = xmlDocGetRootElement(doc);
    xmlNode* after = nullptr;
    for (xmlNode* p : epub::elements_named(root, "navPoint")) {
      xmlNode* content = first_element(p, "content");
      const auto src = content ? epub::attribute(content, "src") : std::nullopt;
      // With no break here the last matching point wins, whereas the nav search above stops at its
      // first match.
      if (src && epub::resolve_href(ncx_path, *src) == after_path) after = p;
    }
    xmlNode* map = after ? after->parent : first_element(root, "navMap");
    if (map) {
      xmlNode* point = xmlNewDocNode(doc, map->ns, BAD_CAST "navPoint", nullptr);
      // A chapter at "text/ch1-2.xhtml" gets the id "navpoint-ch1-2".
      xmlSetProp(point, BAD_CAST "id", BAD_CAST fmt::format("navpoint-{}", fs::path(path).stem().string()).c_str());
      xmlNode* label = xmlNewChild(point, map->ns, BAD_CAST "navLabel", nullptr);
      set_text(xmlNewChild(label, map->ns, BAD_CAST "text", nullptr), title);
      xmlNode* content = xmlNewChild(point, map->ns, BAD_CAST "content", nullptr);
      xmlSetProp(content, BAD_CAST "src", BAD_CAST relative_href(directory_of(ncx_path), path).c_str());
      if (after) xmlAddNextSibling(after, point);
      else xmlAddChild(map, point);
      // The new point may stand in the middle, so the numbers of all points after it have to move
      // up.
      renumber_play_order(root);
    }
  }
}

void BookEdit::remove_contents_entry(const std::string& path) {
  if (xmlDoc* doc = nav()) {
    for (xmlNode* a : epub::elements_named(xmlDocGetRootElement(doc), "a")) {
      const auto href = epub::attribute(a, "href");
      if (!href || epub::resolve_href(*book_.package.nav_path, *href) != path) continue;
      // The whole list item goes, so no empty line stays behind in the contents; a link that is
      // not directly in one is removed by itself.
      xmlNode* li = a->parent && epub::local_name(a->parent) == "li" ? a->parent : a;
      dom::remove(li);
    }
  }
  if (xmlDoc* doc = ncx()) {
    xmlNode* root = xmlDocGetRootElement(doc);
    for (xmlNode* p : epub::elements_named(root, "navPoint")) {
      xmlNode* content = first_element(p, "content");
      const auto src = content ? epub::attribute(content, "src") : std::nullopt;
      if (src && epub::resolve_href(*book_.package.ncx_path, *src) == path) dom::remove(p);
    }
    renumber_play_order(root);
  }
}

// Changes the title in the contents only; the chapter's own text and head stay as they are. In the
// nav and in the ncx alike, just the first entry that leads to the chapter is renamed.
std::expected<void, std::string> BookEdit::rename_chapter(const Chapter& c, const std::string& title) {
  bool named = false;
  if (xmlDoc* doc = nav()) {
    for (xmlNode* a : epub::elements_named(xmlDocGetRootElement(doc), "a")) {
      const auto href = epub::attribute(a, "href");
      if (!href || epub::resolve_href(*book_.package.nav_path, *href) != c.path) continue;
      set_text(a, title);
      named = true;
      break;
    }
  }
  if (xmlDoc* doc = ncx()) {
    for (xmlNode* p : epub::elements_named(xmlDocGetRootElement(doc), "navPoint")) {
      xmlNode* content = first_element(p, "content");
      const auto src = content ? epub::attribute(content, "src") : std::nullopt;
      if (!src || epub::resolve_href(*book_.package.ncx_path, *src) != c.path) continue;
      // The first "text" below the point is its own label, since NCX puts a point's label before
      // the points nested in it.
      if (xmlNode* label = first_element(p, "text")) set_text(label, title);
      named = true;
      break;
    }
  }
  if (!named) {
    // A chapter the contents do not list yet gets its line there, after the one before it.
    const auto self = std::ranges::find(chapters_, c.path, &Chapter::path);
    // The path stays empty for the book's first chapter, which has no entry before it to follow.
    const std::string before = self == chapters_.begin() ? std::string() : std::prev(self)->path;
    if (!nav() && !ncx()) return std::unexpected(std::string("the book has no contents to hold chapter titles"));
    add_contents_entry(before, c.path, title);
  }
  changed_ = true;
  return {};
}

// Counts up from 2: "text/ch1.xhtml" gives "text/ch1-2.xhtml", then "text/ch1-3.xhtml". The
// archive check also covers chapters removed during this edit, so their names are not taken again,
// and texts_ covers the ones added during it.
std::string BookEdit::unique_entry(const std::string& like) {
  const fs::path p(like);
  const std::string dir = directory_of(like);
  for (int n = 2;; ++n) {
    const std::string name = fmt::format("{}{}-{}{}", dir, p.stem().string(), n, p.extension().string());
    if (!zip_->contains(name) && !texts_.contains(name)) return name;
  }
}

std::expected<void, std::string> BookEdit::split_chapter(const Chapter& c, const std::string& was, int occurrence,
                                                         const std::string& title) {
  auto parsed = compare::chapter_blocks(text(c));
  if (!parsed) return std::unexpected(parsed.error());
  const auto at = std::ranges::find_if(parsed->blocks, [&](const compare::Block& b) {
    return b.was == was && b.occurrence == occurrence;
  });
  if (at == parsed->blocks.end())
    return std::unexpected(fmt::format(fmt::runtime(kNoSuchBlock), was, occurrence, c.sid));
  // Cutting there would leave the old chapter without a paragraph.
  if (at == parsed->blocks.begin())
    return std::unexpected(std::string("a new chapter cannot start at the chapter's first paragraph"));
  xmlDoc* opf_doc = opf();
  if (!opf_doc || c.manifest_id.empty()) return std::unexpected(std::string("the book's package cannot be changed"));
  // Carries the place over to the copy below: nodes of one tree mean nothing in the other, but
  // both list the same blocks in the same order. It must be taken before either tree is cut.
  const auto index = static_cast<std::size_t>(at - parsed->blocks.begin());

  // The new chapter: a copy holding the named block and what follows it.
  epub::XmlDoc copy(xmlCopyDoc(parsed->doc.get(), 1));
  auto copied = compare::blocks_of(copy.get());
  // At each level from the block up to the body, whatever stands before goes. With a body of A, a
  // div of B and C, and D, a split at C leaves the new chapter the div with C, then D.
  for (xmlNode* n = copied[index].node; n && epub::local_name(n) != "body"; n = n->parent) {
    while (n->prev) dom::remove(n->prev);
  }
  if (xmlNode* head_title = first_element(xmlDocGetRootElement(copy.get()), "title")) set_text(head_title, title);
  // The old chapter keeps what came before it.
  xmlNode* block = at->node;
  // The mirror of the loop above: everything after goes, then the block itself. In the same
  // example the old chapter keeps A and the div with B; had the div held only C, pruning would
  // remove it.
  for (xmlNode* n = block; n && epub::local_name(n) != "body"; n = n->parent) {
    while (n->next) dom::remove(n->next);
  }
  xmlNode* parent = block->parent;
  dom::remove(block);
  dom::prune_empty(parent, nullptr);

  const std::string path = unique_entry(c.path);
  // For manifest id "ch1" and path "text/ch1-2.xhtml" this is "ch1-ch1-2". After the clean-up
  // below, one string serves as both the chapter's id and its manifest id.
  std::string id = fmt::format("{}-{}", c.manifest_id, fs::path(path).stem().string());
  std::string sid;
  // Characters that chapter ids do not allow become "_". That can make two ids equal, so the loop
  // below adds underscores until neither a current chapter nor an item of the source manifest has
  // the id.
  for (const char ch : id) sid += contract::chapter_id_char(ch) ? ch : '_';
  if (sid.size() > 200) sid.resize(200);
  while (chapter(sid) || book_.package.item(sid)) sid += "_";
  id = sid;

  xmlNode* root = xmlDocGetRootElement(opf_doc);
  xmlNode* manifest = first_element(root, "manifest");
  xmlNode* spine = first_element(root, "spine");
  // The last possible refusal: up to here only local trees were cut, so the stored texts and the
  // package are still untouched.
  if (!manifest || !spine) return std::unexpected(std::string("the book's package cannot be changed"));
  xmlNode* item = xmlNewChild(manifest, manifest->ns, BAD_CAST "item", nullptr);
  xmlSetProp(item, BAD_CAST "id", BAD_CAST id.c_str());
  xmlSetProp(item, BAD_CAST "href", BAD_CAST relative_href(directory_of(book_.package.opf_path), path).c_str());
  xmlSetProp(item, BAD_CAST "media-type", BAD_CAST "application/xhtml+xml");
  xmlNode* ref = xmlNewDocNode(opf_doc, spine->ns, BAD_CAST "itemref", nullptr);
  xmlSetProp(ref, BAD_CAST "idref", BAD_CAST id.c_str());
  xmlNode* after = nullptr;
  // Spine order is reading order, so the new reference belongs right behind the old chapter's; if
  // that is not listed, it goes to the end.
  for (xmlNode* r : epub::elements_named(spine, "itemref")) {
    if (epub::attribute(r, "idref") == c.manifest_id) after = r;
  }
  if (after) xmlAddNextSibling(after, ref);
  else xmlAddChild(spine, ref);

  text(c) = epub::write_xhtml(parsed->doc.get());
  texts_[path] = epub::write_xhtml(copy.get());
  added_.push_back(path);
  // `c` refers to an element of chapters_, and the insertion below may move the vector's storage.
  // The path is copied first, and `c` must not be used after the insertion.
  const std::string old_path = c.path;
  const auto self = std::ranges::find(chapters_, old_path, &Chapter::path);
  chapters_.insert(self + 1, Chapter{sid, path, id});
  add_contents_entry(old_path, path, title);
  changed_ = true;
  return {};
}

// Appends the body of `c` to that of `previous`, then takes `c` out of the package, the contents
// and the lists kept here. Only the body moves: the head of `c`, with its title and style links,
// is dropped.
std::expected<void, std::string> BookEdit::merge_chapter(const Chapter& c, const Chapter& previous) {
  auto from = epub::parse_xhtml(text(c));
  auto into = epub::parse_xhtml(text(previous));
  if (!from || !into) return std::unexpected(std::string("the chapters cannot be read"));
  xmlNode* from_body = first_element(xmlDocGetRootElement(from->get()), "body");
  xmlNode* into_body = first_element(xmlDocGetRootElement(into->get()), "body");
  xmlDoc* opf_doc = opf();
  if (!from_body || !into_body || !opf_doc) return std::unexpected(std::string("the chapters cannot be joined"));
  const std::string from_dir = directory_of(c.path), into_dir = directory_of(previous.path);
  for (xmlNode* n = from_body->children; n; n = n->next) {
    // The copy belongs to the target document, so the source tree can be freed on its own at the
    // end.
    xmlNode* copy = xmlDocCopyNode(n, into->get(), 1);
    if (!copy) continue;
    // Pictures keep pointing at their files from the chapter's new place.
    if (from_dir != into_dir && copy->type == XML_ELEMENT_NODE) {
      std::vector<xmlNode*> images = epub::elements_named(copy, "img");
      // Added by hand for a picture that stands directly in the body, where the copy itself is the
      // img.
      if (epub::local_name(copy) == "img") images.push_back(copy);
      for (xmlNode* img : images) {
        const auto src = epub::attribute(img, "src");
        if (!src) continue;
        // From "OEBPS/a/c2.xhtml", "../img/x.png" resolves to "OEBPS/img/x.png"; joined into a
        // chapter in "OEBPS/" it becomes "img/x.png". A source that does not resolve stays as
        // written.
        if (const auto resolved = epub::resolve_href(c.path, *src))
          xmlSetProp(img, BAD_CAST "src", BAD_CAST relative_href(into_dir, *resolved).c_str());
      }
    }
    xmlAddChild(into_body, copy);
  }
  text(previous) = epub::write_xhtml(into->get());

  xmlNode* root = xmlDocGetRootElement(opf_doc);
  // Both the manifest item and the spine reference have to go, since a reference to an item that
  // no longer exists makes the package invalid.
  for (xmlNode* item : epub::elements_named(root, "item")) {
    if (epub::attribute(item, "id") == c.manifest_id) dom::remove(item);
  }
  for (xmlNode* ref : epub::elements_named(root, "itemref")) {
    if (epub::attribute(ref, "idref") == c.manifest_id) dom::remove(ref);
  }
  remove_contents_entry(c.path);
  // Copied because `c` refers into chapters_: once the element is erased below, the reference no
  // longer stands for this chapter.
  const std::string path = c.path;
  texts_.erase(path);
  // removed_ keeps write from copying the entry out of the source archive. A chapter added during
  // this edit is not in there, so it is taken off added_ instead.
  removed_.insert(path);
  std::erase(added_, path);
  std::erase_if(chapters_, [&](const Chapter& ch) { return ch.path == path; });
  changed_ = true;
  return {};
}

std::expected<void, std::string> BookEdit::write(const fs::path& epub) {
  std::map<std::string, std::string> entries;
  for (const epub::Chapter& c : book_.chapters) {
    // A chapter edited and then brought back to its first text counts as unchanged and is copied
    // as it is. A merged chapter has no text any more and is passed over.
    if (const auto it = texts_.find(c.path); it != texts_.end() && it->second != c.source_xhtml) entries[c.path] = it->second;
  }
  for (const std::string& path : added_) entries[path] = texts_[path];
  // A document that was parsed is written anew even if nothing in it changed, because docs_ does
  // not record changes.
  if (auto it = docs_.find("opf"); it != docs_.end() && it->second) entries[book_.package.opf_path] = epub::write_xml(it->second.get());
  if (auto it = docs_.find("nav"); it != docs_.end() && it->second) entries[*book_.package.nav_path] = epub::write_xhtml(it->second.get());
  if (auto it = docs_.find("ncx"); it != docs_.end() && it->second) entries[*book_.package.ncx_path] = epub::write_xml(it->second.get());

  auto out = util::ZipWriter::create(epub);
  if (!out) return std::unexpected(out.error());
  // Walks the source archive in its listed order, so replaced entries keep their place among the
  // copied ones; chapters added during the edit follow at the end.
  for (const std::string& name : zip_->names()) {
    if (removed_.contains(name)) continue;
    const auto changed = entries.find(name);
    auto added = changed == entries.end() ? out->copy(*zip_, name) : out->add(name, changed->second);
    if (!added) return std::unexpected(added.error());
  }
  for (const std::string& path : added_) {
    if (auto added = out->add(path, entries[path]); !added) return std::unexpected(added.error());
  }
  // Closing can fail as well, so its result is the answer: the book counts as written only when
  // this succeeds.
  return out->close();
}

}  // namespace engine::proof
