/*
 * Checks a glossary for real people and published works by putting the same list to a model in
 * several parallel requests and counting votes. The pass number ties a prompt to its answer:
 * audit_user_prompt rotates the list by turn_of and read_audit_answer undoes that rotation, so
 * votes from different checks land on the same index. Bad input or an unusable model is reported
 * with ok false; an audit that ends without a verdict still has ok true, with an empty drop list
 * and a reason.
 */
#include "engine/oneshot/name_audit.hpp"

#include <future>
#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/providers/client.hpp"
#include "engine/stop_token.hpp"

namespace engine::oneshot {

namespace {

using json = nlohmann::ordered_json;

// Room for a short list of numbers and for a model that reasons first.
constexpr std::int64_t kAnswerTokens = 4096;

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// A check that calls more than this share of a book's cast real has gone wrong: a
// novel's names are overwhelmingly its own.
bool implausible(std::size_t flagged, std::size_t names) { return flagged * 3 > names; }

std::string trimmed(const std::string& s) {
  constexpr std::string_view ws = " \t\n\r\f\v";
  const auto first = s.find_first_not_of(ws);
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// Where a pass starts in the list. Multiplying before dividing keeps the rounding small: 20 names
// start at 0, 6 and 13. Prompt and answer must both use this value.
std::size_t turn_of(std::size_t names, int pass) { return names * static_cast<std::size_t>(pass) / kAuditChecks; }

// Each name once, trimmed, in screen order.
std::optional<std::vector<std::string>> read_names(const std::string& text) {
  const json list = json::parse(text, nullptr, false);
  if (!list.is_array()) return std::nullopt;
  std::vector<std::string> names;
  for (const json& e : list) {
    // One entry that is not a text rejects the whole list, while blank and repeated names are just
    // left out, so later counts are of distinct names.
    if (!e.is_string()) return std::nullopt;
    std::string name = trimmed(e.get<std::string>());
    if (!name.empty() && std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
  }
  return names;
}

json no_proposal(std::string_view reason, std::size_t checked) {
  return json{{"ok", true}, {"drop", json::array()}, {"reason", reason}, {"checked", checked}};
}

}  // namespace

std::string audit_system_prompt() {
  return "You check the list of names collected from a book for its translation glossary. For each entry, decide "
         "whether it names a real person who actually lived or lives (not a character invented for the book, even "
         "one who shares a famous name), or a real published work (a book, play, film, song, painting or the "
         "like). Places, organisations, invented characters and ordinary words are not. When you are not sure, "
         "leave the entry out.\n"
         "Answer with one JSON array of the entry numbers only, for example [3, 17], or [] when there are none.";
}

std::string audit_user_prompt(std::string_view book_title, const std::vector<std::string>& names, int pass) {
  std::string text = fmt::format("Book: {}\nPass {} of {}.\n\nNames:\n", book_title.empty() ? "(untitled)" : book_title,
                                 pass + 1, kAuditChecks);
  const std::size_t turn = turn_of(names.size(), pass);
  // With 20 names, entry 1 of pass 1 is names[6] and entry 15 wraps round to names[0]. An empty
  // list never reaches the modulo.
  for (std::size_t k = 0; k < names.size(); ++k)
    text += fmt::format("{}. {}\n", k + 1, names[(turn + k) % names.size()]);
  return text;
}

std::optional<std::set<std::size_t>> read_audit_answer(std::string_view answer, std::size_t names, int pass) {
  // Taking the first [ to the last ] drops prose or a code fence around the array. Further
  // brackets in that prose can make the span unparsable, and then the check has no answer.
  const auto open = answer.find('[');
  const auto close = answer.rfind(']');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  const json list = json::parse(answer.substr(open, close - open + 1), nullptr, false);
  if (!list.is_array()) return std::nullopt;
  const std::size_t turn = turn_of(names, pass);
  std::set<std::size_t> flagged;
  for (const json& e : list) {
    if (!e.is_number_integer()) return std::nullopt;
    const auto number = e.get<std::int64_t>();
    if (number < 1 || static_cast<std::size_t>(number) > names) continue;  // no such entry: nothing to flag
    // Undoes the rotation: with 20 names in pass 1, answer 15 gives (6 + 15 - 1) % 20 = 0. The set
    // keeps a number repeated in one answer from voting twice.
    flagged.insert((turn + static_cast<std::size_t>(number) - 1) % names);
  }
  return flagged;
}

json audit_glossary_names(const std::vector<std::string>& args) {
  std::optional<std::string> payload, model, title;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.starts_with("--model=")) model = word.substr(8);
    else if (word.starts_with("--book-title=")) title = word.substr(13);
    else if (!payload) payload = word;
    else return failure(std::string(kAuditUsage));
  }
  if (!payload) return failure(std::string(kAuditUsage));
  auto text = util::read_whole_file(*payload);
  if (!text) return failure(fmt::format(fmt::runtime(kCannotReadNames), util::os_error_text(text.error())));
  const auto names = read_names(*text);
  if (!names) return failure(std::string(kNamesNotAList));
  // Counted after trimming and removing repeats, and before the model is looked at, so a short
  // list gets its reply without one.
  if (names->size() < kAuditMinimumNames) return no_proposal("too_few", names->size());

