#pragma once
// A loopback stand-in for the product's web service: each path answers what the test
// set, and every request is remembered.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "thread_per_connection.hpp"

namespace testsupport {

class FeedServer {
 public:
  struct Answer {
    int status = 200;
    std::string body{};
    std::string location{};  // for a redirect
    bool hold = false;     // answer only once released
  };

  FeedServer() {
    server_.new_task_queue = [] { return new test_http::ThreadPerConnection; };
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FeedServer() {
    release();
    server_.stop();
    thread_.join();
  }
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    gate_.notify_all();
  }
  std::vector<httplib::Request> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve(const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    requests_.push_back(req);
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    const Answer answer = it->second;
    if (answer.hold) gate_.wait(lock, [this] { return released_; });
    res.status = answer.status;
    if (!answer.location.empty()) res.set_header("Location", answer.location);
    if (answer.status != 204 && answer.status != 304) res.set_content(answer.body, "application/json");
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  bool released_ = false;
  std::map<std::string, Answer> answers_;
  std::vector<httplib::Request> requests_;
};

}  // namespace testsupport
