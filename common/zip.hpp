#pragma once
// ZIP containers (EPUBs) through libzip: the entries of a book, and a new book
// written with `mimetype` first and stored. A book with an entry name that could
// leave its folder is refused as a whole, so no such name is ever copied on.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;
struct zip_source;

namespace util {

// The books' XHTML, package and picture entries are read whole; anything larger is
// not a chapter but an attack on memory.
inline constexpr std::uint64_t kMaxEntryBytes = 64ull << 20;

inline constexpr std::string_view kNotAZip = "{} is not a zip file";
inline constexpr std::string_view kCannotOpen = "cannot open {}: {}";
inline constexpr std::string_view kUnsafeEntry = "entry {} escapes the book's folder";
inline constexpr std::string_view kEntryTooLarge = "entry {} is too large ({} bytes)";
inline constexpr std::string_view kMissingEntry = "entry {} is missing";
inline constexpr std::string_view kCannotRead = "cannot read entry {}: {}";
inline constexpr std::string_view kCannotWrite = "cannot write {}: {}";

// A relative name of plain components: no leading "/", no "." or ".." component,
// no empty component, no backslash, no drive letter and no control character.
bool safe_entry_name(std::string_view name);

struct ZipDeleter {
  void operator()(zip* z) const;
};

class ZipReader {
 public:
  static std::expected<ZipReader, std::string> open(const std::filesystem::path& path);

  // Entry names in archive order (folders left out).
  const std::vector<std::string>& names() const { return names_; }
  bool contains(std::string_view name) const { return index_.contains(name); }
  std::expected<std::string, std::string> read(std::string_view name, std::uint64_t limit = kMaxEntryBytes) const;
  // Uncompressed size as the archive declares it.
  std::optional<std::uint64_t> size(std::string_view name) const;

  struct EntryError {
    std::uint64_t index;  // in the archive's directory, folders counted
    std::string text;
  };
  // Opens every entry in directory order without reading it, so that an encrypted
  // or damaged entry shows: the first that cannot be opened.
  std::optional<EntryError> first_unopenable_entry() const;

 private:
  friend class ZipWriter;
  std::unique_ptr<zip, ZipDeleter> zip_;
  std::vector<std::string> names_;
  std::map<std::string, std::uint64_t, std::less<>> index_;
};

class ZipWriter {
 public:
  // Nothing appears at `path` until close() succeeds; the file is then replaced whole.
  static std::expected<ZipWriter, std::string> create(const std::filesystem::path& path);
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  std::expected<void, std::string> add(std::string_view name, std::string bytes, bool store = false);
  // The file at `file`, read only while close() writes the archive: a book's pictures
  // never all stand in memory at once. The file must stay until then.
  std::expected<void, std::string> add_file(std::string_view name, const std::filesystem::path& file,
                                            bool store = false);
  // The entry as it is in `from`, which must stay open until close().
  std::expected<void, std::string> copy(const ZipReader& from, std::string_view name);
  std::expected<void, std::string> close();

 private:
  ZipWriter() = default;
  // Takes `source` (none: the archive's error), also when adding fails.
  std::expected<void, std::string> add_source(std::string_view name, zip_source* source, bool store);
  std::unique_ptr<zip, ZipDeleter> zip_;
  std::filesystem::path path_;
  std::deque<std::string> buffers_;  // libzip reads them at close()
};

}  // namespace util
