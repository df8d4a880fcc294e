#pragma once
// The reviewer's reports of a polish run, one summary per chapter with the reports
// before and after polishing side by side.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace run_logs {

struct CriticIssueOut {
  std::string issue_type;
  std::string severity;
  std::string explanation;
  std::optional<std::string> span;
};

struct ParsedCritic {
  std::string chapter_id;
  std::string decision;
  std::string decision_reason;
  std::string critic_model;
  std::vector<CriticIssueOut> issues;
  std::uint32_t critical = 0;
  std::uint32_t moderate = 0;
  std::uint32_t minor = 0;
};

struct CriticChapterSummary {
  ParsedCritic main;
  std::optional<ParsedCritic> after;
};

void to_json(nlohmann::ordered_json& out, const CriticIssueOut& issue);
void to_json(nlohmann::ordered_json& out, const CriticChapterSummary& summary);

// One report, leniently: members of the wrong type read as their defaults.
ParsedCritic parse_critic_value(const nlohmann::json& report);

// Every chapter of a polish_chapters folder, sorted by chapter id; empty when the folder
// is missing. Unreadable or half-written reports are skipped.
std::vector<CriticChapterSummary> read_critic_log(const std::filesystem::path& polish_chapters);

// The command: checks the book id and reads the book's reports.
std::expected<nlohmann::ordered_json, std::string> get_critic_log(const std::string& epub_id);

}  // namespace run_logs
