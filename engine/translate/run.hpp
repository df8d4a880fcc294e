#pragma once
// The `start` command's work and the `start_preview` command's: a whole book, or one
// chapter of it, through the provider into the book folder and an EPUB.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/jobs/failure.hpp"
#include "engine/jobs/job_context.hpp"

namespace engine::epub {
struct Chapter;
}

namespace engine::translate {

class Session;

// A translated chapter as the passes after the translation see it.
struct TranslatedChapter {
  const epub::Chapter* chapter = nullptr;
  std::filesystem::path path;  // chapters/<sid>.xhtml
};

// The passes a command may ask for on top of its translation (the reviewer, the polish),
// built in a folder that depends on this one and handed in by the job's runner. Any of
// them may be empty.
struct BookPasses {
  // The passes' own choices, checked before anything is spent.
  std::function<std::optional<Failure>(Session&)> check;
  // Reads the translated chapters before the book is made and mends what it flags; the
  // counts it answers go into production_summary.json. After a stop its answer is not used.
  std::function<std::expected<nlohmann::ordered_json, Failure>(Session&, const std::vector<TranslatedChapter>&)> review;
  // Works on the book once its translated EPUB is written, before the row completes.
  std::function<std::optional<Failure>(Session&)> after_book;
  // A preview's chapter after its translation: the text the preview shows instead, and
  // the counts its summary keeps; none when the command asks for nothing.
  std::function<std::expected<std::optional<std::pair<std::string, nlohmann::ordered_json>>, Failure>(
      Session&, const epub::Chapter&, const std::string& xhtml, const std::filesystem::path& preview_folder)>
      preview_chapter;
};

// Ends the row "complete" itself. A failure is returned for the caller to record; after
// a stop nothing is returned and the caller records the stop. Finished chapters stay
// in the book folder either way.
std::optional<Failure> run_translation(const JobRequest& request, JobRecord& record, const JobContext& context,
                                       const StopToken& stop, const BookPasses& passes = {});
std::optional<Failure> run_preview(const JobRequest& request, JobRecord& record, const JobContext& context,
                                   const StopToken& stop, const BookPasses& passes = {});

}  // namespace engine::translate
