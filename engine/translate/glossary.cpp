/*
 * Turns a glossary file into the section the system prompt carries, and a book into the chapter
 * texts that entries are counted in. The two loaders differ in that one sends entries without
 * counts and hides read errors, while the other passes both on.
 */
#include "engine/translate/glossary.hpp"

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/glossary/glossary_file.hpp"
#include "engine/glossary/occurrences.hpp"

namespace engine::translate {

namespace {

// A voice profile alone, with no entries, is still worth sending.
std::optional<GlossaryUse> use_of(const glossary::PromptSection& section) {
  if (section.entries == 0 && !section.voice_profile) return std::nullopt;
  return GlossaryUse{section.text, section.voice_profile, section.entries};
}

}  // namespace

std::optional<GlossaryUse> load_glossary(const std::filesystem::path& file) {
  const auto g = glossary::read_glossary(file);
  if (!g || !*g) return std::nullopt;
  return use_of(glossary::prompt_section(**g, std::nullopt));
}

std::expected<std::optional<GlossaryUse>, std::string> load_glossary(const std::filesystem::path& file,
                                                                     const std::vector<std::string>& texts) {
  auto g = glossary::read_glossary(file);
  if (!g) return std::unexpected(std::move(g.error()));
  // Read without error but empty inside: there is no file, which is no failure.
  if (!*g) return std::optional<GlossaryUse>();
  return use_of(glossary::prompt_section(**g, glossary::count_occurrences(**g, texts)));
}

std::vector<std::string> book_texts(const epub::Book& book) {
  std::vector<std::string> out;
  for (const epub::Chapter& c : book.chapters) {
    std::string text;
    // Starts as an error, so a chapter without blocks takes the same path as one that fails to
    // parse: an empty text that keeps the indexes in step.
    std::expected<epub::XmlDoc, std::string> doc = std::unexpected(std::string());
    if (c.blocks > 0) doc = epub::parse_xhtml(c.source_xhtml);
    if (!doc) {
      out.emplace_back();
      continue;
    }
    for (xmlNode* block : epub::segment(doc->get())) {
      if (!text.empty()) text += "\n\n";
      text += epub::plain_text(block);
    }
    out.push_back(std::move(text));
  }
  return out;
}

}  // namespace engine::translate
