/*
 * Carries out the commands that show, edit, export and restructure a book's source copy, each
 * taking its argument list and returning a JSON reply. A command checks its arguments and request
 * first, and those that change or export the book take its lock before they touch it. Edits gather
 * in an opened book and reach the file by one write, with a copy of the imported book kept before
 * the first change. Bad requests and file errors give a reply with "ok" false, while single edits
 * or model requests that fail are reported inside a reply that is still ok.
 */
#include "engine/proof/commands.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/proof/edit.hpp"
#include "engine/proof/source.hpp"
#include "engine/proof/structure.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::proof {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

std::string usage(std::string_view words) { return fmt::format("usage: {}", words); }

// `--epub-id <id> --root <root> <file>` after the subcommand.
struct Selector {
  std::string epub_id, root, file;
};
// The subcommand itself is args[0], so a full call has six entries with the flags at 1 and 3; the
// order is fixed.
std::optional<Selector> selector(const std::vector<std::string>& args) {
  if (args.size() != 6 || args[1] != "--epub-id" || args[3] != "--root") return std::nullopt;
  return Selector{args[2], args[4], args[5]};
}

// The source and the staged request of a run named by a selector; the reply to give when not.
struct Staged {
  Source source;
  json request;
};
// The error side is a finished reply that commands return unchanged. The request file is read only
// once the selector and the source have been accepted.
std::expected<Staged, json> staged_request(const std::vector<std::string>& args, std::string_view words) {
  const auto sel = selector(args);
  if (!sel) return std::unexpected(failure(usage(words)));
  auto source = source_of(sel->epub_id, sel->root);
  if (!source) return std::unexpected(failure(source.error()));
  auto request = read_request(sel->file);
  if (!request) return std::unexpected(failure(request.error()));
  return Staged{std::move(*source), std::move(*request)};
}

// Byte count of a UTF-8 sequence from its first byte: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4. A
// byte that starts no sequence counts as 1, so the loops that step by this always move on.
std::size_t sequence_length(unsigned char b) {
  return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
}

// Runs of JavaScript white space as one space, ends trimmed.
std::string normalised(std::string_view text) {
  const std::string trimmed = compare::js_trim(text);
  std::string out;
  bool space = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::string_view cp = std::string_view(trimmed).substr(i, sequence_length(static_cast<unsigned char>(trimmed[i])));
    // Trimming a single code point to nothing is the test for white space, which keeps it to the
    // same set as the trim above.
    if (compare::js_trim(cp).empty()) {
      space = true;
    } else {
      // The space is written only when more text follows, so a run of any length leaves one: "a",
      // space, tab, "b" becomes "a b".
      if (space) out += ' ';
      space = false;
      out += cp;
    }
    i += cp.size();
  }
  return out;
}

// The first or last `units` UTF-16 units, never cutting a code point in two.
std::string units_from(std::string_view text, std::size_t units, bool last) {
  std::vector<std::size_t> starts;  // byte offset of each code point
  for (std::size_t i = 0; i < text.size();) {
    starts.push_back(i);
    i += sequence_length(static_cast<unsigned char>(text[i]));
  }
  std::size_t taken = 0;
  if (!last) {
    std::size_t end = 0;
    for (std::size_t k = 0; k < starts.size(); ++k) {
      const std::size_t next = k + 1 < starts.size() ? starts[k + 1] : text.size();
      // A code point of four bytes takes two UTF-16 units, a surrogate pair; shorter ones take
      // one.
      const std::size_t u = next - starts[k] == 4 ? 2 : 1;
      // Stops before the limit would be passed, so the result can fall one unit short: with 3
      // units, two letters followed by an emoji give just the two letters.
      if (taken + u > units) break;
      taken += u;
      end = next;
    }
    return std::string(text.substr(0, end));
  }
  std::size_t begin = text.size();
  // Same count from the end backwards; the decrement sits in the condition because the index is
  // unsigned and could not go below 0.
  for (std::size_t k = starts.size(); k-- > 0;) {
    const std::size_t next = k + 1 < starts.size() ? starts[k + 1] : text.size();
    const std::size_t u = next - starts[k] == 4 ? 2 : 1;
    if (taken + u > units) break;
    taken += u;
    begin = starts[k];
  }
  return std::string(text.substr(begin));
}

