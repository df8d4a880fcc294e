#include "engine/oneshot/glossary_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/log/engine_log.hpp"

namespace engine::oneshot {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// The book's folder, once its id has passed the check and the folder is one of the
// data folder's own.
std::expected<fs::path, std::string> book_folder(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  const auto data = util::data_folder(*state_db);
  const fs::path folder = data ? contract::book_folder(*data, epub_id) : fs::path();
  std::error_code ec;
  if (!data || !fs::is_directory(folder, ec) || !util::resolves_inside(*data, folder))
    return std::unexpected(fmt::format(fmt::runtime(kNoBook), epub_id));
  return folder;
}

// Holds the book's lock (flock on its lock file) while it lives.
class BookLock {
 public:
  static std::expected<BookLock, std::string> take(const fs::path& folder) {
    const fs::path file = folder / book_files::kBookLock;
    util::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return std::unexpected(fmt::format(fmt::runtime(kCannotLock), util::os_error_text(errno)));
    while (::flock(fd.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return std::unexpected(fmt::format(fmt::runtime(kCannotLock), util::os_error_text(errno)));
    }
    return BookLock(std::move(fd));
  }

 private:
  explicit BookLock(util::UniqueFd fd) : fd_(std::move(fd)) {}
  util::UniqueFd fd_;  // closing it lets go of the lock
};

// The text of a file of the book folder: none when it does not exist, the reason when
// it exists but cannot be read as UTF-8 text.
std::expected<std::optional<std::string>, std::string> read_book_text(const fs::path& file) {
  auto read = util::read_whole_file(file);
  if (!read) {
    if (read.error() == ENOENT) return std::optional<std::string>();
    return std::unexpected(util::os_error_text(read.error()));
  }
  if (util::utf8_lossy(*read) != *read) return std::unexpected(std::string("not UTF-8 text"));
  return std::optional<std::string>(std::move(*read));
}

std::expected<void, std::string> write_book_file(const fs::path& file, const json& value) {
  const util::AtomicWriteOptions options{.mode = 0600, .exact_mode = true, .sole_writer = true};
  auto written = util::write_file_atomic(file, value.dump(2) + "\n", options);
  if (!written) return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), file.filename().string(),
                                                   util::os_error_text(written.error())));
  return {};
}

// --- the glossary's shape -------------------------------------------------------

using Check = std::optional<std::string> (*)(const json& value, const std::string& where);

std::optional<std::string> bad(const std::string& where, std::string_view what) {
  return fmt::format(fmt::runtime(kBadField), where, what);
}

std::optional<std::string> a_text(const json& v, const std::string& where) {
  return v.is_string() ? std::nullopt : bad(where, "a text");
}
std::optional<std::string> an_object(const json& v, const std::string& where) {
  return v.is_object() ? std::nullopt : bad(where, "an object");
}
std::optional<std::string> texts(const json& v, const std::string& where) {
  if (!v.is_array()) return bad(where, "a list of texts");
  for (const json& e : v) {
    if (!e.is_string()) return bad(where, "a list of texts");
  }
  return std::nullopt;
}
std::optional<std::string> objects(const json& v, const std::string& where) {
  if (!v.is_array()) return bad(where, "a list of objects");
  for (const json& e : v) {
    if (!e.is_object()) return bad(where, "a list of objects");
  }
  return std::nullopt;
}
// A list of records, each keyed by a text that is not blank.
template <const char* Key>
std::optional<std::string> records(const json& v, const std::string& where) {
  if (auto problem = objects(v, where)) return problem;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto key = v[i].find(Key);
    if (key == v[i].end() || !key->is_string() ||
        key->get_ref<const std::string&>().find_first_not_of(" \t\r\n") == std::string::npos)
      return bad(fmt::format("{}[{}].{}", where, i, Key), "a text that is not blank");
  }
  return std::nullopt;
}
template <const char* A, const char* B, const char* C>
std::optional<std::string> null_or_one_of(const json& v, const std::string& where) {
  if (v.is_null()) return std::nullopt;
  if (v.is_string() && (v == A || v == B || (C[0] != '\0' && v == C))) return std::nullopt;
  return bad(where, C[0] != '\0' ? fmt::format("null, \"{}\", \"{}\" or \"{}\"", A, B, C)
                                  : fmt::format("null, \"{}\" or \"{}\"", A, B));
}
std::optional<std::string> null_or_integer(const json& v, const std::string& where) {
  return v.is_null() || v.is_number_integer() ? std::nullopt : bad(where, "null or a whole number");
}
std::optional<std::string> authored(const json& v, const std::string& where) {
  if (auto problem = an_object(v, where)) return problem;
  for (const char* key : {"names", "terms", "name_renderings"}) {
    if (const auto it = v.find(key); it != v.end()) {
      if (auto problem = texts(*it, where + "." + key)) return problem;
    }
  }
  return std::nullopt;
}

