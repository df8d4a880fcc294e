/*
 * Matches edits from a payload to the blocks of a pass's chapter text and keeps them in that
 * pass's store. A run that changes the store goes through open_for_change, which takes the lock
 * before it reads, then alters the edits in memory and hands the full set to write_edits while the
 * lock is still held. A failure before that write leaves the file untouched and returns an object
 * with ok false and an error text. Counting only reads, without the lock.
 */
#include "engine/compare/edits.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "engine/compare/blocks.hpp"
#include "engine/glossary/glossary_file.hpp"
#include "engine/translate/book_folder.hpp"

namespace engine::compare {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

json failure(std::string error) { return json{{"ok", false}, {"error", std::move(error)}}; }

std::string usage(std::string_view words) { return fmt::format("usage: {}", words); }

// Payload entries and stored entries both pass through here, so what is saved can be read back
// under the same rules.
std::expected<EditEntry, std::string> entry_of(const json& j) {
  if (!j.is_object()) return std::unexpected("not an object");
  const auto was = j.find("was"), html = j.find("html"), occ = j.find("occurrence");
  if (was == j.end() || !was->is_string()) return std::unexpected("no text \"was\"");
  if (html == j.end() || !html->is_string()) return std::unexpected("no text \"html\"");
  // The bound is tested on 64 bits before the value is narrowed to int. 0 and 1000000 pass; -1,
  // 1000001 and 2.0, which is a float in JSON, do not.
  if (occ == j.end() || !occ->is_number_integer() || occ->get<std::int64_t>() < 0 || occ->get<std::int64_t>() > 1'000'000)
    return std::unexpected("no whole number \"occurrence\"");
  return EditEntry{was->get<std::string>(), html->get<std::string>(), occ->get<int>()};
}

// `accepted` holds positions in the payload's list, while `unmatched` holds copies of the entries
// themselves.
struct Matched {
  std::vector<EditEntry> stored;  // in document order
  json accepted = json::array();
  json unmatched = json::array();
};

// Each entry goes to the block of the pass's chapter text with its (was, occurrence);
// entries that name no block are reported and not kept.
std::expected<Matched, std::string> match_chapter(const fs::path& folder, Pass pass, const std::string& sid,
                                                  const json& blocks) {
  Matched out;
  // An empty list needs no chapter text. Its empty result, once stored, removes the chapter's
  // edits, because write_edits skips empty lists.
  if (blocks.empty()) return out;
  // This is the pass's own text without saved edits, so `was` has to name a block as the pass
  // wrote it, even if the block has been edited before.
  const auto text = read_pass_chapter(folder, pass, sid);
  if (!text) return std::unexpected(fmt::format(fmt::runtime(kNoPassText), sid, pass_name(pass)));
  auto chapter = chapter_blocks(*text);
  if (!chapter) return std::unexpected(fmt::format(fmt::runtime(kNoPassText), sid, pass_name(pass)));
  std::vector<std::pair<std::size_t, EditEntry>> placed;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto entry = entry_of(blocks[i]);
    std::optional<std::size_t> at;
    if (entry) {
      for (std::size_t b = 0; b < chapter->blocks.size(); ++b) {
        // The pair is unique within a chapter: if blocks 3 and 7 both read "Yes.", their
        // occurrences are 0 and 1, and an entry with occurrence 1 ends with `at` = 7.
        if (chapter->blocks[b].was == entry->was && chapter->blocks[b].occurrence == entry->occurrence) at = b;
      }
    }
    // One entry per block: a later entry for the same block replaces the earlier.
    if (at) std::erase_if(placed, [&](const auto& p) { return p.first == *at; });
    if (!at) {
      // The entry is echoed so the caller can tell which one failed. One that is not an object is
      // replaced by an empty object, since members cannot be set on a string or number. A `reason`
      // appears only for a malformed entry; without it, the entry was well formed but named no
      // block.
      json miss = blocks[i].is_object() ? blocks[i] : json::object();
      miss["index"] = i;
      if (!entry) miss["reason"] = entry.error();
      out.unmatched.push_back(std::move(miss));
      continue;
    }
    placed.emplace_back(*at, std::move(*entry));
    out.accepted.push_back(i);
  }
  // The payload may come in any order. Sorting by block index gives the document order the store
  // promises, and no index occurs twice here.
  std::ranges::sort(placed, {}, &std::pair<std::size_t, EditEntry>::first);
  for (auto& [b, e] : placed) out.stored.push_back(std::move(e));
  return out;
}

