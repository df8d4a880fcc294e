#pragma once
// The one allowlist through which every article's markup passes on its way into a book:
// pasted text, fetched pages, rendered Markdown, and the chapters of a pile bound
// together. E-readers open these books without any content policy, so nothing active
// may stay: no scripts, event handlers, frames, forms, embeds or styles; links only to
// http, https and mailto; pictures only from http(s) or data:image addresses.

#include <libxml/tree.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "engine/epub/xml.hpp"

namespace engine::collect {

// HTML as a browser would read it (a whole page or a fragment).
std::expected<epub::XmlDoc, std::string> parse_html(std::string_view html);

// What a picture's source becomes in the book; none drops the picture.
using PictureMap = std::function<std::optional<std::string>(const std::string& src)>;

// The allowed content of `from`'s children appended to `to`: relative addresses
// resolved against `base` (none: dropped), every other element unwrapped or dropped.
// Pictures keep http(s) and data:image sources, or whatever `pictures` makes of them.
void copy_clean(const xmlNode* from, xmlNode* to, std::string_view base, const PictureMap* pictures = nullptr);

// The body (else the root) of a parsed document.
xmlNode* body_of(xmlDoc* doc);

// Whole-text helpers over clean markup.
std::string first_heading(xmlNode* root);
std::string visible_text(xmlNode* root);
std::size_t count_words(std::string_view text);

}  // namespace engine::collect
