#pragma once
// Reader of the `strings` argument of set_quit_prompt.

#include <expected>
#include <string>
#include <string_view>

#include "lib/quit_prompt.hpp"

namespace lib {

// Accepts an object with the string members title, body, quit and cancel (other
// members ignored) or an array of exactly those four strings in that order.
// Works on the text rather than a parsed value so that a repeated key is refused
// instead of silently overriding the first. The error is the reason alone, e.g.
// "missing field `body`" or "invalid length 3, expected struct QuitPromptStrings
// with 4 elements".
std::expected<QuitPromptStrings, std::string> read_quit_prompt_strings(std::string_view json_text);

}  // namespace lib
