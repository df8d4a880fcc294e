/*
 * Answers a glossary run's requests through provider batches instead of one call at a time. The
 * glossary builder receives a callback that leads to Chain::answer, which groups the requests by
 * model into stages and takes each stage through submission, polling and collection. Progress
 * lives in two places that must agree across restarts: a glossary_batch_state row, whose extra
 * column holds the batch ids, and a JSON file of finished answers in the book folder. Within a
 * run, begin has to set the row and extra data before a stage can run. The resume and cancel paths
 * read the same row back to pick up or end the work.
 */
#include "engine/batch/glossary_chain.hpp"

#include <sqlite3.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/batch/batch_api.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/translate/glossary_run.hpp"
#include "common/clock.hpp"
#include "common/contract/folder_names.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"
#include "common/sqlite.hpp"

namespace engine::batch {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using translate::GlossaryAsk;
using translate::Session;

namespace {

// In flight: the job counts as backed by the chain. Ended: the others.
constexpr std::string_view kPreparing = "preparing";
// Written as soon as the provider has returned a batch id.
constexpr std::string_view kSubmitted = "submitted";
constexpr std::string_view kPolling = "polling";
// Still in flight: the provider is done, but the answers have not been fetched, so a restart must
// pick the row up again.
constexpr std::string_view kReadyToCollect = "ready_to_collect";
constexpr std::string_view kComplete = "complete";
constexpr std::string_view kFailed = "failed";
constexpr std::string_view kCancelled = "cancelled";
// Spliced as text into SQL IN (...) lists, hence the inner quotes. It must spell the three
// in-flight constants exactly. 'preparing' is left out, so a row without a recorded batch is not
// resumed.
constexpr std::string_view kInFlight = "'submitted', 'polling', 'ready_to_collect'";

// Used through fmt::runtime, so the compiler does not check the placeholders against the
// arguments: this one takes the provider id, the next the batch id and the error text.
constexpr std::string_view kNoBatchService = "{} has no batch service for a glossary; build it in real time instead.";
constexpr std::string_view kStageFailed = "The glossary batch {} failed: {}";
constexpr std::string_view kWaiting = "Waiting for the provider…";

// Each write opens its own connection, so none is held open during the long waits between polls.
std::expected<util::sqlite::Connection, std::string> connect(const fs::path& db) {
  return util::sqlite::Connection::open_readwrite(db);
}

// Binds the values to ?1, ?2 and so on in argument order and steps once, which suits a single
// statement that returns no rows. In the updates below the row id comes first because they all end
// in WHERE rowid = ?1.
template <class... V>
std::expected<void, std::string> exec(const fs::path& db, std::string_view sql, const V&... values) {
  auto conn = connect(db);
  if (!conn) return std::unexpected(conn.error());
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  int index = 1;
  std::optional<std::string> error;
  // Strings are passed as views, an empty optional becomes NULL, and other types go to bind
  // unchanged. The index advances even after an error, so later values keep their own positions.
  const auto bind = [&](const auto& v) {
    std::expected<void, std::string> r;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::optional<std::string>>)
      r = v ? stmt->bind(index, std::string_view(*v)) : stmt->bind(index, std::nullopt);
    else if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>)
      r = stmt->bind(index, std::string_view(v));
    else
      r = stmt->bind(index, v);
    ++index;
    if (!r && !error) error = r.error();
  };
  (bind(values), ...);
  // The first bind error stops the statement before it runs, so no partly bound update reaches the
  // table.
  if (error) return std::unexpected(*error);
  if (auto done = stmt->step(); !done) return std::unexpected(done.error());
  return {};
}

// The requests that go to the provider as one batch, which all name the same model.
struct Stage {
  std::string name;
  providers::ModelRoute route;
  std::vector<std::size_t> asks;  // positions in the run's requests
};

// Holds references to the request, context and stop token, so all three must outlive it. One
// object serves one run: row_, extra_, service_ and batch_id_ carry the state from step to step
// and let end_short see where the run broke off.
class Chain {
 public:
  Chain(const JobRequest& r, const JobContext& ctx, const StopToken& stop) : r_(r), ctx_(ctx), stop_(stop) {}

