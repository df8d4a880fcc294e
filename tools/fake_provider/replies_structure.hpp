#pragma once
// The fake's answer to a structure pass's request: a "Paragraphs to label:" line, an
// optional "(before) …" context line and "¶n: …" lines are labelled as a quick model
// would, from the look of the text alone, with a model's typical mistakes: the first
// line of a stanza is taken for prose that runs on, a paragraph opening with a quotation
// mark for one that continues the last, and a line after an open end for a continuation
// whatever its case. None for any other text.

#include <optional>
#include <string>
#include <string_view>

namespace fake_provider {

std::optional<std::string> structure_answer(std::string_view user_text);

}  // namespace fake_provider
