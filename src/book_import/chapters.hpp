#pragma once
// Chapter detection and re-splitting of a book kept as one long document: the engine's
// "detect-chapters" (one model call) and "resplit" (rewrites a conversion folder's
// source.epub), and the rule of which folders are conversion folders at all.
// The runs block until the engine ends: call them on the blocking pool.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace book_import {

inline constexpr std::string_view kNotEditableRoot = "not a folder Tarno may edit";
inline constexpr std::string_view kCannotStageBoundaries = "could not stage the boundaries: {}";
inline constexpr std::string_view kResplitPayload = "tarno-resplit-{}.json";

std::expected<nlohmann::ordered_json, std::string> get_chapter_detection(const std::string& epub_path,
                                                                         const std::string& model);

// `boundaries_json` goes to the engine byte for byte, in a payload file removed after the run.
std::expected<nlohmann::ordered_json, std::string> resplit_book(const std::string& root,
                                                                const std::string& boundaries_json);

}  // namespace book_import
