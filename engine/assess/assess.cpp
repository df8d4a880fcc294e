/*
 * Turns one EPUB into a JSON report on how well it can be translated. The command line is checked
 * first, then the archive is opened, the book read and its chapters scanned; the same scan feeds
 * the monolith detection, the findings, the chapter list and the size estimates. The monolith
 * result must exist before the findings, which take it as input, and the verdict is derived from
 * the findings. A book without chapters still gets a shorter report, while one that cannot be read
 * gets an answer marked as unreadable.
 */
#include "engine/assess/assess.hpp"


#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/assess/findings.hpp"
#include "engine/assess/library_book.hpp"
#include "engine/assess/monolith.hpp"
#include "engine/assess/scan.hpp"
#include "engine/assess/texts.hpp"
#include "engine/epub/book.hpp"
#include "common/base64.hpp"
#include "common/zip.hpp"

namespace engine::assess {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// The file itself is no readable EPUB: no run can use it, unlike a failure of the check.
json unreadable(std::string error) {
  json answer = failure(std::move(error));
  answer["unreadable"] = true;
  return answer;
}

std::string_view section_name(Section s) {
  switch (s) {
    case Section::front: return "front";
    case Section::back: return "back";
    case Section::body: break;
  }
  return "body";
}

// Searches the raw text instead of parsing it, so the second test matches only that exact
// attribute order and spacing.
bool fixed_layout(const util::ZipReader& zip, const epub::Package& p) {
  if (p.opf_text.find("pre-paginated") != std::string::npos) return true;
  if (p.opf_text.find("name=\"fixed-layout\" content=\"true\"") != std::string::npos) return true;
  constexpr std::string_view kApple = "META-INF/com.apple.ibooks.display-options.xml";
  if (zip.contains(kApple)) {
    // A display options file that cannot be read counts as no sign of fixed layout, not as a
    // failure.
    const auto text = zip.read(kApple);
    if (text && text->find("fixed-layout") != std::string::npos && text->find("true") != std::string::npos) return true;
  }
  return false;
}

// The cover is optional: a missing, empty, unreadable or oversized picture, or one whose manifest
// type is not an image, leaves it out and the report goes on.
std::optional<std::string> cover_data_url(const util::ZipReader& zip, const epub::Package& p) {
  if (!p.cover_path) return std::nullopt;
  const auto bytes = zip.read(*p.cover_path, kMaxCoverBytes);
  if (!bytes || bytes->empty()) return std::nullopt;
  std::string media;
  if (const auto* item = p.item_at(*p.cover_path); item && item->media_type.starts_with("image/")) media = item->media_type;
  if (media.empty()) return std::nullopt;
  return fmt::format("data:{};base64,{}", media, util::base64(*bytes));
}

bool sentence_end(std::string_view word) {
  while (!word.empty() && (word.back() == '"' || word.back() == '\'' || word.back() == ')')) word.remove_suffix(1);
  // A word made only of quotes or brackets, or the empty one between two spaces, counts as an end
  // too, so the next word's capital is not taken for a name. A closing quote does not hide the
  // full stop before it.
  return word.empty() || word.back() == '.' || word.back() == '!' || word.back() == '?' || word.back() == ':';
}

// Distinct capitalised words met at least twice inside sentences: names and places.
std::size_t proper_nouns(const std::vector<ScannedChapter>& chapters) {
  // Counts by exact spelling over all chapters not skipped by default. In "She saw Anna. Anna
  // left." only the first Anna counts, as the second opens a sentence, so the name still needs
  // another mention.
  std::map<std::string, std::size_t> seen;
  for (const auto& s : chapters) {
    if (s.chapter->default_skip) continue;
    for (const auto& b : s.blocks) {
      if (b.heading_level || b.nonprose) continue;
      // A block's first word is treated as a sentence start, where a capital proves nothing.
      bool start = true;
      std::size_t at = 0;
      while (at < b.text.size()) {
        // Without a further space find gives npos, which min turns into the text's end; at then
        // passes the end and the loop stops.
        const auto end = std::min(b.text.find(' ', at), b.text.size());
        std::string_view word(b.text.data() + at, end - at);
        // Must be asked before the trimming below removes the punctuation it looks for.
        const bool ends = sentence_end(word);
        // Trims trailing ASCII punctuation, "Anna," to "Anna", but stops at bytes from 0x80 up, so
        // a final accented letter in UTF-8 is not cut apart.
        while (!word.empty() && !std::isalnum(static_cast<unsigned char>(word.back())) &&
               static_cast<unsigned char>(word.back()) < 0x80)
          word.remove_suffix(1);
        // The lower-case letter after the capital keeps out "I" and all-capital words such as
        // "USA".
        if (!start && word.size() >= 2 && std::isupper(static_cast<unsigned char>(word.front())) &&
            std::ranges::any_of(word.substr(1), [](char c) { return std::islower(static_cast<unsigned char>(c)); }))
          ++seen[std::string(word)];
        start = ends;
        at = end + 1;
      }
    }
  }
  return static_cast<std::size_t>(std::ranges::count_if(seen, [](const auto& kv) { return kv.second >= 2; }));
}

// Output tokens the longest block needs in one reply: about 3.5 bytes a token, and a
// translation may run a third longer than its source.
std::size_t required_output_tokens(const std::vector<ScannedChapter>& chapters) {
  std::size_t longest = 0;
  for (const auto& s : chapters) {
    if (s.chapter->default_skip) continue;
    // Headings and non-prose blocks count here too, unlike in proper_nouns().
    for (const auto& b : s.blocks) longest = std::max(longest, b.text.size());
  }
  // A longest block of 3500 bytes gives 1000 tokens, times 1.33 makes 1330; fractions are rounded
  // up.
  return static_cast<std::size_t>(std::ceil(static_cast<double>(longest) / 3.5 * 1.33));
}

json monolith_fields(json report, const MonolithReport& m) {
  json boundaries = json::array();
  for (const auto& b : m.boundaries) {
    boundaries.push_back(json{{"block_index", b.block_index}, {"title", b.title}, {"kind", b.kind},
                              {"anchor", b.anchor}, {"words", b.words}});
  }
  report["is_monolith"] = m.is_monolith;
  report["monolith_boundaries"] = std::move(boundaries);
  report["monolith_confidence"] = m.confidence;
  report["monolith_confidence_reason"] = m.reason;
  if (m.reason_key) report["monolith_confidence_reason_key"] = *m.reason_key;
  // The parameter's name is itself data: reason_param becomes the key and reason_count its value.
  if (!m.reason_param.empty()) report["monolith_confidence_reason_params"] = json{{m.reason_param, m.reason_count}};
  return report;
}

json report_of(const util::ZipReader& zip, const epub::Book& book, const std::vector<ScannedChapter>& scan,
               const std::optional<fs::path>& library_folder) {
  const MonolithReport monolith = detect_monolith(scan);
  const json signals = findings({&scan, &monolith, fixed_layout(zip, book.package)});
  std::optional<LibraryFields> library;
  if (library_folder) library = library_fields(*library_folder, scan);

  std::size_t translatable = 0, total_bytes = 0, included_bytes = 0;
  json chapters = json::array();
  for (std::size_t i = 0; i < scan.size(); ++i) {
    const ScannedChapter& s = scan[i];
    const epub::Chapter& c = *s.chapter;
    total_bytes += c.chars;
    // total_bytes takes in every chapter, but only chapters with blocks and no default skip count
    // as translatable and feed the glossary figures.
    if (!c.default_skip && !s.blocks.empty()) {
      ++translatable;
      included_bytes += c.chars;
    }
    // An ordered JSON object keeps insertion order, so this is the order in the output. A missing
    // part or skip reason is written as null, whereas the prior-state fields below are absent
    // without library data.
    json entry{{"ids", json::array({c.sid})},
               {"label", c.label},
               {"order", i},
               {"section", section_name(s.section)},
               {"part", s.part ? json(*s.part) : json(nullptr)},
               {"preview", s.preview},
               {"default_skip", c.default_skip},
               {"skip_reason", c.skip_reason.empty() ? json(nullptr) : json(c.skip_reason)},
               {"words", c.words},
               {"chars", c.chars}};
    // States are matched to chapters by position, so they must be in scan order; chapters past the
    // end of the list get none.
    if (library && i < library->chapter_states.size()) {
      const ChapterState& st = library->chapter_states[i];
      entry["prior_state"] = st.prior_state;
      entry["unchanged_blocks"] = st.unchanged_blocks ? json(*st.unchanged_blocks) : json(nullptr);
      entry["total_blocks"] = st.total_blocks;
    }
    chapters.push_back(std::move(entry));
  }

  json report{{"verdict", verdict_of(signals)}, {"signals", signals}, {"n_translatable", translatable}};
  report = monolith_fields(std::move(report), monolith);
  report["total_bytes"] = total_bytes;
  if (auto cover = cover_data_url(zip, book.package)) report["cover_data_url"] = std::move(*cover);
  if (library && library->chapter_overrides) report["chapter_overrides"] = *library->chapter_overrides;
  report["chapters"] = std::move(chapters);
  if (library && library->glossary_scope) report["glossary_scope"] = *library->glossary_scope;
  // At least 1, so that the coverage division below never divides by zero and a book without
  // included text still counts one slice.
  const std::size_t glossary_bytes = std::max<std::size_t>(included_bytes, 1);
  // Rounds up: 307200 bytes make one slice, 307201 make two.
  report["term_pass_slices"] = (glossary_bytes + kGlossaryWindowBytes - 1) / kGlossaryWindowBytes;
  report["required_output_tokens"] = required_output_tokens(scan);
  report["proper_noun_estimate"] = proper_nouns(scan);
  // The share of the text one window covers: 614400 bytes give 0.5, and books smaller than the
  // window are capped at 1.
  report["glossary_coverage"] =
      std::min(1.0, static_cast<double>(kGlossaryWindowBytes) / static_cast<double>(glossary_bytes));
  if (!book.package.author.empty()) report["author"] = book.package.author;
  return report;
}

// A spine without any XHTML document is a book without readable chapters: a report
// with that finding, not a failure.
json empty_report(const util::ZipReader& zip, const epub::Package& package) {
  const std::vector<ScannedChapter> none;
  const MonolithReport monolith = detect_monolith(none);
  // With no chapters findings() returns its empty-book signal before it looks at the layout, so
  // false stands in for it and the verdict is red.
  const json signals = findings({&none, &monolith, false});
  json report{{"verdict", verdict_of(signals)}, {"signals", signals}, {"n_translatable", 0}};
  report = monolith_fields(std::move(report), monolith);
  report["total_bytes"] = 0;
  if (auto cover = cover_data_url(zip, package)) report["cover_data_url"] = std::move(*cover);
  // This report has neither term_pass_slices nor required_output_tokens, so its consumers must
  // cope without them.
  report["chapters"] = json::array();
  report["proper_noun_estimate"] = 0;
  report["glossary_coverage"] = 1.0;
  if (!package.author.empty()) report["author"] = package.author;
  return report;
}

}  // namespace

