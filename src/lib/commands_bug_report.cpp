// Diagnostics and bug reports: the report built on the blocking pool, and its save
// through the native save dialog.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "bug_report/report.hpp"
#include "bug_report/texts.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "platform/shell.hpp"

namespace lib {

void register_bug_report_commands(Commands& commands) {
  commands.add("get_bug_report",
               [](std::optional<std::string> job_id, nlohmann::json app_state, std::string format) -> Result {
                 auto text = bug_report::get_bug_report(job_id, std::move(app_state), format);
                 if (!text) return std::unexpected(std::move(text.error()));
                 return nlohmann::ordered_json(std::move(*text));
               });
  commands.add("save_bug_report", [](const CommandContext& ctx, Reply reply, std::string contents, std::string format) {
    const bool plain = bug_report::format_named(format) == bug_report::Format::plaintext;
    const std::string extension = plain ? "txt" : "md";
    platform::SaveDialogOptions options;
    options.default_path = std::string(bug_report::kDefaultName) + extension;
    options.filters.push_back({plain ? "Text" : "Markdown", {extension}});
    // The dialog answers on the window's thread: the write goes back to the pool.
    ctx.shell().save_dialog(std::move(options), [ctx, reply, contents = std::move(contents)](
                                                    std::optional<std::string> chosen) mutable {
      if (!chosen) return reply(nlohmann::ordered_json(false));
      answer_from_pool(ctx, reply, [path = std::move(*chosen), contents = std::move(contents)]() -> Result {
        auto written = bug_report::write_report(path, contents);
        if (!written) return std::unexpected(std::move(written.error()));
        return nlohmann::ordered_json(true);
      });
    });
  });
}

}  // namespace lib
