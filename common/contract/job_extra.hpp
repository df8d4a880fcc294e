/*
 * Holds only the JSON member names, as compile-time constants grouped in one namespace for each
 * table whose column they belong to. A misspelt constant stops the build, while a misspelt literal
 * would merely find no member. The texts end up in stored rows, so changing one leaves rows
 * written earlier with the old name, which a lookup by the new name does not find.
 */
#pragma once
// The members of the JSON object in a row's `extra` column: the engine writes them, the
// native core reads them back for progress events, the batch box and the library. One
// name per member, so that writer and reader cannot drift apart.

namespace contract {

// job_state.extra
namespace job_extra {
// These are arrays rather than string views, so each one ends in a NUL and can go where a C string
// is expected. sizeof counts that NUL: kJourney has 7 letters and a size of 8.
inline constexpr char kPhaseLabelKey[] = "phase_label_key";
inline constexpr char kPhaseLabelParams[] = "phase_label_params";
inline constexpr char kErrorKey[] = "error_key";
inline constexpr char kErrorParams[] = "error_params";
inline constexpr char kJourney[] = "journey";
inline constexpr char kCostEstimateUsd[] = "cost_estimate_usd";
inline constexpr char kRateLimit[] = "rate_limit";
inline constexpr char kChapterConcurrency[] = "chapter_concurrency";
inline constexpr char kCostReconciliation[] = "cost_reconciliation";
inline constexpr char kChapterLabels[] = "chapter_labels";
inline constexpr char kChapterSids[] = "chapter_sids";
inline constexpr char kCurrentChapterSid[] = "current_chapter_sid";
inline constexpr char kSkippedChapterNames[] = "skipped_chapter_names";
inline constexpr char kSkippedIndices[] = "skipped_indices";
inline constexpr char kDoneIndices[] = "done_indices";
inline constexpr char kChaptersDone[] = "chapters_done";
inline constexpr char kOmissionIndices[] = "omission_indices";
inline constexpr char kDriftIndices[] = "drift_indices";
inline constexpr char kFailedIndices[] = "failed_indices";
inline constexpr char kWrongLanguageIndices[] = "wrong_language_indices";
inline constexpr char kWrongLanguageDetail[] = "wrong_language_detail";
inline constexpr char kRescueActive[] = "rescue_active";
inline constexpr char kRescueChaptersTotal[] = "rescue_chapters_total";
inline constexpr char kRescueBlocksTotal[] = "rescue_blocks_total";
inline constexpr char kRescueBlocksDone[] = "rescue_blocks_done";
inline constexpr char kRescueFailed[] = "rescue_failed";
// batch_extra has a constant of the same name and text. The two are independent, so a change to
// one does not reach the other.
inline constexpr char kUntranslatedBlocks[] = "untranslated_blocks";
inline constexpr char kRecoverable[] = "recoverable";
inline constexpr char kPreviewChapterName[] = "preview_chapter_name";
inline constexpr char kPreviewWordCount[] = "preview_word_count";
inline constexpr char kPolishSkippedByCritic[] = "polish_skipped_by_critic";
inline constexpr char kPolishTriggeredByCritic[] = "polish_triggered_by_critic";
inline constexpr char kCriticDone[] = "critic_done";
inline constexpr char kCriticTotal[] = "critic_total";
inline constexpr char kVoiceDegraded[] = "voice_degraded";
}  // namespace job_extra

// batch_state.extra
namespace batch_extra {
inline constexpr char kModel[] = "model";
// chain_extra repeats this name and text for its own table; qualify the name with its namespace
// where both are in reach.
inline constexpr char kBatchProgress[] = "batch_progress";
inline constexpr char kCustomIdMap[] = "custom_id_map";
inline constexpr char kUntranslatedBlocks[] = "untranslated_blocks";
inline constexpr char kProviderHealth[] = "provider_health";
}  // namespace batch_extra

// glossary_batch_state.extra
namespace chain_extra {
inline constexpr char kStagePlan[] = "stage_plan";
inline constexpr char kBatchProgress[] = "batch_progress";
inline constexpr char kChainCostUsd[] = "chain_cost_usd";
}  // namespace chain_extra

}  // namespace contract
