/*
 * Sends a chapter's blocks to the editor model in numbered groups and writes the answers that pass
 * back into the parsed document. Work carries one chapter through: it records every block's draft
 * first, asks in rounds for what is still pending, and touches the blocks only after the last
 * round, so each answer is checked against the unchanged draft. Checking and writing both parse
 * markup in a temporary element beside the block, which has to be gone before the chapter is
 * serialised. The parsed document must outlive Work, which holds bare pointers into it.
 */
#include "engine/polish/chapter.hpp"

#include <algorithm>
#include <optional>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/polish/prompt.hpp"
#include "engine/polish/texts.hpp"
#include "engine/translate/fidelity.hpp"
#include "engine/translate/prompt.hpp"

namespace engine::polish {

namespace {

using providers::ProviderError;
using providers::ProviderErrorKind;

// A polished passage may be this much shorter or longer than its draft (letters and
// digits) before it is taken for a cut or a padded answer.
constexpr double kShortest = 0.5;
// Both bounds are inclusive: a draft of weight 100 accepts answers from 50 to 200.
constexpr double kLongest = 2.0;
// In shorter drafts a few letters shift the ratio too much, so below this weight only an answer
// emptied of all text fails on length.
constexpr std::size_t kLengthCheckFrom = 20;

// Any verdict but Ok sends the passage into the next round; the one from the last round decides
// which Kept counter it falls under.
enum class Verdict { Ok, Missing, Markup, Length };

void remove_children(xmlNode* node) {
  // The next pointer is read before the node is freed, since the child's own link is gone
  // afterwards.
  for (xmlNode* child = node->children; child;) {
    xmlNode* next = child->next;
    xmlUnlinkNode(child);
    xmlFreeNode(child);
    child = next;
  }
}

// Its vectors run in parallel: index i means the same block in blocks_, passages_, plain_,
// accepted_ and last_. The settings and the send function are held by reference and must outlive
// it.
class Work {
 public:
  Work(xmlDoc* doc, const PassageSettings& settings, const SendRequest& send)
      : doc_(doc), s_(settings), send_(send), blocks_(epub::segment(doc)) {
    // Copied before anything changes, as put later overwrites the blocks while run still needs the
    // drafts for its comparison and its change list.
    for (xmlNode* b : blocks_) {
      passages_.push_back(epub::inner_markup(doc_, b));
      plain_.push_back(epub::plain_text(b));
    }
    accepted_.resize(blocks_.size());
    last_.resize(blocks_.size(), Verdict::Missing);
  }

  std::expected<ChapterPolish, ProviderError> run(std::string_view notes) {
    std::vector<std::size_t> pending(blocks_.size());
    for (std::size_t i = 0; i < pending.size(); ++i) pending[i] = i;
    ChapterPolish out;
    // The first round plus the retries: with 2 retries, at most three rounds, ending early once
    // nothing is pending.
    for (int attempt = 1; attempt <= 1 + s_.retries && !pending.empty(); ++attempt) {
      // Counts passages, not requests: if 5 fail in the first round and 2 in the second, this ends
      // at 7.
      if (attempt > 1) out.resent += pending.size();
      std::vector<std::size_t> failed;
      // Groups are formed anew each round, so failures from different requests may travel
      // together.
      for (const auto& group : groups(pending)) {
        auto spoilt = ask(group, notes, attempt);
        // A provider error ends the whole chapter: answers already accepted are dropped and no
        // XHTML is returned.
        if (!spoilt) return std::unexpected(std::move(spoilt.error()));
        failed.insert(failed.end(), spoilt->begin(), spoilt->end());
      }
      std::ranges::sort(failed);
      pending = std::move(failed);
    }
    out.blocks = blocks_.size();
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (!accepted_[i]) {
        out.kept_indices.push_back(i);
        switch (last_[i]) {
          case Verdict::Markup: ++out.kept.markup; break;
          case Verdict::Length: ++out.kept.length; break;
          default: ++out.kept.missing; break;
        }
        continue;
      }
      // An accepted answer replaces the block even when its words are the same, but counts as a
      // change only when the plain text differs. Quotation marks restyled by put are part of that
      // text.
      if (put(i, *accepted_[i]) && epub::plain_text(blocks_[i]) != plain_[i]) {
        ++out.changed;
        out.changes.push_back({passages_[i], epub::inner_markup(doc_, blocks_[i])});
      }
    }
    out.xhtml = epub::write_xhtml(doc_);
    return out;
  }

