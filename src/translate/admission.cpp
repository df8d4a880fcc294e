#include "translate/admission.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "common/errors.hpp"
#include "db/active_runs.hpp"
#include "db/book_title.hpp"
#include "db/job_status.hpp"
#include "db/state_db.hpp"

namespace translate {

namespace fs = std::filesystem;

namespace {

// As the page names a run: its title, else its book id.
std::string run_name(const std::optional<std::string>& title, const std::string& epub_id) {
  return title && !title->empty() ? *title : epub_id;
}

}  // namespace

std::optional<std::string> RunAdmission::refusal(const sidecar::SidecarState& state, const fs::path& state_db) {
  const auto data = db::data_folder(state_db);
  if (!data) return std::nullopt;
  auto runs = db::list_active_runs(state_db, *data);
  if (!runs) return std::nullopt;
  // Books in the list's order; a book's later row names it, as the page's map keeps it.
  std::vector<std::pair<std::string, std::string>> books;
  const auto add = [&books](const std::string& book, std::string name) {
    const auto it = std::ranges::find(books, book, &std::pair<std::string, std::string>::first);
    if (it == books.end()) books.emplace_back(book, std::move(name));
    else it->second = std::move(name);
  };
  for (const db::ActiveRun& run : *runs)
    if (run.epub_id) add(*run.epub_id, run_name(run.title, *run.epub_id));

  std::set<std::string> unseen;
  if (auto guard = state.lock()) unseen = (*guard)->unseen_jobs;
  // A start counts until its row is there (the list has it then, once it names its book)
  // or until no engine will write it.
  std::erase_if(started_, [&](const Started& s) {
    if (!unseen.contains(s.job_id)) return true;
    auto row = db::get_job_status(state_db, s.job_id);
    return row && *row;
  });
  for (const Started& s : started_) add(s.book, s.name);

  if (books.size() < kMaxActiveRuns) return std::nullopt;
  std::vector<std::string> names;
  for (auto& [book, name] : books) names.push_back(std::move(name));
  return fmt::format(kSlotsFull, kMaxActiveRuns, fmt::join(names, ", "));
}

void RunAdmission::admitted(const fs::path& state_db, const std::string& job_id,
                            const std::optional<std::string>& epub_id, const std::optional<std::string>& epub_path) {
  if (epub_id) {
    const auto data = db::data_folder(state_db);
    const auto title = data ? db::read_book_title_lenient(*data, *epub_id) : std::nullopt;
    started_.push_back({job_id, *epub_id, run_name(title, *epub_id)});
    return;
  }
  const std::string path = epub_path.value_or("");
  const std::string stem = util::utf8_lossy(fs::path(path).stem().string());
  started_.push_back({job_id, "file:" + path, stem.empty() ? std::string("book") : stem});
}

}  // namespace translate
