// SPDX-License-Identifier: MIT
#include "winapi/sleep.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <thread>
#include <utility>

#include "winapi/internal/blocking.h"
#include "winapi/internal/replaceable.h"

namespace winapi {
namespace {

// The longest one poll may block, in milliseconds.
constexpr int kLongestPoll = std::numeric_limits<int>::max();

// Empty: sleep in real time.
Replaceable<Sleeper>& TheSleeper() {
  static Replaceable<Sleeper> sleeper;
  return sleeper;
}

// Blocks for milliseconds, however often a signal interrupts the sleep.
void SleepFor(DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return;
    blocking::Poll(nullptr, 0, static_cast<int>(std::min<decltype(left)>(left, kLongestPoll)));
  }
}

}  // namespace

void Sleep(DWORD milliseconds) {
  std::shared_ptr<const Sleeper> sleeper = TheSleeper().Current();
  if (sleeper) return blocking::RunOffline([&] { (*sleeper)(milliseconds); });
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    SleepFor(milliseconds);
  }
}

Sleeper SetSleeper(Sleeper sleeper) {
  return TheSleeper().Replace(std::move(sleeper));
}

}  // namespace winapi
