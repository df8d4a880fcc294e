#include "engine/translate/output_epub.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/identifier.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/toc.hpp"
#include "common/zip.hpp"

namespace engine::translate {

namespace {

constexpr std::string_view kMimetype = "application/epub+zip";
// Set on the copied originals and on the line break that parts them from a translation in a cell
// or caption, so a stylesheet can address both.
constexpr const char* kOriginalClass = "tarno-original";
// The space of our editions' identifiers.
constexpr epub::Uuid kEditionSpace = {0x7d, 0x3f, 0x9a, 0x52, 0x4c, 0x1e, 0x4b, 0x8a,
                                      0x9e, 0x63, 0x2f, 0x5d, 0x1c, 0x0a, 0x8b, 0x47};
constexpr std::string_view kEncryptionPath = "META-INF/encryption.xml";
constexpr std::string_view kFontObfuscation = "http://www.idpf.org/2008/embedding";
constexpr std::size_t kObfuscatedBytes = 1040;

xmlNode* metadata_of(xmlNode* root) {
  const auto found = epub::elements_named(root, "metadata");
  return found.empty() ? nullptr : found.front();
}

// Blocks of which their parent holds one (a figure's caption) or whose number means
// something (a row's cells): a copy beside them would make the chapter invalid or shift
// the table.
bool single_slot(const xmlNode* block) {
  static constexpr std::array<std::string_view, 6> kNames = {"figcaption", "caption", "legend", "summary", "td", "th"};
  return std::ranges::find(kNames, epub::local_name(block)) != kNames.end();
}

// Strips id and xml:id from the node and its element descendants, since a copied block would
// otherwise repeat ids that the translated block already has.
void without_ids(xmlNode* node) {
  xmlUnsetProp(node, BAD_CAST "id");
  xmlUnsetNsProp(node, xmlSearchNsByHref(node->doc, node, XML_XML_NAMESPACE), BAD_CAST "id");
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) without_ids(c);
  }
}

// An obfuscated font's key: the digest of the unique identifier without its white space.
epub::Sha1 font_key(std::string_view identifier) {
  // White space is dropped before hashing, so " ab c" and "abc" give the same key.
  std::string bare;
  for (const char c : identifier) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') bare += c;
  }
  return epub::sha1(bare);
}

// The entries whose fonts are obfuscated with the unique identifier as key.
std::set<std::string> obfuscated_fonts(const util::ZipReader& zip) {
  // A missing or unreadable encryption file gives an empty set, and the caller then copies those
  // entries unchanged.
  std::set<std::string> out;
  const auto text = zip.read(std::string(kEncryptionPath));
  if (!text) return out;
  auto doc = epub::parse_xml(*text);
  if (!doc) return out;
  for (xmlNode* data : epub::elements_named(xmlDocGetRootElement(doc->get()), "EncryptedData")) {
    bool font = false;
    for (xmlNode* method : epub::elements_named(data, "EncryptionMethod"))
      font = font || epub::attribute(method, "Algorithm") == std::optional<std::string>(kFontObfuscation);
    // Entries encrypted with another algorithm are left out, because the identifier's digest is
    // not known to be their key.
    if (!font) continue;
    for (xmlNode* ref : epub::elements_named(data, "CipherReference")) {
      if (const auto uri = epub::attribute(ref, "URI")) {
        // References in the encryption file count from the archive root, hence the empty base; the
        // resolved path must equal the archive's entry name for the later lookup to match.
        if (auto path = epub::resolve_href("", *uri)) out.insert(std::move(*path));
      }
    }
  }
  return out;
}

// A font obfuscated under one identifier, obfuscated under another instead.
std::string rekeyed(std::string bytes, std::string_view from, std::string_view to) {
  // XOR with the old key uncovers the plain byte and XOR with the new one covers it again, so one
  // pass does both. SHA-1 digests have 20 bytes, so byte 25 uses index 5 of each key. A font
  // shorter than the limit is processed to its end.
  const epub::Sha1 a = font_key(from);
  const epub::Sha1 b = font_key(to);
  for (std::size_t i = 0; i < bytes.size() && i < kObfuscatedBytes; ++i)
    bytes[i] = static_cast<char>(static_cast<std::uint8_t>(bytes[i]) ^ a[i % a.size()] ^ b[i % b.size()]);
  return bytes;
}

