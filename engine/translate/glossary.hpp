#pragma once
// A book's glossary.json as the translation prompt carries it.

#include <filesystem>
#include <optional>
#include <string>

namespace engine::translate {

struct GlossaryUse {
  std::string prompt_section;  // the lines the system prompt carries
  bool voice_profile = false;  // the author's voice went with it
  std::size_t entries = 0;
};

// None when the file is missing, unreadable, not a JSON object or holds nothing to send.
std::optional<GlossaryUse> load_glossary(const std::filesystem::path& file);

}  // namespace engine::translate