constexpr char kTerm[] = "term";
constexpr char kSource[] = "source";
constexpr char kPhrase[] = "phrase";
constexpr char kReference[] = "reference";
constexpr char kFormal[] = "formal";
constexpr char kInformal[] = "informal";
constexpr char kNeutral[] = "neutral";
constexpr char kDomesticate[] = "domesticate";
constexpr char kPreserve[] = "preserve";
constexpr char kNone[] = "";

// The fields whose shape the editor, the engine's prompts and the readers rely on; any
// other field is kept as it comes.
constexpr std::pair<const char*, Check> kShape[] = {
    {"schema_version", &a_text},
    {"names", &texts},
    {"terms", &records<kTerm>},
    {"name_renderings", &records<kSource>},
    {"idiomatic_phrases", &records<kPhrase>},
    {"cultural_notes", &records<kReference>},
    {"voice_profile", &an_object},
    {"character_voices", &objects},
    {"style_examples", &objects},
    {"formality", &null_or_one_of<kFormal, kInformal, kNeutral>},
    {"name_policy", &null_or_one_of<kDomesticate, kPreserve, kNone>},
    {"min_term_occurrences", &null_or_integer},
    {"collect_fields", &texts},
    {"user_authored", &authored},
    {"extracted_by", &an_object},
};

std::optional<std::string> shape_problem(const json& glossary) {
  if (!glossary.is_object()) return std::string("the glossary must be a JSON object");
  for (const auto& [key, check] : kShape) {
    // Null stands for absent: an editor that copies a loaded glossary may carry one back.
    if (const auto it = glossary.find(key); it != glossary.end() && !it->is_null()) {
      if (auto problem = check(*it, key)) return problem;
    }
  }
  return std::nullopt;
}

// --- counting ----------------------------------------------------------------------

// The code point starting at `at`, and the one ending just before it (0 at the ends or
// in broken UTF-8, which counts as no letter).
char32_t code_point_at(std::string_view s, std::size_t at) {
  if (at >= s.size()) return 0;
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return b;
  const int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : -1;
  if (extra < 0 || at + extra >= s.size()) return 0;
  char32_t cp = b & (0x3F >> extra);
  for (int i = 1; i <= extra; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[at + i]) & 0x3F);
  return cp;
}
char32_t code_point_before(std::string_view s, std::size_t at) {
  if (at == 0) return 0;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  return code_point_at(s, start);
}

