/*
 * Declares the commands a page can call, with their kind and parameter lists, and builds an index
 * that finds a command by name. Small constexpr helpers make the parameter lists, the launch
 * commands take theirs from the engine contract, and the rows of one constant table point to them.
 * Registration looks a name up here and hands its parameter list to the body, which reads the
 * page's arguments by it. Position links a list to a body's C++ parameters, so the order within a
 * list matters as much as its keys.
 */
#include "lib/dispatcher_table.hpp"

#include "lib/dispatcher_contract.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace lib {
namespace {

using enum CommandKind;

// Each helper fixes the type that a command body must declare at that position: text needs
// std::string, opt_text needs std::optional<std::string>. Changing a helper in a list therefore
// means changing the body's parameter too.
constexpr ParamSpec text(std::string_view key) { return {key, ParamType::text}; }
constexpr ParamSpec opt_text(std::string_view key) { return {key, ParamType::text, true}; }
constexpr ParamSpec flag(std::string_view key) { return {key, ParamType::flag}; }
constexpr ParamSpec opt_flag(std::string_view key) { return {key, ParamType::flag, true}; }
constexpr ParamSpec number(std::string_view key) { return {key, ParamType::number}; }
constexpr ParamSpec opt_number(std::string_view key) { return {key, ParamType::number, true}; }
constexpr ParamSpec text_list(std::string_view key) { return {key, ParamType::text_list}; }
constexpr ParamSpec opt_text_list(std::string_view key) { return {key, ParamType::text_list, true}; }
// The body receives the parsed JSON value itself as nlohmann::json, so checking its shape is left
// to the body.
constexpr ParamSpec any(std::string_view key) { return {key, ParamType::any}; }
// The false is spelled out only because the record name comes after the optional mark in the
// initializer. The body takes a JsonText and parses the text with its own reader.
constexpr ParamSpec record(std::string_view key, std::string_view name) { return {key, ParamType::record, false, name}; }
// The page sends an object holding a channel number; the body gets the platform::Channel that the
// command context finds for it.
constexpr ParamSpec channel(std::string_view key) { return {key, ParamType::channel}; }

// These lists are shared by several rows, so a new key or changed type affects every command that
// names the list: kJobId, for one, serves both get_job_status and cancel_job. Registered bodies
// keep a span onto the list, which therefore needs static storage.
constexpr ParamSpec kJobId[] = {text("jobId")};
constexpr ParamSpec kEpubId[] = {text("epubId")};
constexpr ParamSpec kEpubPath[] = {text("epubPath")};
constexpr ParamSpec kProvider[] = {text("provider")};
constexpr ParamSpec kProviderKey[] = {text("provider"), text("key")};
constexpr ParamSpec kRoot[] = {text("root")};
constexpr ParamSpec kEpubIdSid[] = {text("epubId"), text("sid")};

// Application shell.
constexpr ParamSpec kSetQuitPrompt[] = {record("strings", "QuitPromptStrings")};
constexpr ParamSpec kUiFlagGet[] = {text("name")};
constexpr ParamSpec kUiFlagSet[] = {text("name"), flag("value")};
constexpr ParamSpec kUiPrefGetNum[] = {text("name"), number("fallback")};
constexpr ParamSpec kUiPrefSetNum[] = {text("name"), number("value")};
// An absent or null percent reaches the body as an empty std::optional<double>, which is distinct
// from 0.
constexpr ParamSpec kSetDockProgress[] = {flag("running"), opt_number("percent")};
constexpr ParamSpec kRevealInFinder[] = {text("path")};
constexpr ParamSpec kNotifyJobDone[] = {text("title"), text("body")};

// Provider accounts and keys.
constexpr ParamSpec kSetManualBalance[] = {text("provider"), opt_number("amount")};
// The signature built from a body carries types and optional marks but empty keys. Swapping two of
// the eight optional texts here, such as retries and minWaitS, would still match it and silently
// exchange their values, so keep the order equal to the body's.
constexpr ParamSpec kSaveCustomEndpoint[] = {
    text("baseUrl"),        text("mode"),         opt_text("timeoutS"), opt_text("parallel"),
    opt_text("maxBlocks"),  opt_text("retries"),  opt_text("minWaitS"), opt_text("stream"),
    opt_text("maxTokens"),  opt_text("reasoning")};
constexpr ParamSpec kTestCustomEndpoint[] = {text("baseUrl"), text("apiKey")};

// Engine bridge and job runtime.
constexpr ParamSpec kSubscribeProgress[] = {text("jobId"), channel("channel")};
// Computed at compile time from the contract's fields, with the array length taken from the field
// count. A required count field, for example, becomes a whole parameter that may not be left out.
// The body's reader walks the same fields in the same order, so add or reorder fields in the
// contract, not here.
constexpr auto kRecoverBatch = params_of<contract::RecoverBatchCommand>();

// Book import and sources.
constexpr ParamSpec kAssessEpub[] = {text("epubPath"), opt_flag("skipBoilerplate")};
constexpr ParamSpec kAssessBook[] = {text("epubId"), opt_flag("skipBoilerplate")};
constexpr ParamSpec kConvertPdf[] = {text("pdfPath"), opt_text("mode"), opt_flag("repairHyphens"),
                                     opt_text("hyphenModel"), channel("channel")};
// One list serves every action, so only action itself is required. The table cannot say which of
// the other eight an action needs; the body has to check that.
constexpr ParamSpec kPile[] = {text("action"),   opt_text_list("args"), opt_text("title"),
                               opt_text("language"), opt_text("html"),   opt_text("author"),
                               opt_text("sourceUrl"), opt_flag("fetchPictures"), opt_text("coverDataUrl")};
constexpr ParamSpec kCalibreBooks[] = {opt_text("library")};
constexpr ParamSpec kCalibreCover[] = {text("library"), text("coverPath")};
constexpr ParamSpec kPath[] = {text("path")};
constexpr ParamSpec kFetchArticle[] = {text("url")};
// Keys ending in Json are plain text parameters: the body gets a string and must parse it itself,
// so malformed JSON inside it is not noticed while the arguments are read.
constexpr ParamSpec kResplitBook[] = {text("root"), text("boundariesJson")};
constexpr ParamSpec kChapterDetection[] = {text("epubPath"), text("model")};

// Translation setup and launch.
constexpr auto kStartTranslation = params_of<contract::StartCommand>();
constexpr auto kStartBatchTranslation = params_of<contract::StartBatchCommand>();
constexpr auto kStartPreviewChapter = params_of<contract::StartPreviewCommand>();
constexpr ParamSpec kSavePreviewCopy[] = {text("src")};

// Library, statistics and book records.
constexpr ParamSpec kSetBookRating[] = {text("epubId"), text("phase"), text("rating")};
constexpr ParamSpec kClearBookRating[] = {text("epubId"), text("phase")};

// Glossary building and editing.
constexpr auto kStartGlossary = params_of<contract::StartGlossaryCommand>();
constexpr ParamSpec kSaveGlossary[] = {text("epubId"), text("glossaryJson")};
constexpr ParamSpec kAuditGlossaryNames[] = {text("namesJson"), text("model"), text("bookTitle")};

// Polishing.
constexpr auto kStartPolish = params_of<contract::StartPolishCommand>();
constexpr auto kStartPolishBatch = params_of<contract::StartPolishBatchCommand>();
constexpr auto kStartPolishPreview = params_of<contract::StartPolishPreviewCommand>();

// Translation comparison and editing.
constexpr ParamSpec kExportBilingual[] = {text("epubId"), text("outPath"), text("pairing"), text("labelsJson")};
// All four are texts, so only their order tells them apart. The whole-book list below has no
// chapterId, which puts editsJson third there and fourth here.
constexpr ParamSpec kSaveChapterEdits[] = {text("epubId"), text("passKind"), text("chapterId"), text("editsJson")};
constexpr ParamSpec kSaveBookEdits[] = {text("epubId"), text("passKind"), text("editsJson")};
constexpr ParamSpec kClearBookEdits[] = {text("epubId"), text("passKind")};
constexpr ParamSpec kParagraphAction[] = {text("epubId"), text("payloadJson")};
// The two optional parameters are independent here, so the body can receive bilingualOrder without
// bilingual.
constexpr ParamSpec kRebuildEpub[] = {text("epubId"), text("passKind"), text("outPath"), opt_flag("bilingual"),
                                      opt_text("bilingualOrder")};

// Source proofreading.
constexpr ParamSpec kEditSource[] = {text("epubId"), text("root"), text("opsJson")};
// Leaving chapterIds out gives the body no list at all, while an empty array gives it a list with
// no entries; the body can tell the two apart.
constexpr ParamSpec kStructurePass[] = {text("epubId"), text("root"), text("model"), opt_text_list("chapterIds"),
                                        channel("channel")};
constexpr ParamSpec kExportSource[] = {text("root"), text("outPath")};
constexpr ParamSpec kProofDismissFlags[] = {text("epubId"), text("root"), text("payloadJson")};
// Here root comes before epubId, the reverse of kEditSource. Both are texts, so a body written in
// the other order would still match by type and receive them swapped.
constexpr ParamSpec kReadChapterImages[] = {text("root"), text("epubId"), text_list("hrefs")};

// Sending books to an e-reader.
constexpr ParamSpec kStartEreaderSend[] = {text("path"), text("title"), opt_text("author"), opt_text("epubId"),
                                           record("page", "PageStrings")};

// Diagnostics and bug reports.
constexpr ParamSpec kGetBugReport[] = {opt_text("jobId"), any("appState"), text("format")};
constexpr ParamSpec kSaveBugReport[] = {text("contents"), text("format")};

constexpr CommandSpec kApplicationCommands[] = {
    // Application shell
    {"set_quit_prompt", 1, sync, kSetQuitPrompt},
    {"ui_flag_get", 1, sync, kUiFlagGet},
    {"ui_flag_set", 1, sync, kUiFlagSet},
    {"ui_pref_get_num", 1, sync, kUiPrefGetNum},
    {"ui_pref_set_num", 1, sync, kUiPrefSetNum},
    {"set_dock_progress", 1, sync, kSetDockProgress},
    {"reveal_in_finder", 1, async, kRevealInFinder},
    {"notify_job_done", 1, async, kNotifyJobDone},
    {"toggle_devtools", 1, async, {}},
    // State database and data folder
    {"get_job_status", 3, blocking, kJobId},
    {"get_batch_progress", 3, blocking, kJobId},
    {"get_glossary_chain_progress", 3, blocking, kJobId},
    {"get_finalized_batches", 3, blocking, {}},
    {"get_active_batch_job", 3, blocking, {}},
    {"get_active_glossary_chain", 3, blocking, {}},
    {"mark_batch_seen", 3, blocking, kEpubId},
    {"get_interrupted_jobs", 3, blocking, {}},
    {"list_active_runs", 3, blocking, {}},
    {"dismiss_interrupted_job", 3, blocking, kJobId},
    {"get_recent_job_id", 3, blocking, {}},
    // Provider accounts and keys
    {"test_key", 4, async, kProviderKey},
    {"test_custom_endpoint", 4, async, kTestCustomEndpoint},
    {"get_key_statuses", 4, blocking, {}},
    {"save_key", 4, blocking, kProviderKey},
    {"clear_key", 4, blocking, kProvider},
    {"get_gemini_tier", 4, blocking, {}},
    {"ensure_gemini_tier", 4, blocking, {}},
    {"get_account_balance", 4, blocking, kProvider},
    {"get_manual_balance", 4, blocking, kProvider},
    {"set_manual_balance", 4, blocking, kSetManualBalance},
    {"get_custom_endpoint", 4, blocking, {}},
    {"save_custom_endpoint", 4, blocking, kSaveCustomEndpoint},
    // Engine bridge and job runtime
    {"cancel_job", 5, async, kJobId},
    {"subscribe_progress", 5, async, kSubscribeProgress},
    {"recover_batch", 5, async, kRecoverBatch},
    {"get_live_polish_diff", 5, blocking, kEpubIdSid},
    {"get_live_chapter_pair", 5, blocking, kEpubIdSid},
    // Book import and sources
    {"assess_epub", 6, async, kAssessEpub},
    {"assess_book", 6, async, kAssessBook},
    {"convert_pdf", 6, async, kConvertPdf},
    {"cancel_convert_pdf", 6, blocking, {}},
    {"pile", 6, async, kPile},
    {"calibre_books", 6, async, kCalibreBooks},
    {"calibre_cover", 6, async, kCalibreCover},
    {"fetch_article", 6, async, kFetchArticle},
    {"resplit_book", 6, async, kResplitBook},
    {"get_chapter_detection", 6, async, kChapterDetection},
    {"read_epub_language", 6, blocking, kEpubPath},
    {"read_epub_stats", 6, blocking, kEpubPath},
    {"read_picture_data_url", 6, blocking, kPath},
    // Translation setup and launch
    {"start_translation", 7, async, kStartTranslation},
    {"start_batch_translation", 7, async, kStartBatchTranslation},
    {"start_preview_chapter", 7, async, kStartPreviewChapter},
    {"discard_preview", 7, blocking, kEpubId},
    {"get_preview_content", 7, blocking, kEpubId},
    {"get_translate_prompt", 7, blocking, kEpubId},
    {"save_preview_copy", 7, blocking, kSavePreviewCopy},
    // Library, statistics and book records
    {"get_book_cover", 8, async, kEpubId},
    {"delete_book", 8, async, kEpubId},
    {"list_library", 8, blocking, {}},
    {"get_stats", 8, blocking, {}},
    {"get_book_details", 8, blocking, kEpubId},
    {"set_book_rating", 8, blocking, kSetBookRating},
    {"clear_book_rating", 8, blocking, kClearBookRating},
    {"get_critic_log", 8, blocking, kEpubId},
    {"get_exchange_log", 8, blocking, kEpubId},
    // Glossary building and editing
    {"start_glossary", 9, async, kStartGlossary},
    {"save_glossary", 9, async, kSaveGlossary},
    {"audit_glossary_names", 9, async, kAuditGlossaryNames},
    {"count_glossary_occurrences", 9, async, kEpubId},
    {"get_glossary", 9, blocking, kEpubId},
    {"get_glossary_occurrences", 9, blocking, kEpubId},
    {"get_preview_glossary", 9, blocking, kEpubId},
    {"list_series_seeds", 9, blocking, {}},
    {"get_series_merge", 9, blocking, kEpubId},
    // Polishing
    {"start_polish", 10, async, kStartPolish},
    {"start_polish_batch", 10, async, kStartPolishBatch},
    {"start_polish_preview", 10, async, kStartPolishPreview},
    {"assess_polishable_book", 10, async, kEpubId},
    {"get_polish_preview_content", 10, blocking, kEpubId},
    {"get_polishable_books", 10, blocking, {}},
    {"get_polish_prompt", 10, blocking, kEpubId},
    // Translation comparison and editing
    {"get_polish_comparison", 11, async, kEpubId},
    {"export_bilingual", 11, async, kExportBilingual},
    {"save_chapter_edits", 11, async, kSaveChapterEdits},
    {"save_book_edits", 11, async, kSaveBookEdits},
    {"clear_book_edits", 11, async, kClearBookEdits},
    {"count_book_edits", 11, async, kEpubId},
    {"paragraph_action", 11, async, kParagraphAction},
    {"rebuild_epub", 11, async, kRebuildEpub},
    // Source proofreading
    {"get_source_preview", 12, async, kRoot},
    {"edit_source", 12, async, kEditSource},
    {"structure_pass", 12, async, kStructurePass},
    {"export_source", 12, async, kExportSource},
    {"proof_dismiss_flags", 12, async, kProofDismissFlags},
    {"read_chapter_images", 12, blocking, kReadChapterImages},
    // Sending books to an e-reader
    {"ereader_send_status", 13, sync, {}},
    {"stop_ereader_send", 13, sync, {}},
    {"kepub_convert", 13, async, kEpubPath},
    {"start_ereader_send", 13, async, kStartEreaderSend},
    // Service feeds and updates
    {"fetch_news", 14, blocking, {}},
    {"fetch_provider_status", 14, blocking, {}},
    // Diagnostics and bug reports
    {"get_bug_report", 15, blocking, kGetBugReport},
    {"save_bug_report", 15, blocking, kSaveBugReport},
};

}  // namespace

