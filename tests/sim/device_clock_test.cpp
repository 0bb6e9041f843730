// SPDX-License-Identifier: MIT
#include "drivers/sim/device_clock.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;

TEST(ManualClockTest, RunsDueTimersInTimeOrderReadingTheirOwnTime) {
  sim::ManualClock clock;
  std::vector<std::pair<int, DeviceTime>> ran;
  clock.Schedule(30us, [&] { ran.push_back({3, clock.Now()}); });
  clock.Schedule(10us, [&] {
    ran.push_back({1, clock.Now()});
    clock.Schedule(clock.Now() + 5us, [&] { ran.push_back({2, clock.Now()}); });
  });
  auto late = clock.Schedule(50us, [&] { ran.push_back({9, clock.Now()}); });
  clock.Advance(40us);
  EXPECT_EQ(clock.Now(), 40us);
  ASSERT_EQ(ran.size(), 3u);
  EXPECT_EQ(ran[0], std::make_pair(1, DeviceTime{10us}));
  EXPECT_EQ(ran[1], std::make_pair(2, DeviceTime{15us}));
  EXPECT_EQ(ran[2], std::make_pair(3, DeviceTime{30us}));
  EXPECT_TRUE(clock.Cancel(late));
  EXPECT_FALSE(clock.Cancel(late));
  clock.Advance(1s);
  EXPECT_EQ(ran.size(), 3u);
  EXPECT_EQ(clock.PendingTimers(), 0u);
}

TEST(ManualClockTest, TimersDueAtOneTimeRunInScheduleOrder) {
  sim::ManualClock clock;
  std::vector<int> order;
  for (int i = 0; i < 5; ++i) clock.Schedule(1us, [&order, i] { order.push_back(i); });
  clock.Advance(-5us);
  EXPECT_TRUE(order.empty());
  clock.Advance(1us);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(ManualClockTest, ConcurrentAdvancesAllCount) {
  sim::ManualClock clock;
  auto advance = [&] {
    for (int i = 0; i < 500; ++i) clock.Advance(1us);
  };
  std::thread a(advance), b(advance);
  a.join();
  b.join();
  EXPECT_EQ(clock.Now(), 1000us);
}

TEST(RealTimeClockTest, RunsATimerOnItsOwnThread) {
  sim::RealTimeClock clock;
  std::promise<DeviceTime> fired;
  DeviceTime at = clock.Now() + 1ms;
  clock.Schedule(at, [&] { fired.set_value(clock.Now()); });
  auto result = fired.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_GE(result.get(), at);
}

// A device's timer callback can hold the last reference to the machine, and with it to the
// clock (a callback that locked its device just as the owner let the machine go). The clock is
// then destroyed on its own thread, which cannot wait for itself: it must end without touching
// the clock again, and without terminating the process.
TEST(RealTimeClockTest, DestroyedInsideItsOwnCallbackEndsItsThread) {
  auto clock = std::make_shared<sim::RealTimeClock>();
  sim::RealTimeClock* raw = clock.get();
  std::promise<bool> destroyed;
  std::weak_ptr<sim::RealTimeClock> watch = clock;
  raw->Schedule(raw->Now(), [last = std::move(clock), &destroyed, watch]() mutable {
    last.reset();
    destroyed.set_value(watch.expired());
  });
  auto result = destroyed.get_future();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

}  // namespace
