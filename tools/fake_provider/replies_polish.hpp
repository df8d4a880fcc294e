#pragma once
// The fake provider's editor and reviewer of a polish run, told apart from a translator
// by the system prompt they are given.

#include <optional>
#include <string>
#include <string_view>

#include "fake_provider.hpp"

namespace fake_provider {

// The fake edit of one passage: "[POLISHED] " before it, its markup untouched.
std::string polished_passage(std::string_view passage);

// The fake translator's mending of a passage a translation's reviewer flagged: "[FIXED] "
// before it. It takes PassageFault::Drop and PassageFault::InjectActive as the editor does.
std::string fixed_passage(std::string_view passage);

// Scores a translation's fake reviewer gives a chapter it passes and one it flags.
inline constexpr double kFaithfulScore = 9;
inline constexpr double kFlaggedScore = 4;

// Scores the fake reviewer gives a chapter: before polishing, after it, and after it
// when a passage of the chapter is armed with PassageFault::WorseReview.
inline constexpr double kDraftScore = 6;
inline constexpr double kPolishedScore = 8;
inline constexpr double kWorseScore = 3;

// The answer to an editor's or a reviewer's request (of a polish or of a translation, whose
// reviewer flags the passages armed with PassageFault::FlagReview); none for any other. The editor's
// passages take PassageFault::Drop and PassageFault::InjectActive from `faults`.
std::optional<std::string> polish_answer(std::string_view all_text, std::string_view user_text,
                                         PassageFaults* faults);

}  // namespace fake_provider
