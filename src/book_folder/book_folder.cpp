/*
 * Reads a book folder's JSON records, texts and file listings, and finds its cover picture,
 * without following links out of the folder. A record's text is read within a root folder, checked
 * as UTF-8 and parsed without exceptions; the typed member readers then pick values out of it, and
 * the record readers are built on those. The scans share each_entry, which passes over links, and
 * choose files by name and modification time. folder_of and read_data_text instead look up the
 * data folder themselves and return an error that says what went wrong.
 */
#include "book_folder/book_folder.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"

namespace book_folder {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Text counts as valid when the lossy conversion finds nothing in it to replace.
bool valid_utf8(std::string_view text) { return util::utf8_lossy(text) == text; }

// symlink_status looks at the entry itself; status would follow the link and report on its target.
bool is_link(const fs::path& path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(path, ec));
}

// Links in the data folder are never read through: a linked file is unreadable, a
// folder on the way that leads out of `root` too.
std::optional<std::string> read_text(const fs::path& root, const fs::path& file) {
  auto read = util::read_file_inside(root, file);
  if (!read || !valid_utf8(*read)) return std::nullopt;
  return std::move(*read);
}

std::optional<json> parse_file(const fs::path& root, const fs::path& file) {
  auto text = read_text(root, file);
  if (!text) return std::nullopt;
  // The false argument turns exceptions off: malformed text comes back as a discarded value. That
  // is distinct from a parsed null, which is a valid result and is returned.
  json value = json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The pointer leads into `object`, so it must not outlive that value or a change to it. Null means
// absent; a member that holds JSON null still gives a pointer, and the callers' type tests drop
// it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The result is a view into `s`, whose text must outlive it. For " a b " the first kept index is 1
// and the last 3, so the length is 3 - 1 + 1 = 3.
std::string_view trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlank) - first + 1);
}

std::map<std::string, TokenUsage> usage_member(const json& object, std::string_view key) {
  std::map<std::string, TokenUsage> usage;
  const json* m = member(object, key);
  if (!m || !m->is_object()) return usage;
  for (const auto& [model, entry] : m->items()) {
    if (!entry.is_object()) continue;
    TokenUsage u;
    // A negative, fractional or non-numeric count leaves its counter at 0 and the model stays in
    // the map; only an entry that is no object is dropped whole.
    if (const auto* p = member(entry, "prompt_tokens"); p && p->is_number_unsigned()) u.prompt_tokens = p->get<std::uint64_t>();
    if (const auto* c = member(entry, "completion_tokens"); c && c->is_number_unsigned())
      u.completion_tokens = c->get<std::uint64_t>();
    usage.emplace(model, u);
  }
  return usage;
}

// Modification time as (seconds, nanoseconds) of a file that is no link; none otherwise.
std::optional<std::pair<std::int64_t, std::int64_t>> mtime(const fs::path& path) {
  struct stat st {};
  // lstat describes the link itself, which is what lets S_ISLNK see it; stat would give the
  // target's time.
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
  return std::pair<std::int64_t, std::int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// A folder's own entries; none for a folder that is a link.
template <class Take>
void each_entry(const fs::path& folder, Take&& take) {
  if (is_link(folder)) return;
  std::error_code ec;
  // Both the opening and each step report through ec instead of throwing. A missing folder
  // therefore has no entries, and a listing that fails midway ends with those already taken.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_symlink(e2)) take(it->path());
  }
}

bool is_polished_name(std::string_view name) {
  return name.size() >= 5 && valid_utf8(name) && name.ends_with(".epub") &&
         name.find(contract::book_files::kPolishedMarker) != std::string_view::npos;
}

// A glossary cost record's cost; none for any other record.
std::optional<double> glossary_cost_of(const fs::path& root, const fs::path& file) {
  const auto record = parse_file(root, file);
  if (!record || !record->is_object()) return std::nullopt;
  const auto kind = string_member(*record, "job_kind");
  if (!kind || (*kind != "glossary" && *kind != "glossary_two_pass")) return std::nullopt;
  // A matching record without a usable cost counts as 0 rather than none, so it still makes the
  // caller's total present.
  return number_member(*record, "total_cost_usd").value_or(0);
}

}  // namespace

std::optional<json> read_json_file(const fs::path& folder, std::string_view name) {
  // The folder serves as the root its file must stay inside, so a folder that is itself a link has
  // to be refused before that.
  if (is_link(folder)) return std::nullopt;
  return parse_file(folder, folder / std::string(name));
}

std::optional<json> read_json_object(const fs::path& folder, std::string_view name, bool non_empty) {
  auto value = read_json_file(folder, name);
  if (!value || !value->is_object() || (non_empty && value->empty())) return std::nullopt;
  return value;
}

std::optional<std::string> string_member(const json& object, std::string_view key) {
  const json* m = member(object, key);
  return m && m->is_string() ? std::optional<std::string>(m->get<std::string>()) : std::nullopt;
}

