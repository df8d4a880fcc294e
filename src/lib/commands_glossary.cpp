// Glossary building and editing: the run's launch, the readers of a book's glossary
// files, the engine runs that save, count and audit, and the series seeds. The readers
// and the seed listing run on the blocking pool (their table kind); the engine runs
// hand their wait to the blocking pool.
#include <string>

#include <nlohmann/json.hpp>

#include "common/state_db_path.hpp"
#include "glossary/files.hpp"
#include "glossary/launch.hpp"
#include "glossary/runs.hpp"
#include "glossary/series_seeds.hpp"
#include "lib/dispatcher_commands.hpp"
#include "lib/dispatcher_register.hpp"
#include "lib/managed_states.hpp"

namespace lib {

namespace {

auto reader(glossary::GlossaryFile which) {
  return [which](std::string epub_id) -> Result {
    auto text = glossary::read_glossary_file(which, epub_id);
    if (!text) return std::unexpected(std::move(text.error()));
    return *text ? nlohmann::ordered_json(std::move(**text)) : nlohmann::ordered_json(nullptr);
  };
}

}  // namespace

void register_glossary_commands(Commands& commands) {
  commands.add("start_glossary", [](const CommandContext& ctx, contract::StartGlossaryCommand request) -> Result {
    auto launched = glossary::start_glossary(ctx.states().sidecar, std::move(request));
    if (!launched) return std::unexpected(std::move(launched.error()));
    return nlohmann::ordered_json(std::move(*launched));
  });
  commands.add("get_glossary", reader(glossary::GlossaryFile::glossary));
  commands.add("get_preview_glossary", reader(glossary::GlossaryFile::preview_glossary));
  commands.add("get_glossary_occurrences", reader(glossary::GlossaryFile::occurrences));
  commands.add("get_series_merge", reader(glossary::GlossaryFile::series_merge));
  commands.add("save_glossary", [](const CommandContext& ctx, Reply reply, std::string epub_id, std::string json) {
    answer_from_pool(ctx, reply, [epub_id, json] { return glossary::save_glossary(epub_id, json); });
  });
  commands.add("count_glossary_occurrences", [](const CommandContext& ctx, Reply reply, std::string epub_id) {
    answer_from_pool(ctx, reply, [epub_id] { return glossary::count_glossary_occurrences(epub_id); });
  });
  commands.add("audit_glossary_names", [](const CommandContext& ctx, Reply reply, std::string names_json,
                                          std::string model, std::string book_title) {
    answer_from_pool(ctx, reply, [names_json, model, book_title] {
      return glossary::audit_glossary_names(names_json, model, book_title);
    });
  });
  commands.add("list_series_seeds", []() -> Result {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const auto state_db = util::state_db_path();
    if (!state_db) return list;  // no data folder: no seeds
    for (const auto& seed : glossary::list_series_seeds(*state_db)) list.push_back(seed);
    return list;
  });
}

}  // namespace lib