// The array has static storage, so rows reached through the result stay valid for the whole run.
CommandTable application_commands() { return kApplicationCommands; }

std::string_view kind_name(CommandKind kind) {
  switch (kind) {
    case sync: return "sync";
    case async: return "async";
    case blocking: return "blocking";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "?";
}

// Sorts row numbers into groups by name length, so that a lookup compares only names as long as
// the one asked for.
CommandIndex::CommandIndex(CommandTable table) : table_(table) {
  // Row numbers are stored in 16 bits. At the limit of 65535 rows the last number is 65534, which
  // still fits.
  if (table.size() > std::numeric_limits<std::uint16_t>::max()) throw std::length_error("command table too large");
  std::size_t longest = 0;
  for (const auto& spec : table) longest = std::max(longest, spec.name.size());
  // One more than the longest name, so that its length is itself a valid position. The longest
  // application command has 27 characters, which gives groups 0 to 27. An empty table still gets
  // group 0.
  groups_.resize(longest + 1);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& spec = table[i];
    // Searches the groups filled so far, that is, the earlier rows. It must come before the
    // push_back, or each row would find itself and be taken for a duplicate.
    if (find(spec.name)) throw std::logic_error("duplicate command name in table");
    groups_[spec.name.size()].push_back(static_cast<std::uint16_t>(i));
  }
}

std::span<const std::uint16_t> CommandIndex::group(std::size_t length) const {
  // A name longer than any in the table gets an empty group, so callers need no range check of
  // their own.
  if (length >= groups_.size()) return {};
  return groups_[length];
}

// The match is exact, including case, and an unknown name gives null. Looking up "save_key" visits
// only the 8-character names: "test_key" first, then the match. The pointer leads into the table
// the index was built on, so that table's rows must outlive it.
const CommandSpec* CommandIndex::find(std::string_view name) const {
  for (const std::uint16_t i : group(name.size())) {
    if (table_[i].name == name) return &table_[i];
  }
  return nullptr;
}

}  // namespace lib
