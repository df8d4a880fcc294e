/*
 * Opens, reports and closes the one offer held in EreaderSendState's slot. start_ereader_send
 * checks the request and describes the file, then start_on retires the old offer, binds a port,
 * starts an AcceptLoop and stores it as a Live. The slot's lock is held for taking and storing,
 * not while waiting or binding. The counters are shared between the loop, which passes them to its
 * connections, and the Live, where status reads them.
 */
#include "ereader/send.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <asio/ip/udp.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "book_folder/book_folder.hpp"
#include "common/contract/ids.hpp"
#include "common/errors.hpp"
#include "common/state_db_path.hpp"
#include "db/library.hpp"
#include "ereader/kepub.hpp"
#include "ereader/server.hpp"
#include "ereader/texts.hpp"

namespace ereader {

namespace {

using json = nlohmann::ordered_json;
// Ten tries mean nine pauses, so with the default 100 ms the fixed port is given up after about
// 0.9 s of waiting.
constexpr int kBindAttempts = 10;
constexpr auto kOldLoopWait = std::chrono::seconds(2);

// Only a system category value is an errno that os_error_text can put into words; other categories
// number their errors differently.
std::string system_text(const std::error_code& ec) {
  return ec.category() == std::system_category() ? util::os_error_text(ec.value()) : ec.message();
}

std::optional<std::filesystem::path> data_folder() {
  const auto state_db = util::state_db_path();
  if (!state_db) return std::nullopt;
  return util::data_folder(*state_db);
}

std::filesystem::path canonical_or_same(const std::filesystem::path& p) {
  std::error_code ec;
  auto c = std::filesystem::weakly_canonical(p, ec);
  return ec ? p : c;
}

// Up to ten tries on the fixed port, so that the address the reader typed last time
// usually works again; then any free port.
std::expected<asio::ip::tcp::acceptor, std::error_code> bind(asio::io_context& io, const asio::ip::address_v4& address,
                                                             const Network& network) {
  // Keeps the fixed port's error, which is the one reported if the fallback to any port fails as
  // well.
  std::error_code last;
  for (int attempt = 1; attempt <= kBindAttempts; ++attempt) {
    auto acceptor = listen_on(io, address, network.port);
    if (acceptor) return acceptor;
    last = acceptor.error();
    if (attempt < kBindAttempts) std::this_thread::sleep_for(network.retry_pause);
  }
  auto any = listen_on(io, address, 0);
  if (any) return any;
  return std::unexpected(last);
}

}  // namespace

void to_json(json& j, const SendInfo& info) {
  j = json{{"url", info.url}, {"port", info.port}, {"filename", info.filename}, {"size_bytes", info.size_bytes}};
}

// An absent url or filename is written as null, so the object has the same five keys in each
// state.
void to_json(json& j, const SendStatus& status) {
  j = json{{"active", status.active},
           {"fetched", status.fetched},
           {"fetch_count", status.fetch_count},
           {"url", status.url ? json(*status.url) : json(nullptr)},
           {"filename", status.filename ? json(*status.filename) : json(nullptr)}};
}

Live::Live(SendInfo i, std::shared_ptr<Counters> c, std::shared_ptr<AcceptLoop> t)
    : info(std::move(i)), counters(std::move(c)), task(std::move(t)) {}
// The moved-from object is left with a null task, so its destructor does not abort the loop that
// now belongs to the new owner.
Live::Live(Live&&) noexcept = default;
// The task held so far must be aborted before it is overwritten: the running loop holds a
// shared_ptr to itself, so dropping this one would leave it accepting.
Live& Live::operator=(Live&& other) noexcept {
  if (this != &other) {
    if (task) task->abort();
    info = std::move(other.info);
    counters = std::move(other.counters);
    task = std::move(other.task);
  }
  return *this;
}
Live::~Live() {
  if (task) task->abort();
}

std::optional<std::string> lan_ip() {
  asio::io_context io;
  asio::ip::udp::socket socket(io);
  std::error_code ec;
  socket.open(asio::ip::udp::v4(), ec);
  if (!ec) socket.bind(asio::ip::udp::endpoint(asio::ip::address_v4::any(), 0), ec);
  // Connecting a datagram socket sends nothing; it only makes the system pick the route.
  if (!ec) socket.connect(asio::ip::udp::endpoint(asio::ip::make_address_v4("10.255.255.255"), 1), ec);
  if (ec) return std::nullopt;
  // After the connect, the socket's local address is that of the interface the system chose for
  // the route.
  const auto local = socket.local_endpoint(ec);
  if (ec || !local.address().is_v4()) return std::nullopt;
  const auto v4 = local.address().to_v4();
  // Another device could not reach either of these, so they count as no network.
  if (v4.is_loopback() || v4.is_unspecified()) return std::nullopt;
  return v4.to_string();
}

std::expected<PageStrings, std::string> read_page_strings(std::string_view json_text) {
  const auto value = nlohmann::json::parse(json_text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(std::string("expected struct PageStrings"));
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct PageStrings", value.type_name()));
  PageStrings page;
  // Fields are checked in this order and the first fault ends the check: {"heading": "a"} reports
  // `download` as missing, not `hint`. Other keys are ignored.
  for (auto [key, field] : {std::pair{"heading", &page.heading}, std::pair{"download", &page.download},
                            std::pair{"hint", &page.hint}}) {
    const auto it = value.find(key);
    if (it == value.end()) return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string())
      return std::unexpected(fmt::format("invalid type: {}, expected a string", it->type_name()));
    *field = it->get<std::string>();
  }
  return page;
}

std::optional<std::filesystem::path> cover_path_for(std::string_view epub_id) {
  const auto data = data_folder();
  if (!data) return std::nullopt;
  // The id becomes a path component unchanged, so it must be checked beforehand;
  // start_ereader_send does so with valid_epub_id.
  const auto folder = *data / std::string(epub_id);
  const auto meta = book_folder::read_meta_lenient(folder);
  if (!meta || !meta->cover) return std::nullopt;
  const std::string& name = *meta->cover;
  // Served to anyone on the network: only a plain name in the book folder, never a way out of it.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return std::nullopt;
  return book_folder::meta_cover_path(folder, *meta);
}

// stat follows links, so a link to a regular file is accepted while a directory is refused. The
// size read here is the one start_on reports in SendInfo.
std::expected<Served, std::string> describe(const std::string& path, std::string title, std::string author,
                                            std::optional<std::filesystem::path> cover, PageStrings page) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(fmt::format(fmt::runtime(kMetadataFailed), path, util::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) return std::unexpected(fmt::format(fmt::runtime(kNotAFile), path));
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.empty() || util::utf8_lossy(name) != name) return std::unexpected(std::string(kNoFilename));
  // A cover that is not a regular file is dropped and the book is still offered without it.
  if (cover) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*cover, ec)) cover.reset();
  }
  return Served{.path = path,
                .file_name = name,
                .title = std::move(title),
                .author = std::move(author),
                .page = std::move(page),
                .cover = std::move(cover),
                .size = static_cast<std::uint64_t>(st.st_size)};
}