// Adds the book's present chapters and dismissed flags to a reply. When the chapters cannot be
// read, the given reply is dropped for a failure, so callers check "ok" before adding more.
json with_chapters(const Source& source, json reply) {
  auto chapters = chapters_json(source.epub());
  if (!chapters) return failure(chapters.error());
  reply["chapters"] = std::move(*chapters);
  reply["dismissed"] = dismissed_keys(source);
  return reply;
}

// Restores `from` over the book; false when there is no such copy.
std::expected<bool, std::string> restore(const Source& source, std::string_view from) {
  const fs::path copy = source.folder / from;
  std::error_code ec;
  if (!fs::exists(copy, ec)) return false;
  if (auto done = copy_whole(copy, source.epub()); !done) return std::unexpected(done.error());
  return true;
}

}  // namespace

// Names a flag by its chapter and the text on both sides of the break: the last 120 units of the
// upper block and the first 120 of the lower. Changes in spacing, or farther from the break than
// that, leave the key the same, so a dismissal survives them. The \x1f control character keeps the
// three parts apart.
std::string flag_key(std::string_view chapter_id, std::string_view upper, std::string_view lower) {
  return compare::js_trim(chapter_id) + '\x1f' + units_from(normalised(upper), 120, true) + '\x1f' +
         units_from(normalised(lower), 120, false);
}

json compare_source(const std::vector<std::string>& args) {
  if (args.size() != 2) return failure(usage("compare-source <root>"));
  auto source = root_source(args[1], kNotReadable);
  if (!source) return failure(source.error());
  json reply = with_chapters(*source, json{{"ok", true}});
  if (!reply.value("ok", false)) return reply;
  if (json r = receipt(*source); r.is_object()) reply["receipt"] = std::move(r);
  return reply;
}

// Applies the operations in order to one opened book. An operation that fails is counted and
// described while the rest go on; failing to open, write or restore the book ends the command.
json edit_source(const std::vector<std::string>& args) {
  auto staged = staged_request(args, "edit-source --epub-id <id> --root <root> <request>");
  if (!staged) return staged.error();
  Source* source = &staged->source;
  json* request = &staged->request;
  if (!request->is_object() || !request->contains("ops") || !(*request)["ops"].is_array())
    return failure("the request must be an object with a list \"ops\"");
  // Taken before the book is opened and kept in scope to the end, so that the read, the edits and
  // the write are one step to other holders of the lock.
  auto held = lock(*source);
  if (!held) return failure(held.error());

  int failed = 0;
  json detail = json::array();
  // Opened at the first operation that needs it, and empty again after a write or a restore, so
  // the next edit starts from the file as it then stands.
  std::optional<BookEdit> book;
  // Pending changes reach the book before a restore replaces it, and at the end.
  const auto flush = [&]() -> std::expected<void, std::string> {
    if (!book || !book->changed()) return {};
    std::error_code ec;
    // Only the first change makes this copy. Making it again later would put an edited book in
    // place of the imported one, and revert_all would lose its target.
    if (!fs::exists(source->folder / kImported, ec)) {
      if (auto kept = copy_whole(source->epub(), source->folder / kImported); !kept) return kept;
    }
    if (auto written = book->write(source->epub()); !written)
      return std::unexpected(fmt::format(fmt::runtime(kCannotWriteSource), written.error()));
    book.reset();
    return {};
  };
  const json& ops = (*request)["ops"];
  const auto set_block_of = [&](std::size_t i) -> std::optional<std::string> {
    const json& op = ops[i];
    if (!op.is_object() || op.value("op", std::string()) != "set_block" || !op.contains("chapter_id") ||
        !op["chapter_id"].is_string())
      return std::nullopt;
    return op["chapter_id"].get<std::string>();
  };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const json& op = ops[i];
    const std::string kind = op.is_object() ? op.value("op", std::string()) : std::string();
    if (const auto sid = set_block_of(i)) {
      // Typing saves name their blocks as the chapter stood before the save.
      std::vector<json> run{op};
      while (i + 1 < ops.size() && set_block_of(i + 1) == sid) run.push_back(ops[++i]);
      if (!book) {
        auto opened = BookEdit::open(source->epub());
        if (!opened) return failure(fmt::format(fmt::runtime(kCannotReadSource), opened.error()));
        book.emplace(std::move(*opened));
      }
      // One outcome per block, so a block that fails does not hide the success of the others in
      // its run.
      for (auto& done : book->set_blocks(run)) {
        if (!done) {
          ++failed;
          detail.push_back(done.error());
        }
      }
      continue;
    }
    std::expected<void, std::string> done;
    if (kind == "revert_all" || kind == "undo_structure") {
      // Writing first also makes the imported copy if there is none yet, which gives revert_all
      // something to restore. If undo_structure then finds no copy, the earlier edits are already
      // in the file and survive the reset below.
      if (auto flushed = flush(); !flushed) return failure(flushed.error());
      // The flush leaves an unchanged book open; kept, it would carry content from before the
      // restore into the next edit.
      book.reset();
      auto restored = restore(*source, kind == "revert_all" ? kImported : kBeforeStructure);
      if (!restored) return failure(restored.error());
      // A missing copy is an error only for undo_structure. For revert_all it means no change has
      // been written over the import, so there is nothing to do.
      if (kind == "undo_structure" && !*restored) done = std::unexpected(std::string("there is no structure pass to undo"));
      std::error_code ec;
      // The copy is spent after an undo and out of date after a full revert, so it goes in both
      // cases; a second undo in a row then reports that there is nothing to undo.
      fs::remove(source->folder / kBeforeStructure, ec);
    } else {
      if (!book) {
        auto opened = BookEdit::open(source->epub());
        if (!opened) return failure(fmt::format(fmt::runtime(kCannotReadSource), opened.error()));
        book.emplace(std::move(*opened));
      }
      done = book->apply(op);
    }
    if (!done) {
      ++failed;
      detail.push_back(done.error());
    }
  }
  // Writes what is still pending before the chapters are read back, so the reply shows the saved
  // book.
  if (auto flushed = flush(); !flushed) return failure(flushed.error());
  json reply = with_chapters(*source, json{{"ok", true}});
  if (!reply.value("ok", false)) return reply;
  reply["reverted"] = as_imported(*source);
  // "ok" stays true with failed operations, so a caller must read this count to learn whether
  // every edit took.
  reply["edit_failed"] = failed;
  reply["edit_detail"] = std::move(detail);
  return reply;
}

