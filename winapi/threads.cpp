#include "winapi/threads.h"

#include <atomic>
#include <memory>
#include <thread>

#include "winapi/internal/event_object.h"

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
  explicit ThreadObject(std::shared_ptr<Event> done) : done_(std::move(done)) {}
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
