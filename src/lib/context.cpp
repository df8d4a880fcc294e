/*
 * Builds the application context from configured constants, on a thread with a larger stack, and
 * draws the icon it contains. build_context parses the version and panics if that fails; run on
 * its own thread, the panic is caught there and comes back to the waiting caller as an error. The
 * icon needs no image file: draw_icon samples a colour function over the unit square, so the same
 * shapes serve any size.
 */
#include "lib/context.hpp"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

#include "config/app_config.hpp"
#include "lib/panic_log.hpp"
#include "common/thread_name.hpp"

namespace lib {

namespace {

// 8 MiB (8,388,608 bytes). The text of kContextThreadFailed names this size, so change the two
// together.
constexpr std::size_t kContextStackBytes = 0x800000;

std::expected<std::uint64_t, std::string> parse_component(std::string_view part, std::string_view whole) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  const bool leading_zero = part.size() > 1 && part.front() == '0';
  // from_chars skips no blanks and takes no sign for an unsigned value, and it reports overflow
  // through ec. The end check rejects trailing text such as "3-beta"; "0" passes, "01" does not.
  if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || leading_zero)
    return std::unexpected(fmt::format("invalid version \"{}\"", whole));
  return value;
}

// Lives on the stack of build_context_on_own_thread. The new thread writes result and the caller
// reads it only after the join, so no lock is needed.
struct ThreadJob {
  std::function<AppContext()> build;
  std::expected<AppContext, std::string> result = std::unexpected(std::string("context thread did not finish"));
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  util::set_thread_name(std::string(kContextThreadName));
  // An exception that left a thread's start function would end the process, so every kind is
  // caught and turned into the job's error.
  try {
    job->result = job->build();
  } catch (const Panic& p) {
    job->result = std::unexpected(std::string(p.what()));
  } catch (const std::exception& e) {
    // Not raised through panic(), so not logged yet.
    log_panic(panic_description_unlocated(fmt::format("uncaught exception: {}", e.what())));
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    log_panic(panic_description_unlocated("uncaught exception of an unknown type"));
    job->result = std::unexpected(std::string("uncaught exception of an unknown type"));
  }
  return nullptr;
}

// --- the icon -------------------------------------------------------------

struct Rgba {
  // Channels run from 0 to 255, and colour is not multiplied by alpha.
  float r, g, b, a;
};

constexpr Rgba kClear{0, 0, 0, 0};
constexpr Rgba kInk{27, 38, 72, 255};
constexpr Rgba kCream{245, 236, 214, 255};
constexpr Rgba kSpine{214, 196, 156, 255};
constexpr Rgba kFold{222, 207, 172, 255};

bool in_rounded_rect(float x, float y, float x0, float y0, float x1, float y1, float r) {
  if (x < x0 || x > x1 || y < y0 || y > y1) return false;
  // dx and dy measure how far the point lies beyond the inner rectangle, and are zero alongside
  // it, so only corners are rounded. For the tile (edge 0.03, radius 0.2), the point (0.05, 0.05)
  // gives 0.18 twice, and 0.0648 exceeds 0.04: outside. At (0.05, 0.5) dy is 0 and the point is
  // inside.
  const float dx = std::max({x0 + r - x, 0.0f, x - (x1 - r)});
  const float dy = std::max({y0 + r - y, 0.0f, y - (y1 - r)});
  return dx * dx + dy * dy <= r * r;
}

bool in_rect(float x, float y, float x0, float y0, float x1, float y1) { return x >= x0 && x <= x1 && y >= y0 && y <= y1; }