  // Fills groups in order and opens a new one when the next passage would exceed a limit. With
  // max_chars 24000, passages of 10000, 10000 and 5000 bytes give groups of two and one. A passage
  // above the limit by itself is not split; it gets a group of its own.
  std::vector<std::vector<std::size_t>> groups(const std::vector<std::size_t>& indexes) const {
    std::vector<std::vector<std::size_t>> out;
    std::size_t chars = 0;
    for (const std::size_t i : indexes) {
      if (out.empty() || out.back().size() >= std::max<std::size_t>(s_.max_blocks, 1) ||
          chars + passages_[i].size() > s_.max_chars) {
        out.emplace_back();
        chars = 0;
      }
      out.back().push_back(i);
      chars += passages_[i].size();
    }
    return out;
  }

  // Same name and namespace as the block and the same parent, so an answer is parsed in the
  // block's own surroundings. The caller must unlink and free it.
  xmlNode* scratch_beside(xmlNode* block) {
    xmlNode* scratch = xmlNewDocNode(doc_, block->ns, block->name, nullptr);
    xmlAddNextSibling(block, scratch);
    return scratch;
  }

  // The answer for block i checked against its draft; the markup to keep when it passes.
  Verdict check(std::size_t i, const std::string& answer, std::string& kept) {
    xmlNode* block = blocks_[i];
    xmlNode* scratch = scratch_beside(block);
    // Stands when the answer cannot be parsed into the scratch element.
    Verdict v = Verdict::Markup;
    if (epub::replace_inner(scratch, answer)) {
      const translate::Conformance c = translate::conform(block, scratch);
      // Lengths are weighed on plain text, so tags count on neither side.
      const std::size_t draft = translate::text_weight(plain_[i]);
      const std::size_t polished = translate::text_weight(epub::plain_text(scratch));
      if (c.removed > 0 || c.losses() > 0) {
        v = Verdict::Markup;
      } else if ((draft > 0 && polished == 0) ||
                 (draft >= kLengthCheckFrom && (static_cast<double>(polished) < kShortest * static_cast<double>(draft) ||
                                                static_cast<double>(polished) > kLongest * static_cast<double>(draft)))) {
        v = Verdict::Length;
      } else {
        // Read back from the parsed tree, not copied from the raw answer, so that put later works
        // from markup that has already been through the parser.
        kept = epub::inner_markup(doc_, scratch);
        v = Verdict::Ok;
      }
    }
    // Reached on every verdict; a scratch element left in the tree would be written out as an
    // extra block.
    xmlUnlinkNode(scratch);
    xmlFreeNode(scratch);
    return v;
  }

  bool put(std::size_t i, const std::string& markup) {
    xmlNode* block = blocks_[i];
    xmlNode* scratch = scratch_beside(block);
    // Parsed aside first, so the block is emptied only once its replacement exists; on failure the
    // draft stays in place.
    const bool ok = epub::replace_inner(scratch, markup).has_value();
    if (ok) {
      remove_children(block);
      // The nodes are moved, not copied, so freeing the scratch element afterwards leaves them
      // alone.
      for (xmlNode* child = scratch->children; child;) {
        xmlNode* next = child->next;
        xmlUnlinkNode(child);
        xmlAddChild(block, child);
        child = next;
      }
      // Moved nodes may still refer to namespace declarations on the scratch element. This ties
      // them to declarations in reach of the block and so has to run before the scratch is freed.
      xmlReconciliateNs(doc_, block);
      if (s_.quotes) translate::apply_quote_style(block, *s_.quotes);
    }
    xmlUnlinkNode(scratch);
    xmlFreeNode(scratch);
    return ok;
  }

