/*
 * Turns the critic reports of a polished book into one JSON summary per chapter. The command
 * checks the book id, finds the book's folder from the state database path and hands it to the
 * folder reader, which parses each report and pairs the before and after reports by file name. The
 * to_json overloads then shape each summary for the caller. Each call reads the folder again.
 */
#include "run_logs/critic_log.hpp"

#include <algorithm>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/fd_io.hpp"
#include "common/state_db_path.hpp"
#include "run_logs/texts.hpp"

namespace run_logs {
namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

namespace {

std::string string_or_empty(const nlohmann::json& v, const char* key) {
  const auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Null says there is no after report, while 0 says there is one that counted no issue of that
// severity.
ojson counts_or_null(const std::optional<ParsedCritic>& r, std::uint32_t ParsedCritic::*count) {
  return r ? ojson((*r).*count) : ojson(nullptr);
}

bool ends_with(const std::string& name, std::string_view suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void to_json(ojson& out, const CriticIssueOut& issue) {
  out = ojson{{"issue_type", issue.issue_type},
              {"severity", issue.severity},
              {"explanation", issue.explanation},
              {"span", issue.span ? ojson(*issue.span) : ojson(nullptr)}};
}

// The after_ keys are written even without an after report, then as null, so each chapter's object
// has the same keys.
void to_json(ojson& out, const CriticChapterSummary& s) {
  const auto& m = s.main;
  out = ojson{{"chapter_id", m.chapter_id}, {"decision", m.decision},   {"decision_reason", m.decision_reason},
              {"critic_model", m.critic_model}, {"critical", m.critical}, {"moderate", m.moderate},
              {"minor", m.minor},           {"issues", m.issues}};
  out["after_critical"] = counts_or_null(s.after, &ParsedCritic::critical);
  out["after_moderate"] = counts_or_null(s.after, &ParsedCritic::moderate);
  out["after_minor"] = counts_or_null(s.after, &ParsedCritic::minor);
  out["after_critic_model"] = s.after ? ojson(s.after->critic_model) : ojson(nullptr);
  out["after_issues"] = s.after ? ojson(s.after->issues) : ojson(nullptr);
}

// A report that is not an object gives all defaults; one without an issues array keeps its texts
// and has zero counts.
ParsedCritic parse_critic_value(const nlohmann::json& report) {
  ParsedCritic out;
  if (!report.is_object()) return out;
  out.chapter_id = string_or_empty(report, "chapter_id");
  out.decision = string_or_empty(report, "decision");
  out.decision_reason = string_or_empty(report, "decision_reason");
  out.critic_model = string_or_empty(report, "critic_model");
  const auto issues = report.find("issues");
  if (issues == report.end() || !issues->is_array()) return out;
  // Of three items, a glossary_violation rated critical, a style issue rated minor and one with no
  // severity, only the second is listed, and the counts are 0 critical, 0 moderate and 1 minor.
  for (const auto& item : *issues) {
    if (!item.is_object()) continue;
    const auto type = item.find("issue_type");
    const auto severity = item.find("severity");
    if (type == item.end() || !type->is_string() || *type == "glossary_violation") continue;
    if (severity == item.end() || !severity->is_string()) continue;
    CriticIssueOut issue{type->get<std::string>(), severity->get<std::string>(), string_or_empty(item, "explanation"),
                         std::nullopt};
    if (const auto span = item.find("span"); span != item.end() && span->is_string()) issue.span = span->get<std::string>();
    // Exact and case-sensitive: another spelling stays listed but is not counted.
    if (issue.severity == "critical") ++out.critical;
    if (issue.severity == "moderate") ++out.moderate;
    if (issue.severity == "minor") ++out.minor;
    out.issues.push_back(std::move(issue));
  }
  return out;
}

std::vector<CriticChapterSummary> read_critic_log(const fs::path& folder) {
  using contract::book_files::kCriticAfterSuffix;
  using contract::book_files::kCriticSuffix;
  struct Pair {
    std::optional<ParsedCritic> before;
    std::optional<ParsedCritic> after;
  };
  // Keyed by the file name without its suffix, so both reports of a chapter meet in one entry
  // whichever the directory lists first.
  std::map<std::string, Pair> stems;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // Tested first: a name that fits both suffixes counts as an after report, and the longer or
    // shorter cut below follows the same choice.
    const bool after = ends_with(name, kCriticAfterSuffix);
    if (!after && !ends_with(name, kCriticSuffix)) continue;
    const auto text = util::read_whole_file(it->path());
    if (!text) continue;
    // With exceptions off, broken JSON comes back as a discarded value and is skipped. Valid JSON
    // of another shape, such as [], still makes a summary, with an empty chapter id.
    const auto report = nlohmann::json::parse(*text, nullptr, false);
    if (report.is_discarded()) continue;
    const auto stem = name.substr(0, name.size() - (after ? kCriticAfterSuffix : kCriticSuffix).size());
    (after ? stems[stem].after : stems[stem].before) = parse_critic_value(report);
  }
  std::vector<CriticChapterSummary> out;
  for (auto& [stem, pair] : stems) {
    if (pair.before) {
      out.push_back({std::move(*pair.before), std::move(pair.after)});
    } else if (pair.after) {
      // An after report without its partner takes the main place, so the chapter is still listed
      // and its after_ keys are null.
      out.push_back({std::move(*pair.after), std::nullopt});
    }
  }
  // Stable, so summaries with equal or empty chapter ids stay in the file name order the map gave
  // them.
  std::ranges::stable_sort(out, {}, [](const CriticChapterSummary& s) -> const std::string& { return s.main.chapter_id; });
  return out;
}

std::expected<ojson, std::string> get_critic_log(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  auto db = util::state_db_path();
  if (!db) return std::unexpected(db.error());
  const auto data = util::data_folder(*db);
  if (!data) return std::unexpected(std::string(kNoParent));
  const auto folder = contract::book_folder(*data, epub_id) / contract::book_files::kPolishChapters;
  ojson list = ojson::array();
  for (const auto& summary : read_critic_log(folder)) list.push_back(summary);
  return list;
}

}  // namespace run_logs