  if (!model || trimmed(*model).empty()) return failure(std::string(kNoModel));
  const auto route = providers::route_model(trimmed(*model));
  if (!route) return failure(fmt::format(fmt::runtime(kUnknownModel), util::debug_quoted(*model)));
  auto settings = providers::ProviderSettings::from_environment();
  for (const std::string& note : settings.notes) log::line(note);
  auto client = std::make_shared<const providers::ProviderClient>(std::move(settings));
  if (auto problem = client->unusable(route->provider)) return failure(problem->text);

  // The three checks at once: each is one short request.
  std::vector<std::future<std::optional<std::set<std::size_t>>>> checks;
  for (int pass = 0; pass < kAuditChecks; ++pass) {
    // The threads borrow names, title, client and route by reference. checks is declared after
    // them, so its futures, which wait when destroyed, go first even if an exception leaves the
    // function. pass is copied because the loop changes it.
    checks.push_back(std::async(std::launch::async, [&, pass]() -> std::optional<std::set<std::size_t>> {
      providers::ChatRequest request;
      request.system = audit_system_prompt();
      request.user = audit_user_prompt(title.value_or(""), *names, pass);
      request.max_tokens = kAnswerTokens;
      const StopToken never;
      auto reply = client->chat(*route, request, never);
      if (!reply) {
        log::line(fmt::format("name audit: check {} failed: {}", pass + 1, reply.error().text));
        return std::nullopt;
      }
      auto flagged = read_audit_answer(reply->text, names->size(), pass);
      if (!flagged) log::line(fmt::format("name audit: check {} answered no list of entry numbers", pass + 1));
      return flagged;
    }));
  }
  std::vector<std::set<std::size_t>> results;
  bool all_completed = true;
  for (auto& check : checks) {
    auto flagged = check.get();
    if (flagged) results.push_back(std::move(*flagged));
    else all_completed = false;
  }

  std::vector<int> votes(names->size(), 0);
  for (const auto& flagged : results) {
    for (std::size_t i : flagged) ++votes[i];
  }
  std::size_t some = 0;
  // Names picked by some checks but not by all: they are not proposed for removal, only counted as
  // flagged in the reply.
  for (int v : votes) some += (v > 0 && v < kAuditChecks) ? 1 : 0;
  if (!all_completed) return no_proposal("failed", names->size());
  for (const auto& flagged : results) {
    // One runaway check discards the others too. Of 20 names, 6 flagged pass (18 > 20 is false)
    // and 7 do not (21 > 20).
    if (implausible(flagged.size(), names->size())) return no_proposal("runaway", names->size());
  }
  json drop = json::array();
  for (std::size_t i = 0; i < names->size(); ++i) {
    if (votes[i] == kAuditChecks) drop.push_back((*names)[i]);
  }
  return json{{"ok", true}, {"drop", std::move(drop)}, {"flagged", some}, {"checked", names->size()}};
}

}  // namespace engine::oneshot
