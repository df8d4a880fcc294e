#include "engine/translate/chapter.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/fidelity.hpp"
#include "engine/translate/prompt.hpp"
#include "engine/translate/toc.hpp"

namespace engine::translate {

namespace {

using providers::ProviderError;
using providers::ProviderErrorKind;
using Group = std::vector<std::size_t>;

std::vector<Group> chunk(const std::vector<std::size_t>& indexes, const std::vector<std::string>& passages,
                         const ChapterSettings& s) {
  std::vector<Group> groups;
  std::size_t chars = 0;
  for (const std::size_t i : indexes) {
    const bool full = !groups.empty() && (groups.back().size() >= std::max<std::size_t>(s.max_blocks, 1) ||
                                          chars + passages[i].size() > s.max_chars);
    if (groups.empty() || full) {
      groups.emplace_back();
      chars = 0;
    }
    groups.back().push_back(i);
    chars += passages[i].size();
  }
  return groups;
}

void set_document_lang(xmlDoc* doc, std::string_view tag) {
  xmlNode* root = xmlDocGetRootElement(doc);
  if (!root || tag.empty()) return;
  epub::set_lang(root, tag);
  for (xmlNode* body : epub::elements_named(root, "body")) {
    if (xmlHasProp(body, BAD_CAST "lang") || xmlHasNsProp(body, BAD_CAST "lang", XML_XML_NAMESPACE)) epub::set_lang(body, tag);
  }
}

// What a passage's answer is worth, read against its source.
struct Candidate {
  std::string markup;      // made to conform to the source
  std::size_t losses = 0;  // source elements it lacks
  bool short_answer = false;
  std::size_t removed = 0;

  bool better_than(const Candidate& o) const {
    if (short_answer != o.short_answer) return !short_answer;
    return losses < o.losses;
  }
  bool weak() const { return losses > 0 || short_answer; }
};

enum class Trouble { None, Missing, Invalid, Misaligned, Weak };

// A passage kept in the source language: why, for the row's lists.
enum class Gap { Omitted, Drifted, Failed };

class ChapterWork {
 public:
  ChapterWork(xmlDoc* doc, const ChapterSettings& settings, const SendRequest& send)
      : doc_(doc), s_(settings), send_(send), blocks_(epub::segment(doc)) {
    with_picture_descriptions();
    for (xmlNode* b : blocks_) {
      passages_.push_back(epub::inner_markup(doc_, b));
      plain_.push_back(epub::plain_text(b));
    }
    done_.resize(blocks_.size());
    seen_.resize(blocks_.size(), Trouble::None);
  }

