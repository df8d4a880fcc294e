/*
 * Reads and writes zip archives through libzip and hands each failure back as a text. A reader
 * takes over an opened descriptor, refuses the whole archive if one entry name fails the name
 * check, and builds the name-to-index map through which entries are later found, also when a
 * writer copies from it. A writer only queues sources: their bytes are read when it is closed, so
 * whatever they point at must last until then. The archive handle is owned throughout by a smart
 * pointer that discards it.
 */
#include "common/zip.hpp"

#include <zip.h>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace util {

namespace {

std::string quoted(std::string_view name) { return util::debug_quoted(name); }

// Copies the text, since libzip's string belongs to the archive and can change with the next call
// on it.
std::string archive_error(zip_t* z) { return zip_strerror(z); }

}  // namespace

// Discarding frees the archive without writing, so a writer dropped before a successful close()
// leaves its target as it was.
void ZipDeleter::operator()(zip* z) const {
  if (z) zip_discard(z);
}

bool safe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/') return false;
  // Refuses every name with a colon in second place, so both "C:x" and "C:/x" fall here.
  if (name.size() >= 2 && name[1] == ':') return false;
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '\\') return false;
  }
  // Walks the components between slashes. "a//b" yields an empty part that is not the last and is
  // refused; "a/" yields an empty last part, which passes. There start equals the name's size,
  // which substr still allows.
  for (std::size_t start = 0;;) {
    const auto slash = name.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view part = name.substr(start, (last ? name.size() : slash) - start);
    // "dir/" names a folder entry, which is harmless.
    const bool folder_end = last && part.empty();
    if (!folder_end && (part.empty() || part == "." || part == "..")) return false;
    if (last) return true;
    start = slash + 1;
  }
}

std::expected<ZipReader, std::string> ZipReader::open(const std::filesystem::path& path) {
  // A pipe or device named like a book must not hold the reader (or the pool) forever.
  auto fd = open_regular_file(path);
  if (!fd)
    return std::unexpected(fmt::format(fmt::runtime(kCannotOpen), path.filename().string(), os_error_text(fd.error())));
  int code = 0;
  // libzip takes the descriptor only on success; on failure it stays with fd, which is why
  // release() depends on raw.
  zip_t* raw = zip_fdopen(fd->get(), 0, &code);
  if (raw) (void)fd->release();  // the archive owns it now
  if (!raw) {
    if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
      return std::unexpected(fmt::format(fmt::runtime(kNotAZip), path.filename().string()));
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format(fmt::runtime(kCannotOpen), path.filename().string(), text));
  }
  ZipReader reader;
  // Ownership passes before the names are checked, so each early return below also frees the
  // archive.
  reader.zip_.reset(raw);
  const zip_int64_t count = zip_get_num_entries(raw, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(raw, static_cast<zip_uint64_t>(i), 0);
    if (!name) return std::unexpected(fmt::format(fmt::runtime(kCannotOpen), path.filename().string(), archive_error(raw)));
    const std::string_view view(name);
    if (!safe_entry_name(view)) return std::unexpected(fmt::format(fmt::runtime(kUnsafeEntry), quoted(view)));
    // Folders are left out of names_ but still counted by i. With entries "a/" and "a/x",
    // names_[0] is "a/x" while its index is 1, so a position in names_ must not be used as an
    // archive index.
    if (view.ends_with('/')) continue;
    reader.names_.emplace_back(view);
    // Should a name occur twice, emplace keeps the first index, while names_ lists both.
    reader.index_.emplace(std::string(view), static_cast<std::uint64_t>(i));
  }
  return reader;
}