  // The result has one entry per ask, in the order of asks, and an entry is empty where no answer
  // came. An error holding a Failure is a real failure; an error holding nothing means the run was
  // stopped.
  std::expected<std::vector<std::optional<std::string>>, std::optional<Failure>> answer(Session& s,
                                                                                        const std::vector<GlossaryAsk>& asks) {
    std::vector<Stage> stages;
    // Stages appear in the order their models are first seen. Asks for models A, B, A give stage 0
    // with positions {0, 2} and stage 1 with {1}. The first stage is named names_terms, any later
    // one voice_style.
    for (std::size_t i = 0; i < asks.size(); ++i) {
      auto it = std::ranges::find(stages, asks[i].route.model, [](const Stage& st) { return st.route.model; });
      if (it == stages.end()) {
        stages.push_back({stages.empty() ? "names_terms" : "voice_style", asks[i].route, {}});
        // push_back may move the vector's storage, so the iterator is taken afresh.
        it = std::prev(stages.end());
      }
      it->asks.push_back(i);
    }
    // Named by job id, so a resumed job finds the answers its earlier run saved.
    answers_path_ = s.source().folder / contract::book_files::kBatchPlans / (r_.job_id + ".glossary.json");
    // Parsing with exceptions off: a file that cannot be read or does not hold a JSON object
    // counts as no saved answers.
    json kept = json::parse(util::read_whole_file(answers_path_).value_or(""), nullptr, false);
    if (!kept.is_object()) kept = json::object();
    // Must come before the stages: run_stage looks up batch ids in extra_ and updates the row that
    // row_ names.
    if (auto begun = begin(s, stages); !begun) return std::unexpected(Failure::plain(begun.error()));

    std::vector<std::optional<std::string>> out(asks.size());
    for (std::size_t k = 0; k < stages.size(); ++k) {
      const Stage& stage = stages[k];
      const std::string key = std::to_string(k);
      // A stage whose answers are already in the file is skipped whole, with no batch sent and no
      // cost added.
      if (!kept.contains(key) || !kept[key].is_array()) {
        auto got = run_stage(s, k, stages, asks);
        if (!got) return std::unexpected(std::move(got.error()));
        // Saved after each stage, so a restart during stage 1 need not collect stage 0 again. If
        // the write fails the run goes on with the answers in memory.
        kept[key] = std::move(*got);
        (void)util::ensure_private_folder(answers_path_.parent_path());
        if (auto w = translate::write_atomic(answers_path_, kept.dump()); !w) log::write("job {}: {}", r_.job_id, w.error());
      }
      // Turns stage positions back into ask positions: with stage.asks {0, 2}, the stage's answer
      // 1 lands in out[2]. Bounding by both sizes guards against a saved array shorter than the
      // stage, and a null entry leaves its slot empty.
      for (std::size_t j = 0; j < stage.asks.size() && j < kept[key].size(); ++j) {
        if (kept[key][j].is_string()) out[stage.asks[j]] = kept[key][j].get<std::string>();
      }
    }
    // Also stores the last stage's cost, which was added to extra_ after that stage's final poll
    // update.
    report(exec(ctx_.store.path(), "UPDATE glossary_batch_state SET status = ?2, extra = ?3, updated_at = ?4 WHERE rowid = ?1",
                row_, kComplete, extra_.dump(), util::unix_now_seconds()));
    return out;
  }

