/*
 * Turns a job line into PolishOptions, those options and a model route into the provider's request
 * fields, and a book id into a TranslatedBook ready to be worked on. Opening runs a fixed row of
 * checks, from the id's form to the presence of at least one translated chapter, and the first
 * that fails becomes the Failure the caller gets. The book's lock travels inside TranslatedBook,
 * so dropping that object, on an early return too, gives the lock up. Chapter entries point into
 * the Book held beside them and are valid only as long as it is.
 */
#include "engine/polish/book.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/languages.hpp"
#include "engine/jobs/job_texts.hpp"
#include "engine/polish/prompt.hpp"
#include "engine/polish/texts.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::polish {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using providers::Provider;

namespace {

// Upper bound for a requested chapter concurrency; options_of clamps to it.
constexpr int kMaxConcurrency = 8;
constexpr std::int64_t kAnthropicThinkingBudget = 4096;

// Lets one assignment serve command types whose field is a plain value and those where it is
// optional: for an optional the second overload is the more specialised and wins, so no optional
// is nested in another.
template <class T>
std::optional<T> maybe(const T& v) { return v; }
template <class T>
std::optional<T> maybe(const std::optional<T>& v) { return v; }

}  // namespace

// The visitor is compiled once for each command type, and the `requires` tests pick the fields
// that type has. A line without intensity and custom_instructions leaves the first group at its
// defaults, epub_id empty included.
PolishOptions options_of(const contract::JobLine& line) {
  PolishOptions o;
  std::visit(
      [&o](const auto& c) {
        if constexpr (requires { c.intensity; c.custom_instructions; }) {
          o.epub_id = c.epub_id;
          o.target = c.target_language;
          o.model = c.model;
          o.intensity = c.intensity;
          o.custom_instructions = c.custom_instructions;
          o.temperature = c.polish_temperature;
          o.deepseek_thinking = c.deepseek_thinking;
          o.openai_reasoning = c.openai_reasoning;
          o.anthropic_thinking = c.anthropic_thinking;
          o.gemini_thinking = c.gemini_thinking;
        }
        if constexpr (requires { c.critic_disable; }) {
          o.critic_model = c.critic_model;
          o.critic = !c.critic_disable.value_or(false);
          // Set from the model choice alone, so it can be true while critic is false; a reader of
          // it has to look at critic as well.
          o.default_critic = !c.critic_model || c.critic_model->empty();
          o.guidance_only = c.critic_guidance_only.value_or(false);
          o.force_fresh = c.force_fresh.value_or(false);
          o.include_colophon = c.include_colophon.value_or(false);
          o.output_path = maybe(c.output_path);
          o.cost_estimate_usd = c.cost_estimate_usd;
        } else {
          o.critic = false;  // a preview has no reviewer
        }
        if constexpr (requires { c.chapter_concurrency; }) {
          // Clamped while still unsigned, so a huge number cannot turn negative in the cast: 0
          // becomes 1, 20 becomes 8, and an absent value keeps the default of 1.
          if (c.chapter_concurrency)
            o.concurrency = static_cast<int>(std::clamp<std::uint32_t>(*c.chapter_concurrency, 1, kMaxConcurrency));
        }
      },
      line);
  return o;
}

providers::ChatRequest request_base(const PolishOptions& o, const providers::ModelRoute& route) {
  providers::ChatRequest base;
  const Provider p = route.provider;
  const bool thinking_on = p == Provider::Anthropic && o.anthropic_thinking == std::optional<std::string>("on");
  // Temperature is left out where it does not go together with reasoning: Anthropic with thinking
  // on, and OpenAI's own reasoning models. Otherwise it is cut to the provider's range, so 1.5 is
  // sent as 1.0 to Anthropic and as 1.5 elsewhere.
  if (o.temperature && !thinking_on && !(p == Provider::OpenAI && providers::openai_reasoning_model(route.wire_model)))
    base.temperature = std::clamp(*o.temperature, 0.0, p == Provider::Anthropic ? 1.0 : 2.0);
  if (p == Provider::OpenAI || p == Provider::OpenRouter) {
    // OpenRouter gets the effort for whatever model is routed there, OpenAI only for a reasoning
    // model. Absent and "off" both leave the field unset.
    if (o.openai_reasoning && *o.openai_reasoning != "off" &&
        (p == Provider::OpenRouter || providers::openai_reasoning_model(route.wire_model)))
      base.reasoning_effort = *o.openai_reasoning;
  } else if (p == Provider::DeepSeek) {
    // Two levels only: "low" stays low, and any other value but "off" becomes high, so "medium" is
    // sent as "high".
    if (o.deepseek_thinking && *o.deepseek_thinking != "off")
      base.reasoning_effort = *o.deepseek_thinking == "low" ? "low" : "high";
  } else if (p == Provider::Anthropic) {
    if (thinking_on) base.anthropic_thinking_budget = kAnthropicThinkingBudget;
  } else if (p == Provider::Google) {
    base.gemini_thinking_level = o.gemini_thinking;
  }
  return base;
}

