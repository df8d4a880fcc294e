#pragma once
// The article pile is the engine's: each call is one run of its "pile" subcommand, with
// what cannot go on a command line (pasted text, a cover picture) staged in the private
// temp folder for the length of the run. "fetch-article" reads one web page. Neither run
// gets the provider keys. Every run blocks until the engine ends: call these on the
// blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sidecar/oneshot.hpp"

namespace collect {

inline constexpr std::string_view kUnknownAction = "unknown pile action {}";
inline constexpr std::string_view kNothingToPaste = "there was nothing to paste";
inline constexpr std::string_view kCannotHoldPaste = "could not hold the pasted text: {}";
inline constexpr std::string_view kNotADataUrl = "that picture did not arrive as a data URL";
inline constexpr std::string_view kPictureUnreadable = "that picture could not be read: {}";
inline constexpr std::string_view kNoPicture = "there was no picture to use";
inline constexpr std::string_view kCannotHoldPicture = "could not hold that picture: {}";
inline constexpr std::string_view kNoAddress = "there was no address to open";

inline constexpr std::string_view kPasteMarkdown = "tarno-paste-{}.md";
inline constexpr std::string_view kPasteHtml = "tarno-paste-{}.html";
inline constexpr std::string_view kCoverFile = "tarno-cover-{}.jpg";

// The engine's thirteen actions.
inline constexpr std::string_view kActions[] = {"list",   "add",     "add-text", "compose", "render",
                                                "rename", "order",   "keep",     "remove",  "refresh",
                                                "cover",  "uncover", "bind"};

struct PileRequest {
  std::string action;
  std::vector<std::string> args;
  std::optional<std::string> title, language, html, author, source_url;
  std::optional<bool> fetch_pictures;
  std::optional<std::string> cover_data_url;
};

// The engine run of one request with its files staged, or the refusal (nothing runs,
// nothing stays staged).
std::expected<sidecar::OneshotRun, std::string> pile_run(const PileRequest& request);

// The engine's reply unchanged, or an error text.
std::expected<nlohmann::ordered_json, std::string> pile(const PileRequest& request);
std::expected<nlohmann::ordered_json, std::string> fetch_article(const std::string& url);

}  // namespace collect
