// Proof & Fix: the source book's text read, edited and exported, the answers to review
// flags, each one engine run whose wait goes to the blocking pool; and the chapter
// pictures, a file read on the blocking pool (the table's kind).
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "proof/chapter_images.hpp"
#include "proof/source_runs.hpp"

namespace lib {

void register_proof_commands(Commands& commands) {
  commands.add("get_source_preview", [](const CommandContext& ctx, Reply reply, std::string root) {
    answer_from_pool(ctx, reply, [root] { return proof::get_source_preview(root); });
  });
  commands.add("edit_source", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string root,
                                 std::string ops) {
    answer_from_pool(ctx, reply, [epub_id, root, ops] { return proof::edit_source(epub_id, root, ops); });
  });
  commands.add("proof_dismiss_flags", [](const CommandContext& ctx, Reply reply, std::string epub_id,
                                         std::string root, std::string payload) {
    answer_from_pool(ctx, reply,
                     [epub_id, root, payload] { return proof::proof_dismiss_flags(epub_id, root, payload); });
  });
  commands.add("structure_pass", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string root,
                                    std::string model, std::optional<std::vector<std::string>> chapter_ids,
                                    platform::Channel channel) {
    answer_from_pool(ctx, reply, [epub_id, root, model, chapter_ids, channel] {
      // A page that has gone does not stop the pass: a failed send is ignored.
      return proof::structure_pass(epub_id, root, model, chapter_ids, [&channel](const sidecar::PdfConvertProgress& tick) {
        nlohmann::ordered_json message;
        to_json(message, tick);
        (void)channel.send(message);
      });
    });
  });
  commands.add("export_source", [](const CommandContext& ctx, Reply reply, std::string root, std::string out_path) {
    answer_from_pool(ctx, reply, [root, out_path] { return proof::export_source(root, out_path); });
  });
  commands.add("read_chapter_images",
               [](std::string root, std::string epub_id, std::vector<std::string> hrefs) -> Result {
                 return proof::read_chapter_images(root, epub_id, hrefs);
               });
}

}  // namespace lib
