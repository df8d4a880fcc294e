/*
 * Translates between English language names, language tags and the names in a source-language list
 * by scanning one constant table. The case of the input does not matter, since it is lowered
 * before comparing. source_language_name takes the first row that fits, so the order of rows
 * sharing a primary subtag matters.
 */
#include "common/languages.hpp"

#include <algorithm>
#include <cctype>

namespace util {

namespace {

struct Entry {
  std::string_view name;    // as the page writes it
  std::string_view tag;     // in its canonical case
  std::string_view source;  // its name in the page's source-language list; empty when not there
};

// Keep the primary subtag of each tag in lower case, because source_language_name compares it as
// written here. Rows with an empty source are passed over there.
constexpr Entry kLanguages[] = {
    {"Albanian", "sq", ""},
    {"Arabic", "ar", ""},
    {"Basque", "eu", ""},
    {"Belarusian", "be", ""},
    {"Bengali", "bn", ""},
    {"Bosnian", "bs", ""},
    {"Bulgarian", "bg", ""},
    {"Catalan", "ca", ""},
    {"Croatian", "hr", ""},
    {"Czech", "cs", ""},
    {"Danish", "da", "Danish"},
    {"Dutch", "nl", "Dutch"},
    {"English", "en", "English"},
    {"Estonian", "et", ""},
    {"Filipino", "fil", ""},
    {"Finnish", "fi", ""},
    {"French", "fr", "French"},
    {"Galician", "gl", ""},
    {"German", "de", "German"},
    {"Greek", "el", ""},
    {"Hebrew", "he", ""},
    {"Hindi", "hi", ""},
    {"Hungarian", "hu", ""},
    {"Icelandic", "is", ""},
    {"Indonesian", "id", ""},
    {"Irish", "ga", ""},
    {"Italian", "it", "Italian"},
    {"Japanese", "ja", "Japanese"},
    {"Korean", "ko", "Korean"},
    {"Latvian", "lv", ""},
    {"Lithuanian", "lt", ""},
    {"Macedonian", "mk", ""},
    {"Malay", "ms", ""},
    {"Malayalam", "ml", ""},
    {"Mandarin (Simplified)", "zh-Hans", "Mandarin (Simplified)"},
    {"Mandarin (Traditional)", "zh-Hant", ""},
    {"Marathi", "mr", ""},
    {"Norwegian", "no", "Norwegian"},
    {"Norwegian (Bokmål)", "nb", "Norwegian"},
    {"Norwegian (Nynorsk)", "nn", "Norwegian"},
    {"Persian", "fa", ""},
    {"Polish", "pl", ""},
    {"Portuguese", "pt", "Portuguese"},
    {"Portuguese (Brazil)", "pt-BR", ""},
    {"Portuguese (Portugal)", "pt-PT", ""},
    {"Romanian", "ro", ""},
    {"Russian", "ru", "Russian"},
    {"Serbian", "sr", ""},
    {"Serbian (Cyrillic)", "sr-Cyrl", ""},
    {"Serbian (Latin)", "sr-Latn", ""},
    {"Slovak", "sk", ""},
    {"Slovenian", "sl", ""},
    {"Spanish", "es", "Spanish"},
    {"Swahili", "sw", ""},
    {"Swedish", "sv", "Swedish"},
    {"Tamil", "ta", ""},
    {"Telugu", "te", ""},
    {"Thai", "th", ""},
    {"Turkish", "tr", ""},
    {"Ukrainian", "uk", ""},
    {"Urdu", "ur", ""},
    {"Vietnamese", "vi", ""},
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The parameter is unsigned because tolower is undefined for negative values other than EOF,
  // which bytes beyond ASCII would be where char is signed.
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::optional<std::string> language_tag(std::string_view english_name) {
  const std::string wanted = lower(english_name);
  for (const auto& [name, tag, source] : kLanguages) {
    if (lower(name) == wanted) return std::string(tag);
  }
  return std::nullopt;
}

// Tries the whole tag first, then its primary subtag: "pt-BR" has its own row, while "en-GB" falls
// back to "en" and gives "English". The order matters for "zh-Hant", which the fallback would call
// Simplified.
std::string language_name(std::string_view tag) {
  const std::string whole = lower(tag);
  for (const auto& [name, known, source] : kLanguages) {
    if (lower(known) == whole) return std::string(name);
  }
  // Without a separator the search gives npos, which min cuts down to the full length. An
  // underscore separates too, so "en_US" gives "en".
  const std::string base = whole.substr(0, std::min(whole.find_first_of("-_"), whole.size()));
  // These bare codes have no row: zh appears only with a script, iw and in are superseded codes
  // for he and id, and tl is Tagalog, answered as Filipino.
  if (base == "zh") return "Mandarin (Simplified)";
  if (base == "iw") return "Hebrew";
  if (base == "tl") return "Filipino";
  if (base == "in") return "Indonesian";
  for (const auto& [name, known, source] : kLanguages) {
    if (lower(known) == base) return std::string(name);
  }
  // The caller's own spelling is returned, not the lowered copy.
  return std::string(tag);
}

std::optional<std::string> source_language_name(std::string_view code) {
  // Only a hyphen separates here, so "en_US" stays whole and fails the length test below, as does
  // the three-letter "fil".
  const std::string primary = lower(code.substr(0, std::min(code.find('-'), code.size())));
  if (primary.size() != 2) return std::nullopt;
  for (const auto& [name, tag, source] : kLanguages) {
    // The rest of the code is ignored: "pt-BR" gives "Portuguese" from the plain "pt" row, and
    // "zh-Hant" gives "Mandarin (Simplified)", since its own row has no source.
    if (!source.empty() && tag.substr(0, tag.find('-')) == primary) return std::string(source);
  }
  return std::nullopt;
}

}  // namespace util
