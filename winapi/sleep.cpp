#include "winapi/sleep.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "winapi/internal/handle_table.h"

namespace winapi {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<const Sleeper> sleeper;  // null: sleep in real time
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

void Sleep(DWORD milliseconds) {
  // A sleeping thread holds back no reclamation of closed handles.
  handles::OfflineScope offline;
  std::shared_ptr<const Sleeper> sleeper;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    sleeper = s.sleeper;
  }
  if (sleeper) return (*sleeper)(milliseconds);
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

Sleeper SetSleeper(Sleeper sleeper) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Sleeper previous = s.sleeper ? *s.sleeper : Sleeper{};
  s.sleeper = sleeper ? std::make_shared<const Sleeper>(std::move(sleeper)) : nullptr;
  return previous;
}

}  // namespace winapi
