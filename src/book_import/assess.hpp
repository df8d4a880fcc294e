#pragma once
// The assessment of a book: one run of the engine's "assess", its reply answered
// unchanged. The run blocks until the engine ends: call these on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace book_import {

inline constexpr std::string_view kSourceNotFound = "source.epub not found for {}";
inline constexpr std::string_view kNoSkipBoilerplate = "--no-skip-boilerplate";

// "assess", the path, and "--no-skip-boilerplate" only when `skip_boilerplate` is false.
std::expected<nlohmann::ordered_json, std::string> run_assess_sidecar(const std::string& epub_path,
                                                                      std::optional<bool> skip_boilerplate);

// A file anywhere; the engine reports a missing or unreadable one in its reply.
std::expected<nlohmann::ordered_json, std::string> assess_epub(const std::string& epub_path,
                                                               std::optional<bool> skip_boilerplate);

// A book of the library: its folder's source.epub. The id and the file are checked
// before any engine runs.
std::expected<nlohmann::ordered_json, std::string> assess_book(const std::string& epub_id,
                                                               std::optional<bool> skip_boilerplate);

}  // namespace book_import
