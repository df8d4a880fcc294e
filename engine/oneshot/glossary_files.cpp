/*
 * Carries out the two one-shot commands that write a book's glossary files. Both resolve the id
 * with book_folder, hold the book's lock while they write and answer in JSON, with problems passed
 * up as strings to failure. save_glossary settles everything about the payload before it takes the
 * lock, then checks the existing file and replaces it. count_occurrences locks before it reads the
 * glossary, gathers the chapters with book_texts and writes the counts.
 */
#include "engine/oneshot/glossary_files.hpp"

#include <algorithm>
#include <cerrno>
#include <expected>
#include <filesystem>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/atomic_write.hpp"
#include "common/contract/folder_names.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/epub/blocks.hpp"
#include "engine/epub/xml.hpp"
#include "engine/glossary/glossary_file.hpp"
#include "engine/glossary/occurrences.hpp"
#include "engine/log/engine_log.hpp"
#include "engine/oneshot/book_folder.hpp"

namespace engine::oneshot {

namespace fs = std::filesystem;
namespace book_files = contract::book_files;
using json = glossary::Json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

// Indents by two spaces and ends with a newline. The error names the file without its folder.
std::expected<void, std::string> write_book_file(const fs::path& file, const json& value) {
  const util::AtomicWriteOptions options{.mode = 0600, .exact_mode = true, .sole_writer = true};
  auto written = util::write_file_atomic(file, value.dump(2) + "\n", options);
  if (!written) return std::unexpected(fmt::format(fmt::runtime(kCannotWrite), file.filename().string(),
                                                   util::os_error_text(written.error())));
  return {};
}

// The editor's words for what a field must be.
std::string_view editor_words(glossary::Want want) {
  using glossary::Want;
  // A new Want needs a case here, or the message built from it ends in an empty text.
  switch (want) {
    case Want::Glossary: return "a JSON object";
    case Want::Text: return "a text";
    case Want::Flag: return "true or false";
    case Want::Texts: return "a list of texts";
    case Want::Object: return "an object";
    case Want::Records: return "a list of objects";
    case Want::Key: return "a text that is not blank";
    case Want::WholeNumber: return "null or a whole number";
    case Want::Formality: return R"(null, "formal", "informal" or "neutral")";
    case Want::NamePolicy: return R"(null, "domesticate" or "preserve")";
  }
  return "";
}

std::optional<std::string> shape_problem(const json& edited) {
  const auto p = glossary::shape_problem(edited);
  if (!p) return std::nullopt;
  // When the whole document has the wrong type there is no field to name, so kBadField does not
  // fit.
  if (p->want == glossary::Want::Glossary) return std::string("the glossary must be a JSON object");
  return fmt::format(fmt::runtime(kBadField), p->member.empty() ? p->where : p->where + "." + p->member,
                     editor_words(p->want));
}

// The book's text as the count reads it: the source chapters, each as its blocks one a
// line, so that no name runs on from one paragraph into the next.
std::expected<std::vector<std::string>, std::string> book_texts(const fs::path& folder) {
  const fs::path chapters = folder / book_files::kChapters / book_files::kSourceChapters;
  std::error_code ec;
  std::vector<fs::path> files;
  for (fs::directory_iterator it(chapters, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == book_files::kChapterExtension && it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Has to be checked after the loop: a failed open gives the end iterator at once and would
  // otherwise pass for an empty folder.
  if (ec) return std::unexpected(util::os_error_text(ec.value()));
  if (files.empty()) return std::unexpected(util::os_error_text(ENOENT));
  // Directory order is unspecified; sorting hands the texts on in the same order on every run.
  std::ranges::sort(files);
  std::vector<std::string> texts;
  for (const fs::path& file : files) {
    auto markup = util::read_whole_file(file);
    // A chapter that cannot be read fails the whole count, whereas one that does not parse is
    // logged and left out below. The result can therefore hold fewer texts than there are files,
    // or none.
    if (!markup) return std::unexpected(fmt::format("{}: {}", file.filename().string(), util::os_error_text(markup.error())));
    auto doc = epub::parse_xhtml(util::utf8_lossy(*markup));
    if (!doc) {
      log::line(fmt::format("count-occurrences: {} left out: {}", file.filename().string(), doc.error()));
      continue;
    }
    std::string& text = texts.emplace_back();
    for (const xmlNode* block : epub::segment(doc->get())) {
      text += epub::plain_text(block);
      text += '\n';
    }
  }
  return texts;
}

}  // namespace

json save_glossary(const std::vector<std::string>& args) {
  if (args.size() != 3) return failure(std::string(kSaveUsage));
  const auto folder = book_folder(args[1]);
  if (!folder) return failure(folder.error());
  auto payload = util::read_whole_file(args[2]);
  if (!payload) return failure(fmt::format(fmt::runtime(kCannotReadPayload), util::os_error_text(payload.error())));
  // The lossy conversion serves as a test: text that comes back changed held bytes that are not
  // UTF-8.
  if (util::utf8_lossy(*payload) != *payload) return failure(std::string(kPayloadNotUtf8));
  json edited;
  try {
    edited = json::parse(*payload);
  } catch (const json::exception& e) {
    return failure(fmt::format(fmt::runtime(kPayloadNotJson), e.what()));
  }
  if (auto problem = shape_problem(edited)) return failure(std::move(*problem));

  // Held until the return, so the look at the existing file and its replacement happen under one
  // lock.
  auto lock = glossary::BookLock::take(*folder);
  if (!lock) return failure(lock.error());
  const fs::path target = *folder / book_files::kGlossary;
  const auto existing = glossary::read_glossary_text(target);
  if (!existing) return failure(fmt::format(fmt::runtime(kExistingUnreadable), existing.error()));
  // The outer result says whether reading worked, the inner one whether there is a file. A book
  // without a glossary passes both checks and gets its first one.
  if (*existing && util::utf8_lossy(**existing) != **existing)
    return failure(fmt::format(fmt::runtime(kExistingUnreadable), "not UTF-8 text"));
  if (auto written = glossary::write_glossary(target, edited, glossary::Layout::AsGiven); !written)
    return failure(written.error());
  return json{{"ok", true}};
}

json count_occurrences(const std::vector<std::string>& args) {
  if (args.size() != 2) return failure(std::string(kCountUsage));
  const auto folder = book_folder(args[1]);
  if (!folder) return failure(folder.error());
  // Kept until the counts are written, so no other holder of the lock can change the glossary
  // between reading it and recording its counts.
  auto lock = glossary::BookLock::take(*folder);
  if (!lock) return failure(lock.error());
  const auto read = glossary::read_glossary_text(*folder / book_files::kGlossary);
  if (!read || !*read)
    return failure(fmt::format(fmt::runtime(kNoGlossary), read ? util::os_error_text(ENOENT) : read.error()));
  // Counted leniently: an entry the count cannot use is passed over, not a reason to refuse.
  const json g = json::parse(**read, nullptr, false);
  // With exceptions off, broken JSON parses to a discarded value, which is not an object either,
  // so this one test covers both cases.
  if (!g.is_object()) return failure(fmt::format(fmt::runtime(kNoGlossary), "not a JSON object"));
  const auto texts = book_texts(*folder);
  if (!texts) return failure(fmt::format(fmt::runtime(kNoChapters), texts.error()));
  const auto counts = glossary::count_occurrences(g, *texts);
  if (auto written = write_book_file(*folder / book_files::kGlossaryOccurrences, glossary::occurrences_json(counts)); !written)
    return failure(written.error());
  return json{{"ok", true}};
}

}  // namespace engine::oneshot
