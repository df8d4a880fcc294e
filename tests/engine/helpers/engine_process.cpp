/*
 * Runs the engine binary for tests, either as a long-lived process driven through stdin or as a
 * single run with arguments, and reads back the job rows it stores. Output arrives through a
 * callback that fills buffers under a mutex, while the test's thread waits on a condition variable
 * for lines or on a future for the end. A typical test builds an environment, starts the engine,
 * sends a start line and polls the state database until the row has the wanted status.
 */
#include "helpers/engine_process.hpp"

#include <csignal>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/sqlite.hpp"

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The defaults are listed first and `extra` is merged afterwards, so a test names just the
// variables it cares about. XDG_DATA_HOME sits beside the database, which keeps both in the test's
// own folder.
Env engine_env(const fs::path& state_db, const Env& extra) {
  Env env = {{"TARNO_STATE_DB", state_db.string()},
             {"XDG_DATA_HOME", (state_db.parent_path() / "xdg").string()},
             {"TARNO_CUSTOM_BASE_URL", ""}};
  for (const char* name : {"ANTHROPIC", "OPENAI", "GEMINI", "MISTRAL", "DEEPSEEK", "OPENROUTER"}) {
    env.emplace_back(std::string(name) + "_API_KEY", "");
    env.emplace_back(std::string("TARNO_TEST_") + name + "_BASE_URL", "");
  }
  env.emplace_back("TARNO_CUSTOM_API_KEY", "");
  // One entry per name: a later value replaces the default.
  for (const auto& [name, value] : extra) {
    // Looks the name up by the pair's first member. With `extra` = {{"OPENAI_API_KEY", "k"}} the
    // empty default becomes "k" in place; a name given twice in `extra` ends with its last value.
    const auto it = std::ranges::find(env, name, &std::pair<std::string, std::string>::first);
    if (it != env.end()) it->second = value;
    else env.emplace_back(name, value);
  }
  return env;
}

// The callback captures `this`, so the object must stay at its address and outlive the callback;
// the destructor sees to the second.
EngineProcess::EngineProcess(const Env& env) {
  auto spawned = platform::ChildProcess::spawn({TARNO_ENGINE_BIN, {}, env}, [this](platform::ChildEvent e) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto* l = std::get_if<platform::Stderr>(&e)) stderr_.push_back(l->line);
    if (auto* o = std::get_if<platform::Stdout>(&e)) stdout_.push_back(o->line);
    // A promise can be set once, so this relies on a single Terminated event per child.
    if (auto* t = std::get_if<platform::Terminated>(&e)) ended_.set_value(*t);
    // Wakes a waiter on every event; wait_for_stdout checks its own condition again, so a stderr
    // line does no harm.
    output_.notify_all();
  });
  if (!spawned) throw std::runtime_error(spawned.error());
  child_ = std::move(*spawned);
}

EngineProcess::~EngineProcess() {
  if (child_) (void)child_->kill();
  child_.reset();
  end_within(20s);  // the reader thread refers to this object until the engine ended
}

void EngineProcess::send(std::string_view line) {
  if (!child_ || !child_->write_stdin(std::string(line) + "\n")) throw std::runtime_error("cannot write to the engine");
}

// Gives up the child handle as well: afterwards send throws, and kill and terminate do nothing.
// The end can still be awaited, because the future belongs to this object.
void EngineProcess::close_input() { child_.reset(); }

void EngineProcess::kill() {
  if (child_) (void)child_->kill();
}

void EngineProcess::terminate() {
  if (child_) ::kill(child_->pid(), SIGTERM);
}

std::optional<platform::Terminated> EngineProcess::end_within(std::chrono::milliseconds limit) {
  if (end_.wait_for(limit) != std::future_status::ready) return std::nullopt;
  // The callback fulfils the promise while it holds the mutex. Taking the mutex here waits until
  // that callback has let go of it, so the caller does not go on, or destroy the object, in the
  // middle of it.
  std::lock_guard<std::mutex> settled(mutex_);
  return end_.get();
}

std::vector<std::string> EngineProcess::stderr_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stderr_;
}

std::vector<std::string> EngineProcess::stdout_lines() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stdout_;
}

