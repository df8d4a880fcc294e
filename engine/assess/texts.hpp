/*
 * Keeps the English wording of the assessment in one place, as constants and as signals made of a
 * key, a title and a detail. Several texts are fmt templates whose {} must be filled in the order
 * they stand. Two helpers do that for the confidence texts that carry a number, and
 * detect_monolith takes its reasons from here.
 */
#pragma once
// The assessment's plain English texts; the page shows its catalogue's text for the
// key sent beside each one and falls back to these.

#include <cstddef>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace engine::assess {

inline constexpr std::string_view kNeedsPath = "assess needs the path of an EPUB file";
inline constexpr std::string_view kUnknownOption = "unknown assess option: {}";
inline constexpr std::string_view kCannotRead = "cannot read the book: {}";

// Serves two cases in detect_monolith: a book that is not one long document, and one that is but
// shows no usable pattern.
inline constexpr std::string_view kConfidenceNone =
    "No chapter pattern found in the text \u2014 try AI, or translate as one piece.";
// The 1 is fixed in the text, so this fits only numbers that were checked to start at 1 and run
// without a gap.
inline constexpr std::string_view kConfidenceHigh = "Chapters 1\u2013{} found in order \u2014 this guess looks reliable.";
inline constexpr std::string_view kConfidenceLowPageNumbers =
    "The numbers found look like page numbers rather than chapters \u2014 refine with AI for a better split.";
inline constexpr std::string_view kConfidenceLowNoNumbering =
    "Headings were found, but without numbers to check their order \u2014 refine with AI to confirm the split.";
inline constexpr std::string_view kConfidenceLowIncomplete =
    "Some chapter numbers are missing or out of order \u2014 refine with AI to fill the gaps.";
inline constexpr std::string_view kConfidenceFromTypography =
    "{} chapters read from the book\u2019s own headings \u2014 this is what the page says, not a guess.";

// fmt::runtime puts off checking the template until the call, so a placeholder that does not fit
// the argument throws then instead of stopping the build. For 12 the text begins "Chapters 1–12
// found in order".
inline std::string fmt_high(std::size_t last) { return fmt::format(fmt::runtime(kConfidenceHigh), last); }
inline std::string fmt_typography(std::size_t count) {
  return fmt::format(fmt::runtime(kConfidenceFromTypography), count);
}

// The members only refer to their text, so they need strings that live as long as the signal does,
// such as the literals below.
struct SignalText {
  std::string_view key, title, detail;
};
inline constexpr SignalText kEmptyBook = {"empty_book", "No readable chapters",
                                          "Tarno found no chapter with text it can read in this book."};
inline constexpr SignalText kMonolith = {
    "monolith_no_chapters", "No chapter divisions",
    "The whole book is stored as one document. Detect its chapters first, or translate it as one piece."};
// The detail is a template with one placeholder, inside the brackets; title and key are used as
// they stand.
inline constexpr SignalText kAllSkipped = {
    "all_chapters_skipped", "All chapters skipped",
    "Tarno would skip every chapter of this book ({}), so nothing would be translated."};
// Takes the percentage first and the list of chapters second. The percent sign is plain text to
// fmt and needs no escape.
inline constexpr SignalText kUnreachableRefuse = {
    "unreachable_prose", "Unreachable prose",
    "{}% of the text sits where Tarno cannot reach it (chapters: {}). Repair the book in Proof & Fix before "
    "translating."};
// Has the same key and title as the refusing form above; only the detail differs, so the key alone
// does not tell the two apart. The placeholders are in the same order.
inline constexpr SignalText kUnreachablePass = {
    "unreachable_prose", "Unreachable prose",
    "{}% of the text sits where Tarno cannot reach it (chapters: {}); that text stays as it is."};
inline constexpr SignalText kLargeChapters = {
    "large_chapters", "Large chapters", "Some chapters ({}) are long and are sent in several pieces, which takes longer."};
inline constexpr SignalText kFixedLayout = {
    "fixed_layout", "Fixed-layout book",
    "Every page of this book has a fixed layout. Translated text may not fit its place on the page."};
inline constexpr SignalText kNonprose = {"nonprose_heavy", "Table / code-heavy book",
                                         "{}% of this book is tables or code, which Tarno keeps as they are."};
inline constexpr SignalText kManyNotes = {
    "many_notes", "Heavily footnoted",
    "This book has many notes ({}). They are translated; check that the links between notes and text still work."};

inline constexpr std::string_view kChapterUnreachable = "{} characters Tarno cannot reach";
// The size in KB comes first, the number of pieces second; swapped arguments would still format
// without an error.
inline constexpr std::string_view kChapterLarge = "{} KB \u00b7 sent in about {} pieces";

}  // namespace engine::assess
