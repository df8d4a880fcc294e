/*
 * Turns a command's path or id into a book folder, then fills that folder. resolve_book settles
 * which EPUB is read and where its folder lies, and writes nothing; register_book takes that
 * result with the parsed book and stores the source copy, the records, the cover and the source
 * chapters. File contents go through copy_atomic or write_atomic, which share one set of write
 * options and return failures as text. Chapter ids are checked before they become part of a path.
 */
#include "engine/translate/book_folder.hpp"

#include <sodium.h>

#include <chrono>
#include <fstream>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/jobs/job_texts.hpp"
#include "common/languages.hpp"
#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/paths.hpp"
#include "common/fd_io.hpp"
#include "common/zip.hpp"

namespace engine::translate {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

// The cover picture is stored as cover.<its extension> beside the records; meta.json names it.
constexpr std::string_view kCoverStem = "cover";

std::string utc_now_text() {
  // Cut to whole seconds because %S would otherwise print the fraction too: 12:00:05.73 becomes
  // 12:00:05Z.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", now);
}

// Several workers, and two jobs on one book, may write one file at the same moment:
// each write gets a temporary name of its own. The book folder's files are private.
constexpr util::AtomicWriteOptions kBookFileWrite{.mode = 0600, .exact_mode = true, .sole_writer = false};

std::string cannot_write(const fs::path& path, int error) {
  return fmt::format(fmt::runtime(kCannotWriteFile), path.string(), util::os_error_text(error));
}

// Gives the extension in lower case with its dot, or empty text when there is none.
// "img/Cover.JPG" gives ".jpg"; in "a.b/cover" the last dot comes before the last slash and
// belongs to a folder, so the result is empty.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  const auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "";
  std::string ext(path.substr(dot));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The result becomes part of a file name, so it is limited to six characters, dot included, from
  // a plain set: ".jpeg" passes, ".jpeg2000" gives empty text.
  if (ext.size() > 6 || ext.find_first_not_of(".abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) return "";
  return ext;
}

}  // namespace

std::expected<void, std::string> copy_atomic(const fs::path& from, const fs::path& to) {
  auto file = util::AtomicFile::create(to, kBookFileWrite);
  if (!file) return std::unexpected(cannot_write(to, file.error()));
  if (auto copied = util::copy_whole_file(from, file->fd()); !copied)
    return std::unexpected(cannot_write(to, copied.error()));
  // Until the commit, `to` keeps its earlier content, so the error returns above leave the old
  // file in place.
  if (auto committed = file->commit(); !committed) return std::unexpected(cannot_write(to, committed.error()));
  return {};
}

// Replaces the whole mode rather than adding bits. A failure ends in `ec` and is not reported to
// the caller.
void make_private(const fs::path& file) {
  std::error_code ec;
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, ec);
}

std::expected<void, std::string> write_atomic(const fs::path& path, std::string_view bytes) {
  if (auto written = util::write_file_atomic(path, bytes, kBookFileWrite); !written)
    return std::unexpected(cannot_write(path, written.error()));
  return {};
}

std::expected<std::string, std::string> book_id_of_file(const fs::path& epub) {
  std::ifstream in(epub, std::ios::binary);
  if (!in) return std::unexpected(fmt::format("cannot read {}", epub.string()));
  crypto_generichash_state state;
  // The digest length is itself an input of BLAKE2b: asking for a shorter hash instead of cutting
  // this one would give other ids, and known books would land in new folders.
  crypto_generichash_init(&state, nullptr, 0, 32);
  std::string buffer(1 << 16, '\0');
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The last read usually comes up short and puts the stream in a failed state, yet its bytes
    // still count; they are hashed before the loop tests the stream again.
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                                static_cast<unsigned long long>(got));
  }
  unsigned char hash[32];
  crypto_generichash_final(&state, hash, sizeof hash);
  std::string id;
  // Each hash byte gives two digits, so half the id's length in bytes is enough: 12 digits take 6
  // bytes. The zero padding keeps the length fixed, with 10 written as "0a".
  for (std::size_t i = 0; i < contract::kEpubIdSize / 2; ++i) id += fmt::format("{:02x}", hash[i]);
  return id;
}