// Writes the full store of the pass, so `edits` must hold every chapter that is to survive, not
// only the changed ones.
std::expected<void, std::string> write_edits(const fs::path& folder, Pass pass, const PassEdits& edits) {
  json all = json::object();
  for (const auto& [sid, entries] : edits) {
    if (entries.empty()) continue;
    json list = json::array();
    for (const auto& e : entries) list.push_back({{"was", e.was}, {"occurrence", e.occurrence}, {"html", e.html}});
    all[sid] = std::move(list);
  }
  return translate::write_atomic(edits_file(folder, pass), all.dump(1) + "\n");
}

// Holds the lock together with the edits read under it; a caller keeps this object alive until its
// write is done.
struct Locked {
  fs::path folder;
  Pass pass;
  glossary::BookLock lock;
  PassEdits edits;
};

std::expected<Locked, std::string> open_for_change(const std::string& epub_id, const std::string& pass_word) {
  auto folder = book_folder(epub_id);
  if (!folder) return std::unexpected(folder.error());
  const auto pass = pass_of(pass_word);
  if (!pass) return std::unexpected(fmt::format(fmt::runtime(kInvalidPass), pass_word));
  // The lock must precede the read. Otherwise two saves could start from the same edits, and the
  // second write would drop what the first had added.
  auto lock = glossary::BookLock::take(*folder);
  if (!lock) return std::unexpected(lock.error());
  auto edits = read_edits(*folder, *pass);
  if (!edits) return std::unexpected(edits.error());
  return Locked{*folder, *pass, std::move(*lock), std::move(*edits)};
}

std::expected<void, std::string> check_chapter_id(const std::string& sid) {
  if (!contract::valid_chapter_id(sid)) return std::unexpected(fmt::format(fmt::runtime(kInvalidChapterId), util::debug_quoted(sid)));
  return {};
}

}  // namespace

std::expected<json, std::string> read_payload(const std::string& path, std::string_view cannot_read,
                                              std::string_view not_json) {
  auto bytes = util::read_whole_file(path);
  if (!bytes) return std::unexpected(fmt::format(fmt::runtime(cannot_read), util::os_error_text(bytes.error())));
  try {
    // The JSON parser rejects invalid UTF-8, so such bytes are replaced first and only real syntax
    // errors reach the handler.
    return json::parse(util::utf8_lossy(*bytes));
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format(fmt::runtime(not_json), e.what()));
  }
}

fs::path edits_file(const fs::path& folder, Pass pass) {
  return folder / fmt::format("edits_{}.json", pass_name(pass));
}

std::expected<PassEdits, std::string> read_edits(const fs::path& folder, Pass pass) {
  auto bytes = util::read_whole_file(edits_file(folder, pass));
  if (!bytes) {
    // Only a file that does not exist means no edits. Reading any other error as empty would let
    // the next save overwrite edits that are still on disk.
    if (bytes.error() == ENOENT) return PassEdits{};
    return std::unexpected(fmt::format(fmt::runtime(kStoreUnreadable), util::os_error_text(bytes.error())));
  }
  // With exceptions off, a syntax error gives a discarded value, which is not an object, so the
  // next test covers both cases.
  const json all = json::parse(*bytes, nullptr, false);
  if (!all.is_object()) return std::unexpected(fmt::format(fmt::runtime(kStoreUnreadable), "not a JSON object"));
  PassEdits out;
  for (const auto& [sid, list] : all.items()) {
    // A chapter or entry of the wrong form is passed over without an error. As saves write back
    // what was read here, it is also absent from the next file written.
    if (!list.is_array() || !contract::valid_chapter_id(sid)) continue;
    for (const auto& j : list) {
      if (auto e = entry_of(j)) out[sid].push_back(std::move(*e));
    }
  }
  return out;
}

// The keys are positions in the chapter's stored list, not block indexes: edits of blocks 4 and 9
// become "0" and "1".
json saved_edits_json(const PassEdits& edits) {
  json out = json::object();
  for (const auto& [sid, entries] : edits) {
    if (entries.empty()) continue;
    json chapter = json::object();
    for (std::size_t i = 0; i < entries.size(); ++i)
      chapter[std::to_string(i)] = {{"was", entries[i].was}, {"html", entries[i].html}};
    out[sid] = std::move(chapter);
  }
  return out;
}