json assess_book(const fs::path& epub, bool skip_boilerplate) {
  auto zip = util::ZipReader::open(epub);
  if (!zip) return unreadable(fmt::format(fmt::runtime(kCannotRead), zip.error()));
  auto book = epub::read_book(*zip, skip_boilerplate);
  if (!book) {
    if (book.error() == epub::kNoChapters) {
      // The package is read again because the failed read_book() returned only an error. If this
      // fails as well, control falls through to the unreadable answer with the first error.
      if (auto package = epub::read_package(*zip)) return json{{"ok", true}, {"report", empty_report(*zip, *package)}};
    }
    return unreadable(fmt::format(fmt::runtime(kCannotRead), book.error()));
  }
  const auto scan = scan_book(*book);
  return json{{"ok", true}, {"report", report_of(*zip, *book, scan, library_book_folder(epub))}};
}

json run(const std::vector<std::string>& args) {
  // args[0] is the subcommand, so the path is args[1] and options start at 2.
  if (args.size() < 2 || args[1].empty()) return failure(std::string(kNeedsPath));
  bool skip_boilerplate = true;
  for (std::size_t i = 2; i < args.size(); ++i) {
    // A wrong call is a plain failure without the unreadable mark, since it says nothing about the
    // book.
    if (args[i] != "--no-skip-boilerplate") return failure(fmt::format(fmt::runtime(kUnknownOption), args[i]));
    skip_boilerplate = false;
  }
  return assess_book(args[1], skip_boilerplate);
}

}  // namespace engine::assess
