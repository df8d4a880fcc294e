/*
 * Checks how the application context is built: its constants, the thread it is built on, and what
 * becomes of a build that panics. Most cases call the library directly. The one that ends the
 * whole process runs in a helper program, whose stderr and exit code are collected through child
 * process events. The version parser and the icon drawing, whose results the context carries, are
 * checked on their own with small tables.
 */
#include "lib/context.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <tuple>

#include "config/app_config.hpp"
#include "lib/panic_log.hpp"
#include "platform/child_process.hpp"
#include "support/test_support.hpp"
#include "common/thread_name.hpp"

namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What is left of a helper run once it has ended: its stderr, line by line, and how it terminated.
struct HelperRun {
  std::vector<std::string> stderr_lines;
  platform::Terminated end;
};

// Runs the helper program in `mode` to its end, keeping its stderr.
HelperRun run_helper(const std::string& mode, std::vector<std::pair<std::string, std::string>> env) {
  // Shared with the event callback, which may still be called after this function has thrown on a
  // timeout; plain locals would be gone by then.
  auto run = std::make_shared<HelperRun>();
  auto ended = std::make_shared<std::promise<void>>();
  auto child = platform::ChildProcess::spawn({TARNO_TEST_HELPER_BIN, {mode}, std::move(env)},
                                             [run, ended](platform::ChildEvent e) {
                                               if (auto* l = std::get_if<platform::Stderr>(&e))
                                                 run->stderr_lines.push_back(l->line);
                                               if (auto* t = std::get_if<platform::Terminated>(&e)) {
                                                 // Stored before the promise is set, because the
                                                 // waiting thread reads the result as soon as the
                                                 // promise is ready.
                                                 run->end = *t;
                                                 ended->set_value();
                                               }
                                             });
  if (!child) throw std::runtime_error(child.error());
  if (ended->get_future().wait_for(30s) != std::future_status::ready) throw std::runtime_error("helper did not end");
  return *run;
}

// The context keeps a pointer to the caller's asset table, not a copy, so the table must outlive
// it. The 4096 icon bytes are 32 x 32 pixels of 4 bytes.
TEST(Context, BuiltFromTheCompiledInConstants) {
  const assets::Table table{};
  const lib::AppContext context = lib::build_context(table);
  // The directives themselves are pinned in the assets test.
  EXPECT_EQ(context.csp, config::content_security_policy());
  EXPECT_EQ(context.package.name, "Tarno");
  EXPECT_EQ(std::tie(context.package.version.major, context.package.version.minor, context.package.version.patch),
            std::make_tuple(0u, 4u, 5u));
  EXPECT_EQ(context.package.package_name, "tarno-desktop");
  EXPECT_EQ(context.default_icon_rgba.size(), 4096u);
  EXPECT_EQ(context.assets, &table);
}

// Exactly three plain numbers are accepted, without leading zeros, signs or spaces around them.
// The last case is 2^64, one more than a 64-bit part can hold, and must be refused instead of
// wrapping to 0.
TEST(Context, SemVerParsing) {
  struct Case {
    std::string_view text;
    std::optional<std::array<std::uint64_t, 3>> expected;
  };
  const Case cases[] = {
      {"0.4.5", std::array<std::uint64_t, 3>{0, 4, 5}},
      {"10.20.300", std::array<std::uint64_t, 3>{10, 20, 300}},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"01.2.3", std::nullopt},
      {"1..3", std::nullopt},
      {"1.x.3", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"", std::nullopt},
      {"18446744073709551616.0.0", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto parsed = lib::parse_semver(c.text);
    ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
    if (parsed) EXPECT_EQ((std::array{parsed->major, parsed->minor, parsed->patch}), *c.expected) << c.text;
    else EXPECT_EQ(parsed.error(), "invalid version \"" + std::string(c.text) + "\"");
  }
}

TEST(Context, BuildRunsOnANamedThreadWithAnEightMibStack) {
  std::string thread;
  std::size_t stack = 0;
  // The lambda runs on the new thread and writes to this test's locals. They can be read
  // afterwards without a lock because the call returns only with the finished build's result.
  const auto context = lib::build_context_on_own_thread([&] {
    thread = util::thread_name().value_or("");
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the stack size is the one really in force.
    // The attributes must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    lib::AppContext c;
    c.csp = "built";
    return c;
  });
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->csp, "built");
  EXPECT_EQ(thread, "generated-context");
  // 8 MiB is a lower bound here, as the system may give a little more than was asked for.
  EXPECT_GE(stack, 0x800000u);
}

TEST(Context, APanickingBuildGivesItsMessageAndIsLoggedWithTheThreadName) {
  testsupport::TempDir dir;
  // Sends the panic log into the temporary folder, so the test reads its own log and leaves the
  // user's alone.
  testsupport::ScopedEnv data("XDG_DATA_HOME", dir.path().string());
  // The return type is spelled out because the body has no return statement to deduce it from.
  const auto context = lib::build_context_on_own_thread([]() -> lib::AppContext { lib::panic("constant broke"); });
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error(), "constant broke");
  std::ifstream in(dir.path() / "Tarno" / "panic.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_THAT(log.str(), testing::HasSubstr("\nthread: generated-context\npanicked at "));
}

// This path ends the process, so it needs a helper of its own. ElementsAre also fails on any
// additional stderr line.
TEST(Context, FailedBuildEndsTheProcessWith101AndOneLine) {
  testsupport::TempDir dir;
  const auto run = run_helper("context-panics", {{"XDG_DATA_HOME", dir.path().string()}});
  EXPECT_EQ(run.end.code, 101);
  EXPECT_THAT(run.stderr_lines,
              testing::ElementsAre("the generated application context panicked during its creation"));
}

TEST(Context, IconIsATileWithSoftCornersAndSeveralColours) {
  struct Case {
    int size;
    std::size_t bytes;
  };
  // The size is in bytes, 4 per pixel: 128 x 128 x 4 = 65536. Zero and negative sizes give an
  // empty icon.
  for (const Case& c : {Case{32, 4096}, Case{128, 65536}, Case{0, 0}, Case{-1, 0}})
    EXPECT_EQ(lib::draw_icon(c.size).size(), c.bytes) << c.size;

  const auto icon = lib::draw_icon(32);
  // Pixels lie row by row, and index 3 is the alpha byte. Pixel (16, 16) starts at (16 * 32 + 16)
  // * 4 = 2112.
  const auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "corner is transparent";
  EXPECT_EQ(pixel(31, 31)[3], 0) << "corner is transparent";
  EXPECT_EQ(pixel(16, 16)[3], 255) << "centre is opaque";
  // Only fully opaque pixels are counted, so the half-transparent ones at the soft corners cannot
  // pass for extra colours.
  std::set<std::array<std::uint8_t, 3>> opaque_colours;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x)
      if (pixel(x, y)[3] == 255) opaque_colours.insert({pixel(x, y)[0], pixel(x, y)[1], pixel(x, y)[2]});
  EXPECT_GE(opaque_colours.size(), 3u);
}

}  // namespace