  std::expected<ChapterResult, ProviderError> run() {
    ChapterResult result;
    result.blocks = blocks_.size();
    std::vector<std::size_t> all(blocks_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::set<std::size_t> suspects;
    for (const Group& g : chunk(all, passages_, s_)) {
      auto asked = ask(g, kCallerBlocks, 1);
      if (!asked) return std::unexpected(asked.error());
      suspects.insert(asked->begin(), asked->end());
    }

    // A suspect's answer may hold a neighbour's text (a merge): none of it is trusted
    // until the passages go again; a weak answer stays as the fallback.
    std::map<std::size_t, Candidate> provisional;
    for (const std::size_t i : suspects) {
      if (done_[i]) provisional.emplace(i, std::move(*done_[i]));
      done_[i].reset();
    }
    result.resent = suspects.size();
    std::set<std::size_t> singles;
    if (suspects.size() > 1) {
      for (const Group& g : chunk(std::vector<std::size_t>(suspects.begin(), suspects.end()), passages_, s_)) {
        auto asked = ask(g, kCallerBlocks, 2);
        if (!asked) return std::unexpected(asked.error());
        singles.insert(asked->begin(), asked->end());
      }
    } else {
      singles = suspects;
    }
    // One passage alone cannot be merged with, moved past or mistaken for another.
    result.rescue_total = singles.size();
    for (const std::size_t i : singles) {
      if (done_[i]) {
        const auto it = provisional.find(i);
        if (it == provisional.end() || done_[i]->better_than(it->second)) provisional.insert_or_assign(i, std::move(*done_[i]));
        done_[i].reset();
      }
      auto asked = ask({i}, kCallerSingle, suspects.size() > 1 ? 3 : 2);
      if (!asked) return std::unexpected(asked.error());
      if (const auto it = provisional.find(i); it != provisional.end() && (!done_[i] || it->second.better_than(*done_[i])))
        done_[i] = it->second;
      if (!done_[i] || done_[i]->weak()) ++result.rescue_failed;
    }
    for (const auto& [i, candidate] : provisional) {
      if (!done_[i]) done_[i] = candidate;
    }

    block_losses_.assign(blocks_.size(), {});
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (done_[i] && put(i, *done_[i], result)) {
        result.text += epub::plain_text(blocks_[i]);
        result.text += '\n';
        continue;
      }
      xmlSetProp(blocks_[i], BAD_CAST epub::kUntranslatedAttribute, BAD_CAST "true");
      ++result.untranslated;
      switch (gap_of(i)) {
        case Gap::Omitted: ++result.omitted; break;
        case Gap::Drifted: ++result.drifted; break;
        case Gap::Failed: ++result.failed; break;
      }
    }
    if (auto described = describe_pictures(result); !described) return std::unexpected(described.error());
    for (const auto& kinds : block_losses_) {
      for (std::size_t k = 0; k < kLossKinds; ++k) result.loss_blocks[k] += kinds[k] ? 1 : 0;
    }
    put_descriptions();
    translate_title();
    set_document_lang(doc_, s_.target_tag);
    result.xhtml = epub::write_xhtml(doc_);
    return result;
  }

 private:
  // A picture that stands outside every block (alone in a paragraph, in a figure) has
  // its description sent as a passage of its own, in its place among the blocks; one
  // inside a block goes with that block's markup.
  void with_picture_descriptions() {
    xmlNode* root = xmlDocGetRootElement(doc_);
    const auto bodies = epub::elements_named(root, "body");
    if (bodies.empty()) return;
    const std::set<xmlNode*> blocks(blocks_.begin(), blocks_.end());
    std::vector<xmlNode*> ordered;
    const auto visit = [&](auto&& self, xmlNode* parent) -> void {
      for (xmlNode* n = parent->children; n; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (blocks.contains(n)) {
          ordered.push_back(n);
          continue;
        }
        if (epub::local_name(n) == "svg" || epub::local_name(n) == "math") continue;
        if (epub::local_name(n) == "img") {
          xmlNode* picture = n;
          for (const char* name : {"alt", "title"}) {
            const auto text = epub::attribute(picture, name);
            if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) continue;
            xmlNode* carrier = xmlNewDocNode(doc_, picture->ns, BAD_CAST "span", nullptr);
            xmlNodeAddContent(carrier, BAD_CAST text->c_str());
            xmlAddNextSibling(n, carrier);
            descriptions_.push_back({carrier, picture, name});
            ordered.push_back(carrier);
            n = carrier;
          }
          continue;
        }
        self(self, n);
      }
    };
    visit(visit, bodies.front());
    if (!descriptions_.empty()) blocks_ = std::move(ordered);
  }

  // The translated descriptions into their pictures' attributes, the passages that
  // carried them taken out; one without a good answer keeps the source's words.
  void put_descriptions() {
    for (const Description& d : descriptions_) {
      if (!xmlHasProp(d.carrier, BAD_CAST epub::kUntranslatedAttribute)) {
        const std::string text = epub::plain_text(d.carrier);
        if (!text.empty()) xmlSetProp(d.picture, BAD_CAST d.attribute, BAD_CAST text.c_str());
      }
      xmlUnlinkNode(d.carrier);
      xmlFreeNode(d.carrier);
    }
    descriptions_.clear();
  }

