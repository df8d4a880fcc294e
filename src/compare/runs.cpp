/*
 * Wraps the engine's comparison and editing subcommands, one function for each. Every function
 * first checks the book id, and the pass where it takes one, through refused, so a bad request
 * never starts the engine. Payloads go through staged_run, which puts them in a file and passes
 * its path as the last argument; the others run directly. Functions that write a book also
 * validate the output path before staging or running anything.
 */
#include "compare/runs.hpp"

#include <fmt/format.h>

#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "sidecar/oneshot.hpp"
#include "translate/output_policy.hpp"

namespace compare_edit {

namespace {

std::string path_word(const std::filesystem::path& path) { return util::utf8_lossy(path.native()); }

// The match is exact: "Polish" or an empty string is refused.
bool valid_pass(const std::string& pass) { return pass == "translate" || pass == "polish"; }

// Returns the refusal text, so an empty result means go on. Callers without a pass hand in null,
// which skips that check. When both values are bad, the id is the one reported.
std::optional<std::string> refused(const std::string& epub_id, const std::string* pass) {
  if (!contract::valid_epub_id(epub_id)) return contract::invalid_epub_id(epub_id);
  if (pass && !valid_pass(*pass)) return fmt::format(fmt::runtime(kInvalidPass), *pass);
  return std::nullopt;
}

// The name template and the failure text each carry a {} placeholder: the first is for the staged
// file's name, the second is filled with the staging error.
RunReply staged_run(std::string_view subcommand, std::vector<std::string> args, std::string_view name_template,
                    const std::string& bytes, std::string_view stage_failed, bool with_keys) {
  auto staged = sidecar::StagedFile::create(name_template, bytes);
  if (!staged) return std::unexpected(fmt::format(fmt::runtime(stage_failed), staged.error()));
  // The payload path goes after the caller's arguments, so {id, pass} reaches the engine as id,
  // pass, path. The order of each caller's list is therefore part of the command line.
  args.push_back(path_word(staged->path()));
  // The staged list starts empty because an initializer list would copy its elements; the file is
  // moved in afterwards. The run then owns it while the engine reads it.
  sidecar::OneshotRun run{std::string(subcommand), std::move(args), with_keys, {}};
  run.staged.push_back(std::move(*staged));
  return sidecar::run_oneshot_sorted(std::move(run));
}

}  // namespace

RunReply get_polish_comparison(const std::string& epub_id) {
  if (auto no = refused(epub_id, nullptr)) return std::unexpected(std::move(*no));
  return sidecar::run_oneshot_sorted("compare", {epub_id}, false);
}

// The engine receives the book id, pass, chapter id and then the path of the edits file.
RunReply save_chapter_edits(const std::string& epub_id, const std::string& pass_kind, const std::string& chapter_id,
                            const std::string& edits_json) {
  if (auto no = refused(epub_id, &pass_kind)) return std::unexpected(std::move(*no));
  return staged_run("save-chapter-edits", {epub_id, pass_kind, chapter_id}, "tarno-edits-{}.json", edits_json,
                    kStageEditsFailed, false);
}

RunReply save_book_edits(const std::string& epub_id, const std::string& pass_kind, const std::string& edits_json) {
  if (auto no = refused(epub_id, &pass_kind)) return std::unexpected(std::move(*no));
  return staged_run("save-book-edits", {epub_id, pass_kind}, "tarno-bookedits-{}.json", edits_json,
                    kStageEditsFailed, false);
}

// Clearing carries no payload, so nothing is staged and the id and pass are the whole command
// line.
RunReply clear_book_edits(const std::string& epub_id, const std::string& pass_kind) {
  if (auto no = refused(epub_id, &pass_kind)) return std::unexpected(std::move(*no));
  return sidecar::run_oneshot_sorted("clear-book-edits", {epub_id, pass_kind}, false);
}

RunReply count_book_edits(const std::string& epub_id) {
  if (auto no = refused(epub_id, nullptr)) return std::unexpected(std::move(*no));
  return sidecar::run_oneshot_sorted("count-edits", {epub_id}, false);
}

RunReply paragraph_action(const std::string& epub_id, const std::string& payload_json) {
  if (auto no = refused(epub_id, nullptr)) return std::unexpected(std::move(*no));
  // The final true hands over the provider keys; the other calls in these functions pass false.
  return staged_run("paragraph-action", {epub_id}, "tarno-para-{}.json", payload_json, kStageParagraphFailed, true);
}

RunReply rebuild_epub(const std::string& epub_id, const std::string& pass_kind, const std::string& out_path,
                      std::optional<bool> bilingual, const std::optional<std::string>& bilingual_order) {
  if (auto no = refused(epub_id, &pass_kind)) return std::unexpected(std::move(*no));
  auto out = translate::validate_output_path(out_path);
  if (!out) return std::unexpected(std::move(out.error()));
  // Uses the path that validation returned, not the caller's raw text.
  std::vector<std::string> args{epub_id, pass_kind, path_word(*out)};
  // An absent choice counts as false, and the order is then ignored even if one was given.
  if (bilingual.value_or(false)) {
    args.emplace_back("--bilingual");
    // An unknown or absent order is dropped instead of refused: the run still gets --bilingual,
    // just without an order.
    if (bilingual_order == "original_first" || bilingual_order == "translation_first") {
      args.emplace_back("--bilingual-order");
      args.push_back(*bilingual_order);
    }
  }
  return sidecar::run_oneshot_sorted("rebuild-epub", std::move(args), false);
}

RunReply export_bilingual(const std::string& epub_id, const std::string& out_path, const std::string& pairing,
                          const std::string& labels_json) {
  if (auto no = refused(epub_id, nullptr)) return std::unexpected(std::move(*no));
  auto out = translate::validate_output_path(out_path);
  if (!out) return std::unexpected(std::move(out.error()));
  // Staging comes last, so a bad id or output path leaves no labels file behind.
  return staged_run("export-bilingual", {epub_id, path_word(*out), pairing}, "tarno-export-{}.json", labels_json,
                    kStageLabelsFailed, false);
}

}  // namespace compare_edit