json save_chapter_edits(const std::vector<std::string>& args) {
  if (args.size() != 5) return failure(usage("save-chapter-edits <epub_id> <pass> <chapter_id> <payload>"));
  const std::string& sid = args[3];
  auto locked = open_for_change(args[1], args[2]);
  if (!locked) return failure(locked.error());
  if (auto ok = check_chapter_id(sid); !ok) return failure(ok.error());
  auto payload = read_payload(args[4]);
  if (!payload) return failure(payload.error());
  if (!payload->is_object() || !payload->contains("blocks") || !(*payload)["blocks"].is_array())
    return failure(fmt::format(fmt::runtime(kPayloadShape), "blocks"));
  auto matched = match_chapter(locked->folder, locked->pass, sid, (*payload)["blocks"]);
  if (!matched) return failure(matched.error());
  // The new list replaces the chapter's old one and is not merged with it, so an edit the payload
  // does not repeat is gone. Other chapters are written back as read.
  locked->edits[sid] = std::move(matched->stored);
  if (auto written = write_edits(locked->folder, locked->pass, locked->edits); !written) return failure(written.error());
  return json{{"ok", true}, {"accepted", std::move(matched->accepted)}, {"unmatched", std::move(matched->unmatched)}};
}

json save_book_edits(const std::vector<std::string>& args) {
  if (args.size() != 4) return failure(usage("save-book-edits <epub_id> <pass> <payload>"));
  auto locked = open_for_change(args[1], args[2]);
  if (!locked) return failure(locked.error());
  auto payload = read_payload(args[3]);
  if (!payload) return failure(payload.error());
  if (!payload->is_object() || !payload->contains("chapters") || !(*payload)["chapters"].is_array())
    return failure(fmt::format(fmt::runtime(kPayloadShape), "chapters"));
  // Every chapter is checked before any is changed: a book save lands whole or not at all.
  PassEdits changed;
  json unmatched = json::array();
  for (const json& c : (*payload)["chapters"]) {
    // An item that is not an object gets end() as well, and so fails like one without an id.
    const auto id = c.is_object() ? c.find("chapter_id") : c.end();
    if (id == c.end() || !id->is_string()) return failure(fmt::format(fmt::runtime(kInvalidChapterId), "(none)"));
    const std::string sid = id->get<std::string>();
    if (auto ok = check_chapter_id(sid); !ok) return failure(ok.error());
    const auto blocks = c.find("blocks");
    if (blocks == c.end() || !blocks->is_array()) return failure(fmt::format(fmt::runtime(kPayloadShape), "blocks"));
    auto matched = match_chapter(locked->folder, locked->pass, sid, *blocks);
    if (!matched) return failure(matched.error());
    for (auto& miss : matched->unmatched) {
      miss["chapter_id"] = sid;
      unmatched.push_back(std::move(miss));
    }
    // A chapter listed twice keeps the result of its last listing.
    changed[sid] = std::move(matched->stored);
  }
  // Reached only when every listed chapter has matched; chapters the payload does not name keep
  // their edits.
  for (auto& [sid, entries] : changed) locked->edits[sid] = std::move(entries);
  if (auto written = write_edits(locked->folder, locked->pass, locked->edits); !written) return failure(written.error());
  return json{{"ok", true}, {"unmatched", std::move(unmatched)}};
}

json clear_book_edits(const std::vector<std::string>& args) {
  if (args.size() != 3) return failure(usage("clear-book-edits <epub_id> <pass>"));
  auto locked = open_for_change(args[1], args[2]);
  if (!locked) return failure(locked.error());
  std::size_t removed = 0;
  // Counted before the write, for the reply.
  for (const auto& [sid, entries] : locked->edits) removed += entries.size();
  // The empty map leaves a store holding an empty object; the file is not deleted.
  if (auto written = write_edits(locked->folder, locked->pass, {}); !written) return failure(written.error());
  return json{{"ok", true}, {"blocks", removed}};
}

// Three edits in one chapter and two in another give blocks 5 and chapters 2 for that pass. One
// unreadable store fails the whole count.
json count_edits(const std::vector<std::string>& args) {
  if (args.size() != 2) return failure(usage("count-edits <epub_id>"));
  auto folder = book_folder(args[1]);
  if (!folder) return failure(folder.error());
  json out{{"ok", true}};
  for (const Pass pass : {Pass::Translate, Pass::Polish}) {
    auto edits = read_edits(*folder, pass);
    if (!edits) return failure(edits.error());
    std::size_t blocks = 0, chapters = 0;
    for (const auto& [sid, entries] : *edits) {
      blocks += entries.size();
      chapters += entries.empty() ? 0 : 1;
    }
    out[std::string(pass_name(pass))] = {{"blocks", blocks}, {"chapters", chapters}};
  }
  return out;
}

}  // namespace engine::compare