// Gathers the book's files from the library rows and its folder, then compares each one, and its
// Kobo target, with `path`. An unreadable library is an error, whereas a missing data folder
// simply gives false.
std::expected<bool, std::string> is_own_book_file(std::string_view epub_id, const std::filesystem::path& path) {
  const auto state_db = util::state_db_path();
  if (!state_db) return std::unexpected(state_db.error());
  const auto data = util::data_folder(*state_db);
  if (!data) return false;
  auto books = db::list_library(*state_db);
  if (!books) return std::unexpected(books.error());
  std::vector<std::filesystem::path> own;
  for (const auto& book : *books) {
    if (book.epub_id != epub_id) continue;
    if (book.output_path) own.emplace_back(*book.output_path);
    if (book.polish_output_path) own.emplace_back(*book.polish_output_path);
  }
  std::error_code ec;
  // If the folder cannot be opened, ec makes this an end iterator and the rows above decide alone.
  // "Book (Polished) 2.epub" matches, so polished copies that no row names are found too.
  for (const auto& entry : std::filesystem::directory_iterator(*data / std::string(epub_id), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find("(Polished)") != std::string::npos && name.ends_with(".epub")) own.push_back(entry.path());
  }
  // Both sides are resolved, so a link or a ".." in the request still matches the stored path.
  const auto wanted = canonical_or_same(path);
  for (const auto& file : own) {
    if (canonical_or_same(file) == wanted) return true;
    if (const auto kobo = kepub_target_for(file); kobo && canonical_or_same(*kobo) == wanted) return true;
  }
  return false;
}

