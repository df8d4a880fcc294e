/*
 * Loads a job's batch row from the state database and turns it into JSON in which a missing value
 * is an explicit null. read_batch_progress runs one query and maps its columns by position, then
 * takes the model, the counts and the health reading out of the row's extra document. The two
 * lenient readers accept an object or a positional array and answer none instead of an error, so a
 * malformed record blanks only its own field. Database failures, by contrast, are returned as
 * error text.
 */
#include "db/batch_progress.hpp"

#include "db/detail.hpp"
#include "db/extra.hpp"
#include "db/statements.hpp"
#include "common/contract/job_extra.hpp"

namespace db {
using nlohmann::ordered_json;

// ordered_json keeps the keys in the order written here. The two optionals become null when empty,
// so the reader of this object always finds all six keys.
void to_json(ordered_json& j, const BatchCounts& c) {
  j = ordered_json{{"total", c.total},         {"completed", c.completed},          {"succeeded", c.succeeded},
                   {"failed", c.failed},       {"checked_at", or_null(c.checked_at)}, {"started", or_null(c.started)}};
}

void to_json(ordered_json& j, const ProviderHealth& h) {
  j = ordered_json{{"state", h.state}, {"code", or_null(h.code)}, {"checked_at", or_null(h.checked_at)}};
}

// or_null builds the nested counts and provider_health through the to_json overloads above, which
// are found by argument type.
void to_json(ordered_json& j, const BatchProgress& p) {
  j = ordered_json{
      {"epub_id", p.epub_id},
      {"provider", or_null(p.provider)},
      {"kind", or_null(p.kind)},
      {"model", or_null(p.model)},
      {"provider_batch_id", or_null(p.provider_batch_id)},
      {"status", or_null(p.status)},
      {"last_provider_status", or_null(p.last_provider_status)},
      {"last_check_error", or_null(p.last_check_error)},
      {"total_chapters", or_null(p.total_chapters)},
      {"updated_at", or_null(p.updated_at)},
      {"next_check_at", or_null(p.next_check_at)},
      {"counts", or_null(p.counts)},
      {"provider_health", or_null(p.provider_health)},
  };
}

namespace {

// Each optional field reads from a value that is missing (nullptr), null, or of its
// type; false when the value is present and of another type.
bool read_optional_number(const json* v, std::optional<double>& out) {
  // Absent and null both succeed without touching out, so the empty optional in the caller's fresh
  // record stays empty.
  if (!v || v->is_null()) return true;
  out = extra::as_number(*v);
  return out.has_value();
}

bool read_optional_flag(const json* v, std::optional<bool>& out) {
  if (!v || v->is_null()) return true;
  // get<bool> throws on a value of another type, so the type is tested first.
  if (!v->is_boolean()) return false;
  out = v->get<bool>();
  return true;
}

bool read_optional_integer(const json* v, std::optional<std::int64_t>& out) {
  if (!v || v->is_null()) return true;
  out = extra::as_integer(*v);
  return out.has_value();
}

// Unlike the optional readers, a missing value fails here. The output is written only on success.
bool read_required_integer(const json* v, std::int64_t& out) {
  if (!v) return false;
  auto i = extra::as_integer(*v);
  if (!i) return false;
  out = *i;
  return true;
}

bool read_required_string(const json* v, std::string& out) {
  if (!v || !v->is_string()) return false;
  out = v->get<std::string>();
  return true;
}

// The field values of a record given as an object (by name) or an array (by
// position, up to the array's length).
struct Fields {
  // A reference, not a copy: the JSON value must outlive this object.
  const json& value;
  const json* operator()(std::size_t index, std::string_view name) const {
    // Objects ignore the index and arrays ignore the name, so each call site passes both. An index
    // past the end gives nullptr, which the optional readers take as absent.
    if (value.is_object()) return extra::member(value, name);
    return index < value.size() ? &value[index] : nullptr;
  }
};

}  // namespace

std::optional<BatchCounts> read_batch_counts_lenient(const json& value) {
  // Only the last value, started, may be left off an array. For example [10, 4, 3, 1, null] gives
  // total 10, completed 4, succeeded 3 and failed 1 with both optionals empty, while [10, 4, 3, 1]
  // is refused.
  if (value.is_array() && (value.size() < 5 || value.size() > 6)) return std::nullopt;
  // A plain number or string has size 1 in nlohmann::json, and indexing it would throw, so scalars
  // must be turned away before Fields is used.
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  const Fields field{value};
  BatchCounts c;
  // The chain stops at the first field that does not read, and the partly filled record is then
  // dropped.
  const bool ok = read_required_integer(field(0, "total"), c.total) &&
                  read_required_integer(field(1, "completed"), c.completed) &&
                  read_required_integer(field(2, "succeeded"), c.succeeded) &&
                  read_required_integer(field(3, "failed"), c.failed) &&
                  read_optional_number(field(4, "checked_at"), c.checked_at) &&
                  read_optional_flag(field(5, "started"), c.started);
  if (!ok) return std::nullopt;
  return c;
}

std::optional<ProviderHealth> read_provider_health_lenient(const json& value) {
  // state is required, so an empty array is refused, while a one-element array such as ["x"] gives
  // state x with code and checked_at empty.
  if (value.is_array() && (value.empty() || value.size() > 3)) return std::nullopt;
  if (!value.is_object() && !value.is_array()) return std::nullopt;
  const Fields field{value};
  ProviderHealth h;
  const bool ok = read_required_string(field(0, "state"), h.state) && read_optional_integer(field(1, "code"), h.code) &&
                  read_optional_number(field(2, "checked_at"), h.checked_at);
  if (!ok) return std::nullopt;
  return h;
}

std::expected<std::optional<BatchProgress>, std::string> read_batch_progress(const fs::path& state_db,
                                                                             const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;  // no database yet: no batch
  // Tested before the query is prepared, because preparing against a missing table would come back
  // as an error instead of no batch.
  auto present = util::sqlite::table_exists_literal(*conn, "batch_state");
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::nullopt;
  auto stmt = detail::prepare_with(*conn, sql::kBatchProgress, job_id);
  if (!stmt) return std::unexpected(stmt.error());
  // The indices must follow the column order of kBatchProgress. The lambda checks nothing itself:
  // first_row looks at the row reader's error afterwards and discards the record if a column
  // failed.
  return detail::first_row(*stmt, [](util::sqlite::RowReader& r) {
    BatchProgress p;
    p.epub_id = r.text(0);
    p.provider = r.optional_text(1);
    p.kind = r.optional_text(2);
    p.status = r.optional_text(3);
    p.last_provider_status = r.optional_text(4);
    p.total_chapters = r.optional_integer(5);
    p.updated_at = r.optional_number(6);
    p.next_check_at = r.optional_number(7);
    const json ext = read_extra_lenient(r.optional_text(8));
    p.last_check_error = r.optional_text(9);
    p.provider_batch_id = r.optional_text(10);
    p.model = extra::string_member(ext, contract::batch_extra::kModel);
    // A missing key and a record that does not read both leave the field empty, so both end up as
    // null in the JSON.
    if (const json* v = extra::member(ext, contract::batch_extra::kBatchProgress)) p.counts = read_batch_counts_lenient(*v);
    if (const json* v = extra::member(ext, contract::batch_extra::kProviderHealth)) p.provider_health = read_provider_health_lenient(*v);
    return p;
  });
}

}  // namespace db
