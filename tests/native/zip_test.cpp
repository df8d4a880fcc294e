// Hostile entry names: a book with a name that could leave its folder is refused as a
// whole; any other name is read as libzip decodes it.
#include "common/zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "support/test_support.hpp"

namespace {

namespace fs = std::filesystem;

struct Discard {
  void operator()(zip_t* z) const { zip_discard(z); }
};

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// How a name is marked: UTF-8 (read as it is), CP437 (read as those glyphs), or
// marked UTF-8 by hand where libzip would not, as any other writer may.
enum class Encoding { utf8, cp437, forced_utf8 };

struct Entry {
  std::string name;  // bytes as stored
  Encoding encoding = Encoding::utf8;
  // An Info-ZIP Unicode path field (0x7075) naming the entry anew, as unzip and libzip
  // honour it when its checksum matches the stored name.
  std::optional<std::string> unicode_path = std::nullopt;
};

// A ZIP written by libzip with exactly these names, each holding "body". libzip will not
// write a 0x7075 field itself: it is written under an unused id and the id patched.
void write_archive(const fs::path& path, const std::vector<Entry>& entries) {
  int code = 0;
  std::unique_ptr<zip_t, Discard> z(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code));
  ASSERT_TRUE(z) << code;
  std::vector<std::string> fields;
  for (const Entry& e : entries) {
    const bool folder = e.name.ends_with('/');
    zip_source_t* body = folder ? nullptr : zip_source_buffer(z.get(), "body", 4, 0);
    const zip_flags_t encoding = e.encoding == Encoding::utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_CP437;
    const zip_int64_t index = folder ? zip_dir_add(z.get(), e.name.c_str(), encoding)
                                     : zip_file_add(z.get(), e.name.c_str(), body, encoding);
    ASSERT_GE(index, 0) << zip_strerror(z.get());
    if (!e.unicode_path) continue;
    std::string field(1, '\x01');
    const std::uint32_t crc = crc32(e.name);
    for (int b = 0; b < 4; ++b) field.push_back(static_cast<char>((crc >> (8 * b)) & 0xFF));
    field += *e.unicode_path;
    ASSERT_EQ(zip_file_extra_field_set(z.get(), static_cast<zip_uint64_t>(index), 0x7074, ZIP_EXTRA_FIELD_NEW,
                                       reinterpret_cast<const zip_uint8_t*>(field.data()),
                                       static_cast<zip_uint16_t>(field.size()), ZIP_FL_CENTRAL | ZIP_FL_LOCAL),
              0)
        << zip_strerror(z.get());
    fields.push_back(std::string("\x74\x70", 2) + static_cast<char>(field.size()) + '\0' + field);
  }
  ASSERT_EQ(zip_close(z.get()), 0) << zip_strerror(z.get());
  (void)z.release();
  std::string bytes = testsupport::read_file(path);
  const auto u16 = [&](std::size_t at) {
    return std::size_t{static_cast<unsigned char>(bytes[at])} | std::size_t{static_cast<unsigned char>(bytes[at + 1])} << 8;
  };
  for (const Entry& e : entries) {
    if (e.encoding != Encoding::forced_utf8) continue;
    // General purpose flag bit 11, in the local header (flags at 6, name length at 26,
    // name at 30) and in the central one (8, 28, 46).
    for (const auto& [signature, flags, length, name] : {std::tuple{std::string("PK\x03\x04", 4), 6u, 26u, 30u},
                                                         std::tuple{std::string("PK\x01\x02", 4), 8u, 28u, 46u}}) {
      for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        if (u16(at + length) == e.name.size() && bytes.substr(at + name, e.name.size()) == e.name)
          bytes[at + flags + 1] = static_cast<char>(bytes[at + flags + 1] | 0x08);
      }
    }
  }
  for (const std::string& field : fields) {
    int patched = 0;
    for (auto at = bytes.find(field); at != std::string::npos; at = bytes.find(field, at + 1), ++patched) bytes[at] = '\x75';
    ASSERT_EQ(patched, 2) << "the field is in the local and the central header";
  }
  testsupport::write_file(path, bytes);
}