// Each failure here returns before start_on, so a rejected request leaves the running offer
// untouched. Without an epub_id the ownership test is skipped and no cover is offered.
std::expected<SendInfo, std::string> start_ereader_send(EreaderSendState& state, Runtimes runtimes,
                                                        StartRequest request) {
  if (request.epub_id && !contract::valid_epub_id(*request.epub_id))
    return std::unexpected(fmt::format(fmt::runtime(kInvalidEpubId), *request.epub_id));
  const auto address = state.network.lan_ip ? state.network.lan_ip() : std::nullopt;
  if (!address) return std::unexpected(std::string(kNoNetwork));
  std::optional<std::filesystem::path> cover;
  if (request.epub_id) {
    auto own = is_own_book_file(*request.epub_id, request.path);
    if (!own) return std::unexpected(std::move(own.error()));
    if (!*own) return std::unexpected(fmt::format(fmt::runtime(kNotBookFile), request.path, *request.epub_id));
    cover = cover_path_for(*request.epub_id);
  }
  auto served = describe(request.path, std::move(request.title), request.author.value_or(""), std::move(cover),
                         std::move(request.page));
  if (!served) return std::unexpected(std::move(served.error()));
  return start_on(state, runtimes, *address, std::make_shared<const Served>(std::move(*served)));
}

// Once the old offer is taken out, a later failure leaves the slot empty rather than bringing that
// offer back.
std::expected<SendInfo, std::string> start_on(EreaderSendState& state, Runtimes runtimes, const std::string& address,
                                              std::shared_ptr<const Served> served) {
  std::optional<Live> old;
  {
    auto slot = state.slot.lock();
    if (!slot) return std::unexpected(std::move(slot.error()));
    // Moving out leaves the optional engaged with an empty Live, hence the reset. The lock ends
    // with this block, so status and stop are not held up by the wait below.
    old = std::move(**slot);
    (**slot).reset();
  }
  if (old && old->task) {
    // Waiting lets the old socket close, so the new offer can usually keep the port.
    old->task->abort();
    // abort only posts to the loop's strand, so another thread must be running the io context;
    // otherwise this lasts the full two seconds. The result is not needed, as bind retries anyway.
    old->task->wait_ended(kOldLoopWait);
  }
  old.reset();

  std::error_code ec;
  const auto ip = asio::ip::make_address_v4(address, ec);
  if (ec) return std::unexpected(fmt::format(fmt::runtime(kCannotListen), address, system_text(ec)));
  auto acceptor = bind(runtimes.io, ip, state.network);
  if (!acceptor) return std::unexpected(fmt::format(fmt::runtime(kCannotListen), address, system_text(acceptor.error())));
  // Asks the socket for its port, since the fallback in bind may have taken one other than
  // network.port.
  const auto local = acceptor->local_endpoint(ec);
  if (ec) return std::unexpected(system_text(ec));

  SendInfo info{.url = fmt::format("http://{}:{}", address, local.port()),
                .port = local.port(),
                .filename = served->file_name,
                .size_bytes = served->size};
  auto counters = std::make_shared<Counters>();
  auto task = AcceptLoop::start(Executors{runtimes.io, runtimes.pool}, std::move(*acceptor), std::move(served),
                                counters, state.network.limits);
  // From here on the Live owns the loop: if the lock below fails, its destructor aborts the loop.
  // If another start has filled the slot meanwhile, the assignment aborts that offer.
  Live live(info, std::move(counters), std::move(task));
  auto slot = state.slot.lock();
  if (!slot) return std::unexpected(std::move(slot.error()));
  **slot = std::move(live);
  return info;
}

// An empty slot or a failed lock gives the default status: inactive, with nothing fetched.
SendStatus status(EreaderSendState& state) {
  auto slot = state.slot.lock();
  if (!slot || !**slot) return {};
  const Live& live = ***slot;
  SendStatus s;
  s.fetched = live.counters->fetched.load();
  s.fetch_count = live.counters->count.load();
  // A loop that closed after its idle time stays in the slot. Its counts, copied above, are still
  // reported, but url and filename are left out because nothing listens there now.
  if (!live.task || live.task->ended()) return s;
  s.active = true;
  s.url = live.info.url;
  s.filename = live.info.filename;
  return s;
}

// Destroying the Live aborts its loop without waiting for the end. The counters leave the slot
// with it, so a later status starts from zero.
void stop(EreaderSendState& state) {
  auto slot = state.slot.lock();
  if (!slot) return;
  (**slot).reset();
}

}  // namespace ereader
