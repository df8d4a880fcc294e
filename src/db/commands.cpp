/*
 * Connects the page's commands to the database functions of the same area. Each command wraps its
 * call in a lambda; on_state_db resolves the path, runs the lambda and turns the outcome into JSON
 * or error text. Commands that also need the data folder go through a second helper built on the
 * first. No path or connection is kept between calls.
 */
#include "db/commands.hpp"

#include <type_traits>

#include "db/active_runs.hpp"
#include "db/batch_progress.hpp"
#include "db/batches.hpp"
#include "db/detail.hpp"
#include "db/glossary_chain.hpp"
#include "db/interrupted_jobs.hpp"
#include "db/job_status.hpp"
#include "db/state_db.hpp"

namespace db::commands {
namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

template <class T>
ordered_json answer(const T& value) {
  return ordered_json(value);
}
// Preferred over the general overload for optionals because it is more specialized. An empty
// optional becomes null, while an empty vector takes the general one and becomes [].
template <class T>
ordered_json answer(const std::optional<T>& value) {
  return detail::or_null(value);
}

// Resolves the path, runs `query` on it and answers its value (nothing as null).
template <class Query>
Result on_state_db(Query query) {
  auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  auto value = query(*state_db);
  if (!value) return std::unexpected(value.error());
  // A void result, as from mark_batch_seen, has no value to pass to answer, so that branch must be
  // discarded at compile time.
  if constexpr (std::is_void_v<typename decltype(value)::value_type>) return ordered_json(nullptr);
  else return answer(*value);
}

// The same for readers that also need the data folder.
template <class Query>
Result on_state_db_and_data_folder(Query query) {
  // The return type is spelled out because the two returns differ in type and deduction would
  // fail. The call inside decltype is never run; the path is passed twice only for its type.
  return on_state_db([&query](const fs::path& state_db) -> decltype(query(state_db, state_db)) {
    auto data = util::data_folder(state_db);
    if (!data) return std::unexpected(std::string(kNoParentDirectory));
    return query(state_db, *data);
  });
}

}  // namespace

Result get_job_status(const std::string& job_id) {
  // The db:: prefix is needed: the bare name would find the command itself, which takes other
  // arguments.
  return on_state_db([&](const fs::path& p) { return db::get_job_status(p, job_id); });
}

Result get_recent_job_id() {
  return on_state_db([](const fs::path& p) { return db::get_recent_job_id(p); });
}

Result list_active_runs() {
  return on_state_db_and_data_folder([](const fs::path& p, const fs::path& d) { return db::list_active_runs(p, d); });
}

Result get_batch_progress(const std::string& job_id) {
  return on_state_db([&](const fs::path& p) { return db::read_batch_progress(p, job_id); });
}

Result get_active_batch_job() {
  return on_state_db([](const fs::path& p) { return db::get_active_batch(p); });
}

Result get_finalized_batches() {
  return on_state_db([](const fs::path& p) { return db::get_finalized_batches(p); });
}

Result mark_batch_seen(const std::string& epub_id) {
  return on_state_db([&](const fs::path& p) { return db::mark_batch_seen(p, epub_id); });
}

Result get_glossary_chain_progress(const std::string& job_id) {
  return on_state_db([&](const fs::path& p) { return db::read_glossary_chain_progress(p, job_id); });
}

Result get_active_glossary_chain() {
  return on_state_db([](const fs::path& p) { return db::get_active_glossary_chain(p); });
}

Result get_interrupted_jobs() {
  return on_state_db_and_data_folder(
      [](const fs::path& p, const fs::path& d) { return db::get_interrupted_jobs(p, d); });
}

Result dismiss_interrupted_job(const std::string& job_id) {
  return on_state_db([&](const fs::path& p) { return db::dismiss_interrupted_job(p, job_id); });
}

}  // namespace db::commands
