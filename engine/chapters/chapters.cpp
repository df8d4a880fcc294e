/*
 * Finds where the chapters of an EPUB begin by asking a language model, and cuts the book at
 * boundaries given in a file. Both jobs speak in block indices counted over the whole book:
 * detect_chapters shows short lines under their index, read_detection_answer accepts those indices
 * back, and read_boundaries reads them again for resplit. Detection leaves the book as it is and
 * returns the boundaries as JSON. resplit takes the book's lock, then reads the source and has it
 * split in place. Failures come back as JSON with "ok" false and an error text.
 */
#include "engine/chapters/chapters.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/folder_names.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/zip.hpp"
#include "engine/assess/monolith.hpp"
#include "engine/assess/scan.hpp"
#include "engine/epub/book.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/polish/book.hpp"
#include "engine/providers/client.hpp"
#include "engine/stop_token.hpp"

namespace engine::chapters {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

// A line longer than this is prose, not a chapter's title.
constexpr std::size_t kLineMaxWords = 10;
// Needed although title_like limits the words, because a heading of level 1 to 3 passes at any
// length. The same limit holds for the titles in the reply.
constexpr std::size_t kLineBytes = 100;
// What one short call can show: a long book's first lines, not all of them.
constexpr std::size_t kMaxLines = 1500;
// A list cut off at this limit normally lacks its closing brackets, so first_json finds no value
// in it and the call fails instead of returning half of the chapters.
constexpr std::int64_t kAnswerTokens = 8192;

// The keys "chapters", "line" and "title" are the ones read_detection_answer looks up, and
// [[L<number>]] is the mark detect_chapters writes, so a change here must be made there too.
constexpr std::string_view kSystemPrompt =
    "You find where the chapters of a book begin. You are shown the book's short lines in reading order, each "
    "after its number as [[L<number>]]. Answer with JSON only, in this form: "
    "{\"chapters\": [{\"line\": <number>, \"title\": \"<the chapter's title as the line gives it>\"}]}, in "
    "reading order. List only the lines where a chapter, part, prologue or epilogue begins; leave out page "
    "numbers, running heads, scene breaks and dialogue. Answer {\"chapters\": []} when the book shows no chapters.";

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// Cuts at a byte limit without splitting a UTF-8 character. text[bytes] is the first byte left
// out; while it is a continuation byte, the cut moves back. "café" has 5 bytes: with a limit of 4
// the byte at 4 is the second half of é, so the cut moves to 3 and gives "caf".
std::string clipped(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return std::string(text.substr(0, bytes));
}

// A short line that could be a title: a heading, or a few words that do not read as
// speech or the middle of a sentence.
bool title_like(const assess::ScannedBlock& b) {
  // The empty test has to come first, since front() and back() below need at least one character.
  if (b.text.empty() || b.nonprose) return false;
  // Headings of levels 1 to 3 skip the tests on length and punctuation; deeper ones must pass them
  // like plain lines.
  if (b.heading_level >= 1 && b.heading_level <= 3) return true;
  if (b.words > kLineMaxWords) return false;
  const char first = b.text.front();
  const char last = b.text.back();
  // The curly quote takes three bytes in UTF-8, so it is tested as a prefix and not through the
  // single byte in `first`.
  return first != '"' && first != '\'' && !b.text.starts_with("\u201c") && last != ',' && last != ';';
}

struct Line {
  std::size_t block_index = 0;
  const assess::ScannedBlock* block = nullptr;
};

// The blocks of the chapters that hold the book's text, by their index in the book.
std::map<std::size_t, const assess::ScannedBlock*> text_blocks(const std::vector<assess::ScannedChapter>& scanned,
                                                               const epub::Book& book) {
  // The pointers lead into `scanned`, which must outlive the map. Skipped chapters leave gaps in
  // the keys, so an index stays right for the whole book: a chapter with first_block 40 and three
  // blocks fills 40, 41 and 42.
  std::map<std::size_t, const assess::ScannedBlock*> out;
  for (const auto& s : scanned) {
    if (s.chapter->default_skip || s.chapter->path == book.package.nav_path) continue;
    for (std::size_t i = 0; i < s.blocks.size(); ++i) out.emplace(s.first_block + i, &s.blocks[i]);
  }
  return out;
}

// Takes the widest span from the first opening to the last closing bracket, so words or code
// fences around the JSON do no harm. Braces are tried first; a bare list such as [3, 9] has none
// and is found in the second round.
std::optional<json> first_json(std::string_view answer) {
  for (const char open : {'{', '['}) {
    const char close = open == '{' ? '}' : ']';
    const auto from = answer.find(open);
    const auto to = answer.rfind(close);
    if (from == std::string_view::npos || to == std::string_view::npos || to < from) continue;
    json value = json::parse(answer.substr(from, to - from + 1), nullptr, false);
    if (!value.is_discarded()) return value;
  }
  return std::nullopt;
}

}  // namespace

