/*
 * Runs the engine once per call and puts its reply in key order. A payload is first written to a
 * staged file, whose path goes on the engine's command line, and the file object then moves into
 * the run so that it lives as long as the run does. A bad book id or a failed staging answers an
 * error before any engine starts.
 */
#include "glossary/runs.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "glossary/texts.hpp"
#include "sidecar/oneshot.hpp"

namespace glossary {

namespace {

// Every object, at every depth, with its members in ascending key order.
nlohmann::ordered_json sorted_members(const nlohmann::ordered_json& value) {
  if (value.is_object()) {
    // nlohmann::json keeps object keys sorted, so this null-filled copy serves only as the order
    // to visit them in: {"b":1,"a":2} is rebuilt as {"a":2,"b":1}.
    nlohmann::json by_key = nlohmann::json::object();
    for (const auto& [key, member] : value.items()) by_key[key] = nullptr;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [key, unused] : by_key.items()) out[key] = sorted_members(value.at(key));
    return out;
  }
  if (value.is_array()) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Elements keep their positions; only objects inside them are reordered.
    for (const auto& element : value) out.push_back(sorted_members(element));
    return out;
  }
  return value;
}

RunReply answer(RunReply reply) {
  // An engine error passes through as it is; only a reply is sorted.
  if (!reply) return reply;
  return sorted_members(*reply);
}

std::string path_word(const sidecar::StagedFile& staged) { return util::utf8_lossy(staged.path().native()); }

}  // namespace

RunReply save_glossary(const std::string& epub_id, const std::string& glossary_json) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  auto staged = sidecar::StagedFile::create(kGlossaryPayload, glossary_json);
  if (!staged) return std::unexpected(fmt::format(fmt::runtime(kStageGlossaryFailed), staged.error()));
  // The path is read here, before the next line moves the staged file away.
  sidecar::OneshotRun run{std::string(kSaveSubcommand), {epub_id, path_word(*staged)}, false, {}};
  run.staged.push_back(std::move(*staged));
  return answer(sidecar::run_oneshot(std::move(run)));
}

RunReply count_glossary_occurrences(const std::string& epub_id) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  return answer(sidecar::run_oneshot(kCountSubcommand, {epub_id}, false));
}

RunReply audit_glossary_names(const std::string& names_json, const std::string& model,
                              const std::string& book_title) {
  auto staged = sidecar::StagedFile::create(kAuditPayload, names_json);
  if (!staged) return std::unexpected(fmt::format(fmt::runtime(kStageNamesFailed), staged.error()));
  // Each option is joined to its value with "=", so an empty title or one that begins with a dash
  // still stays a single argument.
  sidecar::OneshotRun run{std::string(kAuditSubcommand),
                          {path_word(*staged), "--model=" + model, "--book-title=" + book_title},
                          true,
                          {}};
  run.staged.push_back(std::move(*staged));
  return answer(sidecar::run_oneshot(std::move(run)));
}

}  // namespace glossary
