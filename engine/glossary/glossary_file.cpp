/*
 * Moves a book's glossary between disk and a checked JSON value. The field tables below drive both
 * halves of the work: shape_problem tests types and keys against them, and in_file_order uses them
 * again for order and defaults. Reading runs from read_glossary_text through parse_glossary to
 * shape_error, and write_glossary applies the same shape_error before it produces text. Failures
 * come back as strings in std::expected, with JSON exceptions caught at the parse and at the
 * write. Neither reading nor writing takes BookLock, so a caller that merges must take it before
 * the read and hold it until the write has returned.
 */
#include "engine/glossary/glossary_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <algorithm>
#include <initializer_list>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"

namespace engine::glossary {

namespace {

enum class Kind { Text, Flag, Texts, Object };

// One member of a record. The position in its table is also the position in the written file, so
// moving a row changes the output.
struct Field {
  std::string_view name;
  Kind kind;
  bool always;  // written with its default when missing; else only when given
};

constexpr Field kTermFields[] = {{"term", Kind::Text, true}, {"description", Kind::Text, true},
                                 {"suggested_translation", Kind::Text, false}};
constexpr Field kRenderingFields[] = {{"source", Kind::Text, true},
                                      {"target_rendering", Kind::Text, true},
                                      {"keep_latin", Kind::Flag, true},
                                      {"translate_meaning", Kind::Flag, true},
                                      {"notes", Kind::Text, false}};
constexpr Field kPhraseFields[] = {{"phrase", Kind::Text, true},
                                   {"suggested_translation", Kind::Text, true},
                                   {"frequency", Kind::Text, true},
                                   {"context", Kind::Text, true},
                                   {"notes", Kind::Text, false}};
constexpr Field kCulturalFields[] = {{"reference", Kind::Text, true}, {"category", Kind::Text, true},
                                     {"handling_advice", Kind::Text, true}};
constexpr Field kCharacterFields[] = {{"name", Kind::Text, true},
                                      {"speech_traits", Kind::Text, true},
                                      {"register", Kind::Text, true},
                                      {"signature_phrases", Kind::Texts, true},
                                      {"gender", Kind::Text, false},
                                      {"notes", Kind::Text, false}};
constexpr Field kExampleFields[] = {{"source_passage", Kind::Text, true},
                                    {"exemplary_translation", Kind::Text, true},
                                    {"why_this_works", Kind::Text, true},
                                    {"category", Kind::Text, true}};
constexpr Field kVoiceFields[] = {{"tone", Kind::Text, true},          {"register", Kind::Text, true},
                                  {"narrator_pov", Kind::Text, true},  {"sentence_rhythm", Kind::Text, true},
                                  {"humor_type", Kind::Text, true},    {"pacing", Kind::Text, true},
                                  {"signature_devices", Kind::Texts, true}, {"period_markers", Kind::Texts, true}};

// Ties a top-level list to the fields of its records. A key named here must also be a Text row in
// `fields`, because record_problem reads it as a string after checking the rows alone.
struct RecordList {
  std::string_view list;
  std::string_view key;  // empty: records need no key
  std::span<const Field> fields;
};

// The names here must match those in kOrder: shape_problem and in_file_order walk kOrder and look
// each name up in this table. A list missing here would be checked as a plain object and copied
// without reordering.
constexpr RecordList kRecordLists[] = {{kTerms, "term", kTermFields},
                                       {kRenderings, "source", kRenderingFields},
                                       {kPhrases, "phrase", kPhraseFields},
                                       {"cultural_notes", "reference", kCulturalFields},
                                       {"character_voices", "", kCharacterFields},
                                       {"style_examples", "", kExampleFields}};

// Top-level fields in file order.
constexpr std::string_view kOrder[] = {"schema_version", "names",          "terms",          "name_renderings",
                                       "idiomatic_phrases", "cultural_notes", "voice_profile", "character_voices",
                                       "style_examples", "formality",      "name_policy",    "min_term_occurrences",
                                       "collect_fields", "user_authored",  "extracted_by"};

// Texts accepts an empty array, since all_of holds when there are no elements; one element that is
// not a string fails the whole array.
bool fits(const Json& v, Kind kind) {
  switch (kind) {
    case Kind::Text: return v.is_string();
    case Kind::Flag: return v.is_boolean();
    case Kind::Texts:
      return v.is_array() && std::ranges::all_of(v, [](const Json& e) { return e.is_string(); });
    case Kind::Object: return v.is_object();
  }
  return false;
}

// Turns the kind a table row asks for into the Want that a ShapeProblem reports.
Want want_of(Kind kind) {
  switch (kind) {
    case Kind::Text: return Want::Text;
    case Kind::Flag: return Want::Flag;
    case Kind::Texts: return Want::Texts;
    case Kind::Object: return Want::Object;
  }
  return Want::Object;
}

// The words finish the sentence "<field> is not ..." that shape_error builds, so they must read
// well after "is not".
std::string_view engine_words(Want want) {
  switch (want) {
    case Want::Glossary: return "an object";
    case Want::Text: return "a string";
    case Want::Flag: return "true or false";
    case Want::Texts: return "an array of strings";
    case Want::Object: return "an object";
    case Want::Records: return "an array of objects";
    case Want::Key: return "a string that is not blank";
    case Want::WholeNumber: return "a whole number";
    case Want::Formality: return R"("formal", "informal" or "neutral")";
    case Want::NamePolicy: return R"("domesticate" or "preserve")";
  }
  return "";
}

// The choice goes by field name alone, so a missing `category` becomes "narration" in
// cultural_notes and in style_examples alike; other texts start empty.
Json default_of(Kind kind, std::string_view field) {
  switch (kind) {
    case Kind::Text: return field == "category" ? Json("narration") : Json("");
    case Kind::Flag: return false;
    case Kind::Texts: return Json::array();
    case Kind::Object: return Json::object();
  }
  return nullptr;
}

// Finds the first fault in one record, in table order, with `where` as its path. Missing members
// pass here, apart from the key, because ordered_record can fill them in. A null member does not
// pass: it is present and fits no kind, unlike a null top-level field, which shape_problem skips.
std::optional<ShapeProblem> record_problem(const Json& r, std::string where, std::string_view key,
                                           std::span<const Field> fields) {
  if (!r.is_object()) return ShapeProblem{std::move(where), "", Want::Object};
  for (const Field& f : fields) {
    const auto it = r.find(f.name);
    if (it != r.end() && !fits(*it, f.kind)) return ShapeProblem{std::move(where), std::string(f.name), want_of(f.kind)};
  }
  // Runs after the type loop on purpose: by now a key that is present is known to be a string, so
  // get cannot throw. A key of blanks such as "  " trims to nothing and counts as missing.
  if (!key.empty()) {
    const auto it = r.find(key);
    if (it == r.end() || trimmed(it->get<std::string>()).empty())
      return ShapeProblem{std::move(where), std::string(key), Want::Key};
  }
  return std::nullopt;
}

// The match is exact, so "Formal" is not accepted for "formal".
bool one_of(const Json& v, std::initializer_list<std::string_view> values) {
  return v.is_string() && std::ranges::find(values, v.get<std::string>()) != values.end();
}

// Checks one known top-level field that is present and not null. The record lists come first, then
// the fields with rules of their own; what remains must be an object.
std::optional<ShapeProblem> field_problem(std::string_view name, const Json& v) {
  const std::string field(name);
  if (const auto list = std::ranges::find(kRecordLists, name, &RecordList::list); list != std::end(kRecordLists)) {
    if (!v.is_array()) return ShapeProblem{field, "", Want::Records};
    for (std::size_t i = 0; i < v.size(); ++i) {
      // The index goes into the path, so a fault in the second term is reported at "terms[1]".
      if (auto p = record_problem(v[i], fmt::format("{}[{}]", name, i), list->key, list->fields)) return p;
    }
    return std::nullopt;
  }
  if (name == "voice_profile") return record_problem(v, field, "", kVoiceFields);
  if (name == "formality")
    return one_of(v, {"formal", "informal", "neutral"}) ? std::nullopt
                                                        : std::optional(ShapeProblem{field, "", Want::Formality});
  if (name == "name_policy")
    return one_of(v, {"domesticate", "preserve"}) ? std::nullopt : std::optional(ShapeProblem{field, "", Want::NamePolicy});
  // Tests the type and not the range: 50 passes here, and 3.0 fails because it parses as a
  // floating-point number.
  if (name == "min_term_occurrences")
    return v.is_number_integer() ? std::nullopt : std::optional(ShapeProblem{field, "", Want::WholeNumber});
  if (name == kNames || name == "collect_fields")
    return fits(v, Kind::Texts) ? std::nullopt : std::optional(ShapeProblem{field, "", Want::Texts});
  if (name == "schema_version") return v.is_string() ? std::nullopt : std::optional(ShapeProblem{field, "", Want::Text});
  if (!v.is_object()) return ShapeProblem{field, "", Want::Object};  // user_authored, extracted_by
  if (name == "user_authored") {
    // Other members of user_authored are not looked at. A fault here names the list as the member,
    // which shape_error prints as "user_authored.terms".
    for (const std::string_view list : {kNames, kTerms, kRenderings}) {
      const auto it = v.find(list);
      if (it != v.end() && !fits(*it, Kind::Texts)) return ShapeProblem{field, std::string(list), Want::Texts};
    }
  }
  return std::nullopt;
}

// Rebuilds a record with its known fields in table order and the unknown ones after them. It
// relies on ordered_json keeping insertion order, so the order of assignment is the order in the
// file.
Json ordered_record(const Json& r, std::span<const Field> fields) {
  Json out = Json::object();
  for (const Field& f : fields) {
    const auto it = r.find(f.name);
    // An optional text that is empty counts as not given and is dropped, so "notes": "" disappears
    // while "description": "" stays. Reading the value as a string relies on the shape having been
    // checked.
    const bool given = it != r.end() && !(f.kind == Kind::Text && !f.always && it->get<std::string>().empty());
    if (given) out[std::string(f.name)] = *it;
    else if (f.always) out[std::string(f.name)] = default_of(f.kind, f.name);
  }
  // The test against `fields` matters as well as the one against `out`: without it, an optional
  // empty text dropped above would come back here as if it were unknown.
  for (const auto& [k, v] : r.items()) {
    if (!out.contains(k) && std::ranges::none_of(fields, [&](const Field& f) { return f.name == k; })) out[k] = v;
  }
  return out;
}

}  // namespace

// Strips spaces, tabs and line ends; other Unicode spaces stay. For "  Ann " the first kept byte
// is 2 and the last is 4, so 4 - 2 + 1 = 3 bytes are copied. Once a first byte is found, a last
// one must exist.
std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

Json empty_glossary() {
  return Json{{"schema_version", kSchemaVersion}, {"names", Json::array()}, {"terms", Json::array()}};
}

// Follows kOrder and not the order in `g`, so with several faults the one reported does not depend
// on how the file was arranged.
std::optional<ShapeProblem> shape_problem(const Json& g) {
  if (!g.is_object()) return ShapeProblem{"", "", Want::Glossary};
  for (const std::string_view name : kOrder) {
    const auto it = g.find(name);
    if (it == g.end() || it->is_null()) continue;
    if (auto p = field_problem(name, *it)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> shape_error(const Json& g) {
  const auto p = shape_problem(g);
  if (!p) return std::nullopt;
  // These two cases have sentences of their own and must be taken out before the general "is not"
  // form below, where an empty `where` would leave nothing to name.
  if (p->want == Want::Glossary) return "the top level is not an object";
  if (p->want == Want::Key) return fmt::format("{} has no {}", p->where, p->member);
  const std::string field = p->member.empty() ? p->where : p->where + "." + p->member;
  return fmt::format("{} is not {}", field, engine_words(p->want));
}

// Syntax comes first, then shape, each with its own message. Empty text is a syntax error, not an
// empty glossary.
std::expected<Json, std::string> parse_glossary(std::string_view text, std::string_view shown) {
  Json g;
  try {
    g = Json::parse(text);
  } catch (const Json::exception& e) {
    // The parser quotes what it read, which may be the very bytes that are not UTF-8.
    return std::unexpected(fmt::format(fmt::runtime(kNotJson), shown, util::utf8_lossy(e.what())));
  }
  if (auto e = shape_error(g)) return std::unexpected(fmt::format(fmt::runtime(kBadShape), shown, *e));
  return g;
}

// Two layers of result: the outer one fails when the file cannot be read, the inner one is empty
// when there is no file. Callers must test both, or a failed read could be taken for a new book.
std::expected<std::optional<std::string>, std::string> read_glossary_text(const std::filesystem::path& file) {
  auto text = util::read_whole_file(file);
  if (!text) {
    if (text.error() == ENOENT) return std::optional<std::string>();
    return std::unexpected(util::os_error_text(text.error()));
  }
  return std::optional<std::string>(std::move(*text));
}

// Adds the file name to a read error; errors from parse_glossary already carry it and are passed
// on unchanged.
std::expected<std::optional<Json>, std::string> read_glossary(const std::filesystem::path& file) {
  auto text = read_glossary_text(file);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kCannotRead), file.string(), text.error()));
  if (!*text) return std::optional<Json>();
  auto g = parse_glossary(**text, file.string());
  if (!g) return std::unexpected(std::move(g.error()));
  return std::optional<Json>(std::move(*g));
}

// Builds a new object and leaves `g` as it was. A known field that is null is copied as null,
// since defaults are for absent fields.
Json in_file_order(const Json& g) {
  Json out = Json::object();
  for (const std::string_view name : kOrder) {
    const auto it = g.find(name);
    const std::string key(name);
    if (it == g.end()) {
      // These four fields get a default when absent; any other known field that is absent stays
      // out of the file.
      if (name == "schema_version") out[key] = kSchemaVersion;
      else if (name == kNames || name == kTerms) out[key] = Json::array();
      else if (name == "user_authored") out[key] = Json::object();
      continue;
    }
    const auto list = std::ranges::find(kRecordLists, name, &RecordList::list);
    if (list != std::end(kRecordLists) && it->is_array()) {
      Json records = Json::array();
      // An entry that is not an object is passed through as it is, so ordering loses nothing even
      // when the input was not checked.
      for (const Json& r : *it) records.push_back(r.is_object() ? ordered_record(r, list->fields) : r);
      out[key] = std::move(records);
    } else if (name == "voice_profile" && it->is_object()) {
      out[key] = ordered_record(*it, kVoiceFields);
    } else {
      out[key] = *it;
    }
  }
  for (const auto& [k, v] : g.items()) {
    if (!out.contains(k)) out[k] = v;
  }
  return out;
}

// The strict handler throws on text that is not UTF-8, so a caller needs a catch, as
// write_glossary has.
std::string serialize(const Json& g) { return in_file_order(g).dump(2, ' ', false, Json::error_handler_t::strict) + "\n"; }

// The shape check and the whole text come before any write, so a glossary that fails either leaves
// the existing file untouched.
std::expected<void, std::string> write_glossary(const std::filesystem::path& file, const Json& g, Layout layout) {
  if (auto e = shape_error(g)) return std::unexpected(fmt::format(fmt::runtime(kBadShape), file.string(), *e));
  std::string text;
  try {
    text = layout == Layout::FileOrder ? serialize(g) : g.dump(2, ' ', false, Json::error_handler_t::strict) + "\n";
  } catch (const Json::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), file.string(), e.what()));
  }
  util::AtomicWriteOptions options;
  // Read and write for the owner alone, the same mode the lock file is created with.
  options.mode = 0600;
  options.exact_mode = true;
  if (auto written = util::write_file_atomic(file, text, options); !written)
    return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), file.string(), util::os_error_text(written.error())));
  return {};
}

