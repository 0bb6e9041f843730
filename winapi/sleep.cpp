// SPDX-License-Identifier: MIT
#include "winapi/sleep.h"

#include <chrono>
#include <memory>
#include <thread>
#include <utility>

#include "winapi/internal/handle_table.h"
#include "winapi/internal/replaceable.h"

namespace winapi {
namespace {

// Empty: sleep in real time.
Replaceable<Sleeper>& TheSleeper() {
  static Replaceable<Sleeper> sleeper;
  return sleeper;
}

}  // namespace

void Sleep(DWORD milliseconds) {
  // A sleeping thread holds back no reclamation of closed handles.
  handles::OfflineScope offline;
  std::shared_ptr<const Sleeper> sleeper = TheSleeper().Current();
  if (sleeper) return (*sleeper)(milliseconds);
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

Sleeper SetSleeper(Sleeper sleeper) {
  return TheSleeper().Replace(std::move(sleeper));
}

}  // namespace winapi
