#pragma once
// The fake's answer to a name audit: a pass line ("Pass n of 3.") and a numbered list of
// names after a "Names:" line are answered with the JSON array of the numbers of the "real" ones: a few famous people
// and works, every name that begins "Real ", and names that begin "Maybe " only in the
// first pass, so that the checks can disagree. None for any other text.

#include <optional>
#include <string>
#include <string_view>

namespace fake_provider {

std::optional<std::string> audit_answer(std::string_view user_text);

}  // namespace fake_provider
