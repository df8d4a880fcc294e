#pragma once
// Texts of provider-batch runs: the phase labels the row carries beside their keys,
// and the error texts (the page tells a recoverable run by its first words).

#include <string_view>

namespace engine::batch::texts {

inline constexpr std::string_view kSubmitting = "Submitting to provider…";
inline constexpr std::string_view kSubmitted = "Batch submitted…";
inline constexpr std::string_view kWaiting = "Waiting for provider…";
inline constexpr std::string_view kProcessing = "Processing results…";
inline constexpr std::string_view kDownloading = "Downloading results…";
inline constexpr std::string_view kApplying = "Applying translations…";
inline constexpr std::string_view kRecovering = "Recovering chapters…";

inline constexpr std::string_view kNoBatchService = "{} offers no batch processing. Switch to realtime.";
inline constexpr std::string_view kSubmitFailed =
    "Tarno cannot tell whether the batch reached {} ({}). It may be running and billed: look at your batches with {} "
    "before starting again.";
// "batch finalize aborted" and "recovery paused at chapter" make the page offer Recover.
inline constexpr std::string_view kFinalizeAborted =
    "Batch finalize aborted: {} of {} sections came back without a translation ({}); {} of {} chapters are saved. "
    "Use Recover in the Library to finish the book.";
inline constexpr std::string_view kRecoveryPaused = "Recovery paused at chapter {} of {}: {}";
inline constexpr std::string_view kNothingToRecover = "No batch run of this book can be recovered: {}";
inline constexpr std::string_view kNoPlan = "the record of batch {} is missing from the book folder";
inline constexpr std::string_view kNoBatchRow = "the book has no batch run";
inline constexpr std::string_view kRowUnwritten = "The end of batch {} could not be recorded: {}";
inline constexpr std::string_view kCheckFailed = "the provider could not be asked about batch {}: {}";

}  // namespace engine::batch::texts
