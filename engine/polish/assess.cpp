#include "engine/polish/assess.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/polish/chapter.hpp"
#include "engine/translate/fidelity.hpp"

namespace engine::polish {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

constexpr std::string_view kUsage = "assess-polish takes one argument: the chapters folder of a book";
constexpr std::string_view kNotChapters = "not the chapters folder of a book: {}";
constexpr std::string_view kUnreadable = "cannot read {}: {}";

// A token of an answer holds about three bytes of UTF-8 text, markup included; the
// estimate errs on the generous side, as a cut answer costs more than a spare limit.
std::int64_t output_tokens(std::size_t bytes) { return static_cast<std::int64_t>((bytes + 2) / 3); }

}  // namespace

json assess(const std::vector<std::string>& args) {
  const auto failure = [](std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; };
  if (args.size() != 2) return failure(std::string(kUsage));
  const fs::path chapters(args[1]);
  // Only a book folder's own chapters are read.
  if (chapters.filename() != contract::book_files::kChapters ||
      !contract::valid_epub_id(chapters.parent_path().filename().string()))
    return failure(fmt::format(fmt::runtime(kNotChapters), util::debug_quoted(args[1])));
  std::error_code ec;
  fs::directory_iterator it(chapters, ec);
  if (ec) return failure(fmt::format(fmt::runtime(kUnreadable), args[1], util::os_error_text(ec.value())));
  const PassageSettings settings;
  std::size_t largest = 0;
  std::size_t chars = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return failure(fmt::format(fmt::runtime(kUnreadable), args[1], util::os_error_text(ec.value())));
    if (it->path().extension() != contract::book_files::kChapterExtension) continue;
    const auto text = util::read_whole_file(it->path());
    if (!text) continue;
    auto doc = epub::parse_xhtml(*text);
    if (!doc) continue;
    // Passages travel as the editor groups them: the largest group is the largest answer.
    std::size_t group_bytes = 0, group_blocks = 0;
    for (xmlNode* b : epub::segment(doc->get())) {
      const std::size_t bytes = epub::inner_markup(doc->get(), b).size();
      chars += translate::text_weight(epub::plain_text(b));
      if (group_blocks > 0 && (group_blocks >= settings.max_blocks || group_bytes + bytes > settings.max_chars)) {
        largest = std::max(largest, group_bytes);
        group_bytes = group_blocks = 0;
      }
      group_bytes += bytes;
      ++group_blocks;
    }
    largest = std::max(largest, group_bytes);
  }
  return json{{"ok", true}, {"required_output_tokens", output_tokens(largest)}, {"translatable_chars", chars}};
}

}  // namespace engine::polish
