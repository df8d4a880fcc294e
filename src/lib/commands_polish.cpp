// Polishing: the three launchers, the polishable books, the preview and prompt
// readers, and the engine's measure of a book. The readers run on the blocking pool
// (their table kind); the measure waits for a one-shot engine run there.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "polish/books.hpp"
#include "polish/launch.hpp"
#include "polish/readers.hpp"

namespace lib {

namespace {

Result job_id_or_error(std::expected<std::string, std::string> launched) {
  if (!launched) return std::unexpected(std::move(launched.error()));
  return nlohmann::ordered_json(std::move(*launched));
}

}  // namespace

void register_polish_commands(Commands& commands) {
  commands.add("start_polish", [](const CommandContext& ctx, contract::StartPolishCommand request) {
    return job_id_or_error(polish::start_polish(ctx.states().sidecar, std::move(request)));
  });
  commands.add("start_polish_batch", [](const CommandContext& ctx, contract::StartPolishBatchCommand request) {
    return job_id_or_error(polish::start_polish_batch(ctx.states().sidecar, std::move(request)));
  });
  commands.add("start_polish_preview", [](const CommandContext& ctx, contract::StartPolishPreviewCommand request) {
    return job_id_or_error(polish::start_polish_preview(ctx.states().sidecar, std::move(request)));
  });
  commands.add("get_polishable_books", []() -> Result { return polish::get_polishable_books(); });
  commands.add("get_polish_preview_content", &polish::get_polish_preview_content);
  commands.add("get_polish_prompt", [](std::string epub_id) -> Result {
    auto prompt = polish::get_polish_prompt(epub_id);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    return *prompt ? nlohmann::ordered_json(**prompt) : nlohmann::ordered_json(nullptr);
  });
  commands.add("assess_polishable_book", [](const CommandContext& ctx, Reply reply, std::string epub_id) {
    answer_from_pool(ctx, reply, [epub_id] { return polish::assess_polishable_book(epub_id); });
  });
}

}  // namespace lib