  // The chapter's <title> becomes its first heading's translation, where it has one.
  void translate_title() {
    xmlNode* title = nullptr;
    for (xmlNode* head : epub::elements_named(xmlDocGetRootElement(doc_), "head")) {
      for (xmlNode* c = head->children; c && !title; c = c->next) {
        if (epub::is_element(c, "title")) title = c;
      }
    }
    if (!title) return;
    for (xmlNode* b : blocks_) {
      const std::string_view name = epub::local_name(b);
      if (name.size() != 2 || name[0] != 'h' || name[1] < '1' || name[1] > '6') continue;
      if (xmlHasProp(b, BAD_CAST epub::kUntranslatedAttribute)) return;
      const std::string text = epub::visible_text(b);
      if (text.empty()) return;
      xmlNodeSetContent(title, nullptr);
      xmlNodeAddContent(title, BAD_CAST text.c_str());
      return;
    }
  }

  // Pictures put back into answers that had lost them still carry the source's
  // descriptions: those are asked for together; one left without a translation is
  // counted as a lost picture.
  std::expected<void, ProviderError> describe_pictures(ChapterResult& result) {
    struct Item {
      std::size_t block;
      xmlNode* picture;
      const char* attribute;
    };
    std::vector<Item> items;
    std::vector<std::string> texts;
    std::size_t chars = 0;
    for (const auto& [i, picture] : pictures_) {
      for (const char* name : {"alt", "title"}) {
        const auto text = epub::attribute(picture, name);
        if (!text || text->find_first_not_of(" \t\r\n") == std::string::npos) continue;
        items.push_back({i, picture, name});
        texts.push_back(escaped(*text));
        chars += text->size();
      }
    }
    if (items.empty()) return {};
    providers::ChatRequest request = s_.base;
    request.user = user_prompt(texts);
    request.max_tokens = std::min<std::int64_t>(s_.max_tokens_cap, 2048 + static_cast<std::int64_t>(chars));
    // A later round: only a chapter's first requests may go into a provider batch.
    auto reply = send_(request, kCallerDescriptions, 2);
    if (!reply && reply.error().kind == ProviderErrorKind::Cancelled) return std::unexpected(std::move(reply.error()));
    const auto answer = reply ? read_answer(reply->text) : std::map<int, std::string>{};
    std::set<xmlNode*> short_of;
    for (std::size_t k = 0; k < items.size(); ++k) {
      const auto it = answer.find(static_cast<int>(k + 1));
      const std::string text = it == answer.end() ? std::string() : label_from_answer(it->second);
      if (text.empty()) {
        short_of.insert(items[k].picture);
        block_losses_[items[k].block][static_cast<std::size_t>(Loss::Img)] = true;
        continue;
      }
      xmlSetProp(items[k].picture, BAD_CAST items[k].attribute, BAD_CAST text.c_str());
    }
    for (const auto& [i, picture] : pictures_) result.restored += short_of.contains(picture) ? 0 : 1;
    return {};
  }