std::vector<std::string> EngineProcess::wait_for_stdout(std::size_t count, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Returns as soon as the count is reached, with whatever further lines have come in by then. An
  // engine that ends early does not cut the wait short: the call throws once `limit` is over.
  if (!output_.wait_for(lock, limit, [&] { return stdout_.size() >= count; }))
    throw std::runtime_error("too few lines on the engine's stdout");
  return stdout_;
}

// Collects into locals that the callback holds by reference, so the result is returned after the
// end was signalled. The handle is dropped right after the start, since nothing is sent to the
// run.
OneShotRun run_one_shot(const std::vector<std::string>& args, const Env& env) {
  std::mutex mutex;
  OneShotRun run;
  std::promise<void> ended;
  auto done = ended.get_future();
  // Tells a first line that is empty from no line at all: the lines "" and "a" give "\na", which a
  // test on an empty `run.out` would lose.
  bool first = true;
  auto child = platform::ChildProcess::spawn({TARNO_ENGINE_BIN, args, env}, [&](platform::ChildEvent e) {
    std::lock_guard<std::mutex> lock(mutex);
    if (auto* o = std::get_if<platform::Stdout>(&e)) {
      if (!first) run.out += '\n';
      run.out += o->line;
      first = false;
    }
    if (auto* l = std::get_if<platform::Stderr>(&e)) run.err.push_back(l->line);
    if (auto* t = std::get_if<platform::Terminated>(&e)) {
      run.code = t->code;
      ended.set_value();
    }
  });
  if (!child) throw std::runtime_error(child.error());
  (*child).reset();
  if (done.wait_for(20s) != std::future_status::ready) throw std::runtime_error("the one-shot run did not end");
  // Waits for the callback that set the promise to release the mutex before the locals go away.
  std::lock_guard<std::mutex> lock(mutex);
  return run;
}

// Opens a fresh read-only connection per call. A database that does not open, a statement that
// fails or a missing row all give nullopt, so a caller can poll before the engine has written
// anything.
std::optional<JobRow> read_job(const fs::path& state_db, const std::string& job_id) {
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare(
      "SELECT status, phase, phase_label, job_kind, model, provider, error, extra, usage_by_model, cancelled, "
      "submitted_at, finished_at, updated_at, cost_usd FROM job_state WHERE job_id = ?1");
  if (!stmt || !stmt->bind(1, job_id)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  util::sqlite::RowReader r(*stmt);
  // The indexes follow the SELECT list: 0 to 8 are text, 9 is an integer and 10 to 13 are numbers.
  // A new column must be added at the same place in the query, here and in JobRow.
  JobRow job{r.optional_text(0), r.optional_text(1), r.optional_text(2), r.optional_text(3), r.optional_text(4),
             r.optional_text(5), r.optional_text(6), r.optional_text(7), r.optional_text(8), r.optional_integer(9),
             r.optional_number(10), r.optional_number(11), r.optional_number(12), r.optional_number(13)};
  if (r.error()) throw std::runtime_error(*r.error());
  return job;
}

std::optional<JobRow> wait_for_status(const fs::path& state_db, const std::string& job_id, std::string_view status,
                                      std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    auto row = read_job(state_db, job_id);
    // A NULL status is an empty optional and equals no text, so polling goes on.
    if (row && row->status == std::optional<std::string>(status)) return row;
    // Checked after the read, so even a limit of zero looks at the row once.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

std::string start_line(const std::string& job_id, const std::string& model, const std::string& epub_path) {
  // dump() without an indent gives a single line and escapes line feeds inside values, as the
  // line-based send needs.
  return nlohmann::ordered_json{{"cmd", "start"},
                                {"job_id", job_id},
                                {"epub_path", epub_path},
                                {"target", "German"},
                                {"model", model},
                                {"glossary_mode", "none"},
                                {"polish_mode", "off"},
                                {"polish_intensity", "standard"},
                                {"polish_custom_instructions", ""},
                                {"translate_custom_instructions", ""}}
      .dump();
}

void write_epub_stub(const fs::path& path) {
  std::ofstream(path, std::ios::binary) << std::string("PK\x03\x04", 4) << "mimetypeapplication/epub+zip";
}

}  // namespace testsupport
