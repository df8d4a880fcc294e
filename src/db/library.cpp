/*
 * Builds the list of books by joining the folders on disk with what the state database, the run
 * summaries and the ratings know about them. The database rows are first read into two maps keyed
 * by book id; the data folder is then walked, and each book folder is matched by its name. One
 * function derives an entry's status, recovery options, output file, costs and ratings from these
 * sources. The folders decide which books exist, so a row without a folder yields no entry, and a
 * book without rows is listed as a draft. The result is sorted with the latest update first.
 */
#include "db/library.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/sqlite.hpp"
#include "common/state_db_path.hpp"
#include "book_folder/book_folder.hpp"
#include "db/detail.hpp"
#include "db/extra.hpp"
#include "db/statements.hpp"
#include "ratings/ratings.hpp"
#include "common/contract/job_extra.hpp"

namespace db {

void to_json(nlohmann::ordered_json& j, const LibraryEntry& e) {
  // JSON has no NaN or infinity, so `updated_at` is written as null unless it is finite.
  j = nlohmann::ordered_json{
      {"epub_id", e.epub_id},
      {"title", or_null(e.title)},
      {"author", or_null(e.author)},
      {"language", or_null(e.language)},
      {"uploaded_at", or_null(e.uploaded_at)},
      {"status", e.status},
      {"recoverable", e.recoverable},
      {"output_path", or_null(e.output_path)},
      {"target_language", or_null(e.target_language)},
      {"error", or_null(e.error)},
      {"provider", or_null(e.provider)},
      {"model", or_null(e.model)},
      {"polished", e.polished},
      {"polish_count", e.polish_count},
      {"polish_output_path", or_null(e.polish_output_path)},
      {"reusable_chapters", or_null(e.reusable_chapters)},
      {"total_chapters", or_null(e.total_chapters)},
      {"recover_kind", or_null(e.recover_kind)},
      {"continue_kind", or_null(e.continue_kind)},
      {"has_glossary", e.has_glossary},
      {"glossary_voice_style", e.glossary_voice_style},
      {"glossary_terms", e.glossary_terms},
      {"untranslated_blocks", or_null(e.untranslated_blocks)},
      {"translate_cost_usd", or_null(e.translate_cost_usd)},
      {"translate_cost_eur", or_null(e.translate_cost_eur)},
      {"glossary_cost_usd", or_null(e.glossary_cost_usd)},
      {"translate_model", or_null(e.translate_model)},
      {"translate_model_label", or_null(e.translate_model_label)},
      {"polish_cost_usd", or_null(e.polish_cost_usd)},
      {"polish_cost_eur", or_null(e.polish_cost_eur)},
      {"polish_model", or_null(e.polish_model)},
      {"polish_model_label", or_null(e.polish_model_label)},
      {"glossary_only_cost_usd", or_null(e.glossary_only_cost_usd)},
      {"glossary_only_model", or_null(e.glossary_only_model)},
      {"updated_at", std::isfinite(e.updated_at) ? nlohmann::ordered_json(e.updated_at) : nlohmann::ordered_json()},
      {"rating", or_null(e.rating)},
      {"polish_rating", or_null(e.polish_rating)},
  };
}

// Derives the provider from a model id. A prefix before a slash decides first: "gemini/x" gives
// "google", and "foo/x" gives "foo" unchanged. Without a slash the start of the name decides:
// "gpt-x" and "o3" give "openai", while "opus" gives "other" because its second character is no
// digit.
std::string provider_from_model(std::string_view model) {
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = model.find_first_not_of(kBlank);
  std::string id;
  // `first` has found a non-blank character, so the search for the last one succeeds too. With "
  // ab " the positions are 2 and 3, and the length is 3 - 2 + 1 = 2.
  if (first != std::string_view::npos) id = model.substr(first, model.find_last_not_of(kBlank) - first + 1);
  // Taken as unsigned char, because `tolower` is undefined for the negative values a plain char
  // may have.
  std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (const auto slash = id.find('/'); slash != std::string::npos) {
    std::string head = id.substr(0, slash);
    return head == "gemini" || head == "google" ? "google" : head;
  }
  if (id.starts_with("claude") || id.starts_with("anthropic")) return "anthropic";
  if (id.starts_with("gpt") || (id.size() >= 2 && id[0] == 'o' && std::isdigit(static_cast<unsigned char>(id[1]))))
    return "openai";
  return "other";
}

ChapterCounts recover_chapter_counts(const fs::path& book_folder, const std::map<std::string, std::string>& custom_id_map) {
  // Request ids whose text came back with something in it; a blank answer does not count as
  // returned.
  std::set<std::string> returned;
  if (const auto texts = book_folder::read_newest_batch_raw(book_folder)) {
    for (const auto& [id, text] : *texts) {
      if (text.find_first_not_of(" \t\r\n\f\v") != std::string::npos) returned.insert(id);
    }
  }
  // Without a map there is no telling how many chapters were asked for, so each returned id counts
  // as one: three returned give 3 of 3.
  if (custom_id_map.empty()) {
    const auto n = static_cast<std::uint32_t>(returned.size());
    return {n, n};
  }
  // Sets, because several requests may belong to one chapter. With r1 and r2 mapped to c1 and r3
  // to c2, and only r1 returned, the result is 1 of 2: one returned request is enough to count its
  // chapter.
  std::set<std::string> all, done;
  for (const auto& [request, chapter] : custom_id_map) {
    all.insert(chapter);
    if (returned.contains(request)) done.insert(chapter);
  }
  return {static_cast<std::uint32_t>(done.size()), static_cast<std::uint32_t>(all.size())};
}

namespace {

// `read_rows` fills this by position, so the order of the fields matters.
struct JobRow {
  std::optional<std::string> status, job_kind, output_path, target_language, error;
  double updated_at = 0;
};

struct BatchRow {
  std::optional<std::string> status, kind, output_path, last_check_error, provider, provider_batch_id, model;
  std::map<std::string, std::string> custom_id_map;
  std::int64_t untranslated_blocks = 0;
  std::int64_t completed = 0;
  double updated_at = 0;
};

using JobMap = std::unordered_map<std::string, JobRow>;
using BatchMap = std::unordered_map<std::string, BatchRow>;

// Reads from column 1 on, as the book id is no part of the row. The columns are not in field
// order, and column 6 holds the JSON from which the last few fields come.
BatchRow batch_row_from(RowReader& r) {
  BatchRow b;
  b.status = r.optional_text(1);
  b.output_path = r.optional_text(2);
  b.last_check_error = r.optional_text(3);
  // A missing time becomes 0, which places the row behind any dated one.
  b.updated_at = r.optional_number(4).value_or(0);
  b.provider = r.optional_text(5);
  const json ext = read_extra_lenient(r.optional_text(6));
  b.kind = r.optional_text(7);
  b.provider_batch_id = r.optional_text(8);
  b.model = extra::string_member(ext, contract::batch_extra::kModel);
  // Entries whose chapter is no string are dropped, so they count neither as done nor towards the
  // total in `recover_chapter_counts`.
  if (const json* map = extra::member(ext, contract::batch_extra::kCustomIdMap); map && map->is_object()) {
    for (const auto& [request, chapter] : map->items()) {
      if (chapter.is_string()) b.custom_id_map.emplace(request, chapter.get<std::string>());
    }
  }
  b.untranslated_blocks = extra::integer_member(ext, contract::batch_extra::kUntranslatedBlocks).value_or(0);
  if (const json* progress = extra::member(ext, contract::batch_extra::kBatchProgress))
    b.completed = extra::integer_member(*progress, "completed").value_or(0);
  return b;
}

// Fills the maps (out-parameters: g++ 12 warns falsely on an expected holding a map).
std::expected<void, std::string> read_rows(Connection& conn, BatchMap& batches, JobMap& jobs) {
  auto has_batches = util::sqlite::table_exists_literal(conn, "batch_state");
  if (!has_batches) return std::unexpected(has_batches.error());
  // A missing table leaves its map empty and reading goes on; a failed lookup ends the whole read.
  if (*has_batches) {
    auto stmt = conn.prepare(sql::kLibraryBatches);
    if (!stmt) return std::unexpected(stmt.error());
    auto read = detail::rows_by_key(*stmt, batches, [](RowReader& r) { return std::optional(batch_row_from(r)); });
    if (!read) return read;
  }
  auto has_jobs = util::sqlite::table_exists_literal(conn, "job_state");
  if (!has_jobs) return std::unexpected(has_jobs.error());
  if (!*has_jobs) return {};
  auto stmt = conn.prepare(sql::kLibraryJobs);
  if (!stmt) return std::unexpected(stmt.error());
  return detail::each_row(*stmt, [&](RowReader& r) {
    std::string key = r.text(0);
    // The initialisers follow the fields of `JobRow`, not the columns: `job_kind` is second in the
    // struct but column 6 in the query.
    JobRow j{r.optional_text(1), r.optional_text(6), r.optional_text(2), r.optional_text(3), r.optional_text(4),
             r.optional_number(5).value_or(0)};
    if (j.job_kind == "polish_preview") return;
    // A preview samples one chapter: it never takes the place of the book's own run, whose
    // status and translated file stay the book's.
    if (j.job_kind == "preview") {
      // A preview may replace an earlier preview, but not another kind of run. A later row of
      // another kind replaces a stored preview, so the book's own run stays whichever of the two
      // is read first.
      if (const auto it = jobs.find(key); it != jobs.end() && it->second.job_kind != "preview") return;
    }
    // Among rows of equal standing the one read last wins, so the order of `kLibraryJobs` decides
    // which run represents the book.
    jobs.insert_or_assign(std::move(key), std::move(j));
  });
}

bool non_empty(const json& v, std::string_view key, json::value_t type) {
  const auto it = v.is_object() ? v.find(key) : v.end();
  // The type must match exactly: an empty array, a null or a string where an array is wanted all
  // give false. The object test is repeated so that the iterator is used only when it came from a
  // lookup.
  return v.is_object() && it != v.end() && it->type() == type && !it->empty();
}

// The model that extracted the names is preferred, and the one for the terms is the fallback.
std::optional<std::string> builder_model(const json& glossary) {
  if (!glossary.is_object()) return std::nullopt;
  const auto by = glossary.find("extracted_by");
  if (by == glossary.end() || !by->is_object()) return std::nullopt;
  if (auto m = book_folder::trimmed_member(*by, "names")) return m;
  return book_folder::trimmed_member(*by, "terms");
}

// Blank text becomes absent, so the view gets either a visible label or null.
std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const auto first = s->find_first_not_of(kBlank);
  if (first == std::string::npos) return std::nullopt;
  return s->substr(first, s->find_last_not_of(kBlank) - first + 1);
}

bool is_polished_path(const std::string& path) {
  // Both marks are needed: "A (Polished).epub" passes, "A.epub" does not.
  return path.ends_with(".epub") && path.find("(Polished)") != std::string::npos;
}

bool regular_file(const std::string& path) {
  std::error_code ec;
  // The overload with an error code does not throw; a missing or unreadable path simply gives
  // false.
  return fs::is_regular_file(path, ec);
}

// Steps 1 to 7 of one book; none when its job row keeps it out of the list.
std::optional<LibraryEntry> entry_of(const fs::path& data, const fs::path& folder, std::string id, const BatchRow* b,
                                     const JobRow* j, const ratings::Map& rated) {
  LibraryEntry e;
  e.epub_id = std::move(id);
  // Without readable metadata the four fields stay absent and the book is still listed.
  if (const auto meta = book_folder::read_json_object(folder, contract::book_files::kMeta)) {
    e.title = book_folder::string_member(*meta, "title");
    e.author = book_folder::string_member(*meta, "author");
    e.language = book_folder::string_member(*meta, "language");
    e.uploaded_at = book_folder::string_member(*meta, "uploaded_at");
  }
  const book_folder::PolishOutputs polished = book_folder::scan_polish_outputs(folder);
  e.polish_count = polished.count;
  e.polished = polished.count > 0;
  e.polish_output_path = polished.newest;

  bool preview = false, glossary_only = false;
  // These flags are set only when the book has no batch row. A preview that is not complete hides
  // the book, as does a glossary job that is neither running nor complete. With a batch row
  // present, the job kind has no such effect.
  if (!b && j) {
    if (j->job_kind == "preview") {
      if (j->status != "complete") return std::nullopt;
      preview = true;
    } else if (j->job_kind == "glossary") {
      if (j->status != "running" && j->status != "complete") return std::nullopt;
      glossary_only = true;
    }
  }

  // The count in the run summary goes before the batch's own. With neither source the field stays
  // absent, which is different from zero.
  const auto summary = book_folder::read_run_summary(folder, contract::book_files::kProductionSummary);
  if (summary && summary->untranslated_blocks) e.untranslated_blocks = summary->untranslated_blocks;
  else if (b) e.untranslated_blocks = b->untranslated_blocks;

  // Either source is enough: a batch that has not ended at the provider, or a running job row.
  const bool active = (b && (b->status == "submitted" || b->status == "polling" || b->status == "ready_to_finalize")) ||
                      (j && j->status == "running");
  // Whether recovery may be offered with no chapter on disk. It takes a provider batch id and then
  // one of three things: finished requests, an unknown provider, or a provider other than the two
  // named. An "openai" batch with 0 completed is refused, with 3 completed allowed.
  const bool recovery_allowed = b && b->provider_batch_id &&
                                (b->completed > 0 || !b->provider || (*b->provider != "openai" && *b->provider != "mistral"));
  // The chapters already returned decide a translate recovery.
  auto count_chapters = [&](bool when_none_only_if_allowed) {
    // Dereferences `b`, so this may be called only in branches that have tested it.
    const ChapterCounts c = recover_chapter_counts(folder, b->custom_id_map);
    if (c.done > 0) {
      e.recover_kind = "translate";
      e.recoverable = true;
      e.reusable_chapters = c.done;
      e.total_chapters = c.total;
    } else if (when_none_only_if_allowed && recovery_allowed) {
      e.recover_kind = "translate";
      e.recoverable = true;
    }
  };
  const bool polish_batch = b && b->kind == "polish";
  // The first matching branch wins, so the order carries meaning. A failed batch beside a running
  // job shows as in progress, and a finished job row goes before a cancelled batch. A glossary job
  // still running also falls through to in progress.
  if (preview) e.status = "preview";
  else if (glossary_only && !active) e.status = "glossary";
  else if (b && b->status == "failed" && !active) {
    e.status = "failed";
    if (polish_batch) {
      // The kind is set even when there is no provider batch id; `recoverable` alone says whether
      // recovery can be offered.
      e.recover_kind = "polish";
      e.recoverable = b->provider_batch_id.has_value();
    } else {
      count_chapters(true);
    }
  } else if (active) e.status = "in_progress";
  else if ((b && b->status == "finalized") || (j && j->status == "complete")) {
    e.status = "completed";
    // A finished book with untranslated blocks is reported with gaps only if returned chapters are
    // still on disk. With 4 such blocks and 10 of 12 chapters returned it gets 10 and 12; with
    // none returned it stays completed.
    if (b && !polish_batch && e.untranslated_blocks.value_or(0) > 0) {
      const ChapterCounts c = recover_chapter_counts(folder, b->custom_id_map);
      if (c.done > 0) {
        e.status = "completed_with_gaps";
        e.recover_kind = "translate";
        e.recoverable = true;
        e.reusable_chapters = c.done;
        e.total_chapters = c.total;
      }
    }
  } else if (b && b->status == "cancelling") e.status = "stopping";
  else if (b && b->status == "cancelled" && !polish_batch) {
    // A cancelled polish batch does not come here: the book's status then follows from its job row
    // below.
    e.status = "cancelled";
    count_chapters(true);
  } else if (j && j->status == "failed") e.status = "failed";
  else if (j && (j->status == "interrupted" || j->status == "dismissed")) e.status = "interrupted";
  else if (j && j->status == "cancelled") e.status = "cancelled";
  else e.status = "draft";

  if (!preview && !glossary_only) {
    // A polish batch's own output never stands for the book's translation: the job
    // row's translation output is taken instead.
    std::optional<std::string> candidate = (b && b->output_path) ? b->output_path : (j ? j->output_path : std::nullopt);
    // If the batch wrote P and the job row holds T, T is taken. If the job row holds P as well,
    // nothing is left to show.
    if (candidate && polish_batch && candidate == b->output_path) {
      candidate = j ? j->output_path : std::nullopt;
      if (candidate == b->output_path) candidate.reset();
    }
    // The path was recorded when the run ended; the file may since have gone, so it is checked
    // again for each listing.
    if (candidate && (is_polished_path(*candidate) || !regular_file(*candidate))) candidate.reset();
    e.output_path = std::move(candidate);
  }
  // For a failed batch its own message is used even when it is absent; the job's error is not
  // consulted then.
  e.error = (b && b->status == "failed") ? b->last_check_error : (j ? j->error : std::nullopt);
  const double bu = b ? b->updated_at : 0, ju = j ? j->updated_at : 0;
  // `std::max` gives an order-dependent result with NaN, so the other time is taken when one is
  // NaN. Two NaN values stay NaN.
  e.updated_at = std::isnan(bu) ? ju : std::isnan(ju) ? bu : std::max(bu, ju);
  if (j) e.target_language = j->target_language;
  if (b) {
    e.provider = b->provider;
    e.model = b->model;
  }
  // Depends on the final status, so it has to come after the branches above.
  if (j && (e.status == "cancelled" || e.status == "interrupted")) e.continue_kind = j->job_kind;

  // Whether a glossary exists is known for every book; its contents are read only
  // where the view uses them, the file being possibly large.
  std::optional<json> glossary;
  // Only these three statuses load the file, and only for them can the voice, terms and builder
  // model be filled in below.
  if (e.status == "preview" || e.status == "glossary" || e.status == "cancelled") {
    glossary = book_folder::read_json_file(folder, contract::book_files::kGlossary);
    e.has_glossary = glossary.has_value();
    if (glossary) {
      e.glossary_voice_style = non_empty(*glossary, "voice_profile", json::value_t::object) ||
                               non_empty(*glossary, "character_voices", json::value_t::array) ||
                               non_empty(*glossary, "style_examples", json::value_t::array);
      e.glossary_terms = non_empty(*glossary, "names", json::value_t::array) ||
                         non_empty(*glossary, "terms", json::value_t::array) ||
                         non_empty(*glossary, "idiomatic_phrases", json::value_t::array);
    }
  } else {
    // `symlink_status` does not follow links, so a linked glossary does not count here.
    std::error_code ec;
    e.has_glossary = fs::is_regular_file(fs::symlink_status(folder / contract::book_files::kGlossary, ec));
  }

  // With a run summary the costs come from it. Without one, the glossary's calibration cost is
  // looked up by book id under the data folder, and the model comes from the glossary if it was
  // loaded above.
  if (summary) {
    e.translate_cost_usd = summary->cost_usd;
    e.translate_cost_eur = summary->cost_eur;
    e.glossary_cost_usd = summary->glossary_cost_usd;
    e.translate_model = trimmed(summary->model);
    e.translate_model_label = trimmed(summary->model_label);
  } else {
    e.glossary_only_cost_usd = book_folder::glossary_calibration_cost(data, e.epub_id);
    if (glossary) e.glossary_only_model = builder_model(*glossary);
  }
  // Read independently of the translation summary, so polish costs can appear without translation
  // costs.
  if (const auto polish = book_folder::read_run_summary(folder, contract::book_files::kPolishSummary)) {
    e.polish_cost_usd = polish->cost_usd;
    e.polish_cost_eur = polish->cost_eur;
    e.polish_model = trimmed(polish->model);
    e.polish_model_label = trimmed(polish->model_label);
  }
  // The two ratings are separate, and a book may have either one alone.
  if (const auto it = rated.find(e.epub_id); it != rated.end()) {
    if (it->second.translate) e.rating = it->second.translate->rating;
    if (it->second.polish) e.polish_rating = it->second.polish->rating;
  }
  return e;
}

// Bad bytes are replaced by the lossy conversion, so a string that comes back unchanged was valid.
// Ids go into JSON, where nlohmann's default dump throws on invalid UTF-8.
bool valid_utf8(const std::string& s) { return util::utf8_lossy(s) == s; }

}  // namespace

