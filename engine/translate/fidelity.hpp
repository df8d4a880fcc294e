#pragma once
// A model's answer is untrusted input: what it may hold is what its source passage
// holds. conform() keeps the answer's inline elements that have a counterpart in the
// source (with the source's attributes, so no handler, no script link, no new target),
// takes the rest out (an added link or active element with its words), and names the
// source's elements the answer lost. repair() puts back what can be put back without
// guessing: elements with no words of their own (note references, pictures, line
// breaks, empty anchors) where the answer's text shows their place, and the ids of the
// rest, so that links into the passage still land.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/epub/xml.hpp"

namespace engine::translate {

enum class Loss { InlineMarkup, LinkText, LinkTarget, Anchor, BrNewline, Img };
inline constexpr std::size_t kLossKinds = 6;
// As fidelity.json names them.
std::string_view loss_name(Loss loss);

struct Conformance {
  std::vector<const xmlNode*> lost;  // source elements with no counterpart, document order
  std::vector<Loss> kinds;           // one per lost element
  std::size_t link_text_lost = 0;    // links kept whose words were dropped
  std::size_t removed = 0;           // elements and attributes taken out of the answer
  std::vector<std::pair<const xmlNode*, xmlNode*>> pairs;  // source element, the answer's counterpart
  std::size_t losses() const { return lost.size() + link_text_lost; }
};

// Makes the children of `answer` conform to the children of `source` (both blocks of
// the same document kind); the answer is changed in place.
Conformance conform(const xmlNode* source, xmlNode* answer);

struct Restoration {
  std::vector<Loss> left;     // losses that remain, one per element not put back whole
  std::size_t restored = 0;   // lost elements put back exactly
  // Pictures put back in place whose description (alt, title) is still the source's:
  // the caller has it translated, or counts it as a lost picture.
  std::vector<xmlNode*> pictures;
};

// Copies the restorable lost elements into `answer` where the answer's text shows
// their place in the source beyond doubt (their own text kept, or the words around
// them); what cannot be placed so is left out and counted, with its id kept so that
// links to it still land.
Restoration repair(const xmlNode* source, xmlNode* answer, const Conformance& c);
// As repair(), answering the losses that remain (a picture with its source-language
// description among them).
std::vector<Loss> restore(const xmlNode* source, xmlNode* answer, const Conformance& c);

// Letters and digits in the text (code points), for comparing lengths across scripts.
std::size_t text_weight(std::string_view text);
// The runs of digits in the text, sorted: numbers survive a translation.
std::vector<std::string> number_runs(std::string_view text);

}  // namespace engine::translate
