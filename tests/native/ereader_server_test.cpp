// The download server on the wire: real sockets on 127.0.0.1 through the address seam.
#include "ereader/send.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ereader/kepub.hpp"
#include "ereader/server.hpp"
#include "support/state_db_fixture.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::write_file;

// One bound serves both waiting sides: wait_for gives up after it, and a Client's socket calls
// time out after it. It lies far above the limits of at most 3 s that the tests set.
constexpr auto kCeiling = 30s;

// The server's limits with some of them shortened.
template <class Change>
ereader::Limits limits(Change change) {
  // Fields that the change leaves alone keep their defaults. The callable has to take its argument
  // by reference, as the tests' auto& lambdas do, or it would alter a copy.
  ereader::Limits l;
  change(l);
  return l;
}

// A run time like the core's: a few I/O threads and a blocking pool, and one send slot
// whose address is always the loopback one.
class Server {
 public:
  // With port 0 the tests learn the real port from the SendInfo that start returns, so they must
  // not assume a number.
  explicit Server(ereader::Limits limits = {}, std::uint16_t port = 0) {
    // The pause of 100 ms is what the fixed-port test counts on when it expects at least 900 ms of
    // retrying.
    state.network = {.lan_ip = [] { return std::optional<std::string>("127.0.0.1"); },
                     .port = port,
                     .retry_pause = 100ms,
                     .limits = limits};
    // work_ is a member and so exists before this body runs; without it run() would return at once
    // for want of work and the threads would end before the first offer.
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io.run(); });
  }
  // The order matters: the offer is stopped while the I/O threads can still run its handlers, then
  // the guard and the context are released so that run() returns. The threads must be joined
  // before their objects go, since destroying a joinable std::thread ends the program.
  ~Server() {
    ereader::stop(state);
    work_.reset();
    io.stop();
    for (auto& t : threads_) t.join();
    pool.join();
  }

  ereader::Runtimes runtimes() { return {io, pool}; }

  // Without an epub_id the tests may offer any regular file; with one, the file has to belong to
  // that book. The result holds either the offer or the error text that the tests compare word for
  // word.
  std::expected<ereader::SendInfo, std::string> start(const fs::path& book, std::string title = "The Title",
                                                      std::optional<std::string> author = "Ann Author",
                                                      std::optional<std::string> epub_id = std::nullopt) {
    return ereader::start_ereader_send(state, runtimes(),
                                       {book.string(), std::move(title), std::move(author), std::move(epub_id),
                                        {"Send to e-reader", "Download", "Close the browser when done."}});
  }

  // Gives -1 when there is no offer or its task is gone, so a wait for 0 connections cannot be met
  // by an offer that has vanished.
  int active_connections() {
    auto slot = state.slot.lock();
    return slot && **slot && (**slot)->task ? (**slot)->task->active_connections() : -1;
  }

  // The condition is tested before the deadline, so one that already holds returns without a
  // sleep. It is called again about every 5 ms and must bear repetition.
  template <class Pred>
  bool wait_for(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + kCeiling;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);  // polling the condition, not waiting for it to happen
    }
    return true;
  }

  // Declaration order is part of the design: work_ is built from io and must come after it, and
  // state is destroyed before the pool and the context that its offer runs on.
  asio::io_context io;
  asio::thread_pool pool{2};
  ereader::EreaderSendState state;

 private:
  // An optional, so that the destructor can drop the guard before the object itself goes away.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_{asio::make_work_guard(io)};
  std::vector<std::thread> threads_;
};