std::optional<std::string> trimmed_member(const json& object, std::string_view key) {
  auto s = string_member(object, key);
  if (!s) return std::nullopt;
  // `t` points into `s`, so the text is copied into a new string before `s` goes away.
  const std::string_view t = trim(*s);
  return t.empty() ? std::nullopt : std::optional<std::string>(std::string(t));
}

// Integers are accepted as well: 3 gives 3.0. Beyond 2^53 an integer may be rounded to the nearest
// double.
std::optional<double> number_member(const json& object, std::string_view key) {
  const json* m = member(object, key);
  if (!m || !m->is_number()) return std::nullopt;
  const double v = m->get<double>();
  return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

std::optional<bool> bool_member(const json& object, std::string_view key) {
  const json* m = member(object, key);
  return m && m->is_boolean() ? std::optional<bool>(m->get<bool>()) : std::nullopt;
}

std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  const json* m = member(object, key);
  if (!m) return std::nullopt;
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too. This case must come first, or a value above 9223372036854775807 would be converted out of
  // range instead of being absent.
  if (m->is_number_unsigned()) {
    const auto v = m->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint32_t> count_member(const json& object, std::string_view key) {
  const auto v = integer_member(object, key);
  // Tested before the cast, which would wrap: 4294967295 is the largest count taken, while
  // 4294967296 and -1 are absent.
  if (!v || *v < 0 || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// Each member is judged alone: a title that is a number is absent and the author beside it is
// still read. The whole result is none only when the file yields no JSON object.
std::optional<BookMeta> read_meta_lenient(const fs::path& book_folder) {
  const auto meta = read_json_object(book_folder, contract::book_files::kMeta);
  if (!meta) return std::nullopt;
  BookMeta m;
  m.title = string_member(*meta, "title");
  m.author = string_member(*meta, "author");
  m.language = string_member(*meta, "language");
  m.target_language = string_member(*meta, "target_language");
  m.uploaded_at = string_member(*meta, "uploaded_at");
  m.cover = string_member(*meta, "cover");
  m.filename = string_member(*meta, "filename");
  return m;
}

std::optional<fs::path> meta_cover_path(const fs::path& book_folder, const BookMeta& meta) {
  if (!meta.cover || meta.cover->empty()) return std::nullopt;
  const fs::path cover(*meta.cover);
  // An absolute name would replace the folder in a join, ".." would climb out of it.
  if (cover.is_absolute() || std::ranges::any_of(cover, [](const fs::path& part) { return part == ".."; }))
    return std::nullopt;
  // Neither the folder nor the picture may be a link; folders between are judged by
  // where they resolve.
  std::error_code ec;
  // The unresolved path is tested here because canonical, further down, resolves links and would
  // hide that the name was one. A missing picture is no regular file either and ends here.
  if (is_link(book_folder) || !fs::is_regular_file(fs::symlink_status(book_folder / cover, ec))) return std::nullopt;
  if (!util::resolves_inside(book_folder, book_folder / cover)) return std::nullopt;
  // canonical requires an existing file, so a picture that vanished after the tests above sets ec
  // and gives no cover.
  const fs::path file = fs::canonical(book_folder / cover, ec);
  if (ec) return std::nullopt;
  return file;
}

// Accepts any JSON value: for one that is no object, each optional stays empty and both usage maps
// have no entries.
RunSummary run_summary_from(const json& o) {
  RunSummary s;
  s.model = string_member(o, "model");
  s.model_label = string_member(o, "model_label");
  s.mode = string_member(o, "mode");
  s.mode_label = string_member(o, "mode_label");
  s.kind = string_member(o, "kind");
  s.glossary_mode = string_member(o, "glossary_mode");
  s.glossary_label = string_member(o, "glossary_label");
  s.intensity = string_member(o, "intensity");
  s.cost_usd = number_member(o, "cost_usd");
  s.cost_eur = number_member(o, "cost_eur");
  s.glossary_cost_usd = number_member(o, "glossary_cost_usd");
  s.cost_estimate_usd = number_member(o, "cost_estimate_usd");
  s.cache_savings_usd = number_member(o, "cache_savings_usd");
  s.cache_savings_eur = number_member(o, "cache_savings_eur");
  s.glossary_cache_savings_usd = number_member(o, "glossary_cache_savings_usd");
  s.started_at = number_member(o, "started_at");
  s.finished_at = number_member(o, "finished_at");
  s.translate_temperature = number_member(o, "translate_temperature");
  s.translatable_chapters = count_member(o, "translatable_chapters");
  s.total_chapters = count_member(o, "total_chapters");
  s.untranslated_blocks = integer_member(o, "untranslated_blocks");
  s.include_colophon = bool_member(o, "include_colophon");
  s.bilingual = bool_member(o, "bilingual");
  s.usage_by_model = usage_member(o, "usage_by_model");
  s.glossary_usage_by_model = usage_member(o, "glossary_usage_by_model");
  return s;
}

std::optional<RunSummary> read_run_summary(const fs::path& book_folder, std::string_view name) {
  const auto object = read_json_object(book_folder, name);
  if (!object) return std::nullopt;
  return run_summary_from(*object);
}

std::optional<double> glossary_calibration_cost(const fs::path& data_folder, const std::string& epub_id) {
  // Stays empty until the first matching record, so that costs adding up to 0 differ from having
  // no record. Records of 0.25 and 0.5 give 0.75.
  std::optional<double> total;
  auto add = [&total](const fs::path& root, const fs::path& file) {
    if (const auto cost = glossary_cost_of(root, file)) total = total.value_or(0) + *cost;
  };
  each_entry(data_folder / contract::data_files::kCalibration / epub_id, [&](const fs::path& file) {
    // The root passed along bounds where the file may resolve to: the data folder for these
    // records, the book folder for those below.
    if (file.extension() == ".json") add(data_folder, file);
  });
  const fs::path book = contract::book_folder(data_folder, epub_id);
  each_entry(book, [&](const fs::path& file) {
    const std::string name = file.filename().string();
    if (name.size() >= 12 && valid_utf8(name) && name.starts_with("calibration_") && file.extension() == ".json")
      add(book, file);
  });
  return total;
}

std::optional<std::map<std::string, std::string>> read_newest_batch_raw(const fs::path& book_folder) {
  std::optional<fs::path> newest;
  std::pair<std::int64_t, std::int64_t> newest_time{};
  if (is_link(book_folder)) return std::nullopt;
  each_entry(book_folder / contract::book_files::kBatchRaw, [&](const fs::path& file) {
    if (file.extension() != ".json") return;
    const auto t = mtime(file);
    // Pairs compare by seconds first, then nanoseconds, so (100, 5) is newer than (99, 900). Equal
    // times keep the file listed first, and a file whose time cannot be read is passed over.
    if (t && (!newest || *t > newest_time)) {
      newest = file;
      newest_time = *t;
    }
  });
  if (!newest) return std::nullopt;
  // Only the newest file is parsed. If it turns out unreadable or lacks the texts, the answer is
  // none; an older file is not tried in its place.
  const auto raw = parse_file(book_folder, *newest);
  if (!raw) return std::nullopt;
  const json* texts = member(*raw, "text_by_custom_id");
  if (!texts || !texts->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (const auto& [id, text] : texts->items()) {
    if (text.is_string()) out.emplace(id, text.get<std::string>());
  }
  return out;
}

PolishOutputs scan_polish_outputs(const fs::path& book_folder) {
  PolishOutputs out;
  std::pair<std::int64_t, std::int64_t> newest_time{};
  each_entry(book_folder, [&](const fs::path& file) {
    if (!is_polished_name(file.filename().native())) return;
    // Counted before the time is read, so a file without a readable time still counts and `newest`
    // can be empty while `count` is above 0.
    ++out.count;
    const auto t = mtime(file);
    // Only a strictly later time replaces the kept one: among equals the first listed stays.
    if (t && (!out.newest || *t > newest_time)) {
      out.newest = util::utf8_lossy(file.native());
      newest_time = *t;
    }
  });
  return out;
}

std::vector<std::string> polished_file_names(const fs::path& book_folder) {
  std::vector<std::string> names;
  each_entry(book_folder, [&](const fs::path& file) {
    if (is_polished_name(file.filename().native())) names.push_back(file.filename().native());
  });
  // A directory listing comes in no specified order; sorting makes the result the same from call
  // to call.
  std::ranges::sort(names);
  return names;
}

namespace {

std::optional<fs::path> data_folder() {
  const auto state_db = util::state_db_path();
  return state_db ? util::data_folder(*state_db) : std::nullopt;
}

}  // namespace

// The id is checked before it goes into a path. Success says nothing about whether the folder
// exists; that shows only when something in it is read.
std::expected<fs::path, std::string> folder_of(const std::string& epub_id, std::string_view no_parent) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto data = data_folder();
  if (!data) return std::unexpected(std::string(no_parent));
  return contract::book_folder(*data, epub_id);
}

std::expected<std::string, ReadError> read_data_text(const fs::path& file) {
  const auto data = data_folder();
  // Without a data folder there is no root to read within, so the answer is worded like a missing
  // file.
  if (!data) return std::unexpected(ReadError{ENOENT, util::os_error_text(ENOENT)});
  auto read = util::read_file_inside(*data, file);
  if (!read) return std::unexpected(ReadError{read.error(), util::os_error_text(read.error())});
  if (!valid_utf8(*read)) return std::unexpected(ReadError{0, "stream did not contain valid UTF-8"});
  return std::move(*read);
}

}  // namespace book_folder
