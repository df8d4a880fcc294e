#include "engine/translate/glossary.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace engine::translate {

namespace {

using json = nlohmann::json;

std::string text_at(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return std::string(s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
}

constexpr std::string_view kRendering = "- {} → {}";
constexpr std::string_view kKeepName = "- {} (a name: keep it as it is)";
constexpr std::string_view kKeepTerm = "- {} (keep the source spelling)";

}  // namespace

std::optional<GlossaryUse> load_glossary(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  const json g = json::parse(buffer.str(), nullptr, false);
  if (!g.is_object()) return std::nullopt;

  GlossaryUse use;
  std::string& out = use.prompt_section;
  const auto list = [&](const char* key) -> const json& {
    static const json empty = json::array();
    const auto it = g.find(key);
    return it != g.end() && it->is_array() ? *it : empty;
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
  for (const json& r : list("name_renderings")) {
    if (!r.is_object() || trimmed(text_at(r, "source")).empty() || trimmed(text_at(r, "target_rendering")).empty()) continue;
    Entry& e = entry(trimmed(text_at(r, "source")));
    e.name = true;
    if (e.rendering.empty()) e.rendering = trimmed(text_at(r, "target_rendering"));
  }
  for (const json& t : list("terms")) {
    if (!t.is_object() || trimmed(text_at(t, "term")).empty()) continue;
    Entry& e = entry(trimmed(text_at(t, "term")));
    if (e.rendering.empty()) e.rendering = trimmed(text_at(t, "suggested_translation"));
    if (e.note.empty()) e.note = trimmed(text_at(t, "description"));
  }
  for (const json& name : list("names")) {
    if (!name.is_string() || trimmed(name.get<std::string>()).empty()) continue;
    entry(trimmed(name.get<std::string>())).name = true;
  }
  for (const Entry& e : entries) {
    if (!e.rendering.empty()) out += fmt::format(fmt::runtime(kRendering), e.source, e.rendering);
    else out += fmt::format(fmt::runtime(e.name ? kKeepName : kKeepTerm), e.source);
    if (!e.note.empty()) out += fmt::format(" ({})", e.note);
    out += '\n';
    ++use.entries;
  }
  for (const json& p : list("idiomatic_phrases")) {
    if (!p.is_object() || text_at(p, "phrase").empty() || text_at(p, "suggested_translation").empty()) continue;
    out += fmt::format("- \"{}\" → \"{}\"\n", text_at(p, "phrase"), text_at(p, "suggested_translation"));
    ++use.entries;
  }
  for (const json& c : list("cultural_notes")) {
    if (!c.is_object() || text_at(c, "reference").empty()) continue;
    out += fmt::format("- {}: {}\n", text_at(c, "reference"), text_at(c, "handling_advice"));
    ++use.entries;
  }
  if (const auto formality = g.find("formality"); formality != g.end() && formality->is_string())
    out += fmt::format("Register: {}.\n", formality->get<std::string>());
  if (const auto voice = g.find("voice_profile"); voice != g.end() && voice->is_object() && !voice->empty()) {
    out += "Author's voice:";
    for (const auto& [key, value] : voice->items()) {
      if (value.is_string() && !value.get<std::string>().empty()) out += fmt::format(" {}: {};", key, value.get<std::string>());
    }
    out += '\n';
    use.voice_profile = true;
  }
  if (use.entries == 0 && !use.voice_profile) return std::nullopt;
  return use;
}

}  // namespace engine::translate
