// The requests of a run in flight at once: halved when the provider limits the rate,
// won back as answers come.

#include <gtest/gtest.h>

#include <thread>

#include "engine/translate/gate.hpp"

namespace {

using engine::StopToken;
using engine::translate::RequestGate;
using namespace std::chrono_literals;

TEST(RequestGate, ABurstOfRefusalsHalvesTheLimitOnceAndSuccessesWinItBack) {
  RequestGate gate(8);
  const StopToken stop;
  const auto before = gate.acquire(stop);
  ASSERT_TRUE(before);
  gate.release();
  // Three requests sent at the old limit, all refused.
  for (int i = 0; i < 3; ++i) gate.slow_down(*before);
  EXPECT_EQ(gate.limit(), 4);
  const auto after = gate.acquire(stop);
  gate.release();
  gate.slow_down(*after);
  EXPECT_EQ(gate.limit(), 2);

  // Each answer wins one step back, up to where it began: refusals that come now and then
  // (not a limit reached) cost a moment, not the rest of the run.
  const std::vector<std::pair<int, int>> steps = {{1, 3}, {1, 4}, {3, 7}, {1, 8}, {5, 8}};
  for (const auto& [answers, limit] : steps) {
    for (int i = 0; i < answers; ++i) gate.succeeded();
    EXPECT_EQ(gate.limit(), limit) << "after " << answers << " more answers";
  }
}

TEST(RequestGate, AWaitingRequestGoesInWhenASlotIsFreedAndAStopEndsTheWait) {
  RequestGate gate(1);
  const StopToken stop;
  ASSERT_TRUE(gate.acquire(stop));
  std::optional<std::uint64_t> got;
  std::thread waiter([&] { got = gate.acquire(stop); });
  gate.release();
  waiter.join();
  EXPECT_TRUE(got);

  const StopToken cancelled;
  std::thread stopped([&] { got = gate.acquire(cancelled); });
  cancelled.request(engine::StopReason::Cancel);
  stopped.join();
  EXPECT_FALSE(got);
}

}  // namespace
