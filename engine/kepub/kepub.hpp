#pragma once
// The Kobo form of a book: every sentence of the reading order wrapped in a numbered
// span, the way the reader counts pages, turns them and keeps highlights.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace engine::kepub {

// One chapter's XHTML with its sentences wrapped; the markup around them (ruby,
// line breaks, links and their targets, notes) is left as it was.
std::expected<std::string, std::string> kobo_chapter(std::string_view xhtml);

// The source book with its reading-order chapters in Kobo form, written to `target`.
std::expected<void, std::string> convert(const std::filesystem::path& source, const std::filesystem::path& target);

// The words `kepub <source> <target>`: {"ok":true} or {"ok":false,"error":…}.
nlohmann::ordered_json run(const std::vector<std::string>& args);

// The sentences of a text: each piece ends after its closing punctuation and the
// blanks that follow; together they are the text.
std::vector<std::string_view> sentences(std::string_view text);

}  // namespace engine::kepub
