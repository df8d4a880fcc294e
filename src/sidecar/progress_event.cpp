/*
 * Builds the progress message of a job and writes it as JSON. A database row goes through
 * progress_event_from_row, which copies the columns and then picks typed values out of the row's
 * `extra` JSON; a value that is missing or of the wrong type becomes an absent field, not an
 * error. Two other builders make "failed" messages without a row. progress_changed compares a
 * message with the previous one, and to_json writes the keys in a fixed order. A new field
 * therefore has to be added in the builder, in to_json and, if it alone should cause a send, in
 * the comparison.
 */
#include "sidecar/progress_event.hpp"

#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/extra.hpp"
#include "common/contract/job_extra.hpp"

namespace sidecar {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::optional<std::string> text(const json& extra, std::string_view key) { return db::extra::string_member(extra, key); }

std::optional<std::int64_t> integer(const json& extra, std::string_view key) {
  return db::extra::integer_member(extra, key);
}

// Strict: 0, 1 and "true" are not booleans and give nullopt.
std::optional<bool> flag(const json& extra, std::string_view key) {
  const json* v = db::extra::member(extra, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

// Elements that are not integers are dropped and the rest move up, so [1,"x",3] gives 1 and 3. An
// empty array gives an empty list, written later as [], while a missing key gives null.
std::optional<std::vector<std::int64_t>> integers(const json& extra, std::string_view key) {
  const json* v = db::extra::member(extra, key);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const auto& item : *v)
    if (auto i = db::extra::as_integer(item)) out.push_back(*i);
  return out;
}

std::optional<JsonText> object(const json& extra, std::string_view key) {
  const json* v = db::extra::member(extra, key);
  if (!v || !v->is_object()) return std::nullopt;
  // `json` keeps its members sorted, so {"b":1,"a":2} becomes {"a":2,"b":1} and two such texts can
  // be compared as strings.
  return v->dump();
}

// Takes a value of any type, a plain string or number included; a string keeps its quotes in the
// text, so raw() can parse it back.
std::optional<JsonText> any_but_null(const json& extra, std::string_view key) {
  const json* v = db::extra::member(extra, key);
  if (!v || v->is_null()) return std::nullopt;
  return v->dump();
}

// Prefers the label of the current chapter and falls back to the preview name from `extra`. The
// fallback also serves when the chapter number lies beyond the labels, or when there are no
// labels.
std::optional<std::string> chapter_label(const ProgressEvent& e, const json& extra) {
  if (e.current_chapter && e.chapter_labels) {
    // Chapters count from 1 and labels from 0; chapter 0 is raised to the first label. With three
    // labels, chapters 0 and 1 give index 0, chapter 3 gives index 2, and chapter 4 finds none.
    const std::int64_t i = *e.current_chapter - 1 < 0 ? 0 : *e.current_chapter - 1;
    if (static_cast<std::uint64_t>(i) < e.chapter_labels->size()) return (*e.chapter_labels)[static_cast<std::size_t>(i)];
  }
  if (auto name = text(extra, contract::job_extra::kPreviewChapterName)) {
    // The count is added only when above zero: "Intro" with 1200 gives "Intro (1200 words)", with
    // 0 just "Intro".
    if (auto words = integer(extra, contract::job_extra::kPreviewWordCount); words && *words > 0)
      return fmt::format("{} ({} words)", *name, *words);
    return name;
  }
  return std::nullopt;
}

template <class T>
ordered_json value(const std::optional<T>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

// Chosen over the template for doubles, so that NaN and infinity, which JSON cannot express,
// become null.
ordered_json value(const std::optional<double>& v) {
  return v && std::isfinite(*v) ? ordered_json(*v) : ordered_json(nullptr);
}

// Parses the kept text back, so the page gets a nested value and not a quoted string. The text
// must be valid JSON, since parse throws otherwise; the builders here fill these fields from
// dump() alone.
ordered_json raw(const std::optional<JsonText>& v) { return v ? ordered_json::parse(*v) : ordered_json(nullptr); }

}  // namespace

ProgressEvent progress_event_from_row(const std::string& job_id, const db::JobStatus& row) {
  ProgressEvent e;
  e.job_id = job_id;
  e.status = row.status;
  e.phase = row.phase;
  e.phase_label = row.phase_label;
  e.current_chapter = row.current_chapter;
  e.total_chapters = row.total_chapters;
  e.error = row.error;
  e.output_path = row.output_path;
  e.epub_id = row.epub_id;
  e.cost_usd = row.cost_usd;

  const json extra = db::read_extra_lenient(row.extra);
  e.phase_label_key = text(extra, contract::job_extra::kPhaseLabelKey);
  e.phase_label_params = object(extra, contract::job_extra::kPhaseLabelParams);
  e.error_key = text(extra, contract::job_extra::kErrorKey);
  e.error_params = object(extra, contract::job_extra::kErrorParams);
  e.chapter_labels = db::extra::string_elements_member(extra, contract::job_extra::kChapterLabels);
  e.chapter_sids = db::extra::string_elements_member(extra, contract::job_extra::kChapterSids);
  e.current_chapter_sid = text(extra, contract::job_extra::kCurrentChapterSid);
  e.skipped_indices = integers(extra, contract::job_extra::kSkippedIndices);
  e.done_indices = integers(extra, contract::job_extra::kDoneIndices);
  e.omission_indices = integers(extra, contract::job_extra::kOmissionIndices);
  e.drift_indices = integers(extra, contract::job_extra::kDriftIndices);
  e.failed_indices = integers(extra, contract::job_extra::kFailedIndices);
  e.wrong_language_indices = integers(extra, contract::job_extra::kWrongLanguageIndices);
  e.wrong_language_detail = any_but_null(extra, contract::job_extra::kWrongLanguageDetail);  // null is written as null anyway
  e.rescue_active = flag(extra, contract::job_extra::kRescueActive);
  e.rescue_chapters_total = integer(extra, contract::job_extra::kRescueChaptersTotal);
  e.rescue_blocks_total = integer(extra, contract::job_extra::kRescueBlocksTotal);
  e.rescue_blocks_done = integer(extra, contract::job_extra::kRescueBlocksDone);
  e.rescue_failed = integer(extra, contract::job_extra::kRescueFailed);
  e.chapter_concurrency = integer(extra, contract::job_extra::kChapterConcurrency);
  e.polish_skipped_by_critic = integer(extra, contract::job_extra::kPolishSkippedByCritic);
  e.polish_triggered_by_critic = integer(extra, contract::job_extra::kPolishTriggeredByCritic);
  e.critic_done = integer(extra, contract::job_extra::kCriticDone);
  e.critic_total = integer(extra, contract::job_extra::kCriticTotal);
  e.skipped_chapter_names = db::extra::string_elements_member(extra, contract::job_extra::kSkippedChapterNames);
  e.voice_degraded = flag(extra, contract::job_extra::kVoiceDegraded);
  e.recoverable = flag(extra, contract::job_extra::kRecoverable);
  e.rate_limit = any_but_null(extra, contract::job_extra::kRateLimit);
  e.cost_reconciliation = any_but_null(extra, contract::job_extra::kCostReconciliation);
  // Must come after current_chapter and chapter_labels are set, because chapter_label reads both
  // from `e`.
  e.current_chapter_label = chapter_label(e, extra);
  return e;
}

// Fields not set here stay absent and are written as null, so the page still receives the full set
// of keys.
ProgressEvent failed_progress_event(const std::string& job_id, std::string_view error) {
  ProgressEvent e;
  e.job_id = job_id;
  e.status = "failed";
  e.phase = "failed";
  e.error = std::string(error);
  e.error_key = std::string(kEngineDidNotStartKey);
  return e;
}

ProgressEvent unrecorded_end_event(const std::string& job_id, const contract::UnrecordedEnd& end) {
  ProgressEvent e;
  e.job_id = job_id;
  e.status = "failed";
  e.phase = "failed";
  // A full disk has its own fixed text and key and carries no parameters; the write's error is
  // passed on only in the other case.
  if (end.disk_full) {
    e.error = std::string(kDiskFullText);
    e.error_key = std::string(kDiskFullKey);
  } else {
    e.error = fmt::format(fmt::runtime(kEndNotRecordedText), end.error);
    e.error_key = std::string(kEndNotRecordedKey);
    // The error text may hold bytes that are not UTF-8, on which a plain dump() would throw; the
    // replace handler puts a substitute character there. -1 keeps the text compact, the form
    // dump() gives elsewhere.
    e.error_params = json{{"error", end.error}}.dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return e;
}

// Some fields are left out on purpose of the comparison's result: a change in done_indices,
// skipped_indices, chapter_labels, chapter_sids, current_chapter_sid, epub_id,
// wrong_language_detail or one of the two params fields does not cause a send by itself. Such a
// change travels with the next message that differs in a compared field. The optionals are
// compared whole, so going from absent to 0 counts as a change.
bool progress_changed(const std::optional<ProgressEvent>& previous, const ProgressEvent& next) {
  if (!previous) return true;
  const ProgressEvent& p = *previous;
  const ProgressEvent& n = next;
  return p.status != n.status || p.phase != n.phase || p.phase_label != n.phase_label ||
         p.phase_label_key != n.phase_label_key || p.current_chapter != n.current_chapter ||
         p.total_chapters != n.total_chapters || p.error != n.error || p.error_key != n.error_key ||
         p.output_path != n.output_path || p.current_chapter_label != n.current_chapter_label ||
         p.omission_indices != n.omission_indices || p.drift_indices != n.drift_indices ||
         p.failed_indices != n.failed_indices || p.wrong_language_indices != n.wrong_language_indices ||
         p.cost_usd != n.cost_usd || p.rescue_active != n.rescue_active ||
         p.rescue_chapters_total != n.rescue_chapters_total || p.rescue_blocks_total != n.rescue_blocks_total ||
         p.rescue_blocks_done != n.rescue_blocks_done || p.rescue_failed != n.rescue_failed ||
         p.chapter_concurrency != n.chapter_concurrency || p.polish_skipped_by_critic != n.polish_skipped_by_critic ||
         p.polish_triggered_by_critic != n.polish_triggered_by_critic || p.critic_done != n.critic_done ||
         p.critic_total != n.critic_total || p.skipped_chapter_names != n.skipped_chapter_names ||
         p.voice_degraded != n.voice_degraded || p.recoverable != n.recoverable || p.rate_limit != n.rate_limit ||
         p.cost_reconciliation != n.cost_reconciliation;
}

void to_json(nlohmann::ordered_json& j, const ProgressEvent& e) {
  // An ordered object keeps its keys as inserted, so the order of the lines below is the order in
  // the message.
  j = ordered_json::object();
  j["job_id"] = e.job_id;
  j["status"] = value(e.status);
  j["phase"] = value(e.phase);
  j["phase_label"] = value(e.phase_label);
  j["phase_label_key"] = value(e.phase_label_key);
  // JsonText is only another name for std::string, so value() would compile here too but write the
  // JSON as a quoted string. Each JsonText field has to go through raw().
  j["phase_label_params"] = raw(e.phase_label_params);
  j["current_chapter"] = value(e.current_chapter);
  j["total_chapters"] = value(e.total_chapters);
  j["error"] = value(e.error);
  j["error_key"] = value(e.error_key);
  j["error_params"] = raw(e.error_params);
  j["output_path"] = value(e.output_path);
  j["epub_id"] = value(e.epub_id);
  j["cost_usd"] = value(e.cost_usd);
  j["current_chapter_label"] = value(e.current_chapter_label);
  j["chapter_labels"] = value(e.chapter_labels);
  j["chapter_sids"] = value(e.chapter_sids);
  j["current_chapter_sid"] = value(e.current_chapter_sid);
  j["skipped_indices"] = value(e.skipped_indices);
  j["done_indices"] = value(e.done_indices);
  j["omission_indices"] = value(e.omission_indices);
  j["drift_indices"] = value(e.drift_indices);
  j["failed_indices"] = value(e.failed_indices);
  j["wrong_language_indices"] = value(e.wrong_language_indices);
  j["wrong_language_detail"] = raw(e.wrong_language_detail);
  j["rescue_active"] = value(e.rescue_active);
  j["rescue_chapters_total"] = value(e.rescue_chapters_total);
  j["rescue_blocks_total"] = value(e.rescue_blocks_total);
  j["rescue_blocks_done"] = value(e.rescue_blocks_done);
  j["rescue_failed"] = value(e.rescue_failed);
  j["chapter_concurrency"] = value(e.chapter_concurrency);
  j["polish_skipped_by_critic"] = value(e.polish_skipped_by_critic);
  j["polish_triggered_by_critic"] = value(e.polish_triggered_by_critic);
  j["critic_done"] = value(e.critic_done);
  j["critic_total"] = value(e.critic_total);
  j["skipped_chapter_names"] = value(e.skipped_chapter_names);
  j["voice_degraded"] = value(e.voice_degraded);
  j["recoverable"] = value(e.recoverable);
  j["rate_limit"] = raw(e.rate_limit);
  j["cost_reconciliation"] = raw(e.cost_reconciliation);
}

}  // namespace sidecar