json proof_flags(const std::vector<std::string>& args) {
  auto staged = staged_request(args, "proof-flags --epub-id <id> --root <root> <request>");
  if (!staged) return staged.error();
  Source* source = &staged->source;
  json* request = &staged->request;
  // When a request has both lists, "dismiss" is used and "restore" is ignored.
  const bool dismiss = request->is_object() && request->contains("dismiss");
  const char* member = dismiss ? "dismiss" : "restore";
  if (!request->is_object() || !request->contains(member) || !(*request)[member].is_array())
    return failure("the request must be an object with a list \"dismiss\" or \"restore\"");
  // All keys are built before the lock is taken, so one malformed flag refuses the whole request
  // with nothing changed.
  std::vector<std::string> asked;
  for (const json& ref : (*request)[member]) {
    if (!ref.is_object()) return failure("a flag must be an object with chapter_id, upper and lower");
    // A missing or non-string upper or lower counts as empty text, for a flag with a block on one
    // side only; the chapter id is required.
    const auto text = [&](const char* key) { return ref.contains(key) && ref[key].is_string() ? ref[key].get<std::string>() : std::string(); };
    if (!ref.contains("chapter_id") || !ref["chapter_id"].is_string())
      return failure("a flag must be an object with chapter_id, upper and lower");
    asked.push_back(flag_key(text("chapter_id"), text("upper"), text("lower")));
  }
  auto held = lock(*source);
  if (!held) return failure(held.error());
  auto keys = dismissed_keys(*source);
  for (const auto& key : asked) {
    // Looked up afresh for each key, so a flag dismissed twice, even within one request, is listed
    // once. Restoring an unknown key changes nothing.
    const bool known = std::ranges::find(keys, key) != keys.end();
    if (dismiss && !known) keys.push_back(key);
    if (!dismiss) std::erase(keys, key);
  }
  if (auto written = write_dismissed_keys(*source, keys); !written) return failure(written.error());
  return json{{"ok", true}, {"dismissed", keys}};
}

