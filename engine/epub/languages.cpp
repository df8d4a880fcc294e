/*
 * Translates between English language names and language tags through one fixed table, ignoring
 * case both ways. The two directions treat a miss differently: a name must match an entry in full
 * or there is no tag, while a tag falls back to its base language and at last to itself.
 */
#include "engine/epub/languages.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace engine::epub {

namespace {

using Entry = std::pair<std::string_view, std::string_view>;

// Name first as the page writes it; tags in their canonical case.
constexpr Entry kLanguages[] = {
    {"Albanian", "sq"},          {"Arabic", "ar"},          {"Basque", "eu"},          {"Belarusian", "be"},
    {"Bengali", "bn"},           {"Bosnian", "bs"},         {"Bulgarian", "bg"},       {"Catalan", "ca"},
    {"Croatian", "hr"},          {"Czech", "cs"},           {"Danish", "da"},          {"Dutch", "nl"},
    {"English", "en"},           {"Estonian", "et"},        {"Filipino", "fil"},       {"Finnish", "fi"},
    {"French", "fr"},            {"Galician", "gl"},        {"German", "de"},          {"Greek", "el"},
    {"Hebrew", "he"},            {"Hindi", "hi"},           {"Hungarian", "hu"},       {"Icelandic", "is"},
    {"Indonesian", "id"},        {"Irish", "ga"},           {"Italian", "it"},         {"Japanese", "ja"},
    {"Korean", "ko"},            {"Latvian", "lv"},         {"Lithuanian", "lt"},      {"Macedonian", "mk"},
    {"Malay", "ms"},             {"Malayalam", "ml"},       {"Mandarin (Simplified)", "zh-Hans"},
    {"Mandarin (Traditional)", "zh-Hant"},                  {"Marathi", "mr"},         {"Norwegian", "no"},
    {"Norwegian (Bokmål)", "nb"}, {"Norwegian (Nynorsk)", "nn"}, {"Persian", "fa"},    {"Polish", "pl"},
    {"Portuguese", "pt"},        {"Portuguese (Brazil)", "pt-BR"}, {"Portuguese (Portugal)", "pt-PT"},
    {"Romanian", "ro"},          {"Russian", "ru"},         {"Serbian", "sr"},         {"Serbian (Cyrillic)", "sr-Cyrl"},
    {"Serbian (Latin)", "sr-Latn"}, {"Slovak", "sk"},       {"Slovenian", "sl"},       {"Spanish", "es"},
    {"Swahili", "sw"},           {"Swedish", "sv"},         {"Tamil", "ta"},           {"Telugu", "te"},
    {"Thai", "th"},              {"Turkish", "tr"},         {"Ukrainian", "uk"},       {"Urdu", "ur"},
    {"Vietnamese", "vi"},
};

// Both sides of a comparison go through here, which lets the table keep its display case. In the
// default C locale only A to Z change.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> language_tag(std::string_view english_name) {
  const std::string wanted = lower(english_name);
  for (const auto& [name, tag] : kLanguages) {
    if (lower(name) == wanted) return std::string(tag);
  }
  return std::nullopt;
}

// Tries the whole tag before its base, so "pt-BR" gives "Portuguese (Brazil)" and not plain
// "Portuguese".
std::string language_name(std::string_view tag) {
  const std::string whole = lower(tag);
  for (const auto& [name, known] : kLanguages) {
    if (lower(known) == whole) return std::string(name);
  }
  // Accepts an underscore as well as a hyphen, so "de_AT" is looked up as "de". Without either,
  // find_first_of gives npos and std::min keeps the whole tag.
  const std::string base = whole.substr(0, std::min(whole.find_first_of("-_"), whole.size()));
  // The table has no plain "zh", only the two script tags, so the lookup below would miss it.
  if (base == "zh") return "Mandarin (Simplified)";
  // "iw" and "in" are the old codes for Hebrew and Indonesian, and "tl" stands beside the table's
  // "fil"; older books still carry them.
  if (base == "iw") return "Hebrew";
  if (base == "tl") return "Filipino";
  if (base == "in") return "Indonesian";
  for (const auto& [name, known] : kLanguages) {
    if (lower(known) == base) return std::string(name);
  }
  // Returned as the caller wrote it, not in lower case; an empty tag comes back empty.
  return std::string(tag);
}

}  // namespace engine::epub