std::expected<BookSource, Failure> resolve_book(const std::optional<std::string>& epub_path,
                                                const std::optional<std::string>& epub_id,
                                                const std::optional<fs::path>& data_folder, std::string_view command) {
  if (!epub_path && !epub_id) return std::unexpected(Failure::plain(fmt::format(fmt::runtime(texts::kNoBook), command)));
  // The id names a folder: nothing but the id's own form may reach the path.
  if (epub_id && !contract::valid_epub_id(*epub_id) && !epub_path)
    return std::unexpected(Failure::plain(contract::invalid_epub_id(util::debug_quoted(*epub_id))));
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
    // The count is tested as well, since a file shorter than four bytes fills only part of
    // `magic`. These are the bytes of a ZIP's first local entry; an archive without entries starts
    // differently and is refused.
    if (in.gcount() != 4 || std::string_view(magic, 4) != std::string_view("PK\x03\x04", 4)) {
      const std::string exc = fmt::format("{} is not a zip file", source.filename);
      return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(texts::kNotAZip), source.filename),
                                            "error.couldNotParseEpub", "exc", exc));
    }
    // A malformed id beside a path is no error: the content hash takes its place. A valid one wins
    // over the hash, so the book goes to that id's folder whatever its content.
    if (epub_id && contract::valid_epub_id(*epub_id)) {
      source.epub_id = *epub_id;
    } else {
      auto id = book_id_of_file(source.epub);
      if (!id) return std::unexpected(Failure::plain(id.error()));
      source.epub_id = *id;
    }
    // The folder need not exist yet on this branch; register_book creates it.
    source.folder = contract::book_folder(*data_folder, source.epub_id);
    return source;
  }
  // Reached only without a path, so the checks at the top have made sure that the id is present
  // and valid.
  source.epub_id = *epub_id;
  source.folder = contract::book_folder(*data_folder, source.epub_id);
  std::error_code ec;
  if (!fs::is_directory(source.folder, ec))
    return std::unexpected(
        Failure::plain(fmt::format(fmt::runtime(texts::kBookFolderMissing), source.folder.string())));
  source.epub = source.folder / book_files::kSource;
  if (!fs::is_regular_file(source.epub, ec))
    return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(texts::kSourceMissing), source.epub.string()),
                                          "error.sourceEpubMissing", "path", source.epub.string()));
  // With exceptions off, a missing or broken meta.json gives a value that is not an object, and
  // the stored file's name serves instead.
  const json meta = json::parse(util::read_whole_file(source.folder / book_files::kMeta).value_or(""), nullptr, false);
  if (meta.is_object() && meta.contains("filename") && meta["filename"].is_string())
    source.filename = meta["filename"].get<std::string>();
  else
    source.filename = book_files::kSource;
  return source;
}

// Stops at the first failed step and leaves what was already written; a repeated call writes the
// records and chapters again.
std::expected<void, std::string> register_book(const BookSource& source, const epub::Book& book,
                                               const util::ZipReader& zip, const std::string& target_language) {
  std::error_code ec;
  ec = util::ensure_private_folder(source.folder / book_files::kChapters / book_files::kSourceChapters);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCannotWriteFile), source.folder.string(), ec.message()));

  const fs::path stored = source.folder / book_files::kSource;
  // A library book is read from the stored file itself, so there is nothing to copy. When the
  // stored file doesn't exist yet, the comparison gives false and the copy is made.
  if (!fs::equivalent(source.epub, stored, ec)) {
    if (auto copied = copy_atomic(source.epub, stored); !copied) return copied;
  }

  // Starting from the stored records keeps members that aren't set here; unreadable ones are
  // replaced by an empty object.
  json meta = json::parse(util::read_whole_file(source.folder / book_files::kMeta).value_or(""), nullptr, false);
  if (!meta.is_object()) meta = json::object();
  const epub::Package& p = book.package;
  meta["title"] = p.title.empty() ? source.filename : p.title;
  meta["author"] = p.author;
  meta["language"] = p.language.empty() ? std::string() : util::language_name(p.language);
  meta["target_language"] = target_language;
  if (!meta.contains("uploaded_at") || !meta["uploaded_at"].is_string()) meta["uploaded_at"] = utc_now_text();
  meta["filename"] = source.filename;
  if (p.cover_path) {
    // The cover beside the records, named by the book folder alone.
    const std::string name = std::string(kCoverStem) + extension_of(*p.cover_path);
    // A name equal to the bare stem means that no usable extension was found, and the picture is
    // skipped. A cover that can't be read or written doesn't fail the registration either; the
    // earlier "cover" member then stays.
    if (auto bytes = zip.read(*p.cover_path); bytes && name != kCoverStem) {
      if (write_atomic(source.folder / name, *bytes)) meta["cover"] = name;
    }
  }
  if (!meta.contains("cover")) meta["cover"] = "";
  // Titles and authors come from the book and may hold invalid UTF-8. The replace handler
  // substitutes such bytes, where the default one would throw.
  if (auto written = write_atomic(source.folder / book_files::kMeta, meta.dump(2, ' ', false, json::error_handler_t::replace));
      !written)
    return written;

  for (const epub::Chapter& c : book.chapters) {
    // Checked chapter by chapter, so those before an invalid id are already on disk when the error
    // returns.
    if (!contract::valid_chapter_id(c.sid))
      return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterId), util::debug_quoted(c.sid)));
    if (auto written = write_atomic(contract::source_chapter_path(source.folder, c.sid), c.source_xhtml);
        !written)
      return written;
  }
  return {};
}

// Only builds the path; whether a translation exists there is left to the caller.
std::expected<fs::path, std::string> translated_chapter_path(const fs::path& folder, std::string_view sid) {
  if (!contract::valid_chapter_id(sid))
    return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterId), util::debug_quoted(sid)));
  return contract::translated_chapter_path(folder, sid);
}

}  // namespace engine::translate
