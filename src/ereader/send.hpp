#pragma once
// One finished book offered at a time to an e-reader's browser on the local network:
// the slot that holds the live offer, and opening, status and closing.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/poison_mutex.hpp"
#include "ereader/http.hpp"

namespace asio {
class io_context;
class thread_pool;
}  // namespace asio

namespace ereader {

class AcceptLoop;

struct SendInfo {
  std::string url;
  std::uint16_t port = 0;
  std::string filename;
  std::uint64_t size_bytes = 0;
};
void to_json(nlohmann::ordered_json& j, const SendInfo& info);

struct SendStatus {
  bool active = false;
  bool fetched = false;
  std::uint32_t fetch_count = 0;
  std::optional<std::string> url, filename;
};
void to_json(nlohmann::ordered_json& j, const SendStatus& status);

// The open offer. Dropping it stops its accept loop (connections being served go on).
struct Live {
  SendInfo info;
  std::shared_ptr<Counters> counters;
  std::shared_ptr<AcceptLoop> task;

  Live(SendInfo info, std::shared_ptr<Counters> counters, std::shared_ptr<AcceptLoop> task);
  Live(Live&&) noexcept;
  Live& operator=(Live&&) noexcept;
  ~Live();
};

// Where an offer listens. The address seam lets tests serve on 127.0.0.1.
struct Network {
  std::function<std::optional<std::string>()> lan_ip;  // dotted IPv4 or none
  std::uint16_t port = 8123;
  std::chrono::milliseconds retry_pause{100};
  Limits limits;
};

// The address the system would use towards the local network, or none for loopback only.
std::optional<std::string> lan_ip();

struct EreaderSendState {
  util::PoisonMutex<std::optional<Live>> slot;
  Network network{.lan_ip = &lan_ip, .limits = {}};
};

struct Runtimes {
  asio::io_context& io;
  asio::thread_pool& pool;
};

struct StartRequest {
  std::string path;
  std::string title;
  std::optional<std::string> author;
  std::optional<std::string> epub_id;
  PageStrings page;
};

// The page's `page` argument: an object with the three strings; the error names the
// first fault ("missing field `hint`").
std::expected<PageStrings, std::string> read_page_strings(std::string_view json_text);

// The cover meta.json names, only as a plain file name inside the book folder.
std::optional<std::filesystem::path> cover_path_for(std::string_view epub_id);

std::expected<Served, std::string> describe(const std::string& path, std::string title, std::string author,
                                            std::optional<std::filesystem::path> cover, PageStrings page);

// Whether `path` is one of the book's own files: its translation, a polished EPUB in
// its folder, or the Kobo conversion of either.
std::expected<bool, std::string> is_own_book_file(std::string_view epub_id, const std::filesystem::path& path);

std::expected<SendInfo, std::string> start_ereader_send(EreaderSendState& state, Runtimes runtimes,
                                                        StartRequest request);
// Replaces whatever the slot holds by a new offer of `served` on `address`.
std::expected<SendInfo, std::string> start_on(EreaderSendState& state, Runtimes runtimes, const std::string& address,
                                              std::shared_ptr<const Served> served);
SendStatus status(EreaderSendState& state);
void stop(EreaderSendState& state);

}  // namespace ereader
