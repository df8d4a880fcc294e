#pragma once
// Texts a job writes into its row (the page shows `error` as it is) and the catalogue
// keys it names beside them.

#include <string_view>

#include "engine/commands.hpp"

namespace engine::texts {

inline constexpr std::string_view kUnknownModel = "Unknown model id: {}";
inline constexpr std::string_view kNoBook = "The {} command names no book: it carries neither epub_path nor epub_id.";
inline constexpr std::string_view kSourceMissing = "The book's source file is missing: {}";
inline constexpr std::string_view kBookFolderMissing = "The book's folder is missing: {}";
inline constexpr std::string_view kNotAZip = "Could not parse EPUB: {} is not a zip file";
inline constexpr std::string_view kNoDataFolder = "state_db_path has no parent directory";
inline constexpr std::string_view kGlossaryNoModel =
    "The start_glossary command names no model: it carries neither glossary_fast_model nor glossary_style_model.";

inline constexpr std::string_view kCheckingModel = "Checking {}…";
inline constexpr std::string_view kReadingBook = "Reading book…";
inline constexpr std::string_view kStarting = "Starting…";

// The system and user text of the first, tiny request that proves the key and the model.
inline constexpr std::string_view kProbeSystem = "You are a connection check. Answer with the single word OK.";
inline constexpr std::string_view kProbeUser = "OK?";
inline constexpr long kProbeMaxTokens = 16;

// The honest end of every start command until the work itself exists.
inline constexpr std::string_view not_available(JobCommand command) {
  switch (command) {
    case JobCommand::Start: return "Book translation is not available yet in this version of the engine.";
    case JobCommand::StartBatch: return "Batch translation is not available yet in this version of the engine.";
    case JobCommand::StartPreview: return "The preview chapter is not available yet in this version of the engine.";
    case JobCommand::StartGlossary: return "Glossary building is not available yet in this version of the engine.";
    case JobCommand::StartPolish: return "Polishing is not available yet in this version of the engine.";
    case JobCommand::StartPolishBatch: return "Batch polishing is not available yet in this version of the engine.";
    case JobCommand::StartPolishPreview: return "The polish preview is not available yet in this version of the engine.";
    case JobCommand::RecoverBatch: return "Batch recovery is not available yet in this version of the engine.";
  }
  return "";
}

}  // namespace engine::texts