std::expected<std::vector<LibraryEntry>, std::string> list_library(const fs::path& state_db) {
  std::vector<LibraryEntry> out;
  const auto data = util::data_folder(state_db);
  if (!data) return out;
  BatchMap batches;
  JobMap jobs;
  // If the database does not open, both maps stay empty and the books are listed from their
  // folders alone. A database that opens but cannot be read is an error.
  if (auto conn = Connection::open_readonly(state_db)) {
    if (auto read = read_rows(*conn, batches, jobs); !read) return std::unexpected(read.error());
  }
  // An empty data path stands for the current directory, but a directory iterator cannot open an
  // empty path.
  const fs::path folder = data->empty() ? fs::path(".") : *data;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  // Read once before the walk and shared by all the entries.
  const ratings::Map rated = ratings::read_all_at(ratings::ratings_path(state_db));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // A book folder that is a link is no book of ours; a linked meta.json still makes
    // one, whose records then read as absent.
    std::error_code e2;
    if (!fs::is_directory(it->symlink_status(e2))) continue;
    std::string id = it->path().filename().native();
    // Folders whose name is not valid UTF-8 or that hold no metadata entry are passed over.
    if (!valid_utf8(id) || !fs::exists(fs::symlink_status(it->path() / contract::book_files::kMeta, e2))) continue;
    // Both lookups have to come before `id` is moved into `entry_of`. A null pointer there means
    // the database has no such row for the book.
    const auto b = batches.find(id);
    const auto j = jobs.find(id);
    if (auto entry = entry_of(*data, it->path(), std::move(id), b == batches.end() ? nullptr : &b->second,
                              j == jobs.end() ? nullptr : &j->second, rated))
      out.push_back(std::move(*entry));
  }
  // NaN never compares greater, so such books keep their listing place among the last.
  std::ranges::stable_sort(out, [](const LibraryEntry& a, const LibraryEntry& b) { return a.updated_at > b.updated_at; });
  return out;
}

}  // namespace db
