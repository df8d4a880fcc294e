#include "engine/translate/output_epub.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/toc.hpp"
#include "common/zip.hpp"

namespace engine::translate {

namespace {

constexpr std::string_view kMimetype = "application/epub+zip";
constexpr const char* kOriginalClass = "tarno-original";

xmlNode* metadata_of(xmlNode* root) {
  const auto found = epub::elements_named(root, "metadata");
  return found.empty() ? nullptr : found.front();
}

void without_ids(xmlNode* node) {
  xmlUnsetProp(node, BAD_CAST "id");
  xmlUnsetNsProp(node, xmlSearchNsByHref(node->doc, node, XML_XML_NAMESPACE), BAD_CAST "id");
  for (xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) without_ids(c);
  }
}

}  // namespace

std::expected<std::string, std::string> translated_package(const epub::Package& package, const std::string& tag,
                                                           const std::optional<std::set<std::string>>& spine_only) {
  auto doc = epub::parse_xml(package.opf_text);
  if (!doc) return std::unexpected(fmt::format("the package file {} cannot be read: {}", package.opf_path, doc.error()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  xmlNode* metadata = metadata_of(root);
  if (!metadata) return std::unexpected(fmt::format("the package file {} has no metadata", package.opf_path));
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
  if (!set) {
    xmlNs* dc = xmlSearchNsByHref(doc->get(), metadata, BAD_CAST epub::kDcNs);
    if (!dc) dc = xmlNewNs(metadata, BAD_CAST epub::kDcNs, BAD_CAST "dc");
    xmlNewTextChild(metadata, dc, BAD_CAST "language", BAD_CAST tag.c_str());
  }
  // The package takes xml:lang only; a plain lang the source lacked would make it invalid.
  if (xmlHasNsProp(root, BAD_CAST "lang", XML_XML_NAMESPACE)) xmlNodeSetLang(root, BAD_CAST tag.c_str());
  if (xmlHasNsProp(root, BAD_CAST "lang", nullptr)) xmlSetProp(root, BAD_CAST "lang", BAD_CAST tag.c_str());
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

std::expected<std::string, std::string> bilingual_chapter(std::string_view source_xhtml,
                                                          std::string_view translated_xhtml, BilingualOrder order,
                                                          std::string_view source_tag) {
  auto source = epub::parse_xhtml(source_xhtml);
  if (!source) return std::unexpected(source.error());
  auto translated = epub::parse_xhtml(translated_xhtml);
  if (!translated) return std::unexpected(translated.error());
  const auto originals = epub::segment(source->get());
  const auto blocks = epub::segment(translated->get());
  // Both come from the same source: a different count means the pairing cannot be trusted.
  if (originals.size() != blocks.size()) return std::string(translated_xhtml);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (xmlHasProp(blocks[i], BAD_CAST epub::kUntranslatedAttribute)) continue;
    xmlNode* copy = xmlDocCopyNode(originals[i], translated->get(), 1);
    if (!copy) continue;
    // The original keeps its own classes (its look) and gains ours.
    const auto own_class = epub::attribute(copy, "class");
    xmlSetProp(copy, BAD_CAST "class",
               BAD_CAST(own_class && !own_class->empty() ? *own_class + " " + kOriginalClass : std::string(kOriginalClass)).c_str());
    without_ids(copy);  // ids stay unique: links go to the translation
    if (!source_tag.empty()) epub::set_lang(copy, source_tag);
    if (order == BilingualOrder::OriginalFirst) xmlAddPrevSibling(blocks[i], copy);
    else xmlAddNextSibling(blocks[i], copy);
  }
  return epub::write_xhtml(translated->get());
}

std::expected<void, std::string> write_output_epub(const OutputBook& out, const std::filesystem::path& path) {
  const epub::Package& package = out.book->package;
  auto opf = translated_package(package, out.target_tag, out.spine_only);
  if (!opf) return std::unexpected(opf.error());
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  auto writer = util::ZipWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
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
          if (auto both = bilingual_chapter(chapter->source_xhtml, text, *out.bilingual, package.language))
            text = std::move(*both);
        }
      }
      added = writer->add(name, std::move(text));
    } else if (!out.labels.empty() && (name == package.nav_path || name == package.ncx_path)) {
      const auto data = out.source->read(name);
      const auto toc = data ? translated_toc(*data, name == package.ncx_path, out.labels, out.target_tag) : std::nullopt;
      added = toc ? writer->add(name, *toc) : writer->copy(*out.source, name);
    } else {
      added = writer->copy(*out.source, name);
    }
    if (!added) return added;
  }
  return writer->close();
}

}  // namespace engine::translate
