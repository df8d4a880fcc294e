#pragma once
// Language names as the page sends them ("German", "Mandarin (Simplified)") and the
// BCP 47 tags an EPUB carries ("de", "zh-Hans"), in one table for both programs.

#include <optional>
#include <string>
#include <string_view>

namespace util {

// The tag of a target language name; none for a name this table does not know.
std::optional<std::string> language_tag(std::string_view english_name);
// The English name of a book's dc:language ("en-GB" → "English"); the tag itself
// when the table does not know it.
std::string language_name(std::string_view tag);
// The name a book's dc:language has in the page's source-language list, judged on its
// two-letter primary subtag ("nb-NO" → "Norwegian"); none for codes that list lacks.
std::optional<std::string> source_language_name(std::string_view code);

}  // namespace util
