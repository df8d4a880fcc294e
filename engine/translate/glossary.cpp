#include "engine/translate/glossary.hpp"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace engine::translate {

namespace {

using json = nlohmann::json;

std::string text_at(const json& j, const char* key) {
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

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
  for (const json& name : list("names")) {
    if (name.is_string() && !name.get<std::string>().empty()) {
      out += fmt::format("- {} (a name: keep it as it is)\n", name.get<std::string>());
      ++use.entries;
    }
  }
  for (const json& r : list("name_renderings")) {
    if (!r.is_object() || text_at(r, "source").empty() || text_at(r, "target_rendering").empty()) continue;
    out += fmt::format("- {} → {}\n", text_at(r, "source"), text_at(r, "target_rendering"));
    ++use.entries;
  }
  for (const json& t : list("terms")) {
    if (!t.is_object() || text_at(t, "term").empty()) continue;
    const std::string target = text_at(t, "suggested_translation");
    out += target.empty() ? fmt::format("- {} (keep the source spelling)", text_at(t, "term"))
                          : fmt::format("- {} → {}", text_at(t, "term"), target);
    if (const std::string note = text_at(t, "description"); !note.empty()) out += fmt::format(" ({})", note);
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