TEST(ZipReader, RefusesABookWithANameThatCouldLeaveItsFolder) {
  struct Case {
    std::string what;
    Entry entry;
    std::optional<std::string> read_as;  // none: refused with `error`
    std::string error = {};
  };
  const std::vector<Case> cases{
      {"a plain path", {"a/b.txt"}, "a/b.txt"},
      {"dots that are no step", {"a..b/...txt"}, "a..b/...txt"},
      {"a step up", {"../x"}, std::nullopt, R"(entry "../x" escapes the book's folder)"},
      {"steps up past a folder", {"a/../../x"}, std::nullopt, R"(entry "a/../../x" escapes the book's folder)"},
      {"a step up at the end", {"a/.."}, std::nullopt, R"(entry "a/.." escapes the book's folder)"},
      {"a step up as a folder", {"../"}, std::nullopt, R"(entry "../" escapes the book's folder)"},
      {"the current folder first", {"./a"}, std::nullopt, R"(entry "./a" escapes the book's folder)"},
      {"an absolute path", {"/abs"}, std::nullopt, R"(entry "/abs" escapes the book's folder)"},
      {"backslash steps", {"a\\..\\x"}, std::nullopt, R"(entry "a\\..\\x" escapes the book's folder)"},
      {"a drive letter", {"C:x"}, std::nullopt, R"(entry "C:x" escapes the book's folder)"},
      {"an empty component", {"a//b"}, std::nullopt, R"(entry "a//b" escapes the book's folder)"},
      {"an empty name", {""}, std::nullopt, R"(entry "" escapes the book's folder)"},
      {"a tab", {"a\tb"}, std::nullopt, R"(entry "a\tb" escapes the book's folder)"},
      {"a line feed", {"ch01.xhtml\nch02.xhtml"}, std::nullopt,
       R"(entry "ch01.xhtml\nch02.xhtml" escapes the book's folder)"},
      {"a delete character", {"a\x7f"}, std::nullopt, R"(entry "a\u{7f}" escapes the book's folder)"},
      // A CP437 name is read as its glyphs, so a control byte in it becomes a picture
      // character; marked UTF-8, libzip finds the archive inconsistent.
      {"a CP437 name", {"caf\x82.txt", Encoding::cp437}, "caf\xC3\xA9.txt"},
      {"a terminal escape in a CP437 name", {"\x1b[2Jx", Encoding::cp437}, "\xE2\x86\x90[2Jx"},
      {"a terminal escape marked UTF-8", {"\x1b[2Jx", Encoding::forced_utf8}, std::nullopt, "book.epub is not a zip file"},
      // Overlong forms of "." are bytes of their own on this system, not a step up.
      {"overlong dots", {"\xC0\xAE\xC0\xAE/x"}, "\xC0\xAE\xC0\xAE/x"},
      // What the reader checks is the name it then uses: the one the field gives.
      {"a safe name whose Unicode path field steps up", {"safe.txt", Encoding::utf8, "../x"}, std::nullopt,
       R"(entry "../x" escapes the book's folder)"},
      {"a Unicode path field with a plain name", {"plain.txt", Encoding::utf8, "inner/na\xC3\xAFve.txt"},
       "inner/na\xC3\xAFve.txt"},
  };
  testsupport::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() / "book.epub";
    ASSERT_NO_FATAL_FAILURE(write_archive(path, {{"mimetype"}, c.entry}));
    const auto zip = util::ZipReader::open(path);
    if (!c.read_as) {
      ASSERT_FALSE(zip);
      EXPECT_EQ(zip.error(), c.error);
      continue;
    }
    ASSERT_TRUE(zip) << zip.error();
    EXPECT_THAT(zip->names(), testing::ElementsAre("mimetype", *c.read_as));
    EXPECT_EQ(zip->read(*c.read_as), "body");
  }
}

TEST(ZipReader, FolderEntriesAreHarmlessAndNotListed) {
  testsupport::TempDir dir;
  const fs::path path = dir.path() / "book.epub";
  ASSERT_NO_FATAL_FAILURE(write_archive(path, {{"OEBPS/"}, {"OEBPS/text/"}, {"OEBPS/text/ch01.xhtml"}}));
  const auto zip = util::ZipReader::open(path);
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_THAT(zip->names(), testing::ElementsAre("OEBPS/text/ch01.xhtml"));
  EXPECT_FALSE(zip->contains("OEBPS/"));
}

}  // namespace