// The source's unique identifier becomes `identifier`; the source's is kept as the
// source of this edition. What refined the old one (an ISBN's type) no longer holds.
void set_identifier(xmlDoc* doc, xmlNode* metadata, const epub::Package& package, const std::string& identifier) {
  // The package may list several identifiers; the one whose id the package names as unique is
  // replaced. Without a match the document stays as it is.
  xmlNode* element = nullptr;
  for (xmlNode* id : epub::elements_named(metadata, "identifier")) {
    if (epub::attribute(id, "id") == package.unique_identifier_id) {
      element = id;
      break;
    }
  }
  if (!element) return;
  // Emptied first, then filled with xmlNodeAddContent, which takes raw text; xmlNodeSetContent
  // would read an "&" in the value as the start of an entity.
  xmlNodeSetContent(element, nullptr);
  xmlNodeAddContent(element, BAD_CAST identifier.c_str());
  // An existing opf:scheme such as "ISBN" would misdescribe the new value, so it becomes "uuid";
  // none is added where the source had none.
  if (xmlAttr* scheme = xmlHasNsProp(element, BAD_CAST "scheme", BAD_CAST epub::kOpfNs))
    xmlSetNsProp(element, scheme->ns, BAD_CAST "scheme", BAD_CAST "uuid");
  const std::string refines = "#" + package.unique_identifier_id;
  for (xmlNode* meta : epub::elements_named(metadata, "meta")) {
    if (epub::attribute(meta, "refines") != refines) continue;
    xmlUnlinkNode(meta);
    xmlFreeNode(meta);
  }
  // A source element that already holds the old identifier is enough, so no second one is added.
  for (xmlNode* source : epub::elements_named(metadata, "source")) {
    if (epub::text_content(source) == package.unique_identifier) return;
  }
  xmlNode* source = xmlNewDocNode(doc, element->ns, BAD_CAST "source", nullptr);
  xmlNodeAddContent(source, BAD_CAST package.unique_identifier.c_str());
  xmlAddNextSibling(element, source);
}

}  // namespace

// Hashes identifier, language tag and mode, joined by line breaks, into a name-based UUID; the
// same three inputs give the same result. Changing the format or a mode's wording would make a
// repeated run look like a different edition.
std::optional<std::string> edition_identifier(const epub::Package& package, std::string_view tag, std::string_view mode) {
  if (package.unique_identifier.empty()) return std::nullopt;
  return "urn:uuid:" + epub::name_uuid(kEditionSpace, fmt::format("{}\n{}\n{}", package.unique_identifier, tag, mode));
}