// A letter or digit of a script that puts spaces between words (Latin, Greek,
// Cyrillic): there a name must stand as a word of its own. Scripts without spaces
// (Chinese, Japanese, Thai…) have no such boundary.
bool spaced_word_char(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  if (c >= 0xC0 && c <= 0x24F) return c != 0xD7 && c != 0xF7;
  return (c >= 0x370 && c <= 0x52F) || (c >= 0x1E00 && c <= 0x1FFF);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trimmed(const std::string& s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// The book's text as the count reads it: the source chapters, one block a line, so
// that no name runs on from one paragraph into the next.
std::expected<std::string, std::string> book_text(const fs::path& folder) {
  const fs::path chapters = folder / book_files::kChapters / book_files::kSourceChapters;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(chapters, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == book_files::kChapterExtension && it->is_regular_file(ec)) files.push_back(it->path());
  }
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  if (files.empty()) return std::unexpected(util::os_error_text(ENOENT));
  std::ranges::sort(files);
  std::string text;
  for (const fs::path& file : files) {
    auto markup = util::read_whole_file(file);
    if (!markup) return std::unexpected(fmt::format("{}: {}", file.filename().string(), util::os_error_text(markup.error())));
    auto doc = epub::parse_xhtml(util::utf8_lossy(*markup));
    if (!doc) {
      log::line(fmt::format("count-occurrences: {} left out: {}", file.filename().string(), doc.error()));
      continue;
    }
    for (const xmlNode* block : epub::segment(doc->get())) {
      text += epub::plain_text(block);
      text += '\n';
    }
  }
  return text;
}

// Each key once, trimmed, in glossary order.
std::vector<std::string> keys_of(const json& glossary, const char* list, const char* key) {
  std::vector<std::string> out;
  const auto it = glossary.find(list);
  if (it == glossary.end() || !it->is_array()) return out;
  for (const json& entry : *it) {
    const json* value = &entry;
    if (key) {
      const auto k = entry.is_object() ? entry.find(key) : entry.end();
      if (!entry.is_object() || k == entry.end()) continue;
      value = &*k;
    }
    if (!value->is_string()) continue;
    std::string t = trimmed(value->get<std::string>());
    if (!t.empty() && std::ranges::find(out, t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

std::size_t count_in(std::string_view text, std::string_view needle, bool any_case) {
  if (needle.empty()) return 0;
  std::string folded_text, folded_needle;
  if (any_case) {
    folded_text = ascii_lower(text);
    folded_needle = ascii_lower(needle);
    text = folded_text;
    needle = folded_needle;
  }
  const bool word_start = spaced_word_char(code_point_at(needle, 0));
  const bool word_end = spaced_word_char(code_point_before(needle, needle.size()));
  std::size_t count = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    if (word_start && spaced_word_char(code_point_before(text, at))) continue;
    if (word_end && spaced_word_char(code_point_at(text, at + needle.size()))) continue;
    ++count;
    at += needle.size() - 1;  // occurrences do not overlap
  }
  return count;
}

json save_glossary(const std::vector<std::string>& args) {
  if (args.size() != 3) return failure(std::string(kSaveUsage));
  const auto folder = book_folder(args[1]);
  if (!folder) return failure(folder.error());
  auto payload = util::read_whole_file(args[2]);
  if (!payload) return failure(fmt::format(fmt::runtime(kCannotReadPayload), util::os_error_text(payload.error())));
  if (util::utf8_lossy(*payload) != *payload) return failure(std::string(kPayloadNotUtf8));
  json glossary;
  try {
    glossary = json::parse(*payload);
  } catch (const json::exception& e) {
    return failure(fmt::format(fmt::runtime(kPayloadNotJson), e.what()));
  }
  if (auto problem = shape_problem(glossary)) return failure(std::move(*problem));

  auto lock = BookLock::take(*folder);
  if (!lock) return failure(lock.error());
  const fs::path target = *folder / book_files::kGlossary;
  if (auto existing = read_book_text(target); !existing)
    return failure(fmt::format(fmt::runtime(kExistingUnreadable), existing.error()));
  if (auto written = write_book_file(target, glossary); !written) return failure(written.error());
  return json{{"ok", true}};
}

json count_occurrences(const std::vector<std::string>& args) {
  if (args.size() != 2) return failure(std::string(kCountUsage));
  const auto folder = book_folder(args[1]);
  if (!folder) return failure(folder.error());
  auto lock = BookLock::take(*folder);
  if (!lock) return failure(lock.error());
  const auto text = read_book_text(*folder / book_files::kGlossary);
  if (!text || !*text)
    return failure(fmt::format(fmt::runtime(kNoGlossary), text ? util::os_error_text(ENOENT) : text.error()));
  const json glossary = json::parse(**text, nullptr, false);
  if (!glossary.is_object()) return failure(fmt::format(fmt::runtime(kNoGlossary), "not a JSON object"));
  const auto book = book_text(*folder);
  if (!book) return failure(fmt::format(fmt::runtime(kNoChapters), book.error()));

  // A name is written as it is spelt; a term may open a sentence or stand in a title.
  json names = json::object();
  for (const std::string& name : keys_of(glossary, "names", nullptr)) names[name] = count_in(*book, name, false);
  json terms = json::object();
  const std::string folded = ascii_lower(*book);  // once for every term
  for (const std::string& term : keys_of(glossary, "terms", "term"))
    terms[term] = count_in(folded, ascii_lower(term), false);
  if (auto written = write_book_file(*folder / book_files::kGlossaryOccurrences,
                                     json{{"names", std::move(names)}, {"terms", std::move(terms)}});
      !written)
    return failure(written.error());
  return json{{"ok", true}};
}

}  // namespace engine::oneshot
