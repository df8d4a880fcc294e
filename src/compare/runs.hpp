#pragma once
// The engine runs behind Compare & Edit: reading the comparison, saving, clearing and
// counting edits, the paragraph action, the rebuilt book and the bilingual export. Each
// answers the engine's reply as JSON text with every object's members in ascending key
// order (a key given twice keeps its last value). Every run blocks until the engine has
// ended: call it on the blocking pool.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Not named for its folder: fmt calls a function named compare unqualified.
namespace compare_edit {

inline constexpr std::string_view kInvalidPass = "invalid pass: {}";
inline constexpr std::string_view kStageEditsFailed = "could not stage edits: {}";
inline constexpr std::string_view kStageParagraphFailed = "could not stage the paragraph: {}";
inline constexpr std::string_view kStageLabelsFailed = "could not stage export labels: {}";

using RunReply = std::expected<std::string, std::string>;

RunReply get_polish_comparison(const std::string& epub_id);
// The payloads go to the engine byte for byte in private files, gone again when these answer.
RunReply save_chapter_edits(const std::string& epub_id, const std::string& pass_kind, const std::string& chapter_id,
                            const std::string& edits_json);
RunReply save_book_edits(const std::string& epub_id, const std::string& pass_kind, const std::string& edits_json);
RunReply clear_book_edits(const std::string& epub_id, const std::string& pass_kind);
RunReply count_book_edits(const std::string& epub_id);
// The only run here that gets the provider keys: it asks a model.
RunReply paragraph_action(const std::string& epub_id, const std::string& payload_json);
RunReply rebuild_epub(const std::string& epub_id, const std::string& pass_kind, const std::string& out_path,
                      std::optional<bool> bilingual, const std::optional<std::string>& bilingual_order);
RunReply export_bilingual(const std::string& epub_id, const std::string& out_path, const std::string& pairing,
                          const std::string& labels_json);

}  // namespace compare_edit
