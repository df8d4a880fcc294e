#include "book_import/convert_pdf.hpp"

#include <cerrno>
#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/conversion_folder.hpp"
#include "common/errors.hpp"
#include "common/fd_io.hpp"
#include "common/paths.hpp"

namespace book_import {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos; }

}  // namespace

std::expected<std::vector<std::string>, std::string> convert_pdf_args(const ConvertPdfRequest& request) {
  const std::string mode = request.mode.value_or("book");
  if (mode != "book" && mode != "article" && mode != "magazine")
    return std::unexpected(fmt::format(fmt::runtime(kUnknownPdfMode), util::debug_quoted(mode)));
  std::vector<std::string> args = {request.pdf_path, "--mode", mode};
  if (request.repair_hyphens == false) {
    args.emplace_back("--no-hyphen-repair");
  } else if (request.hyphen_model && !blank(*request.hyphen_model)) {
    args.emplace_back("--hyphen-model");
    args.push_back(*request.hyphen_model);  // as received: the engine matches it exactly
  }
  return args;
}

std::shared_ptr<sidecar::OneshotCancel> PdfConversions::add() {
  auto run = std::make_shared<sidecar::OneshotCancel>();
  std::lock_guard<std::mutex> lock(mutex_);
  running_.push_back(run);
  return run;
}

void PdfConversions::remove(const std::shared_ptr<sidecar::OneshotCancel>& run) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase(running_, run);
}

std::size_t PdfConversions::cancel_all() {
  std::vector<std::shared_ptr<sidecar::OneshotCancel>> runs;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    runs = running_;
  }
  for (const auto& run : runs) run->cancel();
  return runs.size();
}

PdfConversions& pdf_conversions() {
  static PdfConversions conversions;
  return conversions;
}

std::expected<nlohmann::ordered_json, std::string> convert_pdf(
    const ConvertPdfRequest& request, const std::function<void(const sidecar::PdfConvertProgress&)>& on_tick,
    std::chrono::milliseconds quiet_limit) {
  auto args = convert_pdf_args(request);
  if (!args) return std::unexpected(args.error());
  // A pipe would hold the engine on its first read, and this worker with it until the
  // quiet limit. Other failures to open are the engine's to word, as for any unreadable PDF.
  if (const auto file = util::open_regular_file(request.pdf_path);
      !file && (file.error() == util::kNotRegularFile || file.error() == EISDIR))
    return std::unexpected(fmt::format(fmt::runtime(kNotAFile), util::debug_quoted(request.pdf_path)));
  sidecar::OneshotRun run{"convert-pdf", std::move(*args), true, {}};
  auto cancel = pdf_conversions().add();
  auto answer = sidecar::run_oneshot_streaming(std::move(run), on_tick, {cancel, quiet_limit});
  pdf_conversions().remove(cancel);
  // The engine has ended: a folder it was still writing (a cancel, a stall) goes now.
  if (const auto temp = util::private_temp_folder())
    util::remove_abandoned_conversions(*temp, util::kPdfConversionPrefix);
  return answer;
}

}  // namespace book_import
