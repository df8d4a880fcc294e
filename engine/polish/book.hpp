#pragma once
// What every polish job starts from: the command's choices, and the translated book of
// the book folder (its source, its translated chapters in reading order) held under the
// book's lock while the job rewrites its files.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/contract/engine_commands.hpp"
#include "engine/epub/book.hpp"
#include "engine/jobs/failure.hpp"
#include "engine/providers/chat.hpp"
#include "engine/providers/client.hpp"
#include "engine/providers/provider.hpp"

namespace engine::polish {

// The reviewer a polish runs when none is chosen, if its provider can be reached.
inline constexpr std::string_view kDefaultCriticModel = "claude-haiku-4-5-20251001";

struct PolishOptions {
  std::string epub_id;
  std::string target;      // English name
  std::string target_tag;  // BCP 47, once checked
  std::string model;
  std::string intensity;
  std::string custom_instructions;
  std::optional<std::string> critic_model;
  bool critic = true;          // the reviewer reads each chapter
  bool default_critic = false; // no reviewer chosen: kDefaultCriticModel when reachable
  bool guidance_only = false;  // its findings steer the editor, its "skip" does not
  bool force_fresh = false;
  bool include_colophon = false;
  int concurrency = 1;
  std::optional<std::string> output_path;
  std::optional<double> cost_estimate_usd;
  std::optional<double> temperature;
  std::optional<std::string> deepseek_thinking, openai_reasoning, anthropic_thinking, gemini_thinking;
};

// From a start_polish, start_polish_batch or start_polish_preview line.
PolishOptions options_of(const contract::JobLine& line);

// The request fields the line's reasoning and temperature choices give for `route`.
providers::ChatRequest request_base(const PolishOptions& o, const providers::ModelRoute& route);

// The model's route when the engine can reach its provider (a key, an endpoint).
std::expected<providers::ModelRoute, Failure> usable_route(const std::string& model,
                                                           const providers::ProviderClient& client);

// An exclusive lock on the book folder's lock file, released when dropped.
class BookLock {
 public:
  static std::optional<BookLock> take(const std::filesystem::path& folder);
  BookLock(BookLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  BookLock& operator=(BookLock&& other) noexcept;
  ~BookLock();

 private:
  explicit BookLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct TranslatedChapter {
  const epub::Chapter* chapter = nullptr;
  std::filesystem::path draft;     // chapters/<sid>.xhtml
  std::filesystem::path polished;  // polish_chapters/<sid>.xhtml
};

struct TranslatedBook {
  std::filesystem::path folder;
  std::unique_ptr<util::ZipReader> zip;
  std::unique_ptr<epub::Book> book;
  std::vector<TranslatedChapter> chapters;  // those with a translation, in reading order
  std::optional<BookLock> lock;
};

// The id is checked before any path is made of it; `lock` takes the book's lock.
std::expected<TranslatedBook, Failure> open_translated_book(const std::string& epub_id,
                                                            const std::optional<std::filesystem::path>& data_folder,
                                                            bool lock);

// "<title>" as a file name no shell or archive reads as a path.
std::string file_name_from(std::string_view title);

}  // namespace engine::polish