// Strict where read_detection_answer is lenient: one bad entry refuses the whole list. Order and
// duplicates stay as they came, an empty list gives no cuts, and keys other than block_index and
// title are ignored.
std::expected<std::vector<epub::Cut>, std::string> read_boundaries(const nlohmann::json& value) {
  const nlohmann::json* list = &value;
  if (value.is_object()) {
    // The lookup below is on a const value, where operator[] with a missing key is undefined, so
    // the key must be tested first.
    if (!value.contains("boundaries")) return std::unexpected(std::string("no \"boundaries\" list"));
    list = &value["boundaries"];
  }
  if (!list->is_array()) return std::unexpected(std::string("the boundaries are not a list"));
  std::vector<epub::Cut> cuts;
  for (const auto& b : *list) {
    const auto index = b.is_object() && b.contains("block_index") ? b["block_index"] : nlohmann::json();
    // The parser stores 12 as unsigned but -1 as signed and 12.0 as a float, so the last two are
    // refused, as is the null that stands for a missing index.
    if (!index.is_number_unsigned())
      return std::unexpected(fmt::format("a boundary without a block_index: {}", clipped(b.dump(), 80)));
    epub::Cut cut;
    cut.block_index = index.get<std::size_t>();
    if (b.contains("title") && b["title"].is_string()) cut.title = b["title"].get<std::string>();
    cuts.push_back(std::move(cut));
  }
  return cuts;
}

// Drops entries it cannot use instead of failing. With 4, 9 and 15 offered and an answer of 15, 4,
// 4, 7, the second 4 is a duplicate and 7 was not offered, so the cuts are 4 and 15. For a
// duplicate the first title wins.
std::vector<epub::Cut> read_detection_answer(std::string_view answer, const std::vector<std::size_t>& offered) {
  std::vector<epub::Cut> cuts;
  const auto value = first_json(answer);
  if (!value) return cuts;
  const json* list = &*value;
  if (value->is_object()) {
    if (!value->contains("chapters") || !(*value)["chapters"].is_array()) return cuts;
    list = &(*value)["chapters"];
  }
  if (!list->is_array()) return cuts;
  const std::set<std::size_t> shown(offered.begin(), offered.end());
  std::set<std::size_t> taken;
  for (const auto& item : *list) {
    // An entry may also be a bare number, as in [4, 15]; an object without "line" stays an object
    // and is skipped by the next test.
    json line = item.is_object() && item.contains("line") ? item["line"] : item;
    if (!line.is_number_unsigned()) continue;
    const auto index = line.get<std::size_t>();
    // Only a line the model was shown: an invented number would cut the book anywhere.
    if (!shown.contains(index) || !taken.insert(index).second) continue;
    epub::Cut cut{index, {}};
    if (item.is_object() && item.contains("title") && item["title"].is_string())
      cut.title = clipped(item["title"].get<std::string>(), kLineBytes);
    cuts.push_back(std::move(cut));
  }
  // detect_chapters takes the next cut as the end of the one before, so the cuts must be in book
  // order.
  std::ranges::sort(cuts, {}, &epub::Cut::block_index);
  return cuts;
}

