#pragma once
// The live chapter views: one chapter's source and translation, or what the polish
// pass changed in it, read from the files the engine writes into the book folder.
// The page polls these while the engine is still writing, so a missing, partial or
// unreadable file is answered with nulls, never with an error.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace db {

inline constexpr std::string_view kInvalidChapterSid = "invalid chapter sid: {}";

using LiveResult = std::expected<nlohmann::ordered_json, std::string>;

// {sid, source_html, translated_html, translated_mtime}.
LiveResult live_chapter_pair_at(const std::filesystem::path& state_db, const std::string& epub_id,
                                const std::string& sid);
// {changes, chapter_name, done, failed, sid}.
LiveResult live_polish_diff_at(const std::filesystem::path& state_db, const std::string& epub_id,
                               const std::string& sid);

// The commands, on the current state database path.
LiveResult get_live_chapter_pair(const std::string& epub_id, const std::string& sid);
LiveResult get_live_polish_diff(const std::string& epub_id, const std::string& sid);

}  // namespace db