std::optional<std::uint64_t> ZipReader::size(std::string_view name) const {
  const auto it = index_.find(name);
  if (it == index_.end()) return std::nullopt;
  zip_stat_t st;
  zip_stat_init(&st);
  // libzip marks in valid which fields it filled in; without that bit st.size means nothing.
  if (zip_stat_index(zip_.get(), it->second, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  return st.size;
}

std::optional<ZipReader::EntryError> ZipReader::first_unopenable_entry() const {
  const zip_int64_t count = zip_get_num_entries(zip_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_file_t* file = zip_fopen_index(zip_.get(), static_cast<zip_uint64_t>(i), 0);
    if (!file) return EntryError{static_cast<std::uint64_t>(i), archive_error(zip_.get())};
    zip_fclose(file);
  }
  return std::nullopt;
}

std::expected<std::string, std::string> ZipReader::read(std::string_view name, std::uint64_t limit) const {
  const auto it = index_.find(name);
  if (it == index_.end()) return std::unexpected(fmt::format(fmt::runtime(kMissingEntry), quoted(name)));
  const auto declared = size(name);
  if (!declared) return std::unexpected(fmt::format(fmt::runtime(kCannotRead), quoted(name), archive_error(zip_.get())));
  // Checked before the buffer is allocated, so the declared size cannot claim more memory than
  // limit.
  if (*declared > limit) return std::unexpected(fmt::format(fmt::runtime(kEntryTooLarge), quoted(name), *declared));
  zip_file_t* file = zip_fopen_index(zip_.get(), it->second, 0);
  if (!file) return std::unexpected(fmt::format(fmt::runtime(kCannotRead), quoted(name), archive_error(zip_.get())));
  std::string bytes(static_cast<std::size_t>(*declared), '\0');
  std::size_t got = 0;
  std::optional<std::string> error;
  // zip_fread may return fewer bytes than asked for, hence the loop; 0 means the data ended early
  // and is judged below.
  while (got < bytes.size()) {
    const zip_int64_t n = zip_fread(file, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      error = zip_file_strerror(file);
      break;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // Reading past the declared size tells a lying header apart; the CRC is checked at the end.
  char extra = 0;
  // At a proper end this returns 0. A further byte gives 1 and a read failure a negative value,
  // and both reject the entry. For an empty entry it is the only read made.
  if (!error && zip_fread(file, &extra, 1) != 0) error = "the entry is longer than the archive says";
  if (!error && got != bytes.size()) error = "the entry is shorter than the archive says";
  zip_fclose(file);
  if (error) return std::unexpected(fmt::format(fmt::runtime(kCannotRead), quoted(name), *error));
  return bytes;
}

std::expected<ZipWriter, std::string> ZipWriter::create(const std::filesystem::path& path) {
  int code = 0;
  zip_t* raw = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!raw) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path.string(), text));
  }
  ZipWriter writer;
  writer.zip_.reset(raw);
  writer.path_ = path;
  return writer;
}

// Moving a deque hands over its storage, so the strings stay where they are and the pointers
// libzip holds into them remain valid.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;
ZipWriter::~ZipWriter() = default;

std::expected<void, std::string> ZipWriter::add(std::string_view name, std::string bytes, bool store) {
  // A deque does not relocate its elements on push_back. In a growing vector, short strings kept
  // inside their objects would move and leave libzip with dangling pointers.
  buffers_.push_back(std::move(bytes));
  const std::string& data = buffers_.back();
  // The last 0 tells libzip not to free the data, which buffers_ owns.
  return add_source(name, zip_source_buffer(zip_.get(), data.data(), data.size(), 0), store);
}

std::expected<void, std::string> ZipWriter::add_file(std::string_view name, const std::filesystem::path& file,
                                                     bool store) {
  // Offset 0 and length -1 take the file from its start to its end.
  return add_source(name, zip_source_file(zip_.get(), file.c_str(), 0, -1), store);
}

std::expected<void, std::string> ZipWriter::add_source(std::string_view name, zip_source_t* source, bool store) {
  if (!source) return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(zip_.get())));
  const std::string entry(name);
  // The copy in entry supplies the terminating null that a string_view lacks. Without the
  // overwrite flag, a name already in the archive is an error. The archive owns source only if
  // this succeeds, so the failure branch frees it.
  const zip_int64_t index = zip_file_add(zip_.get(), entry.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(zip_.get())));
  }
  // By now the archive owns the source, so a failure here must not free it.
  if (zip_set_file_compression(zip_.get(), static_cast<zip_uint64_t>(index), store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(zip_.get())));
  return {};
}

std::expected<void, std::string> ZipWriter::copy(const ZipReader& from, std::string_view name) {
  const auto it = from.index_.find(name);
  if (it == from.index_.end()) return std::unexpected(fmt::format(fmt::runtime(kMissingEntry), quoted(name)));
  // Refers to the entry inside the other archive instead of reading it now, so that reader's
  // handle is needed until close().
  zip_source_t* source = zip_source_zip(zip_.get(), from.zip_.get(), it->second, 0, 0, -1);
  if (!source) return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(zip_.get())));
  const std::string entry(name);
  if (zip_file_add(zip_.get(), entry.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(zip_.get())));
  }
  return {};
}

std::expected<void, std::string> ZipWriter::close() {
  zip_t* raw = zip_.get();
  // On failure libzip leaves the archive allocated, so zip_ keeps it for the deleter. On success
  // it has freed it, and the pointer must be released or it would be freed twice. The buffers go
  // only after that.
  if (zip_close(raw) != 0) return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), path_.string(), archive_error(raw)));
  (void)zip_.release();
  buffers_.clear();
  return {};
}

}  // namespace util