// Works on a fresh parse of the package text, so the Package passed in is not altered.
std::expected<std::string, std::string> translated_package(const epub::Package& package, const std::string& tag,
                                                           const std::optional<std::set<std::string>>& spine_only,
                                                           const std::optional<std::string>& identifier) {
  auto doc = epub::parse_xml(package.opf_text);
  if (!doc) return std::unexpected(fmt::format("the package file {} cannot be read: {}", package.opf_path, doc.error()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  xmlNode* metadata = metadata_of(root);
  if (!metadata) return std::unexpected(fmt::format("the package file {} has no metadata", package.opf_path));
  // The first language element takes the target tag and later ones are removed: "en" and "la" with
  // the tag "fr" leave a single "fr".
  bool set = false;
  for (xmlNode* lang : epub::elements_named(metadata, "language")) {
    if (!set) {
      xmlNodeSetContent(lang, nullptr);
      xmlNodeAddContent(lang, BAD_CAST tag.c_str());
      set = true;
    } else {
      // A second language would still name the source's.
      xmlUnlinkNode(lang);
      xmlFreeNode(lang);
    }
  }
  // A package without a language gets one, under the Dublin Core namespace already in scope or one
  // declared here on the metadata element.
  if (!set) {
    xmlNs* dc = xmlSearchNsByHref(doc->get(), metadata, BAD_CAST epub::kDcNs);
    if (!dc) dc = xmlNewNs(metadata, BAD_CAST epub::kDcNs, BAD_CAST "dc");
    xmlNewTextChild(metadata, dc, BAD_CAST "language", BAD_CAST tag.c_str());
  }
  if (identifier) set_identifier(doc->get(), metadata, package, *identifier);
  // The package takes xml:lang only; a plain lang the source lacked would make it invalid.
  if (xmlHasNsProp(root, BAD_CAST "lang", XML_XML_NAMESPACE)) xmlNodeSetLang(root, BAD_CAST tag.c_str());
  if (xmlHasNsProp(root, BAD_CAST "lang", nullptr)) xmlSetProp(root, BAD_CAST "lang", BAD_CAST tag.c_str());
  // Just the reading order is cut: an itemref goes when its idref is missing, unknown to the
  // manifest or outside the set. The manifest keeps its items, so it still matches the archive,
  // where those files remain.
  if (spine_only) {
    for (xmlNode* ref : epub::elements_named(root, "itemref")) {
      const auto idref = epub::attribute(ref, "idref");
      const epub::ManifestItem* item = idref ? package.item(*idref) : nullptr;
      if (item && spine_only->contains(item->path)) continue;
      xmlUnlinkNode(ref);
      xmlFreeNode(ref);
    }
  }
  return epub::write_xml(doc->get());
}

// Puts the originals into the translated tree, which is the one written out; the source tree is
// only copied from.
std::expected<std::string, std::string> bilingual_chapter(std::string_view source_xhtml,
                                                          std::string_view translated_xhtml, BilingualOrder order,
                                                          std::string_view source_tag) {
  auto source = epub::parse_xhtml(source_xhtml);
  if (!source) return std::unexpected(source.error());
  auto translated = epub::parse_xhtml(translated_xhtml);
  if (!translated) return std::unexpected(translated.error());
  // Block i of one list is the original of block i of the other. With 12 originals and 11 blocks,
  // every pair after the gap could be wrong, so the translation is returned alone.
  const auto originals = epub::segment(source->get());
  const auto blocks = epub::segment(translated->get());
  // Both come from the same source: a different count means the pairing cannot be trusted.
  if (originals.size() != blocks.size()) return std::string(translated_xhtml);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    // A block marked as untranslated gets no original beside it; the index still advances for both
    // lists, so later pairs stay aligned.
    if (xmlHasProp(blocks[i], BAD_CAST epub::kUntranslatedAttribute)) continue;
    if (single_slot(blocks[i])) {
      // A caption, cell or legend has one place: the original goes inside it.
      xmlNode* span = xmlNewDocNode(translated->get(), blocks[i]->ns, BAD_CAST "span", nullptr);
      xmlSetProp(span, BAD_CAST "class", BAD_CAST kOriginalClass);
      // The children are copied, not the block itself, because a td inside a td would be invalid.
      for (xmlNode* c = originals[i]->children; c; c = c->next) xmlAddChild(span, xmlDocCopyNode(c, translated->get(), 1));
      without_ids(span);
      if (!source_tag.empty()) epub::set_lang(span, source_tag);
      xmlNode* br = xmlNewDocNode(translated->get(), blocks[i]->ns, BAD_CAST "br", nullptr);
      xmlSetProp(br, BAD_CAST "class", BAD_CAST kOriginalClass);
      // The break goes before the first child and the span before the break, giving original,
      // break, translation. An empty block has no first child to insert before, so it takes the
      // appending branch.
      if (order == BilingualOrder::OriginalFirst && blocks[i]->children) {
        xmlAddPrevSibling(blocks[i]->children, br);
        xmlAddPrevSibling(br, span);
      } else {
        xmlAddChild(blocks[i], br);
        xmlAddChild(blocks[i], span);
      }
      // Copied children may use namespaces declared in the source document; this ties them to
      // declarations in the translated one.
      xmlReconciliateNs(translated->get(), span);
      continue;
    }
    xmlNode* copy = xmlDocCopyNode(originals[i], translated->get(), 1);
    if (!copy) continue;
    // The original keeps its own classes (its look) and gains ours.
    const auto own_class = epub::attribute(copy, "class");
    // A class "indent" becomes "indent tarno-original". The temporary string lives until the call
    // ends, and libxml2 copies the value.
    xmlSetProp(copy, BAD_CAST "class",
               BAD_CAST(own_class && !own_class->empty() ? *own_class + " " + kOriginalClass : std::string(kOriginalClass)).c_str());
    without_ids(copy);  // ids stay unique: links go to the translation
    if (!source_tag.empty()) epub::set_lang(copy, source_tag);
    // The block list was made before the loop, so copies inserted here are not visited as blocks
    // themselves.
    if (order == BilingualOrder::OriginalFirst) xmlAddPrevSibling(blocks[i], copy);
    else xmlAddNextSibling(blocks[i], copy);
  }
  return epub::write_xhtml(translated->get());
}

std::expected<void, std::string> write_output_epub(const OutputBook& out, const std::filesystem::path& path) {
  const epub::Package& package = out.book->package;
  // The mode is hashed into the identifier, so a preview, a plain translation and both bilingual
  // orders are four separate editions. A preview takes precedence over the bilingual setting.
  std::string mode = "translation";
  if (out.spine_only) mode = "preview";
  else if (out.bilingual) mode = *out.bilingual == BilingualOrder::OriginalFirst ? "bilingual original first" : "bilingual";
  const auto identifier = edition_identifier(package, out.target_tag, mode);
  // Fonts need a new key just when the identifier changes; without a new one the set stays empty
  // and they are copied as they are.
  const auto fonts = identifier ? obfuscated_fonts(*out.source) : std::set<std::string>{};
  auto opf = translated_package(package, out.target_tag, out.spine_only, identifier);
  if (!opf) return std::unexpected(opf.error());
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto writer = util::ZipWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
  // The EPUB container format wants this entry first and uncompressed, so it is written before the
  // loop, which then skips the source's own.
  if (auto added = writer->add("mimetype", std::string(kMimetype), /*store=*/true); !added) return added;
  for (const std::string& name : out.source->names()) {
    if (name == "mimetype") continue;
    std::expected<void, std::string> added;
    if (name == package.opf_path) {
      added = writer->add(name, *opf);
    } else if (const auto it = out.chapters.find(name); it != out.chapters.end()) {
      std::string text = it->second;
      if (out.bilingual) {
        const auto chapter = std::ranges::find(out.book->chapters, name, &epub::Chapter::path);
        if (chapter != out.book->chapters.end()) {
          // If the two versions cannot be combined, the chapter goes out with the translation
          // alone instead of failing the whole book.
          if (auto both = bilingual_chapter(chapter->source_xhtml, text, *out.bilingual, package.language))
            text = std::move(*both);
        }
      }
      added = writer->add(name, std::move(text));
    } else if ((!out.labels.empty() && name == package.nav_path) || ((!out.labels.empty() || identifier) && name == package.ncx_path)) {
      const bool ncx = name == package.ncx_path;
      const auto data = out.source->read(name);
      const auto toc = data ? translated_toc(*data, ncx, out.labels, out.target_tag, ncx ? identifier.value_or("") : "")
                            : std::nullopt;
      // Contents that could not be read or rewritten are copied from the source.
      added = toc ? writer->add(name, *toc) : writer->copy(*out.source, name);
    } else if (fonts.contains(name)) {
      auto data = out.source->read(name);
      if (!data) return std::unexpected(data.error());
      // The identifier is set here, because the font set is filled only when there is one.
      added = writer->add(name, rekeyed(std::move(*data), package.unique_identifier, *identifier));
    } else {
      added = writer->copy(*out.source, name);
    }
    if (!added) return added;
  }
  return writer->close();
}

}  // namespace engine::translate