  // A cancel recorded while no engine ran: the batch the job's earlier chain had in
  // flight is cancelled at the provider and the row ends, with nothing more sent.
  std::expected<void, std::string> cancel_earlier() {
    auto earlier = earlier_row();
    if (!earlier) return std::unexpected(earlier.error());
    // No earlier row means there is nothing to cancel, which counts as success.
    if (!*earlier) return {};
    row_ = **earlier;
    {
      // The inner scope closes the statement and connection before the provider is called and
      // before exec opens a connection of its own.
      auto conn = connect(ctx_.store.path());
      if (!conn) return std::unexpected(conn.error());
      auto stmt = conn->prepare("SELECT model, stage_index, extra FROM glossary_batch_state WHERE rowid = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind(1, row_);
      auto found = stmt->step();
      if (!found) return std::unexpected(found.error());
      if (*found) {
        // The chained value_or calls fold a read error and a NULL into one default, so a damaged
        // row still reaches the final update.
        const auto route = providers::route_model(stmt->optional_text(0).value_or(std::nullopt).value_or(""));
        const json extra = json::parse(stmt->optional_text(2).value_or(std::nullopt).value_or(""), nullptr, false);
        // Batch ids are keyed by the stage index as text, as run_stage stores them: stage 1 is
        // under "1".
        const std::string key = std::to_string(stmt->optional_integer(1).value_or(std::nullopt).value_or(0));
        // If the model has no route or no id is recorded for the stage, the provider is not
        // contacted and the row is simply marked cancelled.
        if (route && extra.is_object() && extra.contains("batch_ids") && extra["batch_ids"].is_object() &&
            extra["batch_ids"].contains(key) && extra["batch_ids"][key].is_string()) {
          service_ = batch_service(ctx_.client.settings(), *route);
          batch_id_ = extra["batch_ids"][key].get<std::string>();
        }
      }
    }
    // A failed cancel at the provider is logged and the row still ends, so the job is not resumed
    // later.
    if (service_ && !batch_id_.empty()) {
      if (auto cancelled = service_->cancel(batch_id_, StopToken()); !cancelled)
        log::write("job {}: cannot cancel glossary batch {}: {}", r_.job_id, batch_id_, cancelled.error());
    }
    return exec(ctx_.store.path(), "UPDATE glossary_batch_state SET status = ?2, updated_at = ?3 WHERE rowid = ?1", row_,
                kCancelled, util::unix_now_seconds());
  }

  // The row's end when the run stops short: a shutdown leaves the chain in flight for
  // the next start; a cancel or a failure ends it.
  void end_short(bool failed) {
    // Zero means begin never obtained a row, so there is nothing to end.
    if (row_ == 0) return;
    // Leaves the status as it is, so an in-flight row is found again by chains_to_resume.
    if (!failed && stop_.stop_requested() && stop_.reason() != StopReason::Cancel) return;
    // Reached without a failure only after a cancel, when stop_ is already set, so the provider
    // call gets a fresh token. batch_id_ is empty between stages, which keeps a collected batch
    // from being cancelled.
    if (!failed && !batch_id_.empty() && service_) (void)service_->cancel(batch_id_, StopToken());
    report(exec(ctx_.store.path(), "UPDATE glossary_batch_state SET status = ?2, updated_at = ?3 WHERE rowid = ?1", row_,
                failed ? kFailed : kCancelled, util::unix_now_seconds()));
  }

 private:
  // Progress writes are best effort: a failed one is logged and the run continues.
  void report(const std::expected<void, std::string>& written) const {
    if (!written) log::write("cannot record the glossary chain of job {}: {}", r_.job_id, written.error());
  }

  // The chain's row when the job had begun one: named by a resumed glossary job, found
  // by job id for a translation whose glossary chain was under way.
  std::expected<std::optional<std::int64_t>, std::string> earlier_row() const {
    // A fresh glossary job carries no row here, and the empty value makes begin insert one.
    if (r_.command == JobCommand::StartGlossary) return r_.resume_batch_row;
    auto conn = connect(ctx_.store.path());
    if (!conn) return std::unexpected(conn.error());
    // If the job has several rows in flight, the newest is taken.
    auto stmt = conn->prepare(fmt::format("SELECT rowid FROM glossary_batch_state WHERE job_id = ?1 AND status IN ({}) "
                                          "ORDER BY rowid DESC LIMIT 1",
                                          kInFlight));
    if (!stmt) return std::unexpected(stmt.error());
    (void)stmt->bind(1, std::string_view(r_.job_id));
    auto found = stmt->step();
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::nullopt;
    return stmt->integer(0).value_or(0);
  }

  // Either adopts the job's earlier row or inserts a new one. Both paths leave row_ set and extra_
  // holding batch_ids and chain_cost_usd.
  std::expected<void, std::string> begin(Session& s, const std::vector<Stage>& stages) {
    auto earlier = earlier_row();
    if (!earlier) return std::unexpected(earlier.error());
    if (*earlier) {
      row_ = **earlier;
      auto conn = connect(ctx_.store.path());
      if (!conn) return std::unexpected(conn.error());
      auto stmt = conn->prepare("SELECT extra FROM glossary_batch_state WHERE rowid = ?1");
      if (!stmt) return std::unexpected(stmt.error());
      (void)stmt->bind(1, row_);
      if (auto found = stmt->step(); found && *found) {
        extra_ = json::parse(stmt->optional_text(0).value_or(std::nullopt).value_or(""), nullptr, false);
      }
      // The shape is restored where it is damaged, because run_stage calls find on batch_ids and
      // get<double> on the cost without checking them first.
      if (!extra_.is_object()) extra_ = json::object();
      if (!extra_.contains("batch_ids") || !extra_["batch_ids"].is_object()) extra_["batch_ids"] = json::object();
      if (!extra_.contains("chain_cost_usd") || !extra_["chain_cost_usd"].is_number()) extra_["chain_cost_usd"] = 0.0;
      return {};
    }
    // The job's command is stored as a text line in extra, from which chains_to_resume later
    // rebuilds the request.
    auto line = contract::command_line(std::visit([](const auto& c) { return contract::EngineCommand(c); }, r_.line));
    if (!line) return std::unexpected(line.error());
    json plan = json::array();
    for (const Stage& st : stages) plan.push_back(st.name);
    // batch_ids starts empty and gains one entry per submitted stage, keyed by stage index.
    extra_ = {{"stage_plan", plan}, {"batch_progress", nullptr}, {"chain_cost_usd", 0.0}, {"line", *line},
              {"batch_ids", json::object()}};
    auto conn = connect(ctx_.store.path());
    if (!conn) return std::unexpected(conn.error());
    // The row starts as 'preparing' at stage 0 with no requests counted. With no stages at all,
    // the stage, provider and model are stored as empty text.
    auto stmt = conn->prepare(
        "INSERT INTO glossary_batch_state (epub_id, job_id, status, stage, stage_index, stage_total, provider, model, "
        "request_count, updated_at, extra) VALUES (?1, ?2, ?3, ?4, 0, ?5, ?6, ?7, 0, ?8, ?9)");
    if (!stmt) return std::unexpected(stmt.error());
    (void)stmt->bind(1, s.source().epub_id);
    (void)stmt->bind(2, r_.job_id);
    (void)stmt->bind(3, kPreparing);
    (void)stmt->bind(4, stages.empty() ? std::string() : stages[0].name);
    (void)stmt->bind(5, static_cast<std::int64_t>(stages.size()));
    (void)stmt->bind(6, stages.empty() ? std::string() : std::string(providers::info(stages[0].route.provider).id));
    (void)stmt->bind(7, stages.empty() ? std::string() : stages[0].route.model);
    (void)stmt->bind(8, util::unix_now_seconds());
    (void)stmt->bind(9, extra_.dump());
    if (auto done = stmt->step(); !done) return std::unexpected(done.error());
    // SQLite keeps the last insert rowid per connection, so it must be read from the connection
    // that did the insert; that is why exec is not used here.
    row_ = sqlite3_last_insert_rowid(conn->handle());
    return {};
  }

  // One stage's answers, in the order of its requests (null where none came).
  std::expected<json, std::optional<Failure>> run_stage(Session& s, std::size_t k, const std::vector<Stage>& stages,
                                                         const std::vector<GlossaryAsk>& asks) {
    // Submits the stage unless its batch id is already recorded, polls until the provider reports
    // the end, then fetches and prices the answers. Stops return an empty error, failures a filled
    // one.
    const Stage& stage = stages[k];
    // Kept in a member rather than a local so that end_short can cancel the batch through it.
    service_ = batch_service(ctx_.client.settings(), stage.route);
    if (!service_)
      return std::unexpected(Failure::plain(fmt::format(fmt::runtime(kNoBatchService), providers::info(stage.route.provider).id)));
    const std::string key = std::to_string(k);
    const auto recorded = extra_["batch_ids"].find(key);
    // An id recorded by an earlier run skips the submission and goes straight to polling.
    batch_id_ = recorded != extra_["batch_ids"].end() && recorded->is_string() ? recorded->get<std::string>() : std::string();
    const std::string provider(providers::info(stage.route.provider).id);
    if (batch_id_.empty()) {
      std::vector<BatchRequest> requests;
      // Each request id joins the stage and the position inside it: the third request of stage 1
      // is "g1-2". The collection loop rebuilds the same ids to find the answers, so the two
      // formats must stay equal.
      for (std::size_t j = 0; j < stage.asks.size(); ++j)
        requests.push_back({fmt::format("g{}-{}", k, j), asks[stage.asks[j]].request});
      s.phase("submitting_batch", "Submitting to the provider…", "phase.submittingToProvider");
      auto submitted = service_->submit(requests, stop_);
      if (stop_.stop_requested()) return std::unexpected(std::nullopt);
      if (!submitted) return std::unexpected(Failure::plain(submitted.error()));
      batch_id_ = *submitted;
      // Recorded before any wait: a later start polls this batch instead of sending another.
      extra_["batch_ids"][key] = batch_id_;
      // ?8 is used twice, giving submitted_at and updated_at the same time.
      report(exec(ctx_.store.path(),
                  "UPDATE glossary_batch_state SET status = ?2, stage = ?3, stage_index = ?4, provider = ?5, model = ?6, "
                  "request_count = ?7, submitted_at = ?8, extra = ?9, updated_at = ?8 WHERE rowid = ?1",
                  row_, kSubmitted, stage.name, static_cast<std::int64_t>(k), provider, stage.route.model,
                  static_cast<std::int64_t>(requests.size()), util::unix_now_seconds(), extra_.dump()));
    }
    s.phase("glossary_batch_polling", kWaiting, "phase.waitingForProvider");
    const auto interval = poll_interval();
    std::optional<BatchCheck> ended;
    // A check that fails does not end the stage: its error goes into the row and the loop asks
    // again after the interval.
    while (!ended) {
      auto check = service_->check(batch_id_, stop_);
      // The stop is tested before the result is used, so an error caused by stopping is not
      // reported as a failure.
      if (stop_.stop_requested()) return std::unexpected(std::nullopt);
      // The poll interval is converted to seconds to match the clock: at 1000 with a 30 second
      // interval, the next check is recorded as 1030.
      const double next = util::unix_now_seconds() + std::chrono::duration<double>(interval).count();
      if (check) {
        extra_["batch_progress"] = {{"total", check->total}, {"completed", check->completed},
                                    {"succeeded", check->succeeded}, {"failed", check->failed}};
        if (check->ended) ended = *check;
      }
      // Each poll overwrites both outcome columns: a good check sets the provider status and
      // clears the last error, a failed one does the reverse.
      report(exec(ctx_.store.path(),
                  "UPDATE glossary_batch_state SET status = ?2, last_provider_status = ?3, last_check_error = ?4, "
                  "next_check_at = ?5, extra = ?6, updated_at = ?7 WHERE rowid = ?1",
                  row_, ended ? kReadyToCollect : kPolling, check ? std::optional<std::string>(check->provider_status) : std::nullopt,
                  check ? std::nullopt : std::optional<std::string>(check.error()), next, extra_.dump(),
                  util::unix_now_seconds()));
      if (!ended && stop_.wait_for(interval)) return std::unexpected(std::nullopt);
    }
    auto sections = service_->sections(batch_id_, *ended, stop_);
    if (stop_.stop_requested()) return std::unexpected(std::nullopt);
    if (!sections) return std::unexpected(Failure::plain(fmt::format(fmt::runtime(kStageFailed), batch_id_, sections.error())));
    // Every answer is billed at its batch price.
    const auto& prices = pricing::PriceTable::builtin();
    // One instant serves the whole batch, so its answers are priced as of the same moment.
    const auto now = std::chrono::system_clock::now();
    json out = json::array();
    double spent = 0;
    // out and spent are filled inside the callback and read right after, so the code relies on
    // edit having run it by the time it returns.
    s.edit([&](JobRecord& record, state::RunProgress&) {
      for (std::size_t j = 0; j < stage.asks.size(); ++j) {
        const auto it = sections->find(fmt::format("g{}-{}", k, j));
        // A missing or unanswered request adds a null and no cost. The null keeps later answers at
        // their own positions.
        if (it == sections->end() || !it->second.reply) {
          out.push_back(nullptr);
          continue;
        }
        const double cost = prices.call_cost_usd(stage.route.model, it->second.reply->usage.tokens, true, now);
        record.add_usage(stage.route.model, it->second.reply->usage, cost);
        spent += cost;
        out.push_back(it->second.reply->text);
      }
    });
    // Adds to what earlier stages and earlier runs recorded: 0.50 plus a stage of 0.25 becomes
    // 0.75.
    extra_["chain_cost_usd"] = extra_["chain_cost_usd"].get<double>() + spent;
    // The batch is collected, so a cancel arriving after this must not be sent for it.
    batch_id_.clear();
    return out;
  }

  const JobRequest& r_;
  const JobContext& ctx_;
  const StopToken& stop_;
  // Row id in glossary_batch_state; 0 until begin or cancel_earlier finds or inserts one.
  std::int64_t row_ = 0;
  // The working copy of the row's extra column, written back whole, so a key dropped here is lost
  // from the table too.
  json extra_ = json::object();
  fs::path answers_path_;
  std::unique_ptr<BatchService> service_;
  // Non-empty only while a batch is known to the provider and its answers are not yet collected.
  std::string batch_id_;
};

// `build` with its requests answered through a chain, whose row ends with the run when
// it stops short.
template <class Build>
std::optional<Failure> through_chain(const JobRequest& request, const JobContext& context, const StopToken& stop,
                                     const Build& build) {
  // The callback captures this local object by reference, so it may only be called while build is
  // running.
  Chain chain(request, context, stop);
  bool failed = false;
  const translate::AnswerAll answer_all = [&](Session& s, const std::vector<GlossaryAsk>& asks) {
    auto got = chain.answer(s, asks);
    // An empty error is a stop and leaves the flag alone. The flag keeps a real failure on record
    // even if a stop is requested before build returns.
    if (!got && got.error()) failed = true;
    return got;
  };
  auto failure = build(answer_all);
  // A failure without a stop ends the row as failed, even when it came from build itself rather
  // than from the chain. With a stop and no chain failure, end_short decides by the stop's reason.
  if (failure || stop.stop_requested()) chain.end_short(failed || (failure && !stop.stop_requested()));
  return failure;
}

}  // namespace

