// SPDX-License-Identifier: MIT
#include "winapi/waits.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <memory>
#include <vector>

#include "winapi/internal/blocking.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/waitable.h"

namespace winapi {
namespace {

// Milliseconds left of a wait that started at begin, for poll(); -1 for no limit.
int RemainingMs(DWORD milliseconds, std::chrono::steady_clock::time_point begin) {
  if (milliseconds == INFINITE) return -1;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - begin)
                   .count();
  // With a limit of 100 and 30 ms spent this gives 70; from 100 on it gives 0, since a negative
  // value would make poll() wait without limit.
  return spent >= milliseconds ? 0 : static_cast<int>(milliseconds - spent);
}

}  // namespace

bool Waitable::Wait(DWORD milliseconds) {
  Waitable* self = this;
  return WaitAny(&self, 1, milliseconds) == 0;
}

int WaitAny(Waitable* const* objects, int count, DWORD milliseconds) {
  constexpr int kMaxObjects = 64;
  if (count <= 0 || count > kMaxObjects) return -1;
  pollfd fds[kMaxObjects];
  for (int i = 0; i < count; ++i) fds[i] = {objects[i]->WaitFd(), POLLIN, 0};
  auto begin = std::chrono::steady_clock::now();
  for (;;) {
    int r = blocking::Poll(fds, static_cast<nfds_t>(count), RemainingMs(milliseconds, begin));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    for (int i = 0; i < count; ++i) {
      if ((fds[i].revents & POLLIN) != 0 && objects[i]->TryAcquire()) return i;
    }
    if (RemainingMs(milliseconds, begin) == 0) return -1;
  }
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handleList, BOOL waitAll,
                             DWORD milliseconds) {
  constexpr DWORD kMaxObjects = 64;
  if (handleList == nullptr || count == 0 || count > kMaxObjects || waitAll != FALSE) {
    return WAIT_FAILED;
  }
  // The references keep every object alive for the whole wait, whatever is closed meanwhile.
  // A wait on a few objects, as every wait thread makes, keeps them on the stack.
  constexpr DWORD kInline = 4;
  std::array<std::shared_ptr<Waitable>, kInline> inlineHeld;
  std::vector<std::shared_ptr<Waitable>> manyHeld;
  std::shared_ptr<Waitable>* held = inlineHeld.data();
  if (count > kInline) {
    manyHeld.resize(count);
    held = manyHeld.data();
  }
  Waitable* objects[kMaxObjects];
  for (DWORD i = 0; i < count; ++i) {
    held[i] = handles::LookupAs<Waitable>(handleList[i]);
    if (!held[i]) return WAIT_FAILED;
    objects[i] = held[i].get();
  }
  int index = WaitAny(objects, static_cast<int>(count), milliseconds);
  return index < 0 ? WAIT_TIMEOUT : WAIT_OBJECT_0 + static_cast<DWORD>(index);
}

}  // namespace winapi
