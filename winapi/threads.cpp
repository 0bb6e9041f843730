// SPDX-License-Identifier: MIT
#include "winapi/threads.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include "winapi/internal/event_object.h"
#include "winapi/internal/injected_faults.h"

namespace winapi {
namespace {

std::atomic<DWORD> nextThreadId{1};

DWORD NewThreadId() {
  DWORD id = nextThreadId.fetch_add(1, std::memory_order_relaxed);
  return id == 0 ? nextThreadId.fetch_add(1, std::memory_order_relaxed) : id;
}

thread_local DWORD currentThreadId = 0;

// A thread's kernel object: signalled once the thread's procedure has returned. The running
// thread holds a reference of its own, so closing the handle early is harmless.
class ThreadObject final : public Waitable {
 public:
  explicit ThreadObject(std::shared_ptr<Event> done)
      : Waitable(ObjectKind::Thread), done_(std::move(done)) {}
  int WaitFd() const override { return done_->WaitFd(); }
  bool TryAcquire() override { return done_->TryAcquire(); }
  void Finish() { done_->Signal(); }

 private:
  std::shared_ptr<Event> done_;  // manual-reset
};

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, DWORD stackSize, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
  // Only threads that start at once are supported; the stack size is the platform's default.
  (void)stackSize;
  if (startAddress == nullptr || creationFlags != 0) return 0;
  auto done = Event::Make(true, false);
  if (!done) return 0;
  auto object = std::make_shared<ThreadObject>(std::move(done));
  HANDLE h = handles::Insert(object);
  if (h == 0) return 0;
  DWORD id = NewThreadId();
  if (threadId != nullptr) *threadId = id;
  try {
    if (faults::Take(faults::Kind::Thread)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    std::thread([object, startAddress, parameter, id] {
      currentThreadId = id;
      startAddress(parameter);
      object->Finish();
    }).detach();
  } catch (const std::system_error&) {
    handles::Remove(h);
    return 0;
  }
  return h;
}

DWORD GetCurrentThreadId() {
  if (currentThreadId == 0) currentThreadId = NewThreadId();
  return currentThreadId;
}

}  // namespace winapi
