#include "engine/glossary/occurrences.hpp"

#include <set>

#include <fmt/format.h>

namespace engine::glossary {

namespace {

bool word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || std::isalnum(u) || c == '_';
}

char folded(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::string text_at(const Json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? trimmed(it->get<std::string>()) : std::string();
}

const Json& list_of(const Json& g, std::string_view key) {
  static const Json empty = Json::array();
  const auto it = g.find(key);
  return it != g.end() && it->is_array() ? *it : empty;
}

std::set<std::string> authored(const Json& g, std::string_view list) {
  std::set<std::string> out;
  const auto ua = g.find("user_authored");
  if (ua == g.end() || !ua->is_object()) return out;
  for (const Json& k : list_of(*ua, list)) {
    if (k.is_string()) out.insert(trimmed(k.get<std::string>()));
  }
  return out;
}

std::size_t min_terms(const Json& g) {
  const auto it = g.find("min_term_occurrences");
  if (it == g.end() || !it->is_number_integer()) return 2;
  const auto n = it->get<std::int64_t>();
  return n >= 3 && n <= 10 ? static_cast<std::size_t>(n) : 2;
}

constexpr std::string_view kRendering = "- {} → {}";
constexpr std::string_view kKeepName = "- {} (a name: keep it as it is)";
constexpr std::string_view kKeepTerm = "- {} (keep the source spelling)";

}  // namespace

std::size_t count_word(std::string_view text, std::string_view word, bool any_case) {
  if (word.empty() || word.size() > text.size()) return 0;
  std::size_t n = 0;
  for (std::size_t at = 0; at + word.size() <= text.size(); ++at) {
    bool same = true;
    for (std::size_t k = 0; k < word.size() && same; ++k)
      same = any_case ? folded(text[at + k]) == folded(word[k]) : text[at + k] == word[k];
    if (!same) continue;
    const bool open = at == 0 || !word_byte(text[at - 1]) || !word_byte(word.front());
    const std::size_t end = at + word.size();
    const bool close = end == text.size() || !word_byte(text[end]) || !word_byte(word.back());
    if (open && close) {
      ++n;
      at = end - 1;
    }
  }
  return n;
}

Occurrences count_occurrences(const Json& g, const std::vector<std::string>& texts) {
  Occurrences o;
  const auto count = [&](const std::string& word, bool any_case) {
    std::size_t n = 0;
    for (const std::string& t : texts) n += count_word(t, word, any_case);
    return n;
  };
  for (const Json& name : list_of(g, kNames)) {
    if (!name.is_string() || trimmed(name.get<std::string>()).empty()) continue;
    const std::string key = trimmed(name.get<std::string>());
    if (!o.names.contains(key)) o.names[key] = count(key, false);
  }
  for (const Json& r : list_of(g, kRenderings)) {
    const std::string key = text_at(r, "source");
    if (!key.empty() && !o.names.contains(key)) o.names[key] = count(key, false);
  }
  for (const Json& t : list_of(g, kTerms)) {
    const std::string key = text_at(t, "term");
    if (!key.empty() && !o.terms.contains(key)) o.terms[key] = count(key, true);
  }
  return o;
}

Json occurrences_json(const Occurrences& o) {
  Json names = Json::object();
  for (const auto& [k, v] : o.names) names[k] = v;
  Json terms = Json::object();
  for (const auto& [k, v] : o.terms) terms[k] = v;
  return Json{{"names", std::move(names)}, {"terms", std::move(terms)}};
}

PromptSection prompt_section(const Json& g, const std::optional<Occurrences>& counts) {
  PromptSection use;
  if (!g.is_object()) return use;
  std::string& out = use.text;
  const auto names_authored = authored(g, kNames);
  const auto renderings_authored = authored(g, kRenderings);
  const auto terms_authored = authored(g, kTerms);
  const std::size_t term_floor = min_terms(g);
  const auto often = [&](const std::map<std::string, std::size_t>& table, const std::string& key, std::size_t floor) {
    if (!counts) return true;
    const auto it = table.find(key);
    return it != table.end() && it->second >= floor;
  };
  // A name or term is stated once: a rendering given anywhere wins over keeping it as it
  // is, the first rendering over later ones; its first note goes with it.
  struct Entry {
    std::string source;
    std::string rendering;
    std::string note;
    bool name = false;
  };
  std::vector<Entry> entries;
  const auto entry = [&](const std::string& source) -> Entry& {
    for (Entry& e : entries) {
      if (e.source == source) return e;
    }
    return entries.emplace_back(Entry{source, {}, {}, false});
  };
  for (const Json& r : list_of(g, kRenderings)) {
    const std::string source = text_at(r, "source");
    const std::string target = text_at(r, "target_rendering");
    if (source.empty() || target.empty()) continue;
    if (!renderings_authored.contains(source) && !names_authored.contains(source) &&
        !often(counts ? counts->names : std::map<std::string, std::size_t>{}, source, 2))
      continue;
    Entry& e = entry(source);
    e.name = true;
    if (e.rendering.empty()) e.rendering = target;
  }
  for (const Json& t : list_of(g, kTerms)) {
    const std::string term = text_at(t, "term");
    if (term.empty()) continue;
    if (!terms_authored.contains(term) && !often(counts ? counts->terms : std::map<std::string, std::size_t>{}, term, term_floor))
      continue;
    Entry& e = entry(term);
    if (e.rendering.empty()) e.rendering = text_at(t, "suggested_translation");
    if (e.note.empty()) e.note = text_at(t, "description");
  }
  for (const Json& name : list_of(g, kNames)) {
    if (!name.is_string() || trimmed(name.get<std::string>()).empty()) continue;
    const std::string n = trimmed(name.get<std::string>());
    if (!names_authored.contains(n) && !often(counts ? counts->names : std::map<std::string, std::size_t>{}, n, 2))
      continue;
    entry(n).name = true;
  }
  for (const Entry& e : entries) {
    if (!e.rendering.empty()) out += fmt::format(fmt::runtime(kRendering), e.source, e.rendering);
    else out += fmt::format(fmt::runtime(e.name ? kKeepName : kKeepTerm), e.source);
    if (!e.note.empty()) out += fmt::format(" ({})", e.note);
    out += '\n';
    ++use.entries;
  }
  for (const Json& p : list_of(g, kPhrases)) {
    if (text_at(p, "phrase").empty() || text_at(p, "suggested_translation").empty()) continue;
    out += fmt::format("- \"{}\" → \"{}\"\n", text_at(p, "phrase"), text_at(p, "suggested_translation"));
    ++use.entries;
  }
  for (const Json& c : list_of(g, "cultural_notes")) {
    if (text_at(c, "reference").empty()) continue;
    out += fmt::format("- {}: {}\n", text_at(c, "reference"), text_at(c, "handling_advice"));
    ++use.entries;
  }
  if (const auto formality = g.find("formality"); formality != g.end() && formality->is_string())
    out += fmt::format("Register: {}.\n", formality->get<std::string>());
  if (const auto voice = g.find("voice_profile"); voice != g.end() && voice->is_object() && !voice->empty()) {
    std::string line;
    for (const auto& [key, value] : voice->items()) {
      if (value.is_string() && !value.get<std::string>().empty()) line += fmt::format(" {}: {};", key, value.get<std::string>());
    }
    if (!line.empty()) {
      out += "Author's voice:" + line + '\n';
      use.voice_profile = true;
    }
  }
  return use;
}

}  // namespace engine::glossary
