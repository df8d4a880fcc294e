#pragma once
// What the translation of a book and its one-chapter preview share: the options of the
// command, the book read and its folder registered, the prompt and its record, the
// requests to the provider (the model log, the cost, the rate-limit readout) and the
// row's progress, all safe to use from several chapter workers at once.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"
#include "engine/translate/book_folder.hpp"
#include "engine/translate/chapter.hpp"
#include "engine/translate/exchange_log.hpp"
#include "engine/translate/gate.hpp"
#include "engine/translate/output_epub.hpp"

namespace engine::translate {

struct RunOptions {
  std::string target;      // English name
  std::string target_tag;  // BCP 47
  std::string custom_instructions;
  std::string glossary_mode;  // as sent: "auto", "off"…
  std::optional<double> temperature;
  std::optional<std::string> thinking;  // the reasoning setting that applies to the model, for the log
  int concurrency = 1;
  std::optional<BilingualOrder> bilingual;
  bool include_colophon = false;
  bool skip_boilerplate = true;
  std::map<std::string, bool> overrides;
  std::set<std::string> retranslate;
};

class Session {
 public:
  Session(const JobRequest& request, JobRecord& record, const JobContext& context, const StopToken& stop);
  ~Session();

  const JobRequest& request() const { return r_; }
  const RunOptions& options() const { return options_; }
  const providers::ModelRoute& route() const { return *route_; }
  const StopToken& stop() const { return stop_; }
  const JobContext& context() const { return ctx_; }
  // The job's record, for a pass that writes the row itself while this session sends nothing.
  JobRecord& record() { return record_; }

  // The command's model, target and chapter choices, before anything is read.
  std::optional<Failure> check_request();
  // Reads the book (cut first at the command's chapter boundaries, when it names any),
  // registers its folder and records its id in the row.
  std::optional<Failure> open_book();
  const BookSource& source() const { return source_; }
  const epub::Book& book() const { return *book_; }
  const util::ZipReader& zip() const { return *zip_; }
  // Whether the chapter is translated, by the book's defaults and the command's choices.
  bool included(const epub::Chapter& chapter) const;

  // The glossary `glossary_file` holds (unless the run wants none), the system prompt and
  // translate_prompt.json, written in `record_folder` (the book's folder unless given: a
  // preview keeps its own). A glossary that is there but cannot be read fails the run.
  std::optional<Failure> prepare_prompt(const std::optional<std::filesystem::path>& glossary_file = std::nullopt,
                                        const std::optional<std::filesystem::path>& record_folder = std::nullopt);
  bool glossary_used() const { return glossary_used_; }
  // This run built the glossary it uses, for this much.
  void glossary_built(double cost_usd) { glossary_built_ = cost_usd; }
  std::optional<double> glossary_built() const { return glossary_built_; }
  const ChapterSettings& chapter_settings() const { return chapter_settings_; }

  // Sends through the gate with the model log, the cost and the readout kept; a provider
  // that keeps limiting the rate is given more time before the error is final.
  std::expected<providers::ChatReply, providers::ProviderError> send(const providers::ChatRequest& request,
                                                                     std::string_view caller, int attempt,
                                                                     const StopToken& work);
  // The same to another model of the run (the glossary's models).
  std::expected<providers::ChatReply, providers::ProviderError> send_to(const providers::ModelRoute& route,
                                                                        const providers::ChatRequest& request,
                                                                        std::string_view caller, int attempt,
                                                                        const StopToken& work);
  // Whether the command's model was checked and routed (check_request).
  bool routed() const { return route_.has_value(); }

  // Row writes: the phase, and any edit of `extra` or the tracked columns.
  void phase(std::string_view id, std::string_view label, std::string_view key,
             const nlohmann::ordered_json* params = nullptr);
  void edit(const std::function<void(JobRecord&, state::RunProgress&)>& change);
  std::expected<void, std::string> finish(const std::optional<std::string>& output_path);

  void set_workers(int workers);
  std::int64_t rate_limit_waits() const;
  std::int64_t provider_retry_waits() const;
  double cost_usd() const;
  // What prompt caching saved: the calls priced as if nothing had been cached, less
  // their cost; negative when cache writes cost more than the reads saved.
  double cache_savings_usd() const;
  std::string usage_summary() const;  // {model: {prompt_tokens, completion_tokens}} as JSON text

  // The failure of a provider error, keyed where the page has a text for it.
  Failure failure_of(const providers::ProviderError& error, std::size_t current, std::size_t total,
                     std::size_t done) const;
  // run_failure.json, once the book folder is known.
  void record_failure(std::size_t chapters_written, std::size_t total_chapters, std::size_t blocks_rescued);

 private:
  // Takes the state to write (under `mutex_`); flush() has the writer write the newest.
  void write_locked();
  void flush();
  void writer();
  void stop_writer();  // after the last state taken is written
  // The row's rate-limit readout from the wait for another try and the requests in
  // flight (under `mutex_`).
  void readout_locked();
  std::optional<Failure> split_at_boundaries(const contract::JsonList& boundaries);
  bool readout_moving_locked() const;
  std::uint64_t request_sent_locked(std::chrono::milliseconds timeout);

  const JobRequest& r_;
  JobRecord& record_;
  const JobContext& ctx_;
  const StopToken& stop_;
  RunOptions options_;
  std::optional<providers::ModelRoute> route_;
  BookSource source_;
  // The book cut at the command's chapter boundaries, read in place of the picked file.
  std::filesystem::path split_file_;
  bool split_front_ = false;
  std::unique_ptr<util::ZipReader> zip_;
  std::unique_ptr<epub::Book> book_;
  bool glossary_used_ = false;
  std::optional<double> glossary_built_;
  ChapterSettings chapter_settings_;
  std::unique_ptr<ExchangeLog> exchange_;
  std::unique_ptr<RequestGate> gate_;
  int workers_ = 1;

  mutable std::mutex mutex_;
  state::RunProgress progress_;
  state::RunProgress pending_;
  std::uint64_t pending_seq_ = 0;
  std::uint64_t written_seq_ = 0;
  bool stopping_ = false;
  std::condition_variable written_;
  std::thread writer_;
  std::int64_t rate_limit_waits_ = 0;
  std::int64_t provider_retry_waits_ = 0;
  double cache_savings_usd_ = 0;
  // This run's answers, their cost as priced here and as the provider reported it.
  std::int64_t answers_ = 0;
  std::int64_t charged_answers_ = 0;
  double priced_usd_ = 0;
  double charged_usd_ = 0;
  // A request is late once half its time to answer has gone; it shows in the readout,
  // with the time left before it is given up, while it lasts.
  struct InFlight {
    std::chrono::steady_clock::time_point late_at;
    std::chrono::steady_clock::time_point cut_at;
  };
  struct RetryWait {
    std::string provider;
    int failures = 0;
    std::string error_class;
    std::chrono::steady_clock::time_point until;
    bool rate_limit = false;
  };
  std::map<std::uint64_t, InFlight> in_flight_;
  std::uint64_t next_request_ = 0;
  std::optional<RetryWait> retry_wait_;
  std::int64_t requests_sent_ = 0;
  std::int64_t requests_answered_ = 0;
};

}  // namespace engine::translate