// A plain client socket; reads time out after the ceiling so that a hung server fails the test.
class Client {
 public:
  // A small receive_buffer makes the kernel's flow control hold the server back soon after the
  // client stops reading; 0 keeps the system's default.
  explicit Client(std::uint16_t port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{static_cast<time_t>(kCeiling.count()), 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // The size has to be set before connect, because TCP settles its window scaling while the
    // connection is made.
    if (receive_buffer) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The outcome is stored and not asserted, since some tests connect just to learn that nobody
    // listens on the port.
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~Client() { ::close(fd_); }
  bool connected() const { return connected_; }

  // With end set, the write side is shut down after the bytes while reading stays possible.
  // Passing false leaves the request open, which is how a test holds a connection with half a
  // request.
  void send(std::string_view bytes, bool end = true) {
    while (!bytes.empty()) {
      // send may take fewer bytes than offered, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return; without it SIGPIPE would kill the whole test
      // program.
      const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (end) ::shutdown(fd_, SHUT_WR);
  }
  // Up to `limit` bytes, fewer at the end of the stream; none on a reset.
  std::string read(std::size_t limit = SIZE_MAX) {
    std::string out;
    char buf[16384];
    while (out.size() < limit) {
      // Asks for no more than is still wanted: with a limit of 1024 the first call requests 1024
      // bytes, not 16384, so the rest stays in the kernel and keeps the pressure on the server.
      const auto n = ::recv(fd_, buf, std::min(sizeof buf, limit - out.size()), 0);
      // End of stream, a timeout and a reset all end the loop here, and what was gathered before
      // is returned.
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// Uses a fresh connection for each request and reads to the end of the stream, which works because
// the server closes after one response.
std::string round_trip(std::uint16_t port, std::string_view request) {
  Client c(port);
  c.send(request);
  return c.read();
}

// The head includes its closing blank line, hence the 4 added for the two line ends, and the body
// starts right after it. Both count on a response whose head is complete.
std::string head_of(const std::string& response) { return response.substr(0, response.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& response) { return response.substr(response.find("\r\n\r\n") + 4); }

// The ordered kind of JSON keeps the fields in the order they were written, so the tests can
// compare the dumped text.
nlohmann::ordered_json status_json(Server& s) { return ereader::status(s.state); }

// The i / 7 term keeps the pattern from repeating every 256 bytes, so a block sent twice or left
// out shows up. Byte 0 is 0, byte 7 is (917 + 1) & 255 = 150, and byte 256 is 36 instead of 0
// again.
std::string book_bytes(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

TEST(EreaderServer, ServesThePageAndTheBookAndCountsOnlyCompleteDownloads) {
  TempDir dir;
  const std::string book = book_bytes(5000);
  write_file(dir.path() / "My Book.epub", book);
  Server s;
  EXPECT_EQ(status_json(s).dump(),
            R"({"active":false,"fetched":false,"fetch_count":0,"url":null,"filename":null})");

  auto info = s.start(dir.path() / "My Book.epub");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(info->url, fmt::format("http://127.0.0.1:{}", info->port));
  EXPECT_EQ(nlohmann::ordered_json(*info).dump(),
            fmt::format(R"({{"url":"{}","port":{},"filename":"My Book.epub","size_bytes":5000}})", info->url,
                        info->port));

  // The query string must not keep the path from matching the page, and an HTTP/1.0 request is
  // answered with an HTTP/1.1 status line.
  const std::string page = round_trip(info->port, "GET /?from=reader HTTP/1.0\r\nHost: x\r\n\r\n");
  // Built by hand from the same values as the offer, so that the expected page comes from
  // page_html and the test pins down the wire format around it.
  const ereader::Served served{.path = dir.path() / "My Book.epub", .file_name = "My Book.epub",
                               .title = "The Title", .author = "Ann Author",
                               .page = {"Send to e-reader", "Download", "Close the browser when done."},
                               .cover = std::nullopt,
                               .size = 5000};
  const std::string html = ereader::page_html(served);
  EXPECT_EQ(page, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                              "Connection: close\r\nCache-Control: no-store\r\n\r\n{}",
                              html.size(), html));
  EXPECT_NE(html.find(R"(href="/My%20Book.epub")"), std::string::npos);

  // HEAD reports the book's full 5000 bytes without sending them and must not count as a download.
  const std::string head_only = round_trip(info->port, "HEAD /My%20Book.epub HTTP/1.1\r\n\r\n");
  // The range is not honoured: the answer is 200 with the whole book. Of the three requests so far
  // this one alone raises fetch_count, to 1.
  const std::string download = round_trip(info->port, "GET /My%20Book.epub HTTP/1.1\r\nRange: bytes=0-1\r\n\r\n");
  const std::string expected_head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/epub+zip\r\nContent-Length: 5000\r\nConnection: close\r\n"
      "Cache-Control: no-store\r\nContent-Disposition: attachment; filename=\"My Book.epub\"; "
      "filename*=UTF-8''My%20Book.epub\r\n\r\n";
  EXPECT_EQ(head_only, expected_head);
  EXPECT_EQ(head_of(download), expected_head);
  // Compared inside EXPECT_TRUE so that a failure prints a size and not thousands of binary bytes.
  EXPECT_TRUE(body_of(download) == book) << "the body differs from the book: " << body_of(download).size() << " bytes";
  // Read right after the client saw the end of the stream, so the count has to be in place by the
  // time the server closes.
  EXPECT_EQ(status_json(s).dump(),
            fmt::format(R"({{"active":true,"fetched":true,"fetch_count":1,"url":"{}","filename":"My Book.epub"}})",
                        info->url));
}

TEST(EreaderServer, LinksOfAccentedAndCyrillicNamesFetchTheBook) {
  for (const std::string name : {"Café crème.epub", "Война и мир.epub"}) {
    TempDir dir;
    write_file(dir.path() / name, "EPUB BYTES");
    Server s;
    auto info = s.start(dir.path() / name);
    ASSERT_TRUE(info) << info.error();
    const std::string page = body_of(round_trip(info->port, "GET / HTTP/1.1\r\n\r\n"));
    const auto href = page.find("href=\"");
    ASSERT_NE(href, std::string::npos);
    // The 6 skips href=" itself, and the length runs from there to the closing quote. The link is
    // then requested exactly as the page gives it, which ties the page's encoding to the server's
    // path matching.
    const std::string link = page.substr(href + 6, page.find('"', href + 6) - href - 6);
    EXPECT_TRUE(link.ends_with(".epub")) << link;
    EXPECT_EQ(link.find_first_not_of("/ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~%"),
              std::string::npos)
        << "an e-reader's browser types and sends only ASCII: " << link;
    const std::string got = round_trip(info->port, fmt::format("GET {} HTTP/1.1\r\n\r\n", link));
    EXPECT_EQ(body_of(got), "EPUB BYTES") << name;
    // The plain filename carries one underscore per character outside ASCII, not per byte: é takes
    // two bytes in UTF-8 but gives one underscore, and Война gives five. The exact name follows in
    // the percent-encoded filename* form.
    EXPECT_NE(head_of(got).find("filename=\"" + std::string(name == "Café crème.epub" ? "Caf_ cr_me.epub"
                                                                                       : "_____ _ ___.epub") +
                                "\"; filename*=UTF-8''" + ereader::percent_encode(name) + "\r\n"),
              std::string::npos)
        << head_of(got);
    EXPECT_EQ(ereader::status(s.state).fetch_count, 1u);
  }
}

TEST(EreaderServer, RefusesWhatItDoesNotServe) {
  TempDir dir;
  write_file(dir.path() / "b.epub", "B");
  Server s;
  auto info = s.start(dir.path() / "b.epub");
  ASSERT_TRUE(info) << info.error();
  const std::string common = "Connection: close\r\nCache-Control: no-store\r\n";
  struct Case {
    std::string request, response;
  };
  // Whole responses are compared, so header order counts. A missing cover has its own text,
  // distinct from an unknown path, and /../b.epub is not folded into /b.epub although that name is
  // on offer.
  const Case cases[] = {
      {"POST /b.epub HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       "HTTP/1.1 405 Method Not Allowed\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n" +
           common + "Allow: GET, HEAD\r\n\r\nGET only"},
      {"GET / HTTP/2\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n" + common +
           "\r\nbad request"},
      {"GET /\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 11\r\n" + common +
           "\r\nbad request"},
      {"GET /cover HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 8\r\n" + common +
           "\r\nno cover"},
      {"HEAD /other.epub HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n" + common +
           "\r\nnot found"},
      {"GET /../b.epub HTTP/1.1\r\n\r\n",
       "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 9\r\n" + common +
           "\r\nnot found"},
  };
  for (const Case& c : cases) EXPECT_EQ(round_trip(info->port, c.request), c.response) << c.request;
  EXPECT_FALSE(ereader::status(s.state).fetched);
}

TEST(EreaderServer, FailedOpeningsKeepTheOpenOffer) {
  TempDir dir;
  write_file(dir.path() / "b.epub", "B");
  Server s;
  auto info = s.start(dir.path() / "b.epub");
  ASSERT_TRUE(info) << info.error();

  // Each failing start must return before it touches the open offer; the checks after these four
  // show that the first one still serves.
  EXPECT_EQ(s.start(dir.path()).error(), fmt::format("{} is not a file", dir.path().string()));
  EXPECT_EQ(s.start(dir.path() / "gone.epub").error(),
            fmt::format("{}: No such file or directory (os error 2)", (dir.path() / "gone.epub").string()));
  EXPECT_EQ(s.start(dir.path() / "b.epub", "T", std::nullopt, "ABCDEF012345").error(),
            "invalid epub_id: ABCDEF012345");
  // Takes the address away for later starts; the open offer is already bound and does not need it.
  s.state.network.lan_ip = [] { return std::optional<std::string>(); };
  EXPECT_EQ(s.start(dir.path() / "b.epub").error(), "no-network");

  EXPECT_TRUE(ereader::status(s.state).active);
  EXPECT_EQ(body_of(round_trip(info->port, "GET /b.epub HTTP/1.1\r\n\r\n")), "B");
  ereader::stop(s.state);
  // stop also clears the counts: the book was fetched just above, yet fetched is false again. The
  // second stop checks that calling it without an offer does no harm.
  EXPECT_EQ(status_json(s).dump(), R"({"active":false,"fetched":false,"fetch_count":0,"url":null,"filename":null})");
  ereader::stop(s.state);
}

TEST(EreaderServer, KeepsTheFixedPortAcrossOffersAndFallsBackWhenItIsTaken) {
  TempDir dir;
  write_file(dir.path() / "a.epub", "A");
  write_file(dir.path() / "b.epub", "B");
  Server s({}, 8123);
  auto first = s.start(dir.path() / "a.epub");
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->port, 8123) << "port 8123 on 127.0.0.1 is held by another program";
  // Starting again without a stop replaces the offer, so the first listener has to let go of 8123
  // before the second can bind it.
  auto second = s.start(dir.path() / "b.epub");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->port, 8123);
  EXPECT_EQ(body_of(round_trip(8123, "GET /b.epub HTTP/1.1\r\n\r\n")), "B");
  ereader::stop(s.state);
  // Waits until a connection is refused, which shows that the listener is really gone before the
  // port is used again.
  ASSERT_TRUE(s.wait_for([] { return Client(8123).connected() == false; }));
  auto again = s.start(dir.path() / "a.epub");
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port, 8123);
  ereader::stop(s.state);
  ASSERT_TRUE(s.wait_for([] { return Client(8123).connected() == false; }));

  // Holds the port until the end of the test. Being declared after s, it is closed before the
  // context it belongs to.
  auto holder = ereader::listen_on(s.io, asio::ip::make_address_v4("127.0.0.1"), 8123);
  ASSERT_TRUE(holder);
  const auto before = std::chrono::steady_clock::now();
  auto moved = s.start(dir.path() / "a.epub");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_NE(moved->port, 8123);
  EXPECT_EQ(moved->url, fmt::format("http://127.0.0.1:{}", moved->port));
  // The fixed port is retried before another is taken: 9 pauses of 100 ms make 900 ms. This is a
  // lower bound only, so a slow machine cannot break it.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 900ms) << "nine pauses of 100 ms before giving up on 8123";
  EXPECT_EQ(body_of(round_trip(moved->port, "GET /a.epub HTTP/1.1\r\n\r\n")), "A");
}

TEST(EreaderServer, ServesFourReadersAtOnceAndTurnsTheFifthAway) {
  TempDir dir;
  write_file(dir.path() / "b.epub", "B");
  Server s;
  auto info = s.start(dir.path() / "b.epub");
  ASSERT_TRUE(info) << info.error();
  // Held by pointer so that growth of the vector moves pointers and each socket is closed just
  // once.
  std::vector<std::unique_ptr<Client>> slow;
  for (int i = 0; i < 4; ++i) {
    slow.push_back(std::make_unique<Client>(info->port));
    // The request line without the blank line leaves the head unfinished, so each connection stays
    // occupied while the server waits for more.
    slow.back()->send("GET / HTTP/1.1\r\n", false);
  }
  // connect succeeds as soon as the kernel queues the connection, so the test has to wait until
  // the server has taken up all four before it tries the fifth.
  ASSERT_TRUE(s.wait_for([&] { return s.active_connections() == 4; }));
  EXPECT_EQ(round_trip(info->port, "GET / HTTP/1.1\r\n\r\n"),
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n"
            "Connection: close\r\nCache-Control: no-store\r\n\r\nbusy");
  // This blank line completes the first client's request, which shows that being held up did not
  // spoil it.
  slow.front()->send("\r\n");
  EXPECT_TRUE(slow.front()->read().starts_with("HTTP/1.1 200 OK\r\n"));
  slow.clear();
  ASSERT_TRUE(s.wait_for([&] { return s.active_connections() == 0; }));
  EXPECT_TRUE(round_trip(info->port, "GET / HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK\r\n"));
}

TEST(EreaderServer, ASlowDownloadArrivesWhileStalledExchangesAreDropped) {
  TempDir dir;
  const std::string book = book_bytes(3 * 1024 * 1024);
  write_file(dir.path() / "big.epub", book);
  // The request's limit is long enough for a loaded machine to read a request that came.
  Server s(limits([](auto& l) {
    // The two limits watch different things: read bounds the wait for a request, stall the time in
    // which a response makes no progress.
    l.read = 1s;
    l.stall = 3s;
  }));
  auto info = s.start(dir.path() / "big.epub");
  ASSERT_TRUE(info) << info.error();

  {
    Client silent(info->port);
    EXPECT_EQ(silent.read(), "") << "a request that never comes is dropped after the read limit";
  }

  // A reader on slow Wi-Fi takes far longer than the time allowed for the request.
  Client slow(info->port, 8192);
  slow.send("GET /big.epub HTTP/1.1\r\n\r\n");
  const auto started = std::chrono::steady_clock::now();
  std::string got;
  // The 3 MiB and the head make 49 pieces of at most 64 KiB, so the sleeps alone take 49 × 80 ms =
  // 3.92 s. That exceeds both limits, so neither may be applied to the download as a whole.
  for (std::string piece; !(piece = slow.read(64 * 1024)).empty();) {
    got += piece;
    std::this_thread::sleep_for(80ms);  // the reader's pace
  }
  EXPECT_GT(std::chrono::steady_clock::now() - started, 3s);
  EXPECT_TRUE(body_of(got) == book) << "the body differs from the book: " << body_of(got).size() << " bytes";
  ASSERT_TRUE(s.wait_for([&] { return ereader::status(s.state).fetch_count == 1; }));
}

TEST(EreaderServer, AReaderThatStopsTakingBytesIsCutOffUncounted) {
  TempDir dir;
  // The book has to be larger than the socket buffers on both ends can hold; otherwise the server
  // could hand over everything and see a complete download although the client stopped reading.
  const std::string book = book_bytes(8 * 1024 * 1024);
  write_file(dir.path() / "big.epub", book);
  Server s(limits([](auto& l) { l.stall = 300ms; }));
  auto info = s.start(dir.path() / "big.epub");
  ASSERT_TRUE(info) << info.error();
  Client stuck(info->port, 4096);
  stuck.send("GET /big.epub HTTP/1.1\r\n\r\n");
  const std::string first = stuck.read(1024);
  EXPECT_TRUE(first.starts_with("HTTP/1.1 200 OK\r\n"));
  ASSERT_TRUE(s.wait_for([&] { return s.active_connections() == 0; }));
  // Collects whatever the kernel had already received before the cut-off; the amount varies, so
  // the test asks just for less than the whole book.
  const std::string rest = first + stuck.read();
  EXPECT_LT(body_of(rest).size(), book.size());
  EXPECT_EQ(ereader::status(s.state).fetch_count, 0u);
  EXPECT_FALSE(ereader::status(s.state).fetched);
}

TEST(EreaderServer, AnIdleOfferClosesButStillReportsItsDownloads) {
  TempDir dir;
  write_file(dir.path() / "b.epub", "B");
  Server s(limits([](auto& l) { l.idle = 300ms; }));
  auto info = s.start(dir.path() / "b.epub");
  ASSERT_TRUE(info) << info.error();
  EXPECT_EQ(body_of(round_trip(info->port, "GET /b.epub HTTP/1.1\r\n\r\n")), "B");
  // No stop is called here. Unlike stop, closing by the idle limit keeps fetched and fetch_count
  // and clears just the address and the file name.
  ASSERT_TRUE(s.wait_for([&] { return !ereader::status(s.state).active; }));
  EXPECT_EQ(status_json(s).dump(), R"({"active":false,"fetched":true,"fetch_count":1,"url":null,"filename":null})");
  EXPECT_FALSE(Client(info->port).connected());
}

// A book record with its translation, and a meta.json naming the cover.
struct Library {
  // The members build on each other in this order: the database lies in dir, the environment
  // variable points to the database, and the book's folder is derived from both db and id.
  TempDir dir;
  testsupport::StateDbFixture db{dir};
  testsupport::ScopedEnv env{"TARNO_STATE_DB", db.path().string()};
  std::string id = "0123456789ab";
  fs::path folder = db.folder() / id;

  Library(std::string_view cover_name) {
    db.write_meta(id, fmt::format(R"({{"title": "T", "cover": "{}"}})", cover_name));
    write_file(folder / "out.epub", "TRANSLATED");
    write_file(folder / "T (Polished).epub", "POLISHED");
    write_file(folder / "cover.png", "PNG");
    // Lies one level above the book's folder, so ../secret.png names a file that exists. A refusal
    // is then due to the name and not to a missing file.
    write_file(db.folder() / "secret.png", "SECRET");
    db.exec(fmt::format("INSERT INTO job_state (job_id, epub_id, status, job_kind, updated_at, output_path) "
                        "VALUES ('j1', '{}', 'complete', 'translate', 1, '{}')",
                        id, (folder / "out.epub").string()));
  }
};

TEST(EreaderServer, OffersOnlyTheBooksOwnFilesAndAPlainCoverName) {
  struct Case {
    std::string cover_name;
    std::string cover_answer;
  };
  // The absolute name matters because joining a folder with an absolute path in std::filesystem
  // yields the absolute path alone.
  const Case cases[] = {{"cover.png", "PNG"}, {"../secret.png", "no cover"}, {"/etc/hostname", "no cover"}};
  for (const Case& c : cases) {
    Library lib(c.cover_name);
    Server s;
    const fs::path kobo = *ereader::kepub_target_for(lib.folder / "out.epub");
    write_file(kobo, "KOBO");
    // The job record names out.epub alone; the polished copy and the Kobo file are accepted as
    // belonging to the same book and share its cover.
    for (const fs::path& own : {lib.folder / "out.epub", lib.folder / "T (Polished).epub", kobo}) {
      auto info = s.start(own, "T", std::nullopt, lib.id);
      ASSERT_TRUE(info) << info.error();
      EXPECT_EQ(body_of(round_trip(info->port, "GET /cover HTTP/1.1\r\n\r\n")), c.cover_answer) << c.cover_name;
    }
    // Both files exist, so the error comes from the ownership check that an epub_id brings with
    // it.
    for (const fs::path& other : {lib.db.folder() / "secret.png", lib.db.path()}) {
      EXPECT_EQ(s.start(other, "T", std::nullopt, lib.id).error(),
                fmt::format("{} is not a file of book {}", other.string(), lib.id));
    }
  }
}

}  // namespace
