#include "engine/translate/book_folder.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/epub/languages.hpp"
#include "engine/jobs/job_texts.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/zip.hpp"
#include "common/fd_io.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::string errno_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::string read_whole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

std::string utc_now_text() {
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

// Copied through a temp file, so that a reader never finds half a book.
std::expected<void, std::string> copy_atomic(const fs::path& from, const fs::path& to) {
  // A name of its own: two jobs on one book may register it at the same moment.
  static std::atomic<unsigned> counter{0};
  const fs::path temp = to.string() + fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  std::error_code ec;
  fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
  // The copy takes the source's mode; the book folder's files are private.
  if (!ec) fs::permissions(temp, fs::perms::owner_read | fs::perms::owner_write, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    fs::remove(temp, ec);
    return std::unexpected(fmt::format(fmt::runtime(kCannotWriteFile), to.string(), ec.message()));
  }
  return {};
}

std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext.size() > 6 || ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) return "";
  return ext;
}

}  // namespace

void make_private(const fs::path& file) {
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  // A name of our own beside the target: several workers may write one folder at once.
  static std::atomic<unsigned> counter{0};
  const fs::path temp = path.string() + fmt::format(".{}.{}.tmp", ::getpid(), counter.fetch_add(1));
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format(fmt::runtime(kCannotWriteFile), path.string(), errno_text(errno)));
  int error = 0;
  if (auto written = util::write_fully(fd, bytes); !written) error = written.error();
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format(fmt::runtime(kCannotWriteFile), path.string(), errno_text(error)));
  }
  return {};
}

std::expected<std::string, std::string> book_id_of_file(const fs::path& epub) {
  std::ifstream in(epub, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", epub.string()));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 32);
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
  }
  unsigned char hash[32];
  crypto_generichash_final(&state, hash, sizeof hash);
  std::string id;
  for (int i = 0; i < 6; ++i) id += fmt::format("{:02x}", hash[i]);
  return id;
}

std::expected<BookSource, Failure> resolve_book(const std::optional<std::string>& epub_path,
                                                const std::optional<std::string>& epub_id,
                                                const std::optional<fs::path>& data_folder, std::string_view command) {
  if (!epub_path && !epub_id) return std::unexpected(Failure::plain(fmt::format(fmt::runtime(texts::kNoBook), command)));
  // The id names a folder: nothing but the id's own form may reach the path.
  if (epub_id && !epub::valid_book_id(*epub_id) && !epub_path)
    return std::unexpected(Failure::plain(fmt::format(fmt::runtime(texts::kInvalidEpubId), util::debug_quoted(*epub_id))));
  if (!data_folder) return std::unexpected(Failure::plain(std::string(texts::kNoDataFolder)));

  BookSource source;
  if (epub_path) {
    source.epub = *epub_path;
    source.filename = source.epub.filename().string();
    std::error_code ec;
    // Tested before opening: opening a pipe would wait for a writer.
    const bool regular = fs::is_regular_file(source.epub, ec);
    std::ifstream in;
    if (regular) in.open(source.epub, std::ios::binary);
    if (!regular || !in)
      return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(texts::kSourceMissing), source.epub.string()),
                                            "error.sourceEpubMissing", "path", source.epub.string()));
    char magic[4] = {};
    in.read(magic, sizeof magic);
    if (in.gcount() != 4 || std::string_view(magic, 4) != std::string_view("PK\x03\x04", 4)) {
      const std::string exc = fmt::format("{} is not a zip file", source.filename);
      return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(texts::kNotAZip), source.filename),
                                            "error.couldNotParseEpub", "exc", exc));
    }
    if (epub_id && epub::valid_book_id(*epub_id)) {
      source.epub_id = *epub_id;
    } else {
      auto id = book_id_of_file(source.epub);
      if (!id) return std::unexpected(Failure::plain(id.error()));
      source.epub_id = *id;
    }
    source.folder = *data_folder / source.epub_id;
    return source;
  }
  source.epub_id = *epub_id;
  source.folder = *data_folder / source.epub_id;
  std::error_code ec;
  if (!fs::is_directory(source.folder, ec))
    return std::unexpected(
        Failure::plain(fmt::format(fmt::runtime(texts::kBookFolderMissing), source.folder.string())));
  source.epub = source.folder / "source.epub";
  if (!fs::is_regular_file(source.epub, ec))
    return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(texts::kSourceMissing), source.epub.string()),
                                          "error.sourceEpubMissing", "path", source.epub.string()));
  const json meta = json::parse(read_whole(source.folder / "meta.json"), nullptr, false);
  if (meta.is_object() && meta.contains("filename") && meta["filename"].is_string())
    source.filename = meta["filename"].get<std::string>();
  else
    source.filename = "source.epub";
  return source;
}

std::expected<void, std::string> register_book(const BookSource& source, const epub::Book& book,
                                               const util::ZipReader& zip, const std::string& target_language) {
  std::error_code ec;
  ec = util::ensure_private_folder(source.folder / "chapters" / "source");
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCannotWriteFile), source.folder.string(), ec.message()));

  const fs::path stored = source.folder / "source.epub";
  if (!fs::equivalent(source.epub, stored, ec)) {
    if (auto copied = copy_atomic(source.epub, stored); !copied) return copied;
  }

  json meta = json::parse(read_whole(source.folder / "meta.json"), nullptr, false);
  if (!meta.is_object()) meta = json::object();
  const epub::Package& p = book.package;
  meta["title"] = p.title.empty() ? source.filename : p.title;
  meta["author"] = p.author;
  meta["language"] = p.language.empty() ? std::string() : epub::language_name(p.language);
  meta["target_language"] = target_language;
  if (!meta.contains("uploaded_at") || !meta["uploaded_at"].is_string()) meta["uploaded_at"] = utc_now_text();
  meta["filename"] = source.filename;
  if (p.cover_path) {
    // The cover beside the records, named by the book folder alone.
    const std::string name = "cover" + extension_of(*p.cover_path);
    if (auto bytes = zip.read(*p.cover_path); bytes && name != "cover") {
      if (write_atomic(source.folder / name, *bytes)) meta["cover"] = name;
    }
  }
  if (!meta.contains("cover")) meta["cover"] = "";
  if (auto written = write_atomic(source.folder / "meta.json", meta.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    return written;

  for (const epub::Chapter& c : book.chapters) {
    if (!epub::valid_chapter_id(c.sid))
      return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterId), util::debug_quoted(c.sid)));
    if (auto written = write_atomic(source.folder / "chapters" / "source" / (c.sid + ".xhtml"), c.source_xhtml);
        !written)
      return written;
  }
  return {};
}

std::expected<fs::path, std::string> translated_chapter_path(const fs::path& folder, std::string_view sid) {
  if (!epub::valid_chapter_id(sid))
    return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterId), util::debug_quoted(sid)));
  return folder / "chapters" / (std::string(sid) + ".xhtml");
}

}  // namespace engine::translate
