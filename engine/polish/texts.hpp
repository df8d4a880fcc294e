#pragma once
// Texts of a polish run: what its row says, the files it names, the callers the model
// log shows.

#include <string_view>

namespace engine::polish::texts {

inline constexpr std::string_view kCallerPolish = "_polish_passages";
inline constexpr std::string_view kCallerCritic = "_critic_review";
inline constexpr std::string_view kCallerCriticAfter = "_critic_review_after";

inline constexpr std::string_view kReadingBook = "Reading book…";
inline constexpr std::string_view kPolishing = "Polishing chapters…";
inline constexpr std::string_view kBuilding = "Building the polished EPUB…";

inline constexpr std::string_view kUnknownIntensity = "Unknown polish intensity: {}";
inline constexpr std::string_view kUnknownTarget = "Unknown target language: {}";
inline constexpr std::string_view kNotTranslated =
    "This book has no finished translation to polish: {} holds no translated chapter.";
inline constexpr std::string_view kBookBusy = "Another run is changing this book; try again when it has ended.";
inline constexpr std::string_view kCannotRead = "Could not read the book: {}";
inline constexpr std::string_view kCannotWriteOutput = "Could not write the polished EPUB: {}";

// "<title> (Polished).epub" in the book folder, which the library lists.
inline constexpr std::string_view kPolishedName = "{} (Polished).epub";
// The per-book lock every run that rewrites the book's files takes.
inline constexpr std::string_view kLockFile = ".book.lock";

}  // namespace engine::polish::texts