std::optional<Failure> run_glossary_chain(const JobRequest& request, JobRecord& record, const JobContext& context,
                                          const StopToken& stop) {
  return through_chain(request, context, stop, [&](const translate::AnswerAll& answer_all) {
    return translate::run_glossary(request, record, context, stop, answer_all);
  });
}

// Takes the request, context and stop token from the session, since the glossary is one step of a
// translation already running.
std::optional<Failure> ensure_glossary_by_batch(Session& s, const fs::path& file) {
  return through_chain(s.request(), s.context(), s.stop(), [&](const translate::AnswerAll& answer_all) {
    return translate::ensure_glossary(s, file, answer_all);
  });
}

std::expected<void, std::string> cancel_chain(const JobRequest& request, const JobContext& context) {
  // Chain stores a reference to its token, so it needs a real object even though nothing here
  // requests a stop.
  const StopToken never;
  return Chain(request, context, never).cancel_earlier();
}

// Rebuilds requests from rows still in flight, oldest first. A database error fails the whole
// call, while a row that cannot be turned into a request is passed over.
std::expected<std::vector<JobRequest>, std::string> chains_to_resume(const fs::path& state_db) {
  std::vector<JobRequest> out;
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return std::unexpected(conn.error());
  auto exists = util::sqlite::table_exists_literal(*conn, "glossary_batch_state");
  if (!exists) return std::unexpected(exists.error());
  // A database without the table has no chains, which is an empty result and not an error.
  if (!*exists) return out;
  auto stmt = conn->prepare(
      fmt::format("SELECT rowid, epub_id, job_id, extra FROM glossary_batch_state WHERE status IN ({}) AND job_id IS "
                  "NOT NULL ORDER BY rowid",
                  kInFlight));
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    const auto row = stmt->integer(0);
    const auto epub_id = stmt->optional_text(1);
    const auto extra = stmt->optional_text(3);
    if (!row || !epub_id || !*epub_id || !extra || !*extra) continue;
    const json e = json::parse(**extra, nullptr, false);
    if (!e.is_object() || !e.contains("line") || !e["line"].is_string()) continue;
    auto command = parse_command(e["line"].get<std::string>());
    // Points into command, which lives for one pass of the loop, so the request is moved out
    // before the pass ends.
    auto* start = command ? std::get_if<StartJob>(&*command) : nullptr;
    if (!start) continue;
    const JobCommand kind = start->request.command;
    // Only these two kinds of job can own a glossary chain that is taken up again.
    if (kind != JobCommand::StartGlossary && kind != JobCommand::StartBatch) continue;
    // The book is read from its folder: the file it came from may be gone by now.
    start->request.epub_id = **epub_id;
    start->request.epub_path.reset();
    // A batch translation finds its chain by its job id; its own batch row is yet to come.
    if (kind == JobCommand::StartGlossary) start->request.resume_batch_row = *row;
    out.push_back(std::move(start->request));
  }
  return out;
}

}  // namespace engine::batch
