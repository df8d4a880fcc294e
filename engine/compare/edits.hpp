#pragma once
// The user's edits of a translated or polished book, kept per pass beside the engine's
// own text, which they never replace: <book>/edits_<pass>.json maps each chapter id to
// its edited blocks in document order, each named by (was, occurrence) under the block
// model and holding the new inner HTML. Every rewrite holds the book's lock and
// replaces the file through a temporary file and a rename, so two saves at once both
// land and a save cut short leaves the previous edits whole.

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/compare/book.hpp"

namespace engine::compare {

inline constexpr std::string_view kCannotReadPayload = "cannot read the edits: {}";
inline constexpr std::string_view kPayloadNotJson = "the edits are not JSON: {}";
inline constexpr std::string_view kPayloadShape = "the edits must be an object with a list \"{}\"";
inline constexpr std::string_view kNoPassText = "chapter {} has no {} text to edit";
inline constexpr std::string_view kStoreUnreadable = "the saved edits cannot be read ({}); they are left as they are";

struct EditEntry {
  std::string was;
  std::string html;
  int occurrence = 0;
};

// chapter id -> its entries in document order.
using PassEdits = std::map<std::string, std::vector<EditEntry>>;

// A payload file the native core staged, parsed; the two texts word its failures.
std::expected<nlohmann::ordered_json, std::string> read_payload(const std::string& path,
                                                               std::string_view cannot_read = kCannotReadPayload,
                                                               std::string_view not_json = kPayloadNotJson);

std::filesystem::path edits_file(const std::filesystem::path& folder, Pass pass);
// A missing file is no edits; a file that does not parse is an error, never read as empty.
std::expected<PassEdits, std::string> read_edits(const std::filesystem::path& folder, Pass pass);

// The page's form: {chapter: {"0": {was, html}, ...}}.
nlohmann::ordered_json saved_edits_json(const PassEdits& edits);

// The one-shot runs; `args` with the subcommand first.
nlohmann::ordered_json save_chapter_edits(const std::vector<std::string>& args);
nlohmann::ordered_json save_book_edits(const std::vector<std::string>& args);
nlohmann::ordered_json clear_book_edits(const std::vector<std::string>& args);
nlohmann::ordered_json count_edits(const std::vector<std::string>& args);

}  // namespace engine::compare
