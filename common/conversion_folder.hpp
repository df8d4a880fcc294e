#pragma once
// A conversion folder while the engine writes it carries a marker file, locked for as
// long as the run lives. The kernel drops the lock when the run ends in any way, so a
// marker nobody holds is a run that was cancelled or died: its folder will never be
// read, and whoever finds it removes it. A finished run takes its marker away.

#include <expected>
#include <filesystem>
#include <string_view>

#include "common/fd_io.hpp"

namespace util {

inline constexpr std::string_view kConvertingMarker = ".converting";
// A PDF conversion's folder in the private temp folder: this prefix, then a unique tail.
inline constexpr std::string_view kPdfConversionPrefix = "tarno-pdf-";

class ConversionMark {
 public:
  // The marker created and locked in `folder`; the errno otherwise.
  static std::expected<ConversionMark, int> take(const std::filesystem::path& folder);
  // The folder holds its result: the marker goes. Without this the folder counts as
  // abandoned once the lock is dropped.
  void finish();

 private:
  ConversionMark(std::filesystem::path marker, UniqueFd fd) : marker_(std::move(marker)), fd_(std::move(fd)) {}
  std::filesystem::path marker_;
  UniqueFd fd_;
};

// Removes each folder directly inside `parent` whose name starts with `prefix` and whose
// marker no run holds; answers how many went. Finished folders and live runs stay.
std::size_t remove_abandoned_conversions(const std::filesystem::path& parent, std::string_view prefix);

// The converted book inside a conversion folder.
inline constexpr std::string_view kConvertedBook = "source.epub";

// A folder the page may name as a converted book to read, edit or export: it holds a
// regular `source.epub` (no link, which could lead the engine's writes anywhere) and,
// made canonical, lies under the private temp folder, or directly in the data folder's
// `clippings` or `bound` folder. Never fails; creates nothing but the private temp folder.
bool is_editable_root(const std::filesystem::path& folder);

}  // namespace util
