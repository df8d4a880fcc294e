#pragma once
// Exact texts of sending a book to an e-reader: what the page and the reader's browser see.

#include <string_view>

namespace ereader {

// The page recognises this marker and explains that the computer has no network.
inline constexpr std::string_view kNoNetwork = "no-network";
inline constexpr std::string_view kInvalidEpubId = "invalid epub_id: {}";
inline constexpr std::string_view kMetadataFailed = "{}: {}";
inline constexpr std::string_view kNotAFile = "{} is not a file";
inline constexpr std::string_view kNoFilename = "book has no filename";
inline constexpr std::string_view kCannotListen = "cannot listen on {}: {}";
// Only a book's own files go onto the network, never any file the page names.
inline constexpr std::string_view kNotBookFile = "{} is not a file of book {}";

// Response bodies.
inline constexpr std::string_view kBodyNoCover = "no cover";
inline constexpr std::string_view kBodyCannotReadBook = "cannot read book: {}";
inline constexpr std::string_view kBodyNotFound = "not found";
inline constexpr std::string_view kBodyGetOnly = "GET only";
inline constexpr std::string_view kBodyBadRequest = "bad request";
inline constexpr std::string_view kBodyInternal = "internal";
// More than a few readers at once get this instead of a copy of the book each.
inline constexpr std::string_view kBodyBusy = "busy";

inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";
inline constexpr std::string_view kTextHtml = "text/html; charset=utf-8";
inline constexpr std::string_view kEpubType = "application/epub+zip";

// kepub_convert.
inline constexpr std::string_view kKepubFailed = "kepub conversion failed";
inline constexpr std::string_view kKepubSuffix = ".kepub.epub";
// Conversions live here in the data folder, never in a book folder where they would
// pass for another polished file.
inline constexpr std::string_view kKepubCacheFolder = "kepub";

}  // namespace ereader
