// Hostile request heads against the download server on loopback: mutated, truncated
// and oversized heads never crash it, never grow its memory, and each gets a
// well-formed response or a closed connection.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include "common/errors.hpp"
#include "ereader/http.hpp"
#include "ereader/send.hpp"
#include "support/test_support.hpp"

namespace {

using namespace std::chrono_literals;

// The total shared by all clients, not a number per client.
constexpr int kHeads = 20000;
constexpr int kClients = 8;
constexpr auto kTimeLimit = 240s;

// Makes one connection per request, sends it and collects what comes back until the server closes.
// The write side is shut after sending, so a truncated head reaches the server as end of input and
// not as a client that may still send more. A failed connection gives an empty string.
std::string round_trip(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Seconds. A stalled send or receive fails after this time, so the client thread cannot hang;
  // what had arrived by then is still returned and judged.
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    std::string_view rest = request;
    while (!rest.empty()) {
      // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would end the test process. An
      // error only stops the sending, since an answer may already be waiting.
      const auto n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::shutdown(fd, SHUT_WR);
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Empty (the connection was closed or reset), or a status line, headers and exactly
// Content-Length bytes of body (none for a HEAD that was served).
bool well_formed(const std::string& response, bool head) {
  if (response.empty()) return true;
  const auto end = response.find("\r\n\r\n");
  if (end == std::string::npos || !response.starts_with("HTTP/1.1 ")) return false;
  // The leading line break makes the name match only at the start of a header line. A match beyond
  // the blank line would be in the body and does not count.
  const auto length_at = response.find("\r\nContent-Length: ");
  if (length_at == std::string::npos || length_at > end) return false;
  std::size_t length = 0;
  // 18 is the length of the searched text, line break and trailing space included. Parsing stops
  // at the first character that is no digit, and without digits the length stays 0.
  const char* digits = response.data() + length_at + 18;
  std::from_chars(digits, response.data() + end + 2, length);
  // A reader turned away is answered before its request is read, HEAD or not.
  const std::size_t body = response.size() - end - 4;
  // With the blank line starting at 105 in a response of 120 bytes, the body is 120 - 105 - 4 = 11
  // bytes long, and Content-Length must say 11.
  return body == length || (head && body == 0);
}

// The second number in statm is the resident size in pages: 1000 pages of 4096 bytes give 4000
// KiB.
std::size_t resident_kib() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) / 1024;
}

// Applies one to six random edits, each to the result of the one before, so a head may become
// empty on the way; the cases that need a byte to work on check for that.
std::string mutate(std::mt19937& rng, std::string head) {
  // Built with an explicit length because the list contains a NUL, where a plain literal would be
  // cut off.
  const std::string specials = std::string("\r\n\0 %?/:\x80\xff\xc3", 12);
  // Gives 0 to n - 1, and 0 for n = 0, where n - 1 would wrap around to a huge bound.
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n ? n - 1 : 0)(rng); };
  const int edits = 1 + static_cast<int>(pick(6));
  for (int e = 0; e < edits; ++e) {
    switch (pick(7)) {
      case 0:  // flip a byte
        if (!head.empty()) head[pick(head.size())] = static_cast<char>(pick(256));
        break;
      case 1:  // insert a special byte
        head.insert(head.begin() + static_cast<long>(pick(head.size() + 1)), specials[pick(specials.size())]);
        break;
      case 2:  // delete a run
        if (!head.empty()) {
          const std::size_t at = pick(head.size());
          // Removes one to eight bytes; erase stops at the end of the string by itself.
          head.erase(at, pick(8) + 1);
        }
        break;
      case 3:  // truncate
        head.resize(pick(head.size() + 1));
        break;
      case 4:  // a long header line, often past the head limit
        head.insert(pick(head.size() + 1), std::string(pick(12000), static_cast<char>('A' + pick(26))));
        break;
      case 5:  // percent escapes, good and bad
        head.insert(pick(head.size() + 1), pick(2) ? "%E2%82%AC" : "%G1%");
        break;
      default:  // repeat a piece
        if (!head.empty()) {
          const std::size_t at = pick(head.size());
          // substr returns a copy, so the insertion does not read from the string it is changing.
          head.insert(at, head.substr(at, pick(64)));
        }
    }
  }
  return head;
}

