#pragma once
// The package of an EPUB: META-INF/container.xml points to the OPF, which names the
// book's metadata, its files (manifest) and their reading order (spine).

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/zip.hpp"

namespace engine::epub {

using util::ZipReader;

inline constexpr std::string_view kNoContainer = "the book has no META-INF/container.xml";
inline constexpr std::string_view kNoRootfile = "META-INF/container.xml names no package file";
inline constexpr std::string_view kBadPackage = "the package file {} cannot be read: {}";
inline constexpr std::string_view kHrefEscapes = "the package refers to {}, outside the book";

struct ManifestItem {
  std::string id;
  std::string href;   // as the package writes it
  std::string path;   // the archive entry it names
  std::string media_type;
  std::string properties;
};

struct Package {
  std::string opf_path;
  std::string opf_text;
  std::string title;
  std::string author;
  std::string language;  // dc:language as given ("en", "en-GB"…); may be empty
  std::string unique_identifier_id;  // the package's unique-identifier (an element id)
  std::string unique_identifier;     // that dc:identifier's text; empty when there is none
  std::vector<ManifestItem> manifest;
  std::vector<std::string> spine;  // manifest ids in reading order
  std::optional<std::string> nav_path;
  std::optional<std::string> ncx_path;
  std::optional<std::string> cover_path;

  const ManifestItem* item(std::string_view id) const;
  const ManifestItem* item_at(std::string_view path) const;
};

// `href` (percent-encoded, maybe with a fragment) read from the file at `base_path`,
// as an archive path; none when it leaves the archive or names another site.
std::optional<std::string> resolve_href(std::string_view base_path, std::string_view href);

std::expected<Package, std::string> read_package(const ZipReader& zip);

}  // namespace engine::epub
