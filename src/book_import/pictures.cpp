/*
 * Turns a picture file into a data URL for the page, refusing it if its name, size or content does
 * not fit. The name test comes first because it needs no file access; the size is then measured,
 * the bytes are read, and their start is compared with known signatures. The MIME type follows
 * from the name alone, so the content test shows that some known format is present, not that it
 * agrees with the label. Each refusal returns error text and no partial reply.
 */
#include "book_import/pictures.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_import/unicode_space.hpp"
#include "common/base64.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace book_import {

namespace {

// Limits how much of a file is decoded as text; markup that starts after this many bytes of white
// space is not recognised.
constexpr std::size_t kTextProbeBytes = 1024;

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// The length test must come first: substr throws when the offset lies past the end.
bool at(std::string_view bytes, std::size_t offset, std::string_view magic) {
  return bytes.size() >= offset + magic.size() && bytes.substr(offset, magic.size()) == magic;
}

}  // namespace

bool is_picture_name(std::string_view name) {
  static constexpr std::array<std::string_view, 10> kExtensions = {".png", ".gif", ".svg",  ".webp", ".bmp",
                                                                   ".tif", ".tiff", ".jpg", ".jpeg", ".avif"};
  const std::string lower = lower_ascii(name);
  return std::ranges::any_of(kExtensions, [&](std::string_view ext) { return lower.ends_with(ext); });
}

// The .jpg and .jpeg names have no row because the fallback already gives their type. The returned
// view points at a literal and stays valid.
std::string_view mime_for_image(std::string_view name) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kTypes = {{
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".tif", "image/tiff"},
      {".tiff", "image/tiff"},
      // Labelled as what it is: a JPEG label makes readers try the wrong decoder.
      {".avif", "image/avif"},
  }};
  const std::string lower = lower_ascii(name);
  for (const auto& [ext, type] : kTypes) {
    if (lower.ends_with(ext)) return type;
  }
  return "image/jpeg";
}

bool looks_like_a_picture(std::string_view bytes) {
  if (at(bytes, 0, "\x89PNG\r\n\x1a\n")) return true;
  if (at(bytes, 0, "\xFF\xD8\xFF")) return true;
  if (at(bytes, 0, "GIF87a") || at(bytes, 0, "GIF89a")) return true;
  if (at(bytes, 0, "BM")) return true;
  // The lengths are explicit because a zero byte would otherwise end the literal early, leaving
  // "MM" as the whole test for the second form.
  if (at(bytes, 0, std::string_view("II*\0", 4)) || at(bytes, 0, std::string_view("MM\0*", 4))) return true;
  // Bytes 4 to 7 hold the RIFF size, which varies from file to file, so the two tags are compared
  // separately.
  if (bytes.size() >= 12 && at(bytes, 0, "RIFF") && at(bytes, 8, "WEBP")) return true;
  if (bytes.size() >= 12 && at(bytes, 4, "ftyp")) return true;  // AVIF, HEIF; the brand is not examined
  // The cut may fall inside a character; the lossy conversion copes with the broken end.
  const std::string text = util::utf8_lossy(bytes.substr(0, kTextProbeBytes));
  const std::string_view start = trim_unicode_start(text);
  return start.starts_with("<?xml") || start.starts_with("<svg") || start.starts_with("<!--");
}

std::expected<nlohmann::ordered_json, std::string> read_picture_data_url(const std::string& path) {
  if (!is_picture_name(path)) return std::unexpected(std::string(kNotAPicture));
  const std::string_view mime = mime_for_image(path);
  const auto cannot_read = [](int error) {
    return std::unexpected(fmt::format(fmt::runtime(kCannotReadPicture), util::os_error_text(error)));
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return cannot_read(errno);
  // Checked before reading, so an oversized file is not loaded. Exactly 4194304 bytes still pass.
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxPictureBytes) return std::unexpected(std::string(kPictureTooLarge));
  // Read without waiting on a pipe or device: only a regular file is read.
  auto bytes = util::read_whole_file(path);
  if (!bytes) return cannot_read(bytes.error());
  // The file may have grown since it was measured.
  if (bytes->size() > kMaxPictureBytes) return std::unexpected(std::string(kPictureTooLarge));
  if (!looks_like_a_picture(*bytes)) return std::unexpected(std::string(kNotAPicture));
  const std::filesystem::path p(path);
  nlohmann::ordered_json reply;
  reply["data_url"] = fmt::format("data:{};base64,{}", mime, util::base64(*bytes));
  // A Linux file name can hold any bytes, but JSON text must be valid UTF-8.
  reply["name"] = util::utf8_lossy(p.filename().string());
  return reply;
}

}  // namespace book_import
