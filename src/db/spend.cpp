#include "db/spend.hpp"

#include <cctype>
#include <cmath>

#include "common/sqlite.hpp"

namespace db {

std::string provider_from_model(std::string_view model) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = model.find_first_not_of(ws);
  model = first == std::string_view::npos ? std::string_view() : model.substr(first, model.find_last_not_of(ws) - first + 1);
  std::string id(model);
  for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (const auto slash = id.find('/'); slash != std::string::npos) {
    std::string family = id.substr(0, slash);
    return family == "gemini" ? "google" : family;
  }
  if (id.starts_with("claude") || id.starts_with("anthropic")) return "anthropic";
  if (id.starts_with("gpt") || (id.size() >= 2 && id[0] == 'o' && std::isdigit(static_cast<unsigned char>(id[1]))))
    return "openai";
  return "other";
}

Spend spend_since(const std::filesystem::path& state_db, std::string_view provider, double since) {
  Spend out;
  auto conn = util::sqlite::Connection::open_readonly(state_db);
  if (!conn) return out;
  auto stmt = conn->prepare(
      "SELECT model, cost_usd, status FROM job_state WHERE COALESCE(submitted_at, finished_at) >= ?1");
  if (!stmt || !stmt->bind(1, since)) return {};
  for (;;) {
    auto row = stmt->step();
    if (!row) return {};
    if (!*row) break;
    util::sqlite::RowReader r(*stmt);
    const auto model = r.optional_text(0);
    const auto cost = r.optional_number(1);
    const auto status = r.optional_text(2);
    if (r.error()) continue;
    if (model && cost && std::isfinite(*cost)) {
      if (provider_from_model(*model) == provider) {
        out.spent += *cost;
        ++out.counted_jobs;
      }
    } else if (status != "running") {
      ++out.unattributed_jobs;
    }
  }
  return out;
}

}  // namespace db
