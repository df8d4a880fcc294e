#pragma once
// `convert-pdf <pdf> --mode book|article|magazine [--no-hyphen-repair | --hyphen-model M]`:
// reads the PDF's text with poppler, lays it out as chapters (layout.hpp), mends the words
// broken across line ends (hyphens.hpp) and writes the book, named after the PDF, in a new
// conversion folder inside the private temp folder. Each page read is one tick of
// `progress`.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::pdf {

inline constexpr std::string_view kNeedsPath = "convert-pdf needs the path of a PDF file";
inline constexpr std::string_view kUnknownMode = "unknown mode {} \u2014 expected book, article or magazine";
inline constexpr std::string_view kUnknownOption = "unknown convert-pdf option: {}";
inline constexpr std::string_view kCannotOpen = "this file cannot be read as a PDF";
inline constexpr std::string_view kLocked = "this PDF is locked with a password";
inline constexpr std::string_view kNoText = "this PDF has no text to read (a scanned book needs OCR first)";
inline constexpr std::string_view kCannotWrite = "the book could not be written: {}";

// Progress phases.
inline constexpr std::string_view kPhaseReading = "reading";
inline constexpr std::string_view kPhaseWriting = "writing";

using Progress = std::function<void(std::string_view phase, std::int64_t done, std::int64_t total)>;

nlohmann::ordered_json run(const std::vector<std::string>& args, const Progress& progress);

}  // namespace engine::pdf