json export_source(const std::vector<std::string>& args) {
  if (args.size() != 3) return failure(usage("export-source <root> <out_path>"));
  auto source = root_source(args[1], "not a folder Tarno may export from");
  if (!source) return failure(source.error());
  const fs::path out = args[2];
  if (out.empty() || !out.is_absolute()) return failure(fmt::format("output_path must be absolute: {}", args[2]));
  // Held while the file is read, so the export does not meet an edit halfway through.
  auto held = lock(*source);
  if (!held) return failure(held.error());
  // Written beside the target and renamed over it: a cut-short export leaves no half book.
  auto bytes = util::read_whole_file(source->epub());
  if (!bytes) return failure(fmt::format(fmt::runtime(kCannotReadSource), util::os_error_text(bytes.error())));
  if (auto written = util::write_file_atomic(out, *bytes); !written)
    return failure(fmt::format("cannot write {}: {}", out.string(), util::os_error_text(written.error())));
  return json{{"ok", true}, {"path", out.string()}};
}

// Asks a model to label the paragraphs of the chosen chapters, then reshapes those chapters by the
// labels. Requests run in parallel, but the book is changed and written by the calling thread
// alone, after all of them have ended.
json structure_pass(const std::vector<std::string>& args, const LabellerFor& labeller_for, const PassProgress& progress) {
  auto staged = staged_request(args, "structure-pass --epub-id <id> --root <root> <request>");
  if (!staged) return staged.error();
  Source* source = &staged->source;
  json* request = &staged->request;
  // "chapter_ids" must be present even when it is null, which stands for all chapters; an empty
  // list chooses none.
  const bool ids_ok = request->is_object() && request->contains("chapter_ids") &&
                      ((*request)["chapter_ids"].is_null() ||
                       ((*request)["chapter_ids"].is_array() &&
                        std::ranges::all_of((*request)["chapter_ids"], [](const json& id) { return id.is_string(); })));
  if (!ids_ok || !request->contains("model") || !(*request)["model"].is_string())
    return failure("the request must be an object with \"chapter_ids\" (a list or null) and \"model\"");
  const std::string model = (*request)["model"].get<std::string>();
  if (compare::js_trim(model).empty()) return failure("no model given");
  // Settled before the lock, so an unusable model is refused without holding up other work on the
  // book.
  auto labeller = labeller_for(model);
  if (!labeller) return failure(labeller.error());

  // Held through the model requests as well. The result is built on the book as opened here, and
  // an edit saved in between would be overwritten.
  auto held = lock(*source);
  if (!held) return failure(held.error());
  auto opened = BookEdit::open(source->epub());
  if (!opened) return failure(fmt::format(fmt::runtime(kCannotReadSource), opened.error()));
  BookEdit& book = *opened;

  struct Chapter {
    std::string sid, xhtml;
    std::vector<std::string> paragraphs;
    std::vector<std::optional<Label>> labels;
  };
  std::vector<Chapter> chapters;
  const json& wanted = (*request)["chapter_ids"];
  for (const std::string& sid : book.chapter_ids()) {
    // Chapters keep the book's order, not the request's, and an id the book does not have is
    // passed over without an error.
    if (!wanted.is_null() && std::ranges::find(wanted, json(sid)) == wanted.end()) continue;
    auto xhtml = book.chapter_xhtml(sid);
    auto paragraphs = xhtml ? chapter_paragraphs(*xhtml) : std::nullopt;
    if (!paragraphs || paragraphs->empty()) continue;
    // Counted before the paragraphs are moved into the chapter, when the list could no longer be
    // relied on for its size.
    const std::size_t n = paragraphs->size();
    chapters.push_back({sid, std::move(*xhtml), std::move(*paragraphs), std::vector<std::optional<Label>>(n)});
  }
  struct Job {
    std::size_t chapter, first, count;
  };
  std::vector<Job> jobs;
  for (std::size_t c = 0; c < chapters.size(); ++c) {
    // Cuts a chapter into slices, the last one shorter: at 40 per request, 100 paragraphs give
    // slices from 0, 40 and 80 with 40, 40 and 20 paragraphs. No slice crosses into another
    // chapter.
    for (std::size_t first = 0; first < chapters[c].paragraphs.size(); first += kParagraphsPerRequest)
      jobs.push_back({c, first, std::min(kParagraphsPerRequest, chapters[c].paragraphs.size() - first)});
  }

  // A few requests at once; each writes only its own chapter's slice of labels.
  std::mutex mutex;
  std::vector<std::string> unread;
  std::int64_t done = 0;
  const auto total = static_cast<std::int64_t>(jobs.size());
  progress(0, total);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    // The atomic step hands each index to one worker, so no slice is sent twice, and a worker ends
    // when the index runs past the list.
    for (std::size_t j = next++; j < jobs.size(); j = next++) {
      const Job& job = jobs[j];
      Chapter& chapter = chapters[job.chapter];
      const std::vector<std::string> slice(chapter.paragraphs.begin() + static_cast<std::ptrdiff_t>(job.first),
                                           chapter.paragraphs.begin() + static_cast<std::ptrdiff_t>(job.first + job.count));
      // The paragraph just before the slice goes along as context, so the model can judge how the
      // slice begins; the first slice of a chapter has none.
      const std::optional<std::string> context =
          job.first > 0 ? std::optional<std::string>(chapter.paragraphs[job.first - 1]) : std::nullopt;
      auto labels = (*labeller)(context, slice);
      // Locked only after the request has returned, so requests overlap while the results, the
      // error list and the progress calls take turns.
      std::lock_guard guard(mutex);
      if (labels) {
        // Numbers count from 1 within the slice and must lie between 1 and its length: number 1 of
        // a slice starting at 40 is paragraph 40 of the chapter, counted from 0. Paragraphs left
        // out stay without a label.
        for (const auto& [number, label] : *labels) chapter.labels[job.first + number - 1] = label;
      } else {
        // A failed request leaves its slice unlabelled and the pass goes on; the text ends up in
        // the reply's warning.
        unread.push_back(fmt::format("{} from paragraph {}: {}", chapter.sid, job.first + 1, labels.error()));
      }
      progress(++done, total);
    }
  };
  {
    // The threads join when this block closes, so the labels below are complete and need no lock.
    // With no jobs, no thread starts.
    std::vector<std::jthread> workers;
    for (std::size_t w = 0; w < std::min(kStructureRequestsAtOnce, jobs.size()); ++w) workers.emplace_back(work);
  }

  StructureCounts counts;
  for (Chapter& chapter : chapters) {
    Restructured shaped = restructure_chapter(chapter.xhtml, chapter.labels);
    // Empty output stands for a chapter with nothing to replace; its text stays as it was and adds
    // nothing to the counts.
    if (shaped.xhtml.empty()) continue;
    counts += shaped.counts;
    book.replace_chapter_xhtml(chapter.sid, std::move(shaped.xhtml));
  }
  // With no changes counted, neither the book nor the copies are touched, so an earlier undo copy
  // remains usable.
  if (counts.changed() > 0) {
    std::error_code ec;
    if (!fs::exists(source->folder / kImported, ec)) {
      if (auto kept = copy_whole(source->epub(), source->folder / kImported); !kept) return failure(kept.error());
    }
    // The book as it stood, byte for byte, for undo_structure.
    if (auto kept = copy_whole(source->epub(), source->folder / kBeforeStructure); !kept) return failure(kept.error());
    // Comes after both copies, so a copy that fails ends the command with the book still as it
    // was.
    if (auto written = book.write(source->epub()); !written)
      return failure(fmt::format(fmt::runtime(kCannotWriteSource), written.error()));
  }
  json reply = with_chapters(*source, json{{"ok", true},
                                           {"structure",
                                            {{"changed", counts.changed()},
                                             {"joined", counts.joined},
                                             {"demoted", counts.demoted},
                                             {"promoted", counts.promoted},
                                             {"verse", counts.verse},
                                             {"listitem", counts.listitem},
                                             {"caption", counts.caption}}}});
  if (!reply.value("ok", false)) return reply;
  if (!unread.empty()) {
    // Workers finish in any order; sorting gives the same warning text for the same failures.
    std::ranges::sort(unread);
    std::string warning = unread.front();
    for (std::size_t k = 1; k < unread.size(); ++k) warning += "; " + unread[k];
    reply["structure_warning"] = warning;
  }
  return reply;
}

}  // namespace engine::proof
