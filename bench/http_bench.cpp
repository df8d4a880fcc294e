// Memory of reading hostile provider answers: a child process asks the fake provider for
// a chat answer and gets 2 MB of gzip that inflates to 2 GB, then a 300 MB line; the peak
// resident memory of the child is printed, one line each, against a limit of 300 MB.
// Exits 1 when an answer is not refused with the size error or goes over the limit.
//   bench_http

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "child_peak.hpp"
#include "engine/stop_token.hpp"
#include "engine/providers/client.hpp"
#include "fake_provider.hpp"
#include "helpers/gzip_bomb.hpp"

namespace {

constexpr double kLimitMb = 300;
constexpr int kRefused = 0;
constexpr int kNotRefused = 3;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench_http: %s\n", what.c_str());
  std::exit(2);
}

struct Run {
  bool refused = false;
  double peak_mb = 0;
  double seconds = 0;
};

// The request runs in a child, so that its peak memory is the request's alone.
Run ask(const fake_provider::FakeProvider& fake) {
  const bench::ChildRun child = bench::run_in_child([&] {
    const std::map<std::string, std::string> env = {{"OPENAI_API_KEY", "sk-bench"},
                                                    {"TARNO_TEST_OPENAI_BASE_URL", fake.url("/v1")}};
    const engine::providers::ProviderClient client(
        engine::providers::ProviderSettings::from([&](std::string_view name) -> std::optional<std::string> {
          const auto it = env.find(std::string(name));
          return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        }));
    engine::providers::ChatRequest request;
    request.user = "The cat sat on the mat.";
    request.max_tokens = 1000;
    const auto reply = client.chat(*engine::providers::route_model("gpt-5.4-mini"), request, engine::StopToken());
    std::_Exit(!reply && reply.error().kind == engine::providers::ProviderErrorKind::TooLarge ? kRefused : kNotRefused);
  });
  return {.refused = WIFEXITED(child.status) && WEXITSTATUS(child.status) == kRefused,
          .peak_mb = child.peak_mb,
          .seconds = child.seconds};
}

}  // namespace

int main() {
  auto started = fake_provider::FakeProvider::start();
  if (!started) die(started.error());
  auto& fake = **started;
  struct Case {
    std::string label;
    fake_provider::FakeProvider::LargeAnswer answer;
  };
  const Case cases[] = {
      {"gzip bomb, 2 GB in 2 MB", test_support::gzip_bomb(128)},
      {"one line of 300 MB",
       {R"({"choices":[{"message":{"content":")", std::string(std::size_t{1} << 20, 'x'), 300, R"("}}]})", {}}},
  };
  bool within = true;
  for (const Case& c : cases) {
    fake.set_large_answer("/v1/chat/completions", 200, c.answer);
    const Run run = ask(fake);
    std::printf("chat answer, %s: peak RSS %.0f MB (limit %.0f MB), %.1f s%s\n", c.label.c_str(), run.peak_mb, kLimitMb,
                run.seconds, run.refused ? "" : " -- NOT REFUSED");
    within = within && run.refused && run.peak_mb < kLimitMb;
  }
  return within ? 0 : 1;
}
