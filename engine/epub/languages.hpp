#pragma once
// Language names as the page sends them ("German", "Mandarin (Simplified)") and the
// BCP 47 tags an EPUB carries ("de", "zh-Hans").

#include <optional>
#include <string>
#include <string_view>

namespace engine::epub {

// The tag of a target language name; none for a name this table does not know.
std::optional<std::string> language_tag(std::string_view english_name);
// The English name of a book's dc:language ("en-GB" → "English"); the tag itself
// when the table does not know it.
std::string language_name(std::string_view tag);

}  // namespace engine::epub
