#pragma once
// Two facts about a picked EPUB, read straight from the file before the engine's
// assessment answers: the language its package names (as the page's language
// name) and the number and size of its chapter-text entries.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace book_import {

inline constexpr std::string_view kCannotOpenEpub = "cannot open EPUB: {}";
inline constexpr std::string_view kNotValidZip = "not a valid ZIP/EPUB: {}";
inline constexpr std::string_view kContainerNotFound = "META-INF/container.xml not found";
inline constexpr std::string_view kCannotReadContainer = "cannot read container.xml: {}";
inline constexpr std::string_view kRootfileNotFound = "rootfile not found in container.xml";
inline constexpr std::string_view kCannotOpenOpf = "cannot open OPF at {}: {}";
inline constexpr std::string_view kCannotReadOpf = "cannot read OPF: {}";
inline constexpr std::string_view kZipReadErrorAt = "ZIP read error at index {}: {}";

struct EpubStats {
  std::uint32_t chapter_count = 0;
  std::uint64_t total_chapter_chars = 0;  // bytes of the stored XHTML, markup included
  bool operator==(const EpubStats&) const = default;
};
void to_json(nlohmann::ordered_json& j, const EpubStats& stats);

// The trimmed text of the first "<dc:language" element; none when absent or empty.
std::optional<std::string> extract_dc_language(std::string_view opf);

std::expected<std::optional<std::string>, std::string> read_epub_language_sync(const std::filesystem::path& path);
std::expected<EpubStats, std::string> read_epub_stats_sync(const std::filesystem::path& path);

}  // namespace book_import
