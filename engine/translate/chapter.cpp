#include "engine/translate/chapter.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/translate/prompt.hpp"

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

class ChapterWork {
 public:
  ChapterWork(xmlDoc* doc, const ChapterSettings& settings, const SendRequest& send)
      : doc_(doc), s_(settings), send_(send), blocks_(epub::segment(doc)) {
    for (xmlNode* b : blocks_) passages_.push_back(epub::inner_markup(doc_, b));
    done_.resize(blocks_.size());
  }

  std::expected<ChapterResult, ProviderError> run() {
    ChapterResult result;
    result.blocks = blocks_.size();
    std::vector<std::size_t> all(blocks_.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    const auto first_groups = chunk(all, passages_, s_);
    for (const Group& g : first_groups) {
      if (auto asked = ask(g, kCallerBlocks, 1); !asked) return std::unexpected(asked.error());
    }

    // A lost passage's neighbours may hold its text (a merge): they go again with it.
    std::set<std::size_t> suspects = suspects_in(first_groups);
    std::map<std::size_t, std::string> provisional;
    for (const std::size_t i : suspects) {
      if (done_[i]) provisional.emplace(i, std::move(*done_[i]));
      done_[i].reset();
    }
    result.resent = suspects.size();
    std::set<std::size_t> singles;
    if (suspects.size() > 1) {
      const auto retry_groups = chunk(std::vector<std::size_t>(suspects.begin(), suspects.end()), passages_, s_);
      for (const Group& g : retry_groups) {
        if (auto asked = ask(g, kCallerBlocks, 2); !asked) return std::unexpected(asked.error());
      }
      singles = suspects_in(retry_groups);
    } else {
      singles = suspects;
    }
    // One passage alone cannot be merged with another.
    for (const std::size_t i : singles) {
      done_[i].reset();
      if (auto asked = ask({i}, kCallerSingle, suspects.size() > 1 ? 3 : 2); !asked) return std::unexpected(asked.error());
      if (!done_[i]) {
        if (const auto it = provisional.find(i); it != provisional.end()) done_[i] = it->second;
      }
    }

    for (std::size_t i = 0; i < blocks_.size(); ++i) {
      if (done_[i] && epub::replace_inner(blocks_[i], *done_[i])) continue;
      xmlSetProp(blocks_[i], BAD_CAST epub::kUntranslatedAttribute, BAD_CAST "true");
      ++result.untranslated;
    }
    set_document_lang(doc_, s_.target_tag);
    result.xhtml = epub::write_xhtml(doc_);
    return result;
  }

 private:
  // Passages of these groups that have no answer, with their answered neighbours.
  std::set<std::size_t> suspects_in(const std::vector<Group>& groups) const {
    std::set<std::size_t> out;
    for (const Group& g : groups) {
      for (std::size_t k = 0; k < g.size(); ++k) {
        if (done_[g[k]]) continue;
        out.insert(g[k]);
        if (k > 0 && done_[g[k - 1]]) out.insert(g[k - 1]);
        if (k + 1 < g.size() && done_[g[k + 1]]) out.insert(g[k + 1]);
      }
    }
    return out;
  }

  std::expected<void, ProviderError> ask(const Group& group, std::string_view caller, int attempt) {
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
    for (std::size_t k = 0; k < group.size(); ++k) {
      const auto it = answer.find(static_cast<int>(k + 1));
      if (it == answer.end()) continue;
      if (epub::check_fragment(blocks_[group[k]], it->second)) done_[group[k]] = it->second;
    }
    return {};
  }

  xmlDoc* doc_;
  const ChapterSettings& s_;
  const SendRequest& send_;
  std::vector<xmlNode*> blocks_;
  std::vector<std::string> passages_;
  std::vector<std::optional<std::string>> done_;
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

std::expected<std::string, std::string> relabel_chapter(std::string_view source_xhtml, std::string_view target_tag) {
  auto doc = epub::parse_xhtml(source_xhtml);
  if (!doc) return std::unexpected(doc.error());
  set_document_lang(doc->get(), target_tag);
  return epub::write_xhtml(doc->get());
}

}  // namespace engine::translate
