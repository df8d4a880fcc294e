#pragma once
// Unicode white space at the ends of a text, as the readers of book and picture files
// skip it.

#include <string_view>

namespace book_import {

// Length of the white space character that starts (or, with `back`, ends) `s`; 0 for none.
std::size_t unicode_space_at(std::string_view s, bool back);

std::string_view trim_unicode_start(std::string_view s);
std::string_view trim_unicode(std::string_view s);

}  // namespace book_import
