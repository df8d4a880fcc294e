/*
 * Finds and reads an EPUB's package document: container.xml names it, and its metadata, manifest
 * and spine fill a Package. Each reference goes through resolve_href, which makes it an archive
 * path relative to the file that holds it. The manifest has to be complete before the cover and
 * the spine are worked out, because both name its items by id.
 */
#include "engine/epub/package.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "engine/epub/xml.hpp"
#include "common/zip.hpp"
#include "common/errors.hpp"

namespace engine::epub {

namespace {

// -1 marks a character that is no hex digit, which percent_decoded tests before it does the sum.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes in a single pass, so "%2520" becomes "%20" and not a blank. A percent sign without two
// hex digits after it stays as it is.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Keeps the closing slash so that a relative reference can be appended directly:
// "OEBPS/content.opf" gives "OEBPS/", and a path without a folder gives nothing.
std::string folder_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

std::string first_text(xmlNode* metadata, std::string_view local) {
  for (xmlNode* n : elements_named(metadata, local)) {
    // An element without any namespace is accepted, while one from a namespace other than Dublin
    // Core is passed over. Blank elements are skipped in favour of a later one with text.
    if (n->ns && std::string_view(reinterpret_cast<const char*>(n->ns->href)) != kDcNs) continue;
    if (std::string text = trimmed(text_content(n)); !text.empty()) return text;
  }
  return {};
}

// Compares whole entries of a blank-separated list, so "nav" is not found inside a longer property
// name.
bool has_word(std::string_view list, std::string_view word) {
  for (std::size_t at = 0; at < list.size();) {
    const auto end = std::min(list.find(' ', at), list.size());
    if (list.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

// Answers the first match, or null for an unknown id. The pointer leads into the manifest and
// lasts only until that vector changes.
const ManifestItem* Package::item(std::string_view id) const {
  const auto it = std::ranges::find(manifest, id, &ManifestItem::id);
  return it == manifest.end() ? nullptr : &*it;
}

const ManifestItem* Package::item_at(std::string_view path) const {
  const auto it = std::ranges::find(manifest, path, &ManifestItem::path);
  return it == manifest.end() ? nullptr : &*it;
}

// Answers the archive path a reference leads to, or nothing when it is absolute, points outside
// the archive or has no usable name. A reference that is only a fragment or query means the base
// document itself.
std::optional<std::string> resolve_href(std::string_view base_path, std::string_view href) {
  href = href.substr(0, std::min(href.find('#'), href.size()));
  href = href.substr(0, std::min(href.find('?'), href.size()));
  if (href.empty()) return std::string(base_path);
  if (href.find("://") != std::string_view::npos || href.starts_with('/') || href.starts_with("data:") ||
      href.starts_with("mailto:"))
    return std::nullopt;
  // Decoded only after the cuts above, so that a "%23" stays part of the file name instead of
  // starting a fragment.
  const std::string joined = folder_of(base_path) + percent_decoded(href);
  std::vector<std::string> parts;
  // From "OEBPS/content.opf", "../text/ch1.xhtml" joins to "OEBPS/../text/ch1.xhtml"; ".." takes
  // "OEBPS" off again and "text/ch1.xhtml" remains.
  for (std::size_t at = 0; at <= joined.size();) {
    const auto end = std::min(joined.find('/', at), joined.size());
    const std::string part = joined.substr(at, end - at);
    if (part == "..") {
      // Nothing is left to go up from, so the path would leave the archive.
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  // Checked last, on the decoded and joined name, because decoding can bring in characters the raw
  // reference did not show.
  if (out.empty() || !util::safe_entry_name(out)) return std::nullopt;
  return out;
}

std::expected<Package, std::string> read_package(const ZipReader& zip) {
  auto container_text = zip.read("META-INF/container.xml");
  if (!container_text) return std::unexpected(std::string(kNoContainer));
  auto container = parse_xml(*container_text);
  if (!container) return std::unexpected(fmt::format(fmt::runtime(kBadPackage), "META-INF/container.xml", container.error()));
  std::optional<std::string> opf;
  for (xmlNode* rootfile : elements_named(xmlDocGetRootElement(container->get()), "rootfile")) {
    const auto media = attribute(rootfile, "media-type");
    // A rootfile without a media type is taken too; one with another type is not. The empty base
    // makes the path count from the archive's root.
    if (auto full = attribute(rootfile, "full-path"); full && (!media || *media == "application/oebps-package+xml")) {
      opf = resolve_href("", *full);
      if (opf) break;
    }
  }
  if (!opf) return std::unexpected(std::string(kNoRootfile));

  Package p;
  p.opf_path = *opf;
  auto text = zip.read(p.opf_path);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kBadPackage), p.opf_path, text.error()));
  p.opf_text = std::move(*text);
  auto doc = parse_xml(p.opf_text);
  if (!doc) return std::unexpected(fmt::format(fmt::runtime(kBadPackage), p.opf_path, doc.error()));
  xmlNode* root = xmlDocGetRootElement(doc->get());
  const auto metadata = elements_named(root, "metadata");
  if (!metadata.empty()) {
    p.title = first_text(metadata.front(), "title");
    p.author = first_text(metadata.front(), "creator");
    p.language = first_text(metadata.front(), "language");
    p.unique_identifier_id = attribute(root, "unique-identifier").value_or("");
    for (xmlNode* id : elements_named(metadata.front(), "identifier")) {
      // The package element names the id of the identifier that matters, as a book may list
      // several.
      if (!p.unique_identifier_id.empty() && attribute(id, "id") == p.unique_identifier_id) {
        p.unique_identifier = trimmed(text_content(id));
        break;
      }
    }
  }
  // Holds a manifest id, which can only be looked up once the manifest has been read.
  std::optional<std::string> cover_id;
  for (xmlNode* meta : metadata.empty() ? std::vector<xmlNode*>{} : elements_named(metadata.front(), "meta")) {
    if (attribute(meta, "name") == std::optional<std::string>("cover")) cover_id = attribute(meta, "content");
  }
  for (xmlNode* item : elements_named(root, "item")) {
    ManifestItem m;
    m.id = attribute(item, "id").value_or("");
    m.href = attribute(item, "href").value_or("");
    m.media_type = attribute(item, "media-type").value_or("");
    m.properties = attribute(item, "properties").value_or("");
    auto path = resolve_href(p.opf_path, m.href);
    // Remote resources stay as they are; a local one that leaves the book is refused.
    if (!path) {
      if (m.href.find("://") != std::string::npos) continue;
      return std::unexpected(fmt::format(fmt::runtime(kHrefEscapes), util::debug_quoted(m.href)));
    }
    m.path = std::move(*path);
    if (has_word(m.properties, "nav")) p.nav_path = m.path;
    if (has_word(m.properties, "cover-image")) p.cover_path = m.path;
    if (m.media_type == "application/x-dtbncx+xml") p.ncx_path = m.path;
    p.manifest.push_back(std::move(m));
  }
  // The cover-image property wins over the older meta element. The type check matters because the
  // id may name an XHTML cover page instead of a picture.
  if (!p.cover_path && cover_id) {
    if (const ManifestItem* cover = p.item(*cover_id); cover && cover->media_type.starts_with("image/")) p.cover_path = cover->path;
  }
  for (xmlNode* spine : elements_named(root, "spine")) {
    if (auto toc = attribute(spine, "toc")) {
      // The spine's own toc reference overrides the NCX found by media type above.
      if (const ManifestItem* ncx = p.item(*toc)) p.ncx_path = ncx->path;
    }
    for (xmlNode* ref : elements_named(spine, "itemref")) {
      // Ids the manifest lacks are dropped, so each spine entry can be looked up later. Repeats
      // stay in; read_book leaves them out by path.
      if (auto idref = attribute(ref, "idref"); idref && p.item(*idref)) p.spine.push_back(*idref);
    }
  }
  return p;
}

}  // namespace engine::epub
