/*
 * Runs the engine's "assess" on an EPUB and returns its JSON reply or an error text. Both entry
 * points end in run_assess_sidecar: assess_epub passes its path on as given, while assess_book
 * derives one from a book id. That takes a valid id, then a data folder, then a source file that
 * can be found, and each failure returns its own message.
 */
#include "book_import/assess.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/state_db.hpp"
#include "sidecar/oneshot.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"

namespace book_import {

std::expected<nlohmann::ordered_json, std::string> run_assess_sidecar(const std::string& epub_path,
                                                                      std::optional<bool> skip_boilerplate) {
  sidecar::OneshotRun run;
  run.subcommand = "assess";
  run.args.push_back(epub_path);
  // An empty optional does not equal false, so unset and true give the same command line and only
  // an explicit false adds the flag.
  if (skip_boilerplate == false) run.args.emplace_back(kNoSkipBoilerplate);
  return sidecar::run_oneshot(std::move(run));
}

std::expected<nlohmann::ordered_json, std::string> assess_epub(const std::string& epub_path,
                                                               std::optional<bool> skip_boilerplate) {
  return run_assess_sidecar(epub_path, skip_boilerplate);
}

std::expected<nlohmann::ordered_json, std::string> assess_book(const std::string& epub_id,
                                                               std::optional<bool> skip_boilerplate) {
  if (!contract::valid_epub_id(epub_id)) return std::unexpected(contract::invalid_epub_id(epub_id));
  const auto state_db = util::state_db_path();
  const auto data = state_db ? util::data_folder(*state_db) : std::nullopt;
  if (!data) return std::unexpected(std::string(db::kNoParentDirectory));
  const auto source = contract::book_folder(*data, epub_id) / contract::book_files::kSource;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::unexpected(fmt::format(fmt::runtime(kSourceNotFound), epub_id));
  return run_assess_sidecar(util::utf8_lossy(source.native()), skip_boilerplate);
}

}  // namespace book_import
