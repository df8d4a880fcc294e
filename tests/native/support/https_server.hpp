#pragma once
// A loopback https server with a certificate made for the test by openssl: each path
// answers the bytes or the redirect the test set. The certificate file is the one root a
// client under test must trust.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>

#include "thread_per_connection.hpp"

namespace testsupport {

class HttpsServer {
 public:
  struct Answer {
    int status = 200;
    std::string body{};
    std::string location{};  // for a redirect
  };

  // The key and certificate are written into `folder`.
  explicit HttpsServer(const std::filesystem::path& folder)
      : cert_(folder / "server.crt"), key_(folder / "server.key"), server_(make(folder, cert_, key_)) {
    server_->new_task_queue = [] { return new test_http::ThreadPerConnection; };
    server_->Get(".*", [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); });
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
  }
  ~HttpsServer() {
    server_->stop();
    thread_.join();
  }
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& certificate() const { return cert_; }

  void set(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answer);
  }

 private:
  static std::unique_ptr<httplib::SSLServer> make(const std::filesystem::path& folder,
                                                  const std::filesystem::path& cert,
                                                  const std::filesystem::path& key) {
    const std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 "
                                "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '" +
                                key.string() + "' -out '" + cert.string() + "' 2>'" +
                                (folder / "openssl.log").string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl cannot make a test certificate");
    auto server = std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str());
    if (!server->is_valid()) throw std::runtime_error("the https test server cannot start");
    return server;
  }

  void serve(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    auto it = answers_.find(req.path);
    if (it == answers_.end()) {
      res.status = 404;
      return;
    }
    res.status = it->second.status;
    if (!it->second.location.empty()) res.set_header("Location", it->second.location);
    res.set_content(it->second.body, "application/octet-stream");
  }

  std::filesystem::path cert_, key_;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

}  // namespace testsupport
