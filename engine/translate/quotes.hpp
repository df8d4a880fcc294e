#pragma once
// Target-language quotation marks: the double quotes of a translated block's text set
// in the pair the target language prints ("Hallo" → „Hallo“ in German), when the reader
// asked for it. Only text is touched, never markup or attributes; single quotes stay,
// since they cannot be told from apostrophes.

#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace engine::translate {

struct QuoteStyle {
  std::string open;
  std::string close;
};

// The pair of the language tag ("de", "pt-BR", "zh-Hant"); none for a language whose
// marks this table does not know, which keeps whatever the model wrote.
std::optional<QuoteStyle> quote_style(std::string_view language_tag);

// Every ", “ and ” of the text below `block` becomes the style's opening or closing mark,
// opening after the block's start, a space or an opening bracket or dash, else closing.
// Marks already in the target's own style are left as they are.
void apply_quote_style(xmlNode* block, const QuoteStyle& style);

// Whether the reader turned target-language quotation marks on: the flag
// `quote_typography` of ui_flags.json in the application folder, read when a job starts.
bool quote_typography_on();

// The style a job starting now uses for `language_tag`: none unless the flag is on.
std::optional<QuoteStyle> quotes_in_force(std::string_view language_tag);

}  // namespace engine::translate