TEST(EreaderServerFuzz, MutatedHeadsGetWellFormedAnswersAndMemoryStaysFlat) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.path() / "b.epub", std::string(200 * 1024, 'x'));
  asio::io_context io;
  // Keeps io.run() from returning while no work is queued; it is released at the end of the test.
  auto work = asio::make_work_guard(io);
  asio::thread_pool pool(2);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { io.run(); });
  ereader::EreaderSendState state;
  state.network.lan_ip = [] { return std::optional<std::string>("127.0.0.1"); };
  // Port 0 lets the system choose a free port, which the clients read from info->port.
  state.network.port = 0;
  auto info = ereader::start_ereader_send(
      state, {io, pool}, {(dir.path() / "b.epub").string(), "T", std::nullopt, std::nullopt, {"h", "d", "n"}});
  ASSERT_TRUE(info) << info.error();

  const std::vector<std::string> seeds = {
      "GET / HTTP/1.1\r\nHost: 192.168.1.5:8123\r\nUser-Agent: Mozilla/5.0 (Kobo)\r\nAccept: */*\r\n\r\n",
      "GET /b.epub HTTP/1.1\r\nHost: x\r\nRange: bytes=0-\r\nConnection: keep-alive\r\n\r\n",
      "HEAD /b.epub HTTP/1.0\r\n\r\n",
      "GET /cover?x=%20 HTTP/1.1\r\n\r\n",
      "POST /index.html HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
  };
  std::atomic<int> next{0}, malformed{0};
  std::atomic<std::size_t> baseline{0};
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      // Fixed seeds make each client's random numbers repeatable, though which heads they are
      // applied to depends on how the threads share out the indexes.
      std::mt19937 rng(1234u + static_cast<unsigned>(c));
      // fetch_add hands out each index once. On a full run every client takes one index too many
      // before it stops, so next ends at 20000 + 8.
      for (int i; (i = next.fetch_add(1)) < kHeads;) {
        if (std::chrono::steady_clock::now() - started > kTimeLimit) return;
        // Measured at head 2000, when buffers and thread stacks are already in use, so that the
        // warm-up is not taken for growth.
        if (i == kHeads / 10) baseline = resident_kib();
        const std::string head = mutate(rng, seeds[static_cast<std::size_t>(i) % seeds.size()]);
        const std::string answer = round_trip(info->port, head);
        // The server's own routing decides whether the mutated bytes still ask for a HEAD that is
        // served. Invalid UTF-8 is replaced first, because edits can leave it behind.
        const bool head_request = ereader::route(util::utf8_lossy(head), "b.epub").head;
        if (!well_formed(answer, head_request)) {
          // Counts all malformed answers but prints only the first three.
          if (malformed++ < 3) ADD_FAILURE() << "sent " << head.size() << " bytes, got " << answer.size() << ": " << answer.substr(0, 120);
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, kTimeLimit);
  EXPECT_GE(next.load(), kHeads);
  EXPECT_EQ(malformed.load(), 0);
  // The book is held once per request being answered; after thousands of requests the
  // process must not have kept any of them.
  EXPECT_LT(resident_kib(), baseline.load() + 16 * 1024) << "resident KiB grew from " << baseline.load();

  // An ordinary request must still be served after all the broken ones.
  const std::string page = round_trip(info->port, "GET / HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_TRUE(ereader::status(state).active);

  // The threads are joined before io goes out of scope, since they run on it by reference, and
  // destroying a std::thread that was not joined would end the process.
  ereader::stop(state);
  work.reset();
  io.stop();
  for (auto& t : threads) t.join();
  pool.join();
}

}  // namespace
