#pragma once
// The exact texts the glossary commands answer. The page tells "no glossary yet" from
// an unreadable one by the system's "os error 2" in the reader's text, so every reader
// keeps the system's error text at its end.

#include <string_view>

namespace glossary {

// Readers: the book id, then the system's error text (the last one: the error alone).
inline constexpr std::string_view kGlossaryNotFound = "glossary not found for {}: {}";
inline constexpr std::string_view kPreviewGlossaryNotFound = "preview glossary not found for {}: {}";
inline constexpr std::string_view kOccurrencesUnreadable = "glossary occurrences unreadable: {}";
inline constexpr std::string_view kSeriesMergeUnreadable = "could not read series merge report for {}: {}";
// A file that exists but holds bytes that are not UTF-8.
inline constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// Staging a payload for an engine run; the system's error text.
inline constexpr std::string_view kStageGlossaryFailed = "could not stage edited glossary: {}";
inline constexpr std::string_view kStageNamesFailed = "could not stage names for audit: {}";

// The engine's subcommands and the names of their payload files ("{}" a new UUID).
inline constexpr std::string_view kSaveSubcommand = "save-glossary";
inline constexpr std::string_view kCountSubcommand = "count-occurrences";
inline constexpr std::string_view kAuditSubcommand = "audit-glossary-names";
inline constexpr std::string_view kGlossaryPayload = "tarno-glossary-{}.json";
inline constexpr std::string_view kAuditPayload = "tarno-audit-{}.json";

}  // namespace glossary
