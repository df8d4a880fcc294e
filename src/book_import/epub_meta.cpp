/*
 * Answers two questions about an EPUB by opening it as a ZIP archive: which language its package
 * document declares, and how many chapter-like entries it holds with their total size. Both
 * readers start with the same opening step and share no state, so they can run in either order.
 * The language path goes from container.xml to the package document named there, then to its first
 * language element, and ends in a lookup of the language's name. The statistics path needs only
 * entry names and sizes. Failures come back as error text.
 */
#include "book_import/epub_meta.hpp"

#include <fcntl.h>

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_import/unicode_space.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/languages.hpp"
#include "common/zip.hpp"

namespace book_import {

namespace {

constexpr std::string_view kContainer = "META-INF/container.xml";
constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Compares the text with its lossy conversion: a malformed sequence would be replaced there, so
// the two match only for valid input.
bool valid_utf8(std::string_view text) { return util::utf8_lossy(text) == text; }

// The file must open for reading before the archive reader gets it, so that a missing
// or unreadable file says so in the system's words.
// Only a regular file: a pipe or device would hold a pool thread for good.
std::expected<util::ZipReader, std::string> open_epub(const std::filesystem::path& path) {
  // This descriptor is only a probe: it goes out of scope with this statement, and the archive
  // reader then opens the path itself.
  if (auto fd = util::open_regular_file(path); !fd)
    return std::unexpected(fmt::format(fmt::runtime(kCannotOpenEpub), util::os_error_text(fd.error())));
  auto zip = util::ZipReader::open(path);
  if (!zip) return std::unexpected(fmt::format(fmt::runtime(kNotValidZip), zip.error()));
  return zip;
}

// Judges by name alone, ignoring ASCII case: "OEBPS/Ch1.XHTML" counts, while
// "META-INF/container.xml" does not, although it ends in .xml.
bool counts_as_chapter(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower.starts_with("meta-inf/")) return false;
  return lower.ends_with(".xhtml") || lower.ends_with(".html") || lower.ends_with(".htm") || lower.ends_with(".xml");
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const EpubStats& stats) {
  j = nlohmann::ordered_json{{"chapter_count", stats.chapter_count}, {"total_chapter_chars", stats.total_chapter_chars}};
}

// A plain text search. Attributes in the opening tag are skipped by looking for its closing
// bracket, and the content runs to the next opening bracket, whatever tag that starts. Content of
// "  en-US " gives "en-US". An empty first element ends the search; a second one is not tried.
std::optional<std::string> extract_dc_language(std::string_view opf) {
  const auto element = opf.find("<dc:language");
  if (element == std::string_view::npos) return std::nullopt;
  const auto open_end = opf.find('>', element);
  if (open_end == std::string_view::npos) return std::nullopt;
  const auto close = opf.find('<', open_end + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view code = trim_unicode(opf.substr(open_end + 1, close - open_end - 1));
  if (code.empty()) return std::nullopt;
  return std::string(code);
}

std::expected<std::optional<std::string>, std::string> read_epub_language_sync(const std::filesystem::path& path) {
  auto zip = open_epub(path);
  if (!zip) return std::unexpected(std::move(zip.error()));
  // Asked first, so that an absent container gets its own message instead of a read error.
  if (!zip->contains(kContainer)) return std::unexpected(std::string(kContainerNotFound));
  auto container = zip->read(kContainer);
  if (!container) return std::unexpected(fmt::format(fmt::runtime(kCannotReadContainer), container.error()));
  if (!valid_utf8(*container)) return std::unexpected(fmt::format(fmt::runtime(kCannotReadContainer), kInvalidUtf8));

  // The first full-path attribute, taken verbatim: no XML reading, no entity decoding.
  constexpr std::string_view kAttribute = "full-path=\"";
  const auto at = container->find(kAttribute);
  if (at == std::string::npos) return std::unexpected(std::string(kRootfileNotFound));
  // The attribute text is 11 bytes long, so the path begins 11 bytes after the match and ends
  // before the next double quote.
  const auto start = at + kAttribute.size();
  const auto end = container->find('"', start);
  if (end == std::string::npos) return std::unexpected(std::string(kRootfileNotFound));
  const std::string opf_path = container->substr(start, end - start);

  auto opf = zip->read(opf_path);
  // The read can fail for an absent or a damaged entry; looking up the name afterwards tells which
  // message applies.
  if (!opf && !zip->contains(opf_path))
    return std::unexpected(fmt::format(fmt::runtime(kCannotOpenOpf), opf_path, opf.error()));
  if (!opf) return std::unexpected(fmt::format(fmt::runtime(kCannotReadOpf), opf.error()));
  if (!valid_utf8(*opf)) return std::unexpected(fmt::format(fmt::runtime(kCannotReadOpf), kInvalidUtf8));

  const auto code = extract_dc_language(*opf);
  // A package without a language is a success with no value, not an error.
  if (!code) return std::optional<std::string>();
  return util::source_language_name(*code);
}

std::expected<EpubStats, std::string> read_epub_stats_sync(const std::filesystem::path& path) {
  auto zip = open_epub(path);
  if (!zip) return std::unexpected(std::move(zip.error()));
  // Covers the whole archive: one entry that cannot be opened fails the call, even if it is not a
  // chapter.
  if (const auto bad = zip->first_unopenable_entry())
    return std::unexpected(fmt::format(fmt::runtime(kZipReadErrorAt), bad->index, bad->text));
  EpubStats stats;
  // Sizes come from the archive's directory: nothing is decompressed.
  const auto& names = zip->names();
  for (std::size_t index = 0; index < names.size(); ++index) {
    // Asked before the chapter test, so an unreadable size on an image entry also ends the call,
    // and the index in the message counts all names.
    const auto size = zip->size(names[index]);
    if (!size)
      return std::unexpected(
          fmt::format(fmt::runtime(kZipReadErrorAt), index, "the entry's size cannot be read"));
    if (!counts_as_chapter(names[index])) continue;
    ++stats.chapter_count;
    stats.total_chapter_chars += *size;
  }
  return stats;
}

}  // namespace book_import
