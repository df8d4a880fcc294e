// Compare & Edit: the comparison, saved edits, the paragraph action, the rebuilt book and
// the bilingual export. Each is one engine run whose wait goes to the blocking pool.
#include <optional>
#include <string>

#include "compare/runs.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"

namespace lib {

// Every handler here has one shape: it copies its arguments into a closure and gives that to
// answer_text_from_pool with the reply. Nothing is checked or parsed at this level, so a bad value
// is met only in compare_edit.
void register_compare_commands(Commands& commands) {
  commands.add("get_polish_comparison", [](const CommandContext& ctx, Reply reply, std::string epub_id) {
    // Captured by copy, since the parameter ends with the handler and the run comes later.
    answer_text_from_pool(ctx, reply, [epub_id] { return compare_edit::get_polish_comparison(epub_id); });
  });
  commands.add("save_chapter_edits", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string pass,
                                        std::string chapter_id, std::string edits) {
    // The edits travel as the text the page sent, for one chapter of one pass.
    answer_text_from_pool(ctx, reply, [epub_id, pass, chapter_id, edits] {
      return compare_edit::save_chapter_edits(epub_id, pass, chapter_id, edits);
    });
  });
  commands.add("save_book_edits",
               [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string pass, std::string edits) {
                 // Without a chapter_id, the same kind of text covers the book's whole pass.
                 answer_text_from_pool(ctx, reply,
                                  [epub_id, pass, edits] { return compare_edit::save_book_edits(epub_id, pass, edits); });
               });
  commands.add("clear_book_edits", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string pass) {
    answer_text_from_pool(ctx, reply, [epub_id, pass] { return compare_edit::clear_book_edits(epub_id, pass); });
  });
  commands.add("count_book_edits", [](const CommandContext& ctx, Reply reply, std::string epub_id) {
    answer_text_from_pool(ctx, reply, [epub_id] { return compare_edit::count_book_edits(epub_id); });
  });
  commands.add("paragraph_action",
               [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string payload) {
                 // The payload is handed on unread.
                 answer_text_from_pool(ctx, reply, [epub_id, payload] { return compare_edit::paragraph_action(epub_id, payload); });
               });
  commands.add("rebuild_epub", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string pass,
                                  std::string out_path, std::optional<bool> bilingual,
                                  std::optional<std::string> order) {
    // bilingual and order keep their absent state, so rebuild_epub can tell "not given" from false
    // or an empty string.
    answer_text_from_pool(ctx, reply, [epub_id, pass, out_path, bilingual, order] {
      return compare_edit::rebuild_epub(epub_id, pass, out_path, bilingual, order);
    });
  });
  commands.add("export_bilingual", [](const CommandContext& ctx, Reply reply, std::string epub_id,
                                      std::string out_path, std::string pairing, std::string labels) {
    // Unlike the options of rebuild_epub, pairing and labels are plain strings here, so there is
    // no absent state to pass on.
    answer_text_from_pool(ctx, reply, [epub_id, out_path, pairing, labels] {
      return compare_edit::export_bilingual(epub_id, out_path, pairing, labels);
    });
  });
}

}  // namespace lib
