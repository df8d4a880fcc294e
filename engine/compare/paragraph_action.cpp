/*
 * Puts one question about one paragraph to a model and shapes the reply as JSON. paragraph_action
 * checks the arguments, the book, the payload and the model's route before anything is sent, so
 * those failures cost nothing. prompt_for builds the two prompt texts from the action and the
 * payload's fields. After the call the answer loses its code fence and is read as the action
 * needs: plain text, a JSON object, a JSON array or paragraph markup. Markup passes through
 * usable_paragraph, which uses the same apply_edits as a book rebuild, so a suggestion that cannot
 * become a block's content is dropped.
 */
#include "engine/compare/paragraph_action.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/compare/book.hpp"
#include "engine/compare/rebuild.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/pricing/prices.hpp"
#include "engine/providers/client.hpp"
#include "engine/providers/provider.hpp"
#include "engine/providers/settings.hpp"
#include "engine/stop_token.hpp"

namespace engine::compare {

using json = nlohmann::ordered_json;

namespace {

// One cap serves all five actions, so the three renderings of an alternatives answer must fit in
// it together with the JSON around them; an array cut off before its closing bracket yields no
// suggestions.
constexpr std::int64_t kAnswerTokens = 2048;

// Strips four ASCII characters only, so a no-break space at either end stays and counts as
// content.
std::string trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// The cost defaults to zero for failures before the model has answered; once it has, callers pass
// the real cost, because an unusable answer is still paid for.
json failure(std::string error, double cost = 0) {
  return json{{"ok", false}, {"error", std::move(error)}, {"cost_usd", cost}};
}

// A missing key and a value that is not a string both give an empty string, so callers test for
// emptiness and never meet a type error from the payload or the model's JSON.
std::string field(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string language_or(std::string_view name, std::string_view fallback) {
  return name.empty() ? std::string(fallback) : std::string(name);
}

struct Prompt {
  std::string system, user;
};

// Paragraph text goes in as a format argument, so braces inside it are kept as they are. An action
// that matches none of the branches is treated as apply_term; paragraph_action has to reject
// unknown names first.
Prompt prompt_for(const std::string& action, const json& r) {
  const std::string target = language_or(field(r, "target_language"), "the target language");
  const std::string source = language_or(field(r, "source_language"), "the source language");
  // The explain and term_map prompts leave this rule out because their answers are not paragraph
  // markup. For the others it asks for what usable_paragraph later enforces: a block element in
  // the answer loses the whole suggestion.
  const std::string markup_rule =
      "Keep the inline markup (<em>, <strong>, <i>, <b>, <a>, <span>, <br/>) where the meaning asks for it. "
      "Never add block elements, scripts or styles.";
  if (action == "retranslate")
    return {fmt::format("You translate literature from {} into {}. {} Answer with the translated paragraph's inner "
                        "HTML only, nothing before or after it.",
                        source, target, markup_rule),
            fmt::format("Source paragraph:\n{}\n\nCurrent translation:\n{}\n\nTranslate the source paragraph anew.",
                        field(r, "source_html"), field(r, "current_html"))};
  if (action == "alternatives")
    return {fmt::format("You translate literature from {} into {}. {} Answer with a JSON array of three strings, "
                        "each another way to render the paragraph as inner HTML.",
                        source, target, markup_rule),
            fmt::format("Source paragraph:\n{}\n\nCurrent translation:\n{}\n\nGive three other renderings.",
                        field(r, "source_html"), field(r, "current_html"))};
  if (action == "explain")
    return {fmt::format("You review translations from {} into {}. In a few sentences of plain text, in English, say "
                        "what the source paragraph says that the translation leaves out, adds or changes. Say so "
                        "plainly when nothing is lost.",
                        source, target),
            fmt::format("Source paragraph:\n{}\n\nTranslation:\n{}", field(r, "source_html"), field(r, "current_html"))};
  if (action == "term_map") {
    std::string samples;
    // Samples are optional: without an array the prompt is sent with an empty list.
    if (const auto s = r.find("samples"); s != r.end() && s->is_array()) {
      std::size_t n = 0;
      for (const auto& sample : *s) {
        // At most fifteen samples are sent, which bounds the prompt; the sixteenth makes n 16 and
        // ends the loop. An entry that is not an object ends it as well.
        if (++n > 15 || !sample.is_object()) break;
        samples += fmt::format("- Source: {}\n  Translation: {}\n", field(sample, "source"), field(sample, "translation"));
      }
    }
    // The doubled braces are fmt's escape for single ones, so the model sees an ordinary JSON
    // object described.
    return {fmt::format("You edit translations from {} into {}. The translator's rendering of a source term is to be "
                        "replaced. Answer with one JSON object: \"safe_in_place\" (true when every form of the old "
                        "rendering can be swapped word for word without touching the grammar around it), \"forms\" (a "
                        "list of {{\"from\": form as it appears, \"to\": the new rendering in the same form}}) and "
                        "\"note\" (one sentence, why a swap is not safe when it is not).",
                        source, target),
            fmt::format("Source term: {}\nNew rendering: {}\n\nSample paragraphs:\n{}", field(r, "source_term"),
                        field(r, "target_term"), samples)};
  }
  return {fmt::format("You edit translations from {} into {}. {} Rewrite the paragraph so that it renders the source "
                      "term with the given rendering, changing the grammar around it where it must. Answer with the "
                      "paragraph's inner HTML only.",
                      source, target, markup_rule),
          fmt::format("Source term: {}\nNew rendering: {}\n\nSource paragraph:\n{}\n\nParagraph to rewrite:\n{}",
                      field(r, "source_term"), field(r, "target_term"), field(r, "source_html"),
                      field(r, "current_html"))};
}

// A JSON value inside an answer that may wrap it in a code fence or words.
json json_in(std::string_view answer, char open, char close) {
  // Takes the span from the first opening to the last closing character, so 'Here: {"a": 1} Done.'
  // gives '{"a": 1}'. With no such span the result is null, and with broken JSON it is a discarded
  // value; neither passes the callers' is_object or is_array test.
  const auto from = answer.find(open);
  const auto to = answer.rfind(close);
  if (from == std::string_view::npos || to == std::string_view::npos || to < from) return json();
  return json::parse(answer.substr(from, to - from + 1), nullptr, false);
}

// Removes a Markdown fence only when the text starts with one. The whole first line goes, since a
// language name may follow the backticks, and then everything from the last fence on.
std::string unfenced(std::string text) {
  text = trimmed(text);
  if (text.starts_with("```")) {
    const auto nl = text.find('\n');
    text = nl == std::string::npos ? std::string() : text.substr(nl + 1);
    if (const auto end = text.rfind("```"); end != std::string::npos) text.resize(end);
  }
  return trimmed(text);
}

}  // namespace

// Tries the markup out as an edit on a throwaway chapter whose single paragraph reads "x". The
// entry names that text and occurrence 0, so it finds its block, and a count other than 1 means
// the markup was refused. What is returned is the serialised result, not the model's own string.
std::optional<std::string> usable_paragraph(std::string_view html) {
  auto applied = apply_edits("<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><p>x</p></body></html>",
                             {EditEntry{"x", std::string(html), 0}});
  if (applied.applied != 1) return std::nullopt;
  // The outermost paragraph tags delimit the result; the 3 is the length of the opening one. With
  // the opening tag at 50 and the closing one at 60, the 7 characters from 53 are taken.
  const auto from = applied.xhtml.find("<p>");
  const auto to = applied.xhtml.rfind("</p>");
  if (from == std::string::npos || to == std::string::npos || to < from) return std::nullopt;
  std::string inner = applied.xhtml.substr(from + 3, to - from - 3);
  if (trimmed(inner).empty()) return std::nullopt;
  return inner;
}

json paragraph_action(const std::vector<std::string>& args) {
  if (args.size() != 3) return failure("usage: paragraph-action <epub_id> <payload>");
  // The folder is only looked up to reject an unknown book. Nothing below reads from it, as the
  // payload carries all the text the prompt needs.
  if (auto folder = book_folder(args[1]); !folder) return failure(folder.error());
  auto bytes = util::read_whole_file(args[2]);
  if (!bytes) return failure(fmt::format(fmt::runtime(kCannotReadRequest), util::os_error_text(bytes.error())));
  // nlohmann's parser refuses ill-formed UTF-8, hence the lossy conversion first. Exceptions are
  // off, so bad JSON gives a discarded value that fails the object test.
  const json request = json::parse(util::utf8_lossy(*bytes), nullptr, false);
  if (!request.is_object()) return failure(std::string(kRequestNotJson));
  const std::string action = field(request, "action");
  const bool known = action == "retranslate" || action == "alternatives" || action == "explain" ||
                     action == "term_map" || action == "apply_term";
  if (!known) return failure(fmt::format(fmt::runtime(kUnknownAction), util::debug_quoted(action)));
  const std::string model = trimmed(field(request, "model"));
  if (model.empty()) return failure(std::string(kNoModel));
  const auto route = providers::route_model(model);
  if (!route) return failure(fmt::format(fmt::runtime(kUnknownModel), util::debug_quoted(model)));
  const auto client = providers::environment_client(route->provider);
  if (!client) return failure(client.error());

  const Prompt prompt = prompt_for(action, request);
  providers::ChatRequest chat;
  chat.system = prompt.system;
  chat.user = prompt.user;
  chat.max_tokens = kAnswerTokens;
  const StopToken never;
  auto reply = client->chat(*route, chat, never);
  if (!reply) return failure(fmt::format(fmt::runtime(kModelFailed), reply.error().text));
  // The amount the provider says it charged wins over the estimate from the built-in price table.
  const double cost = reply->usage.charged_usd.value_or(pricing::PriceTable::builtin().call_cost_usd(
      route->model, reply->usage.tokens, false, std::chrono::system_clock::now()));
  const std::string answer = unfenced(reply->text);

  if (action == "explain")
    return json{{"ok", true}, {"suggestions", json::array()}, {"explanation", answer}, {"cost_usd", cost}};
  if (action == "term_map") {
    const json j = json_in(answer, '{', '}');
    if (!j.is_object()) return failure(std::string(kAnswerUnusable), cost);
    json forms = json::array();
    if (const auto f = j.find("forms"); f != j.end() && f->is_array()) {
      for (const auto& form : *f) {
        // A form without its "from" text gives nothing to search for and is left out; an empty
        // "to" is kept.
        if (form.is_object() && !field(form, "from").empty())
          forms.push_back({{"from", field(form, "from")}, {"to", field(form, "to")}});
      }
    }
    // The model's yes counts only with at least one usable form, since without forms there is
    // nothing to swap.
    const bool safe = j.value("safe_in_place", false) && !forms.empty();
    return json{{"ok", true}, {"safe_in_place", safe}, {"forms", std::move(forms)}, {"note", field(j, "note")},
                {"cost_usd", cost}};
  }
  std::vector<std::string> candidates;
  if (action == "alternatives") {
    const json list = json_in(answer, '[', ']');
    if (list.is_array()) {
      for (const auto& item : list) {
        // Items that are not strings are passed over. The number is not checked, so fewer or more
        // than three renderings can come back.
        if (item.is_string()) candidates.push_back(item.get<std::string>());
      }
    }
  } else {
    candidates.push_back(answer);
  }
  json suggestions = json::array();
  for (const auto& c : candidates) {
    if (auto usable = usable_paragraph(c)) suggestions.push_back(std::move(*usable));
  }
  // One usable candidate is enough for success; the refused ones are dropped without a message.
  if (suggestions.empty()) return failure(std::string(kAnswerUnusable), cost);
  // The explanation stays in the reply, though empty, so these actions answer with the same keys
  // as explain.
  return json{{"ok", true}, {"suggestions", std::move(suggestions)}, {"explanation", ""}, {"cost_usd", cost}};
}

}  // namespace engine::compare