  // Built by the same grouping and request code as run's first round, so the two agree one for
  // one. Nothing is sent.
  std::vector<providers::ChatRequest> first_requests(std::string_view notes) const {
    std::vector<std::size_t> all(blocks_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::vector<providers::ChatRequest> out;
    for (const auto& group : groups(all)) out.push_back(request_for(group, notes));
    return out;
  }

 private:
  providers::ChatRequest request_for(const std::vector<std::size_t>& group, std::string_view notes) const {
    std::vector<std::string> texts;
    std::size_t chars = 0;
    for (const std::size_t i : group) {
      texts.push_back(passages_[i]);
      chars += passages_[i].size();
    }
    providers::ChatRequest request = s_.base;
    request.user = user_prompt(texts, notes);
    // One token for each byte of draft plus 1024, up to the cap: 6000 bytes give 7024, while 24000
    // bytes would give 25024 and are held to the default 16384.
    request.max_tokens = std::min<std::int64_t>(s_.max_tokens_cap, 1024 + static_cast<std::int64_t>(chars));
    return request;
  }

  // Sends the group; answers the passages whose answer did not pass.
  std::expected<std::vector<std::size_t>, ProviderError> ask(const std::vector<std::size_t>& group,
                                                             std::string_view notes, int attempt) {
    auto reply = send_(request_for(group, notes), texts::kCallerPolish, attempt);
    if (!reply) return std::unexpected(std::move(reply.error()));
    const auto answer = translate::read_answer(reply->text);
    std::vector<std::size_t> failed;
    for (std::size_t k = 0; k < group.size(); ++k) {
      const std::size_t i = group[k];
      // Answers are numbered from 1 within the group, not by block: for the group {4, 7}, answer 2
      // belongs to block 7. Numbers beyond the group are never looked up.
      const auto it = answer.find(static_cast<int>(k + 1));
      std::string kept;
      const Verdict v = it == answer.end() ? Verdict::Missing : check(i, it->second, kept);
      last_[i] = v;
      if (v == Verdict::Ok) accepted_[i] = std::move(kept);
      else failed.push_back(i);
    }
    return failed;
  }

  xmlDoc* doc_;
  const PassageSettings& s_;
  const SendRequest& send_;
  std::vector<xmlNode*> blocks_;
  std::vector<std::string> passages_;
  std::vector<std::string> plain_;
  // Markup that passed the check; still empty after the last round means the block keeps its
  // draft.
  std::vector<std::optional<std::string>> accepted_;
  std::vector<Verdict> last_;
};

}  // namespace

// Splits the chapter with the same segmentation as Work, so for the same draft the positions match
// kept_indices.
std::expected<std::vector<std::string>, std::string> chapter_passages(std::string_view xhtml) {
  auto doc = epub::parse_xhtml(xhtml);
  if (!doc) return std::unexpected(doc.error());
  std::vector<std::string> out;
  for (xmlNode* b : epub::segment(doc->get())) out.push_back(epub::inner_markup(doc->get(), b));
  return out;
}

std::expected<std::vector<providers::ChatRequest>, std::string> editor_requests(std::string_view draft_xhtml,
                                                                                std::string_view notes,
                                                                                const PassageSettings& settings) {
  auto doc = epub::parse_xhtml(draft_xhtml);
  if (!doc) return std::unexpected(doc.error());
  // Left empty, as first_requests never calls it; it has to be a named object because Work keeps a
  // reference.
  const SendRequest none;
  return Work(doc->get(), settings, none).first_requests(notes);
}

std::expected<ChapterPolish, ProviderError> polish_chapter(std::string_view draft_xhtml, std::string_view notes,
                                                           const PassageSettings& settings, const SendRequest& send) {
  auto doc = epub::parse_xhtml(draft_xhtml);
  // A draft that does not parse is reported in the provider's error type, as Malformed, before any
  // request goes out.
  if (!doc)
    return std::unexpected(ProviderError{ProviderErrorKind::Malformed, "", doc.error(), std::nullopt, std::nullopt});
  return Work(doc->get(), settings, send).run(notes);
}

}  // namespace engine::polish
