#pragma once
// A PDF turned into an EPUB by the engine's "convert-pdf", its page-by-page progress
// relayed while it runs. The run blocks until the engine ends, is cancelled, or goes
// quiet for too long: call it on the blocking pool.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sidecar/oneshot.hpp"

namespace book_import {

inline constexpr std::string_view kUnknownPdfMode = "unknown mode {} \u2014 expected book, article or magazine";
// A pipe, device or folder where the PDF should be: nothing runs.
inline constexpr std::string_view kNotAFile = "{} is not a regular file";

// A conversion reads one page after another and says so; this long without a word
// from the engine means it hangs.
inline constexpr std::chrono::seconds kConvertQuietLimit{180};

struct ConvertPdfRequest {
  std::string pdf_path;
  std::optional<std::string> mode;
  std::optional<bool> repair_hyphens;
  std::optional<std::string> hyphen_model;
};

// The engine's arguments after the subcommand, or the mode error (nothing runs).
std::expected<std::vector<std::string>, std::string> convert_pdf_args(const ConvertPdfRequest& request);

// The conversions now running; cancel_all() ends each (the page has one dialog).
class PdfConversions {
 public:
  std::shared_ptr<sidecar::OneshotCancel> add();
  void remove(const std::shared_ptr<sidecar::OneshotCancel>& run);
  // How many were running.
  std::size_t cancel_all();

 private:
  std::mutex mutex_;
  std::vector<std::shared_ptr<sidecar::OneshotCancel>> running_;
};
PdfConversions& pdf_conversions();

std::expected<nlohmann::ordered_json, std::string> convert_pdf(
    const ConvertPdfRequest& request, const std::function<void(const sidecar::PdfConvertProgress&)>& on_tick,
    std::chrono::milliseconds quiet_limit = kConvertQuietLimit);

}  // namespace book_import