  static std::string escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
      if (c == '&') out += "&amp;";
      else if (c == '<') out += "&lt;";
      else if (c == '>') out += "&gt;";
      else out += c;
    }
    return out;
  }

  Gap gap_of(std::size_t i) const {
    if (seen_[i] == Trouble::Misaligned) return Gap::Drifted;
    if (seen_[i] == Trouble::Invalid) return Gap::Failed;
    return Gap::Omitted;
  }

  // An empty element of the block's kind next to it: an answer parsed in it sees the
  // namespaces in scope there, and nothing of it points into the scratch once moved.
  xmlNode* scratch_beside(xmlNode* block) {
    xmlNode* scratch = xmlNewDocNode(doc_, block->ns, block->name, nullptr);
    xmlAddNextSibling(block, scratch);
    return scratch;
  }

  // The answer into the block, with what it lost put back where that can be done.
  bool put(std::size_t i, const Candidate& c, ChapterResult& result) {
    xmlNode* block = blocks_[i];
    xmlNode* scratch = scratch_beside(block);
    bool ok = false;
    if (epub::replace_inner(scratch, c.markup)) {
      const Conformance conformance = conform(block, scratch);
      const Restoration repaired = repair(block, scratch, conformance);
      result.restored += repaired.restored;
      result.removed += c.removed;
      for (const Loss l : repaired.left) block_losses_[i][static_cast<std::size_t>(l)] = true;
      for (xmlNode* picture : repaired.pictures) pictures_.emplace_back(i, picture);
      if (c.short_answer) ++result.omitted;
      for (xmlNode* child = block->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
        child = next;
      }
      for (xmlNode* child = scratch->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlAddChild(block, child);
        child = next;
      }
      xmlReconciliateNs(doc_, block);
      if (s_.quotes) apply_quote_style(block, *s_.quotes);
      ok = true;
    }
    xmlUnlinkNode(scratch);
    xmlFreeNode(scratch);
    return ok;
  }

  // The answer to passage i read and made safe; none when it cannot be used.
  std::optional<Candidate> read(std::size_t i, const std::string& markup, std::string& plain) {
    xmlNode* block = blocks_[i];
    xmlNode* scratch = scratch_beside(block);
    std::optional<Candidate> out;
    if (epub::replace_inner(scratch, markup)) {
      const Conformance c = conform(block, scratch);
      plain = epub::plain_text(scratch);
      Candidate candidate;
      candidate.markup = epub::inner_markup(doc_, scratch);
      candidate.losses = c.losses();
      candidate.removed = c.removed;
      const std::size_t source_weight = text_weight(plain_[i]);
      candidate.short_answer = source_weight >= 30 && static_cast<double>(text_weight(plain)) <
                                                           0.4 * s_.length_ratio * static_cast<double>(source_weight);
      out = std::move(candidate);
    }
    xmlUnlinkNode(scratch);
    xmlFreeNode(scratch);
    return out;
  }

  // Sends the group; answers the passages to send again.
  std::expected<std::set<std::size_t>, ProviderError> ask(const Group& group, std::string_view caller, int attempt) {
    std::vector<std::string> texts;
    std::size_t chars = 0;
    for (const std::size_t i : group) {
      texts.push_back(passages_[i]);
      chars += passages_[i].size();
    }
    providers::ChatRequest request = s_.base;
    request.user = user_prompt(texts);
    request.max_tokens = std::min<std::int64_t>(s_.max_tokens_cap,
                                                std::max<std::int64_t>(2048, static_cast<std::int64_t>(chars) / 2 + 1024));
    auto reply = send_(request, caller, attempt);
    if (!reply) return std::unexpected(std::move(reply.error()));
    const auto answer = read_answer(reply->text);

    std::vector<Trouble> trouble(group.size(), Trouble::None);
    std::vector<std::optional<Candidate>> got(group.size());
    std::vector<std::string> plain(group.size());
    for (std::size_t k = 0; k < group.size(); ++k) {
      const auto it = answer.find(static_cast<int>(k + 1));
      if (it == answer.end()) {
        trouble[k] = Trouble::Missing;
        continue;
      }
      got[k] = read(group[k], it->second, plain[k]);
      if (!got[k]) trouble[k] = Trouble::Invalid;
    }
    if (group.size() > 1) {
      misaligned(group, got, plain, trouble);
      // A passage left out beside one whose answer runs long was merged into it: its
      // text went astray, which is drift, not an omission.
      for (std::size_t k = 0; k < group.size(); ++k) {
        if (trouble[k] != Trouble::Missing) continue;
        const bool merged = (k > 0 && trouble[k - 1] == Trouble::Misaligned) ||
                            (k + 1 < group.size() && trouble[k + 1] == Trouble::Misaligned);
        if (merged) seen_[group[k]] = Trouble::Misaligned;
      }
    }
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (got[k] && trouble[k] == Trouble::None && got[k]->weak()) trouble[k] = Trouble::Weak;
      const std::size_t i = group[k];
      if (trouble[k] != Trouble::None && trouble[k] != Trouble::Weak && seen_[i] != Trouble::Misaligned) seen_[i] = trouble[k];
      if (!got[k] || (trouble[k] != Trouble::None && trouble[k] != Trouble::Weak)) continue;
      if (!done_[i] || got[k]->better_than(*done_[i])) done_[i] = std::move(*got[k]);
    }
    return suspects_in(trouble, group);
  }

  // Answers that do not line up with their passages: numbers that differ, the same
  // text twice, a length far out of step with the rest of the group.
  void misaligned(const Group& group, const std::vector<std::optional<Candidate>>& got,
                  const std::vector<std::string>& plain, std::vector<Trouble>& trouble) const {
    std::vector<double> ratios;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const std::size_t w = text_weight(plain_[group[k]]);
      if (got[k] && w >= 60) ratios.push_back(static_cast<double>(text_weight(plain[k])) / static_cast<double>(w));
    }
    std::ranges::sort(ratios);
    const double median = ratios.size() >= 3 ? ratios[ratios.size() / 2] : 0;
    for (std::size_t k = 0; k < group.size(); ++k) {
      if (!got[k]) continue;
      const std::size_t i = group[k];
      bool off = number_runs(plain_[i]) != number_runs(plain[k]);
      for (std::size_t j = 0; j < group.size() && !off; ++j) {
        off = j != k && got[j] && plain[j] == plain[k] && text_weight(plain[k]) >= 10 && plain_[group[j]] != plain_[i];
      }
      const std::size_t w = text_weight(plain_[i]);
      if (!off && median > 0 && w >= 60) {
        const double expected = median * static_cast<double>(w);
        const double actual = static_cast<double>(text_weight(plain[k]));
        off = actual > 1.8 * expected && actual - expected >= 40;
      }
      if (off) trouble[k] = Trouble::Misaligned;
    }
  }

  // The troubled passages of a group with their neighbours (a merge's other half); when
  // more than one went wrong the answers may be shifted, and all from the first go again.
  static std::set<std::size_t> suspects_in(const std::vector<Trouble>& trouble, const Group& g) {
    std::set<std::size_t> out;
    std::size_t bad = 0;
    std::size_t first = g.size();
    for (std::size_t k = 0; k < g.size(); ++k) {
      if (trouble[k] == Trouble::None) continue;
      out.insert(g[k]);
      if (trouble[k] == Trouble::Weak) continue;
      ++bad;
      first = std::min(first, k);
      if (k > 0) out.insert(g[k - 1]);
      if (k + 1 < g.size()) out.insert(g[k + 1]);
    }
    if (bad > 1) {
      for (std::size_t k = first; k < g.size(); ++k) out.insert(g[k]);
    }
    return out;
  }

  xmlDoc* doc_;
  const ChapterSettings& s_;
  const SendRequest& send_;
  std::vector<xmlNode*> blocks_;
  std::vector<std::string> passages_;
  std::vector<std::string> plain_;
  std::vector<std::optional<Candidate>> done_;
  std::vector<Trouble> seen_;  // the worst trouble each passage's answers had
  std::vector<std::array<bool, kLossKinds>> block_losses_;  // the losses each block was left with
  std::vector<std::pair<std::size_t, xmlNode*>> pictures_;  // put back with the source's description
  struct Description {
    xmlNode* carrier;  // a passage of its own among the blocks until the end
    xmlNode* picture;
    const char* attribute;
  };
  std::vector<Description> descriptions_;
};

}  // namespace

std::expected<ChapterResult, ProviderError> translate_chapter(std::string_view source_xhtml,
                                                              const ChapterSettings& settings,
                                                              const SendRequest& send) {
  auto doc = epub::parse_xhtml(source_xhtml);
  if (!doc)
    return std::unexpected(ProviderError{ProviderErrorKind::Configuration, "", "the chapter cannot be read: " + doc.error(),
                                         std::nullopt, std::nullopt});
  return ChapterWork(doc->get(), settings, send).run();
}

}  // namespace engine::translate
