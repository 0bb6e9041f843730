// SPDX-License-Identifier: MIT
#include "winapi/internal/blocking.h"

namespace winapi::blocking {

int Poll(pollfd* fds, nfds_t count, int timeoutMs) {
  handles::OfflineScope offline;
  return ::poll(fds, count, timeoutMs);
}

}  // namespace winapi::blocking
