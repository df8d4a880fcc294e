#pragma once
// A plain http listener on every interface of this machine that records what reaches it
// and answers every request with one JSON body: the far end for tests of where a key may
// travel. Also this machine's own non-loopback address, to reach it as another host would.

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct ReceivedRequest {
  std::string target;
  std::optional<std::string> authorization;
};

class RecordingListener {
 public:
  explicit RecordingListener(std::string body) : body_(std::move(body)) {
    server_.Get(".*", [this](const httplib::Request& in, httplib::Response& out) { record(in, out); });
    server_.Post(".*", [this](const httplib::Request& in, httplib::Response& out) { record(in, out); });
    // "::" takes IPv4 too (dual stack); a machine without IPv6 gets IPv4 only.
    port_ = server_.bind_to_any_port("::");
    ipv6_ = port_ > 0;
    if (!ipv6_) port_ = server_.bind_to_any_port("0.0.0.0");
    if (port_ <= 0) throw std::runtime_error("cannot listen");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the loop runs.
    const auto ceiling = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running()) {
      if (std::chrono::steady_clock::now() > ceiling) throw std::runtime_error("listener did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RecordingListener() {
    server_.stop();
    thread_.join();
  }
  RecordingListener(const RecordingListener&) = delete;
  RecordingListener& operator=(const RecordingListener&) = delete;

  int port() const { return port_; }
  bool ipv6() const { return ipv6_; }

  std::vector<ReceivedRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The request that made the count reach `count`, within a generous ceiling.
  std::optional<ReceivedRequest> wait_for(std::size_t count) const {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(60), [&] { return requests_.size() >= count; }))
      return std::nullopt;
    return requests_[count - 1];
  }

 private:
  void record(const httplib::Request& in, httplib::Response& out) {
    {
      std::lock_guard lock(mutex_);
      ReceivedRequest r{in.path, std::nullopt};
      if (in.has_header("Authorization")) r.authorization = in.get_header_value("Authorization");
      requests_.push_back(std::move(r));
    }
    arrived_.notify_all();
    out.set_content(body_, "application/json");
  }

  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  bool ipv6_ = false;
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;
};

// An IPv4 address of this machine that is not loopback; none on a machine without one.
inline std::optional<std::string> non_loopback_ipv4() {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (const ifaddrs* i = all; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if ((ntohl(a.s_addr) >> 24) == 127 || a.s_addr == 0) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (inet_ntop(AF_INET, &a, text, sizeof text)) found = text;
  }
  freeifaddrs(all);
  return found;
}

}  // namespace testsupport
