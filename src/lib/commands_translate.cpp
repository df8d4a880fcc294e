// Translation setup and launch: the whole-book and preview launchers, the preview's
// records and the copy of an EPUB the application made.
#include <string>

#include <nlohmann/json.hpp>

#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"
#include "platform/shell.hpp"
#include "translate/launch.hpp"
#include "translate/preview.hpp"

namespace lib {

namespace {

Result job_id_or_error(std::expected<std::string, std::string> launched) {
  if (!launched) return std::unexpected(std::move(launched.error()));
  return nlohmann::ordered_json(std::move(*launched));
}

}  // namespace

void register_translate_commands(Commands& commands) {
  // The estimate in a start travels on: the run's summary, the statistics and the
  // debrief need it.
  commands.add("start_translation", [](const CommandContext& ctx, contract::StartCommand request) {
    return job_id_or_error(translate::start_translation(ctx.states().sidecar, std::move(request)));
  });
  commands.add("start_batch_translation", [](const CommandContext& ctx, contract::StartBatchCommand request) {
    return job_id_or_error(translate::start_batch_translation(ctx.states().sidecar, std::move(request)));
  });
  commands.add("start_preview_chapter", [](const CommandContext& ctx, contract::StartPreviewCommand request) {
    return job_id_or_error(translate::start_preview_chapter(ctx.states().sidecar, std::move(request)));
  });
  commands.add("get_preview_content", &translate::get_preview_content);
  commands.add("discard_preview", [](std::string epub_id) -> Result {
    auto removed = translate::discard_preview(epub_id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    return nlohmann::ordered_json(nullptr);
  });
  commands.add("get_translate_prompt", [](std::string epub_id) -> Result {
    auto prompt = translate::get_translate_prompt(epub_id);
    if (!prompt) return std::unexpected(std::move(prompt.error()));
    return *prompt ? nlohmann::ordered_json(**prompt) : nlohmann::ordered_json(nullptr);
  });
  commands.add("save_preview_copy", [](const CommandContext& ctx, Reply reply, std::string src) {
    // Only a book the application made may leave the data folder this way; nothing
    // is shown for any other file.
    if (!translate::is_own_output(src)) return reply.fail(std::string(translate::kNotOurs));
    platform::SaveDialogOptions options;
    options.title = translate::kCopyDialogTitle;
    options.default_path = translate::suggested_copy_path(src);
    options.filters.push_back({"EPUB", {"epub"}});
    ctx.shell().save_dialog(std::move(options), [reply, src](std::optional<std::string> chosen) {
      if (!chosen) return reply(nlohmann::ordered_json(false));
      auto copied = translate::copy_preview(src, *chosen);
      if (!copied) return reply.fail(std::move(copied.error()));
      reply(nlohmann::ordered_json(true));
    });
  });
}

}  // namespace lib
