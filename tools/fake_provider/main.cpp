// tarno-fake-provider [--port N] [--latency-ms N] [--drop-passages TEXT] [--follow-glossary]
//                     [--leave-out SOURCE@MARKER]...:
// the fake provider as a program, for trying the engine by hand against it and for the
// window tests; --drop-passages leaves out every passage containing TEXT, so that its
// block stays untranslated; --follow-glossary writes the prompt glossary's renderings
// into translations, so that a test can see an edited glossary reach the book;
// --leave-out keeps one entry's rendering out of every request holding MARKER.
// Test-only; never installed.
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "fake_provider.hpp"
#include "gate.hpp"

namespace {

template <class T>
bool number_after(int argc, char** argv, std::string_view flag, T& value) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != flag) continue;
    const std::string_view text = argv[i + 1];
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && ptr == text.data() + text.size();
  }
  return true;
}

std::string text_after(int argc, char** argv, std::string_view flag) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) == flag) return argv[i + 1];
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  long latency_ms = 0;
  if (!number_after(argc, argv, "--port", port) || !number_after(argc, argv, "--latency-ms", latency_ms)) {
    fmt::print(stderr, "usage: tarno-fake-provider [--port N] [--latency-ms N] [--drop-passages TEXT] [--follow-glossary] [--leave-out SOURCE@MARKER]\n");
    return 2;
  }
  // Blocked before the server's threads exist, so that they inherit the mask and the
  // signal reaches sigwait below, which lets the server stop in order.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGUSR2);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  auto server = fake_provider::FakeProvider::start(port);
  if (!server) {
    fmt::print(stderr, "tarno-fake-provider: {}\n", server.error());
    return 1;
  }
  (*server)->set_latency(std::chrono::milliseconds(latency_ms));
  if (auto needle = text_after(argc, argv, "--drop-passages"); !needle.empty()) {
    (*server)->fault_passages(std::move(needle), fake_provider::PassageFault::Drop, -1);
  }
  fake_provider::GlossarySwitches glossary;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    if (arg == "--follow-glossary") glossary.follow = true;
    if (arg == "--leave-out" && i + 1 < argc) {
      const std::string_view entry(argv[i + 1]);
      const auto at = entry.find('@');
      if (at != std::string_view::npos) glossary.leave_out.emplace_back(entry.substr(0, at), entry.substr(at + 1));
    }
  }
  if (glossary.follow) (*server)->set_glossary_switches(std::move(glossary));
  fmt::print("listening on {}\n", (*server)->url("/"));
  std::fflush(stdout);
  // SIGUSR1 holds later replies at the gate, SIGUSR2 lets every held one go; each is
  // acknowledged with a line, so that a test knows the gate is as it asked.
  for (;;) {
    int signal = 0;
    sigwait(&set, &signal);
    if (signal == SIGUSR1) {
      (*server)->gate().hold();
      fmt::print("held\n");
    } else if (signal == SIGUSR2) {
      (*server)->gate().release();
      fmt::print("released\n");
    } else {
      return 0;
    }
    std::fflush(stdout);
  }
}
