// Sending a book to an e-reader: opening the offer (on the blocking pool: binding may
// retry for a second and the old server gets up to two seconds to let go of its
// port), its status and stop inside the dispatcher, and the Kobo conversion.
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ereader/kepub.hpp"
#include "ereader/send.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/dispatcher_runtime.hpp"
#include "lib/dispatcher_texts.hpp"
#include "lib/managed_states.hpp"

namespace lib {

void register_ereader_commands(Commands& commands) {
  commands.add("start_ereader_send", [](const CommandContext& ctx, Reply reply, std::string path, std::string title,
                                        std::optional<std::string> author, std::optional<std::string> epub_id,
                                        JsonText page) {
    auto strings = ereader::read_page_strings(page.text);
    if (!strings) return reply.fail(fmt::format(fmt::runtime(kInvalidArgs), "page", ctx.command(), strings.error()));
    if (!ctx.has_runtime()) return reply.fail("start_ereader_send needs the run time");
    ereader::StartRequest request{std::move(path), std::move(title), std::move(author), std::move(epub_id),
                                  std::move(*strings)};
    auto& state = ctx.states().ereader_send;
    auto& runtime = ctx.runtime();
    answer_from_pool(ctx, reply, [&state, &runtime, request = std::move(request)]() mutable -> Result {
      auto info = ereader::start_ereader_send(state, {runtime.io(), runtime.pool()}, std::move(request));
      if (!info) return std::unexpected(std::move(info.error()));
      return nlohmann::ordered_json(*info);
    });
  });
  commands.add("ereader_send_status", [](const CommandContext& ctx) -> Result {
    return nlohmann::ordered_json(ereader::status(ctx.states().ereader_send));
  });
  commands.add("stop_ereader_send", [](const CommandContext& ctx) -> Result {
    ereader::stop(ctx.states().ereader_send);
    return nlohmann::ordered_json(nullptr);
  });
  commands.add("kepub_convert", [](const CommandContext& ctx, Reply reply, std::string epub_path) {
    answer_from_pool(ctx, reply, [epub_path]() -> Result {
      auto path = ereader::kepub_convert(epub_path);
      if (!path) return std::unexpected(std::move(path.error()));
      return nlohmann::ordered_json(*path);
    });
  });
}

}  // namespace lib