// Fails before any request is made. An unknown model and a missing key carry a message key with
// its parameter; other provider problems carry their text alone.
std::expected<providers::ModelRoute, Failure> usable_route(const std::string& model,
                                                           const providers::ProviderClient& client) {
  auto route = providers::route_model(model);
  if (!route)
    return std::unexpected(Failure::keyed(
        fmt::format(fmt::runtime(engine::texts::kUnknownModel), util::debug_quoted(model)), "error.unknownModelId",
        "model", model));
  if (auto problem = client.unusable(route->provider)) {
    if (problem->missing_key_variable)
      return std::unexpected(
          Failure::keyed(problem->text, "error.apiKeyMissingInEngine", "envVar", *problem->missing_key_variable));
    return std::unexpected(Failure::plain(problem->text));
  }
  return *route;
}

std::optional<BookLock> BookLock::take(const fs::path& folder) {
  // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
  // lock on after this object is gone. O_NOFOLLOW makes a symbolic link in the lock file's place
  // an error.
  const int fd = ::open((folder / texts::kLockFile).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::nullopt;
  // LOCK_NB answers at once instead of waiting for the holder. The lock belongs to this open of
  // the file, so a second take within the same process is refused too.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return BookLock(fd);
}

BookLock& BookLock::operator=(BookLock&& other) noexcept {
  // Without this test a move onto itself would close the descriptor and lose the lock. Otherwise
  // the lock held so far is released before the other is taken over, and the -1 left behind keeps
  // the source from closing it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

BookLock::~BookLock() {
  // Closing the descriptor releases the flock; a moved-from object holds -1 and does nothing. The
  // lock file itself stays in the folder.
  if (fd_ >= 0) ::close(fd_);
}

std::expected<TranslatedBook, Failure> open_translated_book(const std::string& epub_id,
                                                            const std::optional<fs::path>& data_folder, bool lock) {
  // The id names a folder: nothing but the id's own form may reach the path.
  if (!contract::valid_epub_id(epub_id))
    return std::unexpected(Failure::plain(contract::invalid_epub_id(util::debug_quoted(epub_id))));
  if (!data_folder) return std::unexpected(Failure::plain(std::string(engine::texts::kNoDataFolder)));
  TranslatedBook out;
  out.folder = contract::book_folder(*data_folder, epub_id);
  std::error_code ec;
  if (!fs::is_directory(out.folder, ec))
    return std::unexpected(
        Failure::plain(fmt::format(fmt::runtime(engine::texts::kBookFolderMissing), out.folder.string())));
  // Taken before the source and the drafts are looked at, so that another job holding the same
  // lock cannot change them between this look and the work.
  if (lock) {
    out.lock = BookLock::take(out.folder);
    if (!out.lock) return std::unexpected(Failure::plain(std::string(texts::kBookBusy)));
  }
  const fs::path source = out.folder / book_files::kSource;
  if (!fs::is_regular_file(source, ec))
    return std::unexpected(Failure::keyed(fmt::format(fmt::runtime(engine::texts::kSourceMissing), source.string()),
                                          "error.sourceEpubMissing", "path", source.string()));
  auto zip = util::ZipReader::open(source);
  if (!zip) return std::unexpected(Failure::plain(fmt::format(fmt::runtime(texts::kCannotRead), zip.error())));
  out.zip = std::make_unique<util::ZipReader>(std::move(*zip));
  auto book = epub::read_book(*out.zip);
  if (!book) return std::unexpected(Failure::plain(fmt::format(fmt::runtime(texts::kCannotRead), book.error())));
  // On the heap, so that the Book stays at its address when TranslatedBook is moved out to the
  // caller: the chapter pointers collected below point into it.
  out.book = std::make_unique<epub::Book>(std::move(*book));
  for (const epub::Chapter& c : out.book->chapters) {
    // The sid becomes part of a file name just below, so a chapter whose sid lacks the proper form
    // is passed over.
    if (!contract::valid_chapter_id(c.sid)) continue;
    const fs::path draft = contract::translated_chapter_path(out.folder, c.sid);
    // A chapter without a draft is skipped and is no error; the open fails only when no chapter
    // has one.
    if (!fs::is_regular_file(draft, ec)) continue;
    out.chapters.push_back({&c, draft,
                            out.folder / book_files::kPolishChapters /
                                (c.sid + std::string(book_files::kChapterExtension))});
  }
  if (out.chapters.empty())
    return std::unexpected(Failure::plain(
        fmt::format(fmt::runtime(texts::kNotTranslated), (out.folder / book_files::kChapters).string())));
  return out;
}

// Replaces each unwanted byte by an underscore, then trims spaces and underscores at both ends.
// "A/B: C?" becomes "A_B_ C_" and then "A_B_ C". Dots are replaced as well, so "../x" ends as "x".
std::string file_name_from(std::string_view title) {
  std::string out;
  for (const char c : title) {
    // isalnum is undefined for negative values, which a plain char can hold. Bytes from 0x80 up
    // are kept, so letters beyond ASCII in a UTF-8 title survive.
    const auto u = static_cast<unsigned char>(c);
    const bool keep = u >= 0x80 || std::isalnum(u) || c == ' ' || c == '-' || c == '_' || c == ',' || c == '\'';
    out += keep ? c : '_';
  }
  while (!out.empty() && (out.front() == ' ' || out.front() == '_')) out.erase(out.begin());
  // Counted in bytes. The trim of the end comes after the cut, as the cut may leave a space or
  // underscore last.
  if (out.size() > 120) out.resize(120);
  while (!out.empty() && (out.back() == ' ' || out.back() == '_')) out.pop_back();
  return out.empty() ? "book" : out;
}

}  // namespace engine::polish
