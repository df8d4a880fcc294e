// Book import: the EPUB language and size readers, the picture reader, the assessment
// and the chapter detection and re-splitting. The readers
// run on the blocking pool (their table kind); the assessment waits for an engine
// run, so it hands that wait to the blocking pool too.
#include <optional>
#include <string>

#include "book_import/assess.hpp"
#include "book_import/chapters.hpp"
#include "book_import/convert_pdf.hpp"
#include "book_import/epub_meta.hpp"
#include "book_import/pictures.hpp"
#include "calibre/calibre.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "platform/channel.hpp"

namespace lib {

void register_import_commands(Commands& commands) {
  commands.add("read_epub_language", [](std::string epub_path) -> Result {
    auto language = book_import::read_epub_language_sync(epub_path);
    if (!language) return std::unexpected(std::move(language.error()));
    return *language ? nlohmann::ordered_json(**language) : nlohmann::ordered_json(nullptr);
  });
  commands.add("read_epub_stats", [](std::string epub_path) -> Result {
    auto stats = book_import::read_epub_stats_sync(epub_path);
    if (!stats) return std::unexpected(std::move(stats.error()));
    return nlohmann::ordered_json(*stats);
  });
  commands.add("read_picture_data_url",
               [](std::string path) -> Result { return book_import::read_picture_data_url(path); });
  commands.add("get_chapter_detection",
               [](const CommandContext& ctx, Reply reply, std::string epub_path, std::string model) {
                 answer_from_pool(ctx, reply, [epub_path, model] {
                   return book_import::get_chapter_detection(epub_path, model);
                 });
               });
  commands.add("resplit_book",
               [](const CommandContext& ctx, Reply reply, std::string root, std::string boundaries_json) {
                 answer_from_pool(ctx, reply, [root, boundaries_json] {
                   return book_import::resplit_book(root, boundaries_json);
                 });
               });
  commands.add("assess_epub",
               [](const CommandContext& ctx, Reply reply, std::string epub_path, std::optional<bool> skip) {
                 answer_from_pool(ctx, reply, [epub_path, skip] { return book_import::assess_epub(epub_path, skip); });
               });
  commands.add("assess_book",
               [](const CommandContext& ctx, Reply reply, std::string epub_id, std::optional<bool> skip) {
                 answer_from_pool(ctx, reply, [epub_id, skip] { return book_import::assess_book(epub_id, skip); });
               });
  commands.add("convert_pdf", [](const CommandContext& ctx, Reply reply, std::string pdf_path,
                                 std::optional<std::string> mode, std::optional<bool> repair_hyphens,
                                 std::optional<std::string> hyphen_model, platform::Channel channel) {
    book_import::ConvertPdfRequest request{std::move(pdf_path), std::move(mode), repair_hyphens,
                                           std::move(hyphen_model)};
    answer_from_pool(ctx, reply, [request = std::move(request), channel] {
      // A page that has gone does not stop the conversion: a failed send is ignored.
      return book_import::convert_pdf(request, [&channel](const sidecar::PdfConvertProgress& tick) {
        nlohmann::ordered_json message;
        to_json(message, tick);
        (void)channel.send(message);
      });
    });
  });
  commands.add("calibre_books", [](const CommandContext& ctx, Reply reply, std::optional<std::string> library) {
    answer_from_pool(ctx, reply, [library] { return calibre::calibre_books(library); });
  });
  commands.add("calibre_cover",
               [](const CommandContext&, Reply reply, std::string library, std::string cover_path) {
                 reply(calibre::calibre_cover(library, cover_path));
               });
  // The working panel's Cancel: ends the conversion the page waits for.
  commands.add("cancel_convert_pdf", []() -> Result {
    return nlohmann::ordered_json(book_import::pdf_conversions().cancel_all() > 0);
  });
}

}  // namespace lib
