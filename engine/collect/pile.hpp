#pragma once
// `pile <action> ...`: the Collect tab's article pile. It lives in the data folder's
// `clippings` folder: pile.json (the articles in order, the cover), one conversion
// folder per article holding its source.epub, and cover.jpg. Bound books go to
// `bound/<folder>/source.epub`. One action at a time holds the pile's lock.
//
// Actions: list; add EPUB; add-text FILE [--no-pictures]; compose HTMLFILE [--title T]
// [--language L] [--author A] [--source-url U] [--no-pictures]; render MDFILE;
// rename ID --title T; order ID...; keep on|off ID...; remove ID...; refresh ID;
// cover JPEGFILE; uncover; bind ID... [--title T] [--language L].

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace engine::collect {

inline constexpr std::string_view kUnknownAction = "unknown pile action {}";
inline constexpr std::string_view kUnknownOption = "unknown pile option: {}";
inline constexpr std::string_view kNeedsFile = "pile {} needs a file";
inline constexpr std::string_view kNoSuchArticle = "there is no article {} in the pile";
inline constexpr std::string_view kNeedsTitle = "a new name is needed";
inline constexpr std::string_view kOrderMismatch = "the new order must name every article of the pile once";
inline constexpr std::string_view kNothingToBind = "there is nothing to bind";
inline constexpr std::string_view kNotAnEpub = "that file cannot be read as an EPUB: {}";
inline constexpr std::string_view kNotAText = "only Markdown and text files can be added this way";
inline constexpr std::string_view kNoText = "there is no text in it";
inline constexpr std::string_view kNotAPicture = "that picture is not a JPEG, PNG or WebP file";
inline constexpr std::string_view kCannotWrite = "the pile could not be written: {}";
inline constexpr std::string_view kKeepWord = "keep needs on or off, not {}";
inline constexpr std::string_view kMissingPictures = "{} picture(s) could not be fetched; a marker stands in their place";

inline constexpr std::string_view kDefaultBookTitle = "Reading pile";

nlohmann::ordered_json run(const std::vector<std::string>& args);

}  // namespace engine::collect