// The book is read and its lines are chosen before the model is asked, so an unreadable book or
// one without candidate lines costs no request.
json detect_chapters(const std::vector<std::string>& args) {
  if (args.size() != 4 || args[1].empty() || args[2] != "--model") return failure(std::string(kDetectUsage));
  const std::string& model = args[3];
  auto zip = util::ZipReader::open(args[1]);
  if (!zip) return failure(fmt::format(fmt::runtime(kCannotReadBook), zip.error()));
  auto book = epub::read_book(*zip);
  if (!book) return failure(fmt::format(fmt::runtime(kCannotReadBook), book.error()));
  const auto scanned = assess::scan_book(*book);
  const auto blocks = text_blocks(scanned, *book);

  std::vector<std::size_t> offered;
  std::string user(kLinesHeading);
  user += '\n';
  for (const auto& [index, block] : blocks) {
    // The limit counts lines offered, not blocks passed, and what follows the last one is not
    // shown to the model.
    if (offered.size() == kMaxLines) break;
    if (!title_like(*block)) continue;
    offered.push_back(index);
    user += fmt::format("[[L{}]] {}\n", index, clipped(block->text, kLineBytes));
  }
  if (offered.empty()) return failure(std::string(kNoLines));

  const auto route = providers::route_model(model);
  if (!route) return failure(fmt::format(fmt::runtime(kUnknownModel), util::debug_quoted(model)));
  const auto client = providers::environment_client(route->provider);
  if (!client) return failure(client.error());
  providers::ChatRequest request;
  request.system = kSystemPrompt;
  request.user = std::move(user);
  request.max_tokens = kAnswerTokens;
  const StopToken never;
  auto reply = client->chat(*route, request, never);
  if (!reply) return failure(reply.error().text);
  log::line(fmt::format("{}: {} lines shown to {}, {} answer bytes", kDetectCaller, offered.size(), model,
                        reply->text.size()));
  // An answer without JSON is a failure, while one with an empty chapter list goes on and gives
  // "ok" with no boundaries.
  if (!first_json(reply->text))
    return failure(fmt::format(fmt::runtime(kUnreadableAnswer), clipped(reply->text, 200)));
  const auto cuts = read_detection_answer(reply->text, offered);

  json boundaries = json::array();
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    const auto* block = blocks.at(cuts[i].block_index);
    // A chapter runs up to the next cut, the last one to the end of the book. With cuts at 4 and
    // 15 the first sums the words of blocks 4 to 14; text before block 4 is counted in neither.
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1].block_index : SIZE_MAX;
    std::size_t words = 0;
    for (auto it = blocks.find(cuts[i].block_index); it != blocks.end() && it->first < end; ++it) words += it->second->words;
    boundaries.push_back({{"block_index", cuts[i].block_index},
                          {"title", cuts[i].title.empty() ? clipped(block->text, kLineBytes) : cuts[i].title},
                          {"kind", block->heading_level > 0 ? "heading" : (assess::chapter_number(block->text) ? "chapter" : "line")},
                          {"anchor", block->id},
                          {"words", words}});
  }
  return json{{"ok", true}, {"boundaries", std::move(boundaries)}, {"error", nullptr}};
}

json resplit(const std::vector<std::string>& args) {
  // Refusals carry the same four keys as a success; "reason" is set just for an unreadable
  // fragment.
  const auto refused = [](std::string error, bool unreadable = false) {
    return json{{"ok", false}, {"chapters", 0}, {"error", std::move(error)},
                {"reason", unreadable ? json(kFragmentUnreadable) : json(nullptr)}};
  };
  if (args.size() != 3 || args[1].empty() || args[2].empty()) return refused(std::string(kResplitUsage));
  const fs::path root = args[1];
  const fs::path source = root / contract::book_files::kSource;
  auto payload = util::read_whole_file(args[2]);
  if (!payload) return refused(fmt::format(fmt::runtime(kBadBoundaries), util::os_error_text(payload.error())));
  const auto value = nlohmann::json::parse(*payload, nullptr, false);
  if (value.is_discarded()) return refused(fmt::format(fmt::runtime(kBadBoundaries), "not JSON"));
  auto cuts = read_boundaries(value);
  if (!cuts) return refused(fmt::format(fmt::runtime(kBadBoundaries), cuts.error()));

  // The folder's book is rewritten whole, by one run at a time.
  const auto lock = polish::BookLock::take(root);
  if (!lock) return refused(std::string(kBookBusy));
  // Opened after the lock is taken, so that the book read here is the one split_book rewrites. The
  // lock is held until the function returns.
  auto zip = util::ZipReader::open(source);
  if (!zip) return refused(fmt::format(fmt::runtime(kCannotReadBook), zip.error()));
  auto book = epub::read_book(*zip);
  if (!book) return refused(fmt::format(fmt::runtime(kCannotReadBook), book.error()));
  auto split = epub::split_book(*zip, *book, std::move(*cuts), source);
  if (!split) return refused(split.error().text, split.error().fragment_unreadable);
  return json{{"ok", true}, {"chapters", split->chapters}, {"error", nullptr}, {"reason", nullptr}};
}

}  // namespace engine::chapters