// Waits without a time limit until the lock is free. flock belongs to the opened file, so taking
// the same folder's lock again while still holding it would block forever, even within one thread.
std::expected<BookLock, std::string> BookLock::take(const std::filesystem::path& folder) {
  const auto file = folder / contract::book_files::kBookLock;
  // O_NOFOLLOW makes the open fail when the lock file is a symbolic link. O_CLOEXEC keeps a
  // program started meanwhile from inheriting the descriptor, which would hold the lock after this
  // object is gone.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("cannot lock {}: {}", file.string(), util::os_error_text(errno)));
  while (::flock(fd, LOCK_EX) != 0) {
    // A signal can interrupt the wait; that is no failure, so the call is made again.
    if (errno == EINTR) continue;
    // Saved first because close may change errno.
    const int e = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot lock {}: {}", file.string(), util::os_error_text(e)));
  }
  return BookLock(fd);
}

// Leaves -1 behind, so the destructor of the moved-from object closes nothing and the lock is
// released once, by the new owner.
BookLock::BookLock(BookLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

BookLock::~BookLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

// Returns an empty string when the entry has the wrong type or lacks its key, so callers can treat
// empty as no key. Any list other than names, terms and renderings is read as phrases.
std::string entry_key(std::string_view list, const Json& entry) {
  if (list == kNames) return entry.is_string() ? trimmed(entry.get<std::string>()) : std::string();
  const std::string_view key = list == kTerms ? "term" : list == kRenderings ? "source" : "phrase";
  const auto it = entry.is_object() ? entry.find(key) : entry.end();
  return it != entry.end() && it->is_string() ? trimmed(it->get<std::string>()) : std::string();
}

}  // namespace engine::glossary