// The colour at (x, y) in the unit square: an ink-blue tile, a cream page with a
// folded corner and a spine, and a "T" on the page.
Rgba icon_colour(float x, float y) {
  // The tests run from the outermost shape inwards and the first match wins, so their order
  // decides what covers what.
  if (!in_rounded_rect(x, y, 0.03f, 0.03f, 0.97f, 0.97f, 0.2f)) return kClear;
  constexpr float px0 = 0.27f, py0 = 0.2f, px1 = 0.73f, py1 = 0.8f, fold = 0.13f;
  if (!in_rounded_rect(x, y, px0, py0, px1, py1, 0.035f)) return kInk;
  // u runs right from the fold square's left edge and w up from its bottom edge. At (0.72, 0.22)
  // they sum to 0.23, above 0.13, so the corner is cut away to ink; at (0.62, 0.30) the sum is
  // 0.05, which is the folded flap.
  const float u = x - (px1 - fold), w = (py0 + fold) - y;
  if (u >= 0 && w >= 0) {
    if (u + w > fold) return kInk;
    return kFold;
  }
  if (x < px0 + 0.045f) return kSpine;
  const bool bar = in_rect(x, y, 0.37f, 0.33f, 0.65f, 0.41f);
  const bool stem = in_rect(x, y, 0.465f, 0.33f, 0.555f, 0.68f);
  const bool foot = in_rect(x, y, 0.42f, 0.64f, 0.6f, 0.68f);
  return (bar || stem || foot) ? kInk : kCream;
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  std::array<std::uint64_t, 3> parts{};
  std::string_view rest = text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto dot = rest.find('.');
    const bool last = i + 1 == parts.size();
    if (last != (dot == std::string_view::npos)) return std::unexpected(fmt::format("invalid version \"{}\"", text));
    auto value = parse_component(rest.substr(0, dot), text);
    if (!value) return std::unexpected(value.error());
    parts[i] = *value;
    if (!last) rest.remove_prefix(dot + 1);
  }
  return SemVer{parts[0], parts[1], parts[2]};
}

AppContext build_context(const assets::Table& assets) {
  auto version = parse_semver(config::version());
  if (!version) panic(fmt::format("failed to parse the package version: {}", version.error()));
  AppContext context;
  context.csp = config::content_security_policy();
  context.package = PackageInfo{std::string(config::kProductName), *version, std::string(config::kPackageName)};
  context.default_icon_rgba = draw_icon(32);
  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;
  return context;
}

std::expected<AppContext, std::string> build_context_on_own_thread(std::function<AppContext()> build) {
  ThreadJob job{std::move(build)};
  pthread_attr_t attr;
  pthread_t thread{};
  bool started = pthread_attr_init(&attr) == 0;
  if (started) {
    // The attributes are destroyed whether or not the thread started, but only if their
    // initialisation succeeded.
    started = pthread_attr_setstacksize(&attr, kContextStackBytes) == 0 &&
              pthread_create(&thread, &attr, run_context_job, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) panic(kContextThreadFailed);
  // The thread holds a pointer to the local job, so this function must not return before the join.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

void exit_context_failed() {
  const std::string line = fmt::format("{}\n", kContextFailedLine);
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
  // Other threads may still run; skip static destructors they could be using.
  std::_Exit(kContextFailedExitCode);
}

std::vector<std::uint8_t> draw_icon(int size) {
  // Also keeps a negative size from becoming a huge unsigned one below.
  if (size <= 0) return {};
  constexpr int kSamples = 4;  // per axis, for smooth edges
  const auto n = static_cast<std::size_t>(size);
  std::vector<std::uint8_t> out(n * n * 4);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      float r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const float x = (static_cast<float>(px) + (static_cast<float>(sx) + 0.5f) / kSamples) / static_cast<float>(size);
          const float y = (static_cast<float>(py) + (static_cast<float>(sy) + 0.5f) / kSamples) / static_cast<float>(size);
          const Rgba c = icon_colour(x, y);
          // Weighting by alpha keeps clear samples from darkening the edges. With 8 ink and 8
          // clear samples, red stays 27 and alpha becomes 127.5, stored as 128.
          r += c.r * c.a, g += c.g * c.a, b += c.b * c.a, a += c.a;
        }
      }
      const std::size_t at = (static_cast<std::size_t>(py) * n + static_cast<std::size_t>(px)) * 4;
      const auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); };
      // A fully clear pixel would divide by zero; it keeps the zeros the vector began with.
      if (a > 0) {
        out[at] = channel(r / a), out[at + 1] = channel(g / a), out[at + 2] = channel(b / a);
      }
      out[at + 3] = channel(a / (kSamples * kSamples));
    }
  }
  return out;
}

}  // namespace lib
