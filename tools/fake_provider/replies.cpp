/*
 * Builds the HTTP replies of a fake model provider in the OpenAI, Anthropic and Gemini wire
 * formats. wire_of picks the format from method and path, prompt_of pulls the model and the texts
 * out of the body, and success_reply offers them to the answerers in a fixed order, takes the
 * first answer given and wraps it with token counts. Faults come in two kinds: block_answer works
 * them into single passages of a good reply, while fault_reply makes a whole reply that fails. The
 * counters in PassageFaults and GlossarySwitches are used up as requests come in, so the order of
 * requests matters.
 */
#include "replies.hpp"
#include "replies_audit.hpp"
#include "replies_structure.hpp"
#include "replies_polish.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <regex>
#include <set>

namespace fake_provider {

namespace {

using json = nlohmann::ordered_json;

// Unknown gets a 404 from success_reply, while the error shapes in fault_reply fall back on
// OpenAI's for both Models and Unknown.
enum class Wire { OpenAI, Anthropic, Gemini, Models, Unknown };

// The query is cut off first, so "/v1/messages?x=1" still ends in "/messages". Just the end of the
// path is compared, so whatever base path stands before it is accepted.
Wire wire_of(const Request& r) {
  const std::string path = r.target.substr(0, r.target.find('?'));
  if (r.method == "POST" && path.ends_with("/chat/completions")) return Wire::OpenAI;
  if (r.method == "POST" && path.ends_with("/messages")) return Wire::Anthropic;
  if (r.method == "POST" && path.ends_with(":generateContent")) return Wire::Gemini;
  if (r.method == "GET" && path.ends_with("/models")) return Wire::Models;
  return Wire::Unknown;
}

// Takes the shapes that message content comes in: a plain string, or an array of parts whose
// "text" strings are joined with nothing between them. Parts without a text, such as images, are
// passed over, and a null or other value gives an empty string.
std::string text_of(const json& content) {
  if (content.is_string()) return content.get<std::string>();
  std::string out;
  if (content.is_array()) {
    for (const json& part : content) {
      if (part.is_object() && part.contains("text") && part["text"].is_string()) out += part["text"].get<std::string>();
    }
  }
  return out;
}

// An empty model marks a request that could not be read; success_reply turns it into a 400.
struct Prompt {
  std::string model;
  std::string all_text;   // every message, for the token count
  std::string user_text;  // the last user message
  std::string system_text;
  bool stream = false;
};

Prompt read_prompt(const Request& r, Wire wire) {
  Prompt p;
  // With exceptions turned off, a broken body parses to a discarded value, which is not an object
  // and so ends as an empty Prompt.
  const json body = json::parse(r.body, nullptr, false);
  if (!body.is_object()) return p;
  if (wire == Wire::Gemini) {
    // Gemini names the model in the path, not the body: "/v1beta/models/abc:generateContent" is
    // cut at the first colon after the last slash, then before "abc". Starting at the last slash
    // keeps an earlier colon, such as one before a port, from ending the path too soon.
    const std::string path = r.target.substr(0, r.target.find(':', r.target.rfind('/')));
    p.model = path.substr(path.rfind('/') + 1);
    if (body.contains("systemInstruction")) p.system_text = text_of(body["systemInstruction"].value("parts", json()));
    p.all_text += p.system_text;
    for (const json& c : body.value("contents", json::array())) {
      // Overwritten on each round, so the last entry wins whatever its role; the role is not
      // looked at here, unlike in the loop over "messages" below.
      p.user_text = text_of(c.value("parts", json()));
      p.all_text += p.user_text;
    }
    return p;
  }
  // value() gives its default just for a missing key. A key that holds another type, such as a
  // number for the model, throws, and prompt_of catches that.
  p.model = body.value("model", std::string());
  p.stream = body.value("stream", false);
  // Anthropic sends the system text beside the messages, so it is added to all_text here. OpenAI
  // sends it as a message, and the loop below counts it there; system_text is still empty for
  // OpenAI at this point, so nothing is counted twice.
  if (wire == Wire::Anthropic) p.system_text = text_of(body.value("system", json()));
  p.all_text += p.system_text;
  for (const json& m : body.value("messages", json::array())) {
    const std::string text = text_of(m.value("content", json()));
    p.all_text += text;
    if (m.value("role", std::string()) == "system") p.system_text += text;
    if (m.value("role", std::string()) == "user") p.user_text = text;
  }
  return p;
}

// A body of another shape than expected reads as no prompt at all.
Prompt prompt_of(const Request& r, Wire wire) {
  try {
    return read_prompt(r, wire);
  } catch (const json::exception&) {
    return Prompt{};
  }
}

Reply json_reply(int status, const json& body) { return Reply{status, "application/json", {}, body.dump()}; }

// A rough count of four bytes to a token on top of a base, so that even an empty text has a count
// above zero: 36 bytes with base 10 give 19.
std::int64_t tokens(const std::string& text, std::int64_t base) { return base + static_cast<std::int64_t>(text.size() / 4); }

// The 7 is the length of "Bearer ". The scheme is matched with its case, and a missing header or
// another scheme gives an empty key.
std::string bearer_key(const Request& r) {
  const auto auth = r.header("authorization");
  if (auth && auth->starts_with("Bearer ")) return auth->substr(7);
  return {};
}

}  // namespace

// Names are compared as they stand, so the stored names must be in lower case as well as the one
// asked for. With a repeated header the first one counts.
std::optional<std::string> Request::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

// Answers a list of words broken at a line end, one line for each item, by joining the halves or
// keeping the hyphen: "3: the quick exam-|ple of it" gives "3: example", and "4: a well-|known
// man" gives "4: well-known".
std::optional<std::string> hyphen_answer(std::string_view user_text) {
  // "n: …words left-|right words…": the break is where "-|" stands.
  static const std::regex item(R"(^(\d+): (?:.*\s)?[^\w]*([\w\x80-\xff'-]+)-\|([\w\x80-\xff]+).*$)");
  static const std::set<std::string> kept_first_parts = {"well", "self", "half", "ill", "ever", "long"};
  std::string out;
  for (std::size_t at = 0; at < user_text.size();) {
    const auto end = std::min(user_text.find('\n', at), user_text.size());
    const std::string line(user_text.substr(at, end - at));
    at = end + 1;
    if (line.empty()) continue;
    std::smatch m;
    // One line that does not fit means the text is no hyphen list at all, so the lines answered so
    // far are thrown away and the next answerer gets its turn.
    if (!std::regex_match(line, m, item)) return std::nullopt;
    const std::string left = m[2], right = m[3];
    // Only the last part before the break decides: for "one-and-a-half-|hour" that is "half", so
    // the hyphen stays and the answer is "one-and-a-half-hour".
    std::string first = left.substr(left.rfind('-') == std::string::npos ? 0 : left.rfind('-') + 1);
    for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out += fmt::format("{}: {}\n", m[1].str(), kept_first_parts.contains(first) ? left + "-" + right : left + right);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// The chapter finder's lines: those that begin "Chapter" start a chapter, titled as they read.
std::optional<std::string> chapter_answer(std::string_view user_text) {
  constexpr std::string_view kHeading = "Short lines of the book, each after its number:";
  // The heading alone decides whether the text is taken. After that the answer is given even when
  // no line is a chapter, with an empty "chapters" array.
  if (!user_text.starts_with(kHeading)) return std::nullopt;
  static const std::regex line(R"(^\[\[L(\d+)\]\] (.*)$)");
  json chapters = json::array();
  for (std::size_t at = kHeading.size(); at < user_text.size();) {
    const auto end = std::min(user_text.find('\n', at), user_text.size());
    const std::string text(user_text.substr(at, end - at));
    at = end + 1;
    std::smatch m;
    // Skips lines of another form, among them the rest of the heading's own line, with which the
    // loop starts.
    if (!std::regex_match(text, m, line)) continue;
    std::string lower = m[2].str();
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.starts_with("chapter")) chapters.push_back({{"line", std::stoull(m[1].str())}, {"title", m[2].str()}});
  }
  return "Here are the chapters:\n" + json{{"chapters", chapters}}.dump();
}

// Tries the answerers in turn and falls back on an echo of the text, so there is an answer for
// every input. Coming from success_reply, the call to block_answer finds nothing, since the same
// text has already been through it there; it counts for other callers.
std::string answer_text(std::string_view model, std::string_view user_text) {
  if (auto chapters = chapter_answer(user_text)) return *chapters;
  if (auto blocks = block_answer(user_text, nullptr)) return *blocks;
  if (auto words = hyphen_answer(user_text)) return *words;
  if (auto audit = audit_answer(user_text)) return *audit;
  if (auto labels = structure_answer(user_text)) return *labels;
  return fmt::format("fake answer from {}: {}", model, user_text);
}

// Stands in for a translation by putting "[FAKE] " in front and raising the ASCII letters of the
// text, while tags and character references stay as they are: "<em>a &amp; b</em>" gives "[FAKE]
// <em>A &amp; B</em>". Bytes outside ASCII are copied unchanged, so UTF-8 sequences stay whole.
std::string translated_passage(std::string_view passage) {
  std::string out = "[FAKE] ";
  out.reserve(out.size() + passage.size());
  bool in_tag = false;
  bool in_reference = false;
  bool in_description = false;  // a picture's alt or title, which is translated too
  for (std::size_t i = 0; i < passage.size(); ++i) {
    const char c = passage[i];
    // Checked before in_tag because a description lies inside a tag and in_tag stays true
    // throughout; after the closing quote the rest of the tag is copied as it is. References
    // inside the description keep their case here too.
    if (in_description) {
      in_description = c != '"';
      if (c == '&') in_reference = true;
      out += !in_reference && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (c == ';') in_reference = false;
      continue;
    }
    if (in_tag) {
      in_tag = c != '>';
      out += c;
      for (const std::string_view name : {" alt=\"", " title=\""}) {
        // An empty description has nothing to translate, so alt="" is left as it stands without a
        // "[FAKE] " mark.
        if (passage.substr(i, name.size()) != name || passage.substr(i + name.size(), 1) == "\"") continue;
        // The space that starts the name was already written as c, so the name goes out without
        // it. i then moves to the opening quote, and the loop's own step takes it to the first
        // letter of the description.
        out += name.substr(1);
        out += "[FAKE] ";
        i += name.size() - 1;
        in_description = true;
      }
      continue;
    } else if (in_reference) {
      in_reference = c != ';';
    } else if (c == '<') {
      in_tag = true;
    } else if (c == '&') {
      in_reference = true;
    } else if (c >= 'a' && c <= 'z') {
      out += static_cast<char>(c - 'a' + 'A');
      continue;
    }
    out += c;
  }
  return out;
}

// The first rule that matches wins, so the order of the rules matters. A remaining count of 0
// means the rule is used up, a positive count drops by one with each match, and a negative one
// never runs out.
std::optional<PassageFault> PassageFaults::take(std::string_view passage) {
  for (Rule& rule : rules) {
    if (rule.remaining == 0 || passage.find(rule.needle) == std::string_view::npos) continue;
    if (rule.remaining > 0) --rule.remaining;
    return rule.fault;
  }
  return std::nullopt;
}

// Splits the text into numbered passages, translates each one, then applies the faults that are
// due and writes the survivors under their markers. The result is nullopt only when there is no
// marker line; if a fault drops every passage, the answer is an empty string and no other answerer
// is tried.
std::optional<std::string> block_answer(std::string_view user_text, PassageFaults* faults) {
  // The passages as the engine numbers them: a marker line, then the passage's lines.
  std::vector<std::pair<std::string, std::string>> passages;  // marker line, text
  for (std::size_t at = 0; at <= user_text.size();) {
    const auto end = std::min(user_text.find('\n', at), user_text.size());
    const std::string_view line = user_text.substr(at, end - at);
    if (line.starts_with("[[#") && line.ends_with("]]")) {
      passages.emplace_back(std::string(line), std::string());
    } else if (!passages.empty()) {
      std::string& text = passages.back().second;
      // No break is added while the text is empty, so blank lines after a marker vanish. Inner
      // blank lines stay, and trailing ones are trimmed after the loop.
      if (!text.empty()) text += '\n';
      text.append(line);
    }
    at = end + 1;
  }
  if (passages.empty()) return std::nullopt;
  for (auto& p : passages) {
    while (!p.second.empty() && p.second.back() == '\n') p.second.pop_back();
  }
  const std::size_t n = passages.size();
  std::vector<std::optional<std::string>> answers(n);
  std::vector<std::optional<PassageFault>> due(n);
  for (std::size_t k = 0; k < n; ++k) {
    answers[k] = translated_passage(passages[k].second);
    // Faults are chosen here, by the source text and in passage order, before one is applied. A
    // merge or swap below therefore cannot change which passages are hit. Markup is spoiled only
    // in passages with no fault of their own.
    if (faults) due[k] = faults->take(passages[k].second);
    if (faults && !due[k]) spoil_markup(faults->markup, passages[k].second, *answers[k]);
  }
  bool renumber = false;
  for (std::size_t k = 0; k < n; ++k) {
    // A passage that MergeRenumber has folded into the one before is empty by now, so its own
    // fault is passed over.
    if (!due[k] || !answers[k]) continue;
    const bool has_next = k + 1 < n && answers[k + 1];
    switch (*due[k]) {
      case PassageFault::Drop: answers[k].reset(); break;
      case PassageFault::MergeWithNext:
        // The merged text sits under the next passage's marker and this one's goes missing. The
        // next passage's own fault then works on the merged text. For the last passage this comes
        // to the same as Drop.
        if (has_next) answers[k + 1] = *answers[k] + " " + *answers[k + 1];
        answers[k].reset();
        break;
      case PassageFault::MergeRenumber:
        if (has_next) {
          // Here the merged text stays under this marker and the later ones move up: of three
          // passages with the first merged, the reply holds [[#1]] with two texts and [[#2]] with
          // the third. The last passage has nothing to merge with and stays as it is.
          answers[k] = *answers[k] + " " + *answers[k + 1];
          answers[k + 1].reset();
          renumber = true;
        }
        break;
      case PassageFault::SwapWithNext:
        if (has_next) std::swap(answers[k], answers[k + 1]);
        // Skips the next passage, as its text now comes from this one and its own fault must not
        // be put on top.
        ++k;  // the pair is done
        break;
      case PassageFault::RepeatIntoNext:
        if (has_next) answers[k + 1] = answers[k];
        ++k;
        break;
      case PassageFault::InjectActive: {
        std::string& a = *answers[k];
        for (std::size_t at = a.find('<'); at != std::string::npos; at = a.find('<', at + 1)) {
          // A letter after "<" means an opening tag, so closing tags are passed over. The
          // attribute goes in right behind the tag name: "<em>" becomes "<em onclick=...>".
          if (at + 1 < a.size() && std::isalpha(static_cast<unsigned char>(a[at + 1]))) {
            const std::size_t name_end = a.find_first_of(" />", at + 1);
            a.insert(name_end, " onclick=\"alert(1)\"");
            break;
          }
        }
        a += " <img src=\"x.png\" onerror=\"alert(1)\"/><a href=\"javascript:alert(1)\">CLICK</a>"
             "<embed src=\"evil.swf\"/><script>alert(1)</script>";
        break;
      }
      case PassageFault::DropTags: {
        std::string plain;
        bool in_tag = false;
        for (const char c : *answers[k]) {
          if (c == '<') in_tag = true;
          else if (c == '>') in_tag = false;
          else if (!in_tag) plain += c;
        }
        answers[k] = plain;
        break;
      }
      case PassageFault::WrongLanguage:
        answers[k] = "Il était une fois, dans un petit village au bord de la rivière, une vieille femme qui vivait "
                     "seule avec son chat et ses souvenirs de jeunesse.";
        break;
      // Position 7 is just past "[FAKE] ", so three bytes of the text remain: "[FAKE] THE END"
      // becomes "[FAKE] THE".
      case PassageFault::CutShort: answers[k] = "[FAKE] " + answers[k]->substr(7, 3); break;
      // The tags are closed in the wrong order and the last one is left open at its end, so the
      // passage does not parse as well-formed markup.
      case PassageFault::Garble: answers[k] = "<em><b>" + *answers[k] + "</em></b"; break;
      case PassageFault::WorseReview:
      case PassageFault::FlagReview: break;  // a reviewer's fault: translations are answered as ever
    }
  }
  std::string out;
  int number = 0;
  for (std::size_t k = 0; k < n; ++k) {
    if (!answers[k]) continue;
    ++number;
    // Without renumbering the markers are repeated as they were sent, so a dropped passage shows
    // as a gap in the numbers.
    out += (renumber ? fmt::format("[[#{}]]", number) : passages[k].first) + "\n" + *answers[k] + "\n";
  }
  return out;
}

// Answers a good request in its own format. Streaming and charges matter for the OpenAI format
// alone, because the Anthropic and Gemini branches return before either is looked at.
Reply success_reply(const Request& r, PassageFaults* faults, const std::optional<Charges>& charges,
                    GlossarySwitches* glossary) {
  const Wire wire = wire_of(r);
  if (wire == Wire::Unknown) return json_reply(404, {{"error", {{"message", "no such endpoint"}}}});
  if (wire == Wire::Models) return json_reply(200, {{"object", "list"}, {"data", json::array({{{"id", "fake-model"}}})}});
  const Prompt p = prompt_of(r, wire);
  if (p.model.empty()) return json_reply(400, {{"error", {{"message", "the request names no model"}}}});
  // The order decides who answers: polishing first, then the glossary, then plain passages. When
  // the glossary answers numbered passages itself, block_answer is not called with the faults, so
  // none of them is used up there.
  auto blocks = polish_answer(p.all_text, p.user_text, faults);
  if (!blocks) blocks = glossary_answer(p.system_text, p.user_text, glossary);
  if (!blocks) blocks = block_answer(p.user_text, faults);
  const std::string text = blocks ? *blocks : answer_text(p.model, p.user_text);
  const std::int64_t prompt = tokens(p.all_text, 10);
  const std::int64_t completion = tokens(text, 1);
  // The cached tokens are a part of the prompt count: 19 prompt tokens hold 4 cached ones.
  const std::int64_t cached = prompt / 4;

  if (wire == Wire::Anthropic) {
    return json_reply(200, {{"id", "msg_fake"},
                            {"type", "message"},
                            {"role", "assistant"},
                            {"model", p.model},
                            {"content", json::array({{{"type", "text"}, {"text", text}}})},
                            {"stop_reason", "end_turn"},
                            {"stop_sequence", nullptr},
                            {"usage", {{"input_tokens", prompt},
                                       {"output_tokens", completion},
                                       {"cache_creation_input_tokens", 2},
                                       {"cache_read_input_tokens", cached}}}});
  }
  if (wire == Wire::Gemini) {
    return json_reply(200, {{"candidates", json::array({{{"content", {{"role", "model"},
                                                                      {"parts", json::array({{{"text", text}}})}}},
                                                         {"finishReason", "STOP"},
                                                         {"index", 0}}})},
                            {"usageMetadata", {{"promptTokenCount", prompt},
                                               {"candidatesTokenCount", completion},
                                               {"totalTokenCount", prompt + completion + 3},
                                               {"cachedContentTokenCount", cached},
                                               {"thoughtsTokenCount", 3}}},
                            {"modelVersion", p.model}});
  }
  json usage = {{"prompt_tokens", prompt},
                {"completion_tokens", completion},
                {"total_tokens", prompt + completion},
                {"prompt_tokens_details", {{"cached_tokens", cached}}},
                {"completion_tokens_details", {{"reasoning_tokens", 0}}}};
  if (charges) {
    // Cached tokens are charged at their own rate and must come off the input first: with 19
    // prompt tokens and 4 cached, 15 go at the input rate and 4 at the cache rate.
    usage["cost"] = static_cast<double>(prompt - cached) * charges->input +
                    static_cast<double>(cached) * charges->cache_read + static_cast<double>(completion) * charges->output;
  }
  if (!p.stream) {
    return json_reply(200, {{"id", "chatcmpl-fake"},
                            {"object", "chat.completion"},
                            {"created", 0},
                            {"model", p.model},
                            {"choices", json::array({{{"index", 0},
                                                      {"message", {{"role", "assistant"}, {"content", text}}},
                                                      {"finish_reason", "stop"}}})},
                            {"usage", usage}});
  }
  // Server-sent events: the text in two pieces, the finish, then the usage alone.
  const auto chunk = [&](json delta, json finish, json chunk_usage) {
    json c = {{"id", "chatcmpl-fake"}, {"object", "chat.completion.chunk"}, {"created", 0}, {"model", p.model}};
    c["choices"] = delta.is_null() ? json::array()
                                   : json::array({{{"index", 0}, {"delta", delta}, {"finish_reason", finish}}});
    if (!chunk_usage.is_null()) c["usage"] = chunk_usage;
    return "data: " + c.dump() + "\n\n";
  };
  const std::size_t half = text.size() / 2;
  std::string events = chunk({{"role", "assistant"}, {"content", ""}}, nullptr, nullptr);
  events += chunk({{"content", text.substr(0, half)}}, nullptr, nullptr);
  events += chunk({{"content", text.substr(half)}}, nullptr, nullptr);
  events += chunk(json::object(), "stop", nullptr);
  events += chunk(nullptr, nullptr, usage);
  // Clients of this format wait for this line, which is not JSON, to know that the stream has
  // ended.
  events += "data: [DONE]\n\n";
  return Reply{200, "text/event-stream", {}, std::move(events)};
}

// Words each failure as the provider in question does, since status, error type and layout differ
// between them. The fault is given whatever the request holds; a body that cannot be read just
// leaves the model name empty.
Reply fault_reply(const Request& r, Fault fault, const std::string& retry_after) {
  const Wire wire = wire_of(r);
  const Prompt p = prompt_of(r, wire);
  const auto openai = [](int status, std::string message, std::string type, json code) {
    return json_reply(status, {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}});
  };
  const auto anthropic = [](int status, std::string type, std::string message) {
    return json_reply(status, {{"type", "error"}, {"error", {{"type", type}, {"message", message}}}});
  };
  const auto google = [](int status, std::string message, std::string code_status, json details) {
    json error = {{"code", status}, {"message", message}, {"status", code_status}};
    if (!details.is_null()) error["details"] = details;
    return json_reply(status, {{"error", error}});
  };

  Reply reply;
  switch (fault) {
    // The status and type are only placeholders in the Reply; the last field, hang, is what makes
    // the timeout.
    case Fault::Timeout: return Reply{200, "application/json", {}, "", true};
    case Fault::TruncatedBody: {
      // Made from the plain answer, with no passage faults, charges or glossary, so those counters
      // are left alone. The status stays as it was and only the body is cut to half its bytes.
      Reply whole = success_reply(r);
      whole.body.resize(whole.body.size() / 2);
      return whole;
    }
    case Fault::Unauthorized:
      // This one repeats the key it was sent, in full: the engine must keep it out of its texts.
      if (wire == Wire::Anthropic) return anthropic(401, "authentication_error", "invalid x-api-key");
      // Gemini reports a bad key with 400 rather than 401, so the reason in the details is what
      // tells it from other bad requests.
      if (wire == Wire::Gemini)
        return google(400, "API key not valid. Please pass a valid API key.", "INVALID_ARGUMENT",
                      json::array({{{"@type", "type.googleapis.com/google.rpc.ErrorInfo"},
                                    {"reason", "API_KEY_INVALID"},
                                    {"domain", "googleapis.com"}}}));
      return openai(401, fmt::format("Incorrect API key provided: {}.", bearer_key(r)), "invalid_request_error",
                    "invalid_api_key");
    case Fault::ModelNotFound:
      if (wire == Wire::Anthropic) return anthropic(404, "not_found_error", fmt::format("model: {}", p.model));
      if (wire == Wire::Gemini)
        return google(404,
                      fmt::format("models/{} is not found for API version v1beta, or is not supported for "
                                  "generateContent.",
                                  p.model),
                      "NOT_FOUND", nullptr);
      return openai(404, fmt::format("The model `{}` does not exist or you do not have access to it.", p.model),
                    "invalid_request_error", "model_not_found");
    case Fault::RateLimited:
      if (wire == Wire::Anthropic) reply = anthropic(429, "rate_limit_error", "Number of requests has exceeded your rate limit.");
      else if (wire == Wire::Gemini) reply = google(429, "Resource has been exhausted (e.g. check quota).", "RESOURCE_EXHAUSTED", nullptr);
      else reply = openai(429, "Rate limit reached for requests per minute.", "requests", "rate_limit_exceeded");
      // The wait is sent as a header in all three formats, which is why this case fills reply
      // first instead of returning at once.
      reply.headers.emplace_back("retry-after", retry_after);
      return reply;
    case Fault::ServerError:
      if (wire == Wire::Anthropic) return anthropic(500, "api_error", "Internal server error");
      if (wire == Wire::Gemini) return google(500, "An internal error has occurred.", "INTERNAL", nullptr);
      return openai(500, "The server had an error while processing your request.", "server_error", nullptr);
  }
  return reply;
}

}  // namespace fake_provider
