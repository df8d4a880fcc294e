/*
 * Turns a pile request into one engine command line and runs it. pile_run checks the action,
 * stages pasted text or a decoded cover in a file, and lays out the arguments: action, staged path
 * if any, the caller's own arguments, then the flags. The staged files travel inside the returned
 * run, so whoever holds the run keeps them. A refusal returns before anything is run.
 * fetch_article needs no staging and goes to the engine directly.
 */
#include "collect/pile.hpp"

#include <sodium.h>

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/errors.hpp"

namespace collect {

namespace {

bool blank(const std::optional<std::string>& value) {
  return !value || value->find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// For "  ab " the first kept index is 2 and the last 3, giving 3 - 2 + 1 = 2 characters. Text of
// whitespace alone returns early, as npos would break that sum.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The bytes of a data URL's Base64 part: standard alphabet, padding required.
std::expected<std::string, std::string> decode_base64(std::string_view text) {
  // A repeated sodium_init returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) return std::unexpected(std::string("no decoder"));
  // Four characters decode to three bytes; the extra 3 covers the remainder that the division
  // drops. Ten characters give 10 / 4 * 3 + 3 = 9 bytes of room.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No ignore set is passed, so a line break within the data stops the decoding. As an end pointer
  // is given, libsodium leaves trailing characters to the caller, hence the comparison with the
  // end of the text.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                        nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::unexpected(
        fmt::format("invalid Base64 at byte {}", end ? static_cast<std::size_t>(end - text.data()) : 0));
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::expected<sidecar::OneshotRun, std::string> pile_run(const PileRequest& request) {
  const std::string_view action = request.action;
  if (std::ranges::find(kActions, action) == std::end(kActions))
    return std::unexpected(fmt::format(fmt::runtime(kUnknownAction), util::debug_quoted(action)));
  sidecar::OneshotRun run;
  run.subcommand = "pile";
  run.args.push_back(request.action);

  if (action == "compose" || action == "render") {
    if (blank(request.html)) return std::unexpected(std::string(kNothingToPaste));
    auto staged = sidecar::StagedFile::create(action == "render" ? kPasteMarkdown : kPasteHtml, *request.html);
    if (!staged) return std::unexpected(fmt::format(fmt::runtime(kCannotHoldPaste), staged.error()));
    // The path is copied into the arguments before the move below hands the file over to the run.
    run.args.push_back(staged->path().string());
    run.staged.push_back(std::move(*staged));
  } else if (action == "cover") {
    // A missing URL becomes an empty view, which has no comma and so gets the same refusal as a
    // malformed one.
    const std::string_view url = request.cover_data_url ? std::string_view(*request.cover_data_url) : "";
    const auto comma = url.find(',');
    if (comma == std::string_view::npos) return std::unexpected(std::string(kNotADataUrl));
    auto bytes = decode_base64(trimmed(url.substr(comma + 1)));
    if (!bytes) return std::unexpected(fmt::format(fmt::runtime(kPictureUnreadable), bytes.error()));
    // A URL that ends at its comma decodes without error to zero bytes, so emptiness needs its own
    // test.
    if (bytes->empty()) return std::unexpected(std::string(kNoPicture));
    auto staged = sidecar::StagedFile::create(kCoverFile, *bytes);
    if (!staged) return std::unexpected(fmt::format(fmt::runtime(kCannotHoldPicture), staged.error()));
    run.args.push_back(staged->path().string());
    run.staged.push_back(std::move(*staged));
  }

  run.args.insert(run.args.end(), request.args.begin(), request.args.end());
  // Flag and value are added together or not at all, so a blank value cannot leave a flag that
  // swallows the next argument.
  const auto option = [&](std::string_view flag, const std::optional<std::string>& value) {
    if (blank(value)) return;
    run.args.emplace_back(flag);
    run.args.push_back(*value);
  };
  option("--title", request.title);
  option("--language", request.language);
  if (action == "compose") {
    option("--author", request.author);
    option("--source-url", request.source_url);
  }
  // An absent optional does not equal false, so the flag is added only when the caller explicitly
  // said no.
  if ((action == "compose" || action == "add-text") && request.fetch_pictures == false)
    run.args.emplace_back("--no-pictures");
  return run;
}

std::expected<nlohmann::ordered_json, std::string> pile(const PileRequest& request) {
  auto run = pile_run(request);
  if (!run) return std::unexpected(std::move(run.error()));
  // Moving the run passes the staged files along with the arguments that name them.
  return sidecar::run_oneshot(std::move(*run));
}

std::expected<nlohmann::ordered_json, std::string> fetch_article(const std::string& url) {
  if (blank(url)) return std::unexpected(std::string(kNoAddress));
  return sidecar::run_oneshot("fetch-article", {url}, false);
}

}  // namespace collect
