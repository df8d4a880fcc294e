/*
 * Cuts a book's text at given block indices and writes a new EPUB with one XHTML file for each
 * stretch of text between cuts. split_book turns the cuts into Entry ranges; piece_of parses a
 * source file afresh for each range it overlaps and trims it, and append_body joins the pieces of
 * a range that spans several files. Moves then records where ids and files went, and must be
 * filled from all entries before relink rewrites the first link. The package and the contents
 * lines are built from the same finished entries before the output archive is opened.
 */
#include "engine/epub/split.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/zip.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/writer.hpp"
#include "engine/epub/xml.hpp"

namespace engine::epub {

namespace {

constexpr std::size_t kLabelBytes = 120;
// libxml2 takes its strings as unsigned char. The result points into the string passed in, so a
// temporary's c_str() is good only within the statement that makes it.
const xmlChar* x(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// Keeps the closing slash, so a file name can be appended directly: "OEBPS/text/a.xhtml" gives
// "OEBPS/text/", and a path without a slash gives an empty string.
std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Empty parts are skipped, so "a//b/" gives "a" and "b". The last part needs no closing slash,
// since a failed find is clamped to the end of the string.
std::vector<std::string> components(std::string_view folder) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < folder.size();) {
    const auto end = std::min(folder.find('/', at), folder.size());
    if (end > at) out.emplace_back(folder.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// How a file at `from` refers to the archive entry `to`.
std::string relative_href(std::string_view from, std::string_view to) {
  const auto a = components(folder_of(from));
  const auto b = components(folder_of(to));
  // Shared leading folders drop out, each folder left in `from` becomes one "../", and the rest of
  // `to` follows. From "OEBPS/nav/toc.xhtml" to "OEBPS/text/a.xhtml" one folder is shared, which
  // gives "../text/a.xhtml".
  std::size_t same = 0;
  while (same < a.size() && same < b.size() && a[same] == b[same]) ++same;
  std::string out;
  for (std::size_t i = same; i < a.size(); ++i) out += "../";
  for (std::size_t i = same; i < b.size(); ++i) out += b[i] + "/";
  const auto slash = to.rfind('/');
  out += slash == std::string_view::npos ? std::string(to) : std::string(to.substr(slash + 1));
  return out;
}

xmlNode* body_of(xmlDoc* doc) {
  const auto bodies = elements_named(xmlDocGetRootElement(doc), "body");
  return bodies.empty() ? nullptr : bodies.front();
}

// Frees the node with its whole subtree. It is unlinked first, or its parent and siblings would
// keep pointers to freed memory.
void remove_node(xmlNode* node) {
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

// Everything before `start` in the body goes; its wrappers stay open around it.
void cut_before(xmlNode* start, xmlNode* body) {
  // Climbs from the block to the body and clears the earlier siblings at each level. For a p
  // inside a div, that is first what precedes p in the div, then what precedes the div in the
  // body.
  for (xmlNode* n = start; n && n != body; n = n->parent) {
    while (n->prev) remove_node(n->prev);
  }
}

// `end` and everything after it in the body go.
void cut_from(xmlNode* end, xmlNode* body) {
  for (xmlNode* n = end; n && n != body; n = n->parent) {
    while (n->next) remove_node(n->next);
  }
  // `end` goes last because the climb above starts from its own sibling and parent links.
  remove_node(end);
}

// The runs that segmenting wrapped around loose text are no part of the book.
void unwrap_runs(xmlNode* node) {
  for (xmlNode* c = node->children; c;) {
    // Taken before `c` is handled, as `c` may be freed below.
    xmlNode* next = c->next;
    if (c->type == XML_ELEMENT_NODE) {
      unwrap_runs(c);
      if (local_name(c) == "span" && attribute(c, kRunAttribute)) {
        // Moving the first child to just before the span, again and again, keeps the children in
        // their order. The span is empty by the time it is freed.
        while (c->children) {
          xmlNode* child = c->children;
          xmlUnlinkNode(child);
          xmlAddPrevSibling(c, child);
        }
        remove_node(c);
      }
    }
    c = next;
  }
}

// One cut file: its archive path, its document as read and its blocks' range.
struct Source {
  // Points into the caller's Book, which must outlive the Source.
  const Chapter* chapter = nullptr;
  std::size_t first = 0;  // global index of its first block
  std::size_t count = 0;
};

// One chapter to be made. `start`, `end`, `id` and `title` are set when the cuts are laid out;
// `path`, `doc` and `first_text` are filled once a source file is found to overlap the range. An
// entry whose `doc` is still null after that holds no text and is dropped.
struct Entry {
  std::size_t start = 0, end = 0;  // global block range
  std::string id;
  std::string title;
  std::string path;  // the new file
  XmlDoc doc;
  std::string first_text;
};

// Takes the title, else the first text, else the id, so the label is not empty as long as the id
// is not. The limit counts bytes, so the cut steps back over UTF-8 continuation bytes: with a
// three-byte character at bytes 119 to 121, it moves from 120 to 119 and drops the whole
// character.
std::string label_of(const Entry& e) {
  std::string label = e.title.empty() ? e.first_text : e.title;
  if (label.size() > kLabelBytes) {
    std::size_t cut = kLabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(label[cut]) & 0xC0) == 0x80) --cut;
    label.resize(cut);
  }
  return label.empty() ? e.id : label;
}

// The part of `source` that falls into [start, end), as a document of its own.
std::expected<XmlDoc, SplitError> piece_of(const util::ZipReader& zip, const Source& source, std::size_t start,
                                           std::size_t end, std::string* first_text) {
  // Failures of piece_of set the flag that tells the caller a source file could not be read as a
  // document; other errors of split_book leave it false.
  const auto unreadable = [&](const std::string& why) {
    return std::unexpected(SplitError{fmt::format(fmt::runtime(kCutFileUnreadable), util::debug_quoted(source.chapter->path), why), true});
  };
  auto text = zip.read(source.chapter->path);
  if (!text) return unreadable(text.error());
  auto doc = parse_xhtml(*text);
  if (!doc) return unreadable(doc.error());
  const auto blocks = segment(doc->get());
  xmlNode* body = body_of(doc->get());
  // The block indices were counted when the book was read. If segmenting now finds another number
  // of blocks, they would name the wrong places, so the file is refused.
  if (blocks.size() != source.count || !body) return unreadable("its blocks differ from the book's");
  // Global indices become local ones, clamped to this file. A file with blocks 10 to 17 and a
  // range [12, 15) give from = 2 and to = 5, so local blocks 2, 3 and 4 stay. The caller passes
  // only files that overlap the range, so `from` is a valid index and less than `to`.
  const std::size_t from = std::max(start, source.first) - source.first;
  const std::size_t to = std::min(end, source.first + source.count) - source.first;
  // Read before the cuts change the tree. A later piece of the same entry supplies the text only
  // if the earlier ones gave none.
  if (first_text && first_text->empty()) *first_text = visible_text(blocks[from]);
  if (to < blocks.size()) cut_from(blocks[to], body);
  if (from > 0) cut_before(blocks[from], body);
  return std::move(*doc);
}

// Only the children of the body are taken, so the joined chapter keeps the head of its first file.
// They are deep copies because `from` is freed separately, and the namespaces are then reconciled
// so that the copies refer to declarations within `into`.
void append_body(xmlDoc* into, xmlDoc* from) {
  xmlNode* target = body_of(into);
  xmlNode* source = body_of(from);
  if (!target || !source) return;
  for (xmlNode* c = source->children; c; c = c->next) xmlAddChild(target, xmlDocCopyNode(c, into, 1));
  xmlReconciliateNs(into, target);
}

bool holds(xmlDoc* doc, std::string_view local) {
  return !elements_named(xmlDocGetRootElement(doc), local).empty();
}

// Where each id of the cut files now lives, and where a link to a whole file goes.
struct Moves {
  std::map<std::pair<std::string, std::string>, std::string> anchors;  // (old path, id) → new path
  std::map<std::string, std::string> files;                            // old path → first new path
};

// Walks the elements below `node`, in document order. try_emplace leaves an id that is already
// recorded for the old path alone, so the order of the calls decides which holder counts.
void collect_ids(xmlNode* node, const std::string& new_path, Moves& moves, const std::string& old_path) {
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (auto id = attribute(c, "id")) moves.anchors.try_emplace({old_path, *id}, new_path);
    collect_ids(c, new_path, moves, old_path);
  }
}

// `old_paths`: the cut files the document's text came from, where its own "#id" links pointed.
void relink(xmlNode* root, const std::string& doc_path, const std::vector<std::string>& old_paths, const Moves& moves) {
  for (const char* name : {"a", "area"}) {
    for (xmlNode* a : elements_named(root, name)) {
      const auto href = attribute(a, "href");
      if (!href) continue;
      std::optional<std::string> target;
      if (href->starts_with('#')) {
        // The first source that held the id, else the first source.
        for (const std::string& old : old_paths) {
          if (moves.anchors.contains({old, href->substr(1)})) {
            target = old;
            break;
          }
        }
        if (!target && !old_paths.empty()) target = old_paths.front();
      } else {
        target = resolve_href(doc_path, *href);
      }
      if (!target) continue;
      const auto file = moves.files.find(*target);
      // Links to files that Moves does not list keep their href unchanged.
      if (file == moves.files.end()) continue;
      const auto hash = href->find('#');
      const std::string fragment = hash == std::string::npos ? std::string() : href->substr(hash + 1);
      std::string to = file->second;
      if (!fragment.empty()) {
        if (const auto moved = moves.anchors.find({*target, fragment}); moved != moves.anchors.end()) to = moved->second;
      }
      const std::string rel = relative_href(doc_path, to);
      // A fragment that stays in the same document needs no file name: "#n3" remains "#n3". If the
      // target now lives in tarnoch002.xhtml in the same folder, the href becomes
      // "tarnoch002.xhtml#n3".
      const std::string value = fragment.empty() ? rel : (to == doc_path ? "" : rel) + "#" + fragment;
      xmlSetProp(a, x("href"), x(value.c_str()));
    }
  }
}

struct ContentsLine {
  std::string path;
  std::string label;
};

// Builds the contents page from nothing as one flat list, so nothing of the old page is kept.
// Links are relative to `nav_path`, which need not share a folder with the chapters. A book with
// no language gets "und", and one with no title gets "Contents" as its heading.
std::string nav_document(const Package& p, const std::string& nav_path, const std::vector<ContentsLine>& lines) {
  NewChapter page = new_chapter(p.language.empty() ? "und" : p.language, p.title);
  xmlNode* nav = add_element(page.body, "nav");
  set_epub_type(nav, "toc");
  xmlSetProp(nav, x("id"), x("toc"));
  add_element(nav, "h1", p.title.empty() ? std::string_view("Contents") : std::string_view(p.title));
  xmlNode* list = add_element(nav, "ol");
  for (const auto& line : lines) {
    xmlNode* a = add_element(add_element(list, "li"), "a", line.label);
    xmlSetProp(a, x("href"), x(xml_text(relative_href(nav_path, line.path)).c_str()));
  }
  return write_xhtml(page.doc.get());
}

// Replaces only what is inside the first navMap and leaves the rest of the NCX in place, apart
// from the play order of page targets. p.ncx_path must be set; split_book calls this only for the
// entry of that name.
std::expected<std::string, std::string> ncx_document(const Package& p, const std::string& text,
                                                     const std::vector<ContentsLine>& lines) {
  auto doc = parse_xml(text);
  if (!doc) return std::unexpected(doc.error());
  xmlNode* root = xmlDocGetRootElement(doc->get());
  const auto maps = elements_named(root, "navMap");
  if (maps.empty()) return std::unexpected(std::string("the NCX has no navMap"));
  xmlNode* map = maps.front();
  while (map->children) remove_node(map->children);
  std::size_t order = 0;
  for (const auto& line : lines) {
    ++order;
    xmlNode* point = xmlNewChild(map, map->ns, x("navPoint"), nullptr);
    xmlSetProp(point, x("id"), x(fmt::format("navpoint-{}", order).c_str()));
    xmlSetProp(point, x("playOrder"), x(fmt::to_string(order).c_str()));
    xmlNode* label = xmlNewChild(point, map->ns, x("navLabel"), nullptr);
    // xmlNewTextChild escapes the ampersand in a label such as "Q & A", which xmlNewChild would
    // take for the start of an entity.
    xmlNewTextChild(label, map->ns, x("text"), x(xml_text(line.label).c_str()));
    xmlNode* content = xmlNewChild(point, map->ns, x("content"), nullptr);
    xmlSetProp(content, x("src"), x(xml_text(relative_href(*p.ncx_path, line.path)).c_str()));
  }
  // Readers that use playOrder need it to run without gaps across the whole file.
  for (xmlNode* other : elements_named(root, "pageTarget")) xmlUnsetProp(other, x("playOrder"));
  return write_xml(doc->get());
}

// The package with the cut files' items and itemrefs replaced by the new chapters'.
std::expected<std::string, std::string> package_document(const Package& p, const std::set<std::string>& cut_paths,
                                                         const std::vector<Entry>& entries,
                                                         const std::map<std::string, std::vector<std::size_t>>& at_spine,
                                                         const Moves& moves) {
  auto doc = parse_xml(p.opf_text);
  if (!doc) return std::unexpected(doc.error());
  xmlNode* root = xmlDocGetRootElement(doc->get());
  const auto manifests = elements_named(root, "manifest");
  const auto spines = elements_named(root, "spine");
  if (manifests.empty() || spines.empty()) return std::unexpected(std::string("the package has no manifest or spine"));
  xmlNode* manifest = manifests.front();
  std::map<std::string, std::string> cut_ids;  // manifest id → path of a cut file
  for (xmlNode* item : elements_named(manifest, "item")) {
    const auto href = attribute(item, "href");
    const auto path = href ? resolve_href(p.opf_path, *href) : std::nullopt;
    if (!path || !cut_paths.contains(*path)) continue;
    // The id is noted before the item is removed, as the spine names files only by manifest id and
    // must be matched to the cut files below.
    cut_ids.emplace(attribute(item, "id").value_or(""), *path);
    remove_node(item);
  }
  for (const Entry& e : entries) {
    xmlNode* item = xmlNewChild(manifest, manifest->ns, x("item"), nullptr);
    xmlSetProp(item, x("id"), x(e.id.c_str()));
    xmlSetProp(item, x("href"), x(xml_text(relative_href(p.opf_path, e.path)).c_str()));
    xmlSetProp(item, x("media-type"), x("application/xhtml+xml"));
    // Worked out anew from each finished document, as a cut may leave a drawing or formula in only
    // one of the chapters. A chapter with both gets "svg mathml".
    std::string properties;
    if (holds(e.doc.get(), "svg")) properties += "svg";
    if (holds(e.doc.get(), "math")) properties += properties.empty() ? "mathml" : " mathml";
    if (!properties.empty()) xmlSetProp(item, x("properties"), x(properties.c_str()));
  }
  xmlNode* spine = spines.front();
  for (xmlNode* ref : elements_named(spine, "itemref")) {
    const auto id = attribute(ref, "idref");
    const auto cut = id ? cut_ids.find(*id) : cut_ids.end();
    if (cut == cut_ids.end()) continue;
    // New itemrefs go in just before the old one, which keeps the reading order among uncut files.
    // If file a has blocks 0 to 9, file b has 10 to 19 and the cuts are at 0 and 5, a is replaced
    // by two itemrefs. No entry begins in b, so its itemref goes without a successor.
    if (const auto here = at_spine.find(cut->second); here != at_spine.end()) {
      for (const std::size_t k : here->second) {
        xmlNode* added = xmlNewNode(spine->ns, x("itemref"));
        xmlSetProp(added, x("idref"), x(entries[k].id.c_str()));
        xmlAddPrevSibling(ref, added);
      }
    }
    remove_node(ref);
  }
  // EPUB 2 guide references to a cut file point to where its text now begins.
  for (xmlNode* ref : elements_named(root, "reference")) {
    const auto href = attribute(ref, "href");
    const auto path = href ? resolve_href(p.opf_path, *href) : std::nullopt;
    if (!path) continue;
    if (const auto moved = moves.files.find(*path); moved != moves.files.end())
      xmlSetProp(ref, x("href"), x(xml_text(relative_href(p.opf_path, moved->second)).c_str()));
  }
  return write_xml(doc->get());
}

}  // namespace

// Three digits are the least width: 7 gives "tarnoch007", and 1000 gives "tarnoch1000".
std::string split_chapter_id(std::size_t index) { return fmt::format("{}{:03}", kSplitIdPrefix, index); }

std::expected<SplitResult, SplitError> split_book(const util::ZipReader& zip, const Book& book, std::vector<Cut> cuts,
                                                  const std::filesystem::path& out) {
  const Package& p = book.package;
  // The files that hold text take part; the contents page is made anew and keeps its place.
  std::vector<Source> sources;
  std::size_t total = 0;
  std::vector<std::pair<std::size_t, std::size_t>> nav_ranges;
  for (const Chapter& c : book.chapters) {
    // `total` grows by the contents page's blocks too, since the caller's indices count them. With
    // 10 blocks in a, 5 in the nav and 20 in b, b begins at 15 and a cut at 12 is dropped below.
    // When the book has no nav, nav_path equals no path and each chapter with blocks is a source.
    if (c.blocks > 0 && c.path != p.nav_path) sources.push_back({&c, total, c.blocks});
    if (c.blocks > 0 && c.path == p.nav_path) nav_ranges.emplace_back(total, total + c.blocks);
    total += c.blocks;
  }
  // Sorted first because unique drops only neighbouring duplicates, and because each entry ends
  // where the next cut begins.
  std::ranges::sort(cuts, {}, &Cut::block_index);
  const auto in_text = [&](std::size_t index) {
    return index < total && std::ranges::none_of(nav_ranges, [&](const auto& r) { return index >= r.first && index < r.second; });
  };
  std::erase_if(cuts, [&](const Cut& c) { return !in_text(c.block_index); });
  cuts.erase(std::ranges::unique(cuts, {}, &Cut::block_index).begin(), cuts.end());
  if (cuts.empty() || sources.empty()) return std::unexpected(SplitError{std::string(kNoCutInBook), false});

  // The entries as the page lists them: the front part first when the text does not
  // begin at the first cut.
  std::vector<Entry> entries;
  // With 50 blocks and cuts at 12 and 30, the entries are [0, 12), [12, 30) and [30, 50), numbered
  // 000 to 002. With a first cut at 0 there is no front part, and that cut itself gets 000.
  const bool front = cuts.front().block_index > 0;
  if (front) entries.push_back({0, cuts.front().block_index, split_chapter_id(0), {}, {}, {}, {}});
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1].block_index : total;
    entries.push_back({cuts[i].block_index, end, split_chapter_id(entries.size()), cuts[i].title, {}, {}, {}});
  }

  std::set<std::string> taken(zip.names().begin(), zip.names().end());
  std::set<std::string> cut_paths;
  for (const Source& s : sources) cut_paths.insert(s.chapter->path);
  // The cut files are not carried over, so their names are free for the new chapters.
  for (const std::string& path : cut_paths) taken.erase(path);
  std::map<std::string, std::vector<std::size_t>> at_spine;  // cut file → entries that begin in it
  Moves moves;
  std::vector<std::size_t> kept;  // entries that hold text (a front part of contents only has none)
  for (std::size_t k = 0; k < entries.size(); ++k) {
    Entry& e = entries[k];
    for (const Source& s : sources) {
      // Both ranges are half-open, so a file that ends exactly where the entry starts does not
      // overlap it.
      if (s.first + s.count <= e.start || s.first >= e.end) continue;
      auto piece = piece_of(zip, s, e.start, e.end, &e.first_text);
      if (!piece) return std::unexpected(piece.error());
      if (!e.doc) {
        e.doc = std::move(*piece);
        // The chapter goes in the folder of its first source, so relative references in that
        // file's text, such as pictures, still resolve. If the name belongs to a carried file,
        // "_2", "_3" and so on are tried.
        std::string path = folder_of(s.chapter->path) + e.id + ".xhtml";
        for (int n = 2; taken.contains(path); ++n) path = fmt::format("{}{}_{}.xhtml", folder_of(s.chapter->path), e.id, n);
        taken.insert(path);
        e.path = std::move(path);
        at_spine[s.chapter->path].push_back(k);
        moves.files.try_emplace(s.chapter->path, e.path);
      } else {
        append_body(e.doc.get(), piece->get());
      }
    }
    if (e.doc) kept.push_back(k);
  }
  std::vector<Entry> made;
  for (const std::size_t k : kept) made.push_back(std::move(entries[k]));
  std::map<std::string, std::vector<std::size_t>> spine_of_made;
  for (auto& [path, list] : at_spine) {
    for (const std::size_t k : list) {
      // Dropping an empty front part shifts the positions: with kept = {1, 2}, entry 2 becomes
      // made[1]. The spine and the contents index `made`, so the numbers are translated here.
      const auto at = std::ranges::find(kept, k);
      if (at != kept.end()) spine_of_made[path].push_back(static_cast<std::size_t>(at - kept.begin()));
    }
  }
  // Ids move with the text that holds them; a second holder of one id keeps the first's place.
  for (Entry& e : made) {
    for (const Source& s : sources) {
      if (s.first + s.count <= e.start || s.first >= e.end) continue;
      // The ids are recorded under each source the entry overlaps, as the joined body no longer
      // shows which file a node came from.
      collect_ids(body_of(e.doc.get()), e.path, moves, s.chapter->path);
    }
  }
  for (Entry& e : made) {
    std::vector<std::string> old_paths;
    for (const Source& s : sources) {
      if (s.first + s.count > e.start && s.first < e.end) old_paths.push_back(s.chapter->path);
    }
    xmlNode* root = xmlDocGetRootElement(e.doc.get());
    // Done only after all cutting, since a cut may rest on one of these spans.
    unwrap_runs(root);
    relink(root, e.path, old_paths, moves);
  }

  std::vector<ContentsLine> lines;
  for (const std::string& idref : p.spine) {
    const ManifestItem* item = p.item(idref);
    if (!item) continue;
    if (const auto here = spine_of_made.find(item->path); here != spine_of_made.end()) {
      for (const std::size_t k : here->second) lines.push_back({made[k].path, label_of(made[k])});
      continue;
    }
    // A cut file in which no entry begins gets no line, as its text continues an earlier chapter.
    if (cut_paths.contains(item->path) || item->path == p.nav_path) continue;
    const auto chapter = std::ranges::find(book.chapters, item->path, &Chapter::path);
    if (chapter != book.chapters.end()) lines.push_back({item->path, chapter->label});
  }

  // Built before the archive is created, so a package that cannot be read ends the work before
  // anything is written.
  auto package = package_document(p, cut_paths, made, spine_of_made, moves);
  if (!package) return std::unexpected(SplitError{fmt::format(fmt::runtime(kBadPackage), p.opf_path, package.error()), false});
  auto writer = util::ZipWriter::create(out);
  if (!writer) return std::unexpected(SplitError{writer.error(), false});
  const auto fail = [](const std::string& why) { return std::unexpected(SplitError{why, false}); };
  // EPUB wants this entry first and uncompressed. The loop below skips the source's own copy.
  if (auto added = writer->add("mimetype", "application/epub+zip", true); !added) return fail(added.error());
  for (const std::string& name : zip.names()) {
    if (name == "mimetype" || name == p.opf_path || cut_paths.contains(name)) continue;
    if (name == p.nav_path) {
      if (auto added = writer->add(name, nav_document(p, name, lines)); !added) return fail(added.error());
      continue;
    }
    if (name == p.ncx_path) {
      auto text = zip.read(name);
      // Starts as an error, so an NCX that could not be read from the archive also falls through
      // to the plain copy.
      std::expected<std::string, std::string> ncx = std::unexpected(std::string());
      if (text) ncx = ncx_document(p, *text, lines);
      // An NCX that cannot be read is carried as it is: readers of EPUB 3 use the nav.
      if (ncx) {
        if (auto added = writer->add(name, std::move(*ncx)); !added) return fail(added.error());
        continue;
      }
    }
    if (auto copied = writer->copy(zip, name); !copied) return fail(copied.error());
  }
  if (auto added = writer->add(p.opf_path, std::move(*package)); !added) return fail(added.error());
  for (const Entry& e : made) {
    if (auto added = writer->add(e.path, write_xhtml(e.doc.get())); !added) return fail(added.error());
  }
  if (auto closed = writer->close(); !closed) return fail(closed.error());
  return SplitResult{made.size(), front};
}

}  // namespace engine::epub
