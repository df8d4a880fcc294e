#pragma once
// audit-glossary-names: which of a glossary's names are real people or published works,
// which already have their spellings in every language and only cost prompt space. The
// model is asked three times; only what all three checks name is proposed for removal.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::oneshot {

// Below this many names the checks are not worth their price.
inline constexpr std::size_t kAuditMinimumNames = 12;
inline constexpr int kAuditChecks = 3;

inline constexpr std::string_view kAuditUsage =
    "usage: audit-glossary-names <payload> --model=<model> --book-title=<title>";
inline constexpr std::string_view kCannotReadNames = "cannot read the names: {}";
inline constexpr std::string_view kNamesNotAList = "the names must be a JSON list of texts";
inline constexpr std::string_view kNoModel = "no model given";
inline constexpr std::string_view kUnknownModel = "unknown model: {}";

// The prompt of check `pass` (0-based): every name once, numbered, the list turned by a
// third for each check so that no name is always read first or last.
std::string audit_system_prompt();
std::string audit_user_prompt(std::string_view book_title, const std::vector<std::string>& names, int pass);
// The names (indices into `names`) that a check's answer flags, given the same pass;
// none when the answer holds no list of entry numbers.
std::optional<std::set<std::size_t>> read_audit_answer(std::string_view answer, std::size_t names, int pass);

// `args` with the subcommand first; the name-audit reply.
nlohmann::ordered_json audit_glossary_names(const std::vector<std::string>& args);

}  // namespace engine::oneshot
