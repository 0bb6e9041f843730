// SPDX-License-Identifier: MIT
#include "winapi/internal/injected_faults.h"

#include <atomic>

namespace winapi::faults {
namespace {

constexpr int kNone = -1;

// Successes left before the fault, or kNone. Counted down with a compare-and-swap, so that of
// two threads racing for the faulty request exactly one gets it.
std::atomic<int> pending[2] = {kNone, kNone};

std::atomic<int>& Pending(Kind kind) {
  return pending[static_cast<int>(kind)];
}

}  // namespace

void FailAfter(Kind kind, int successesFirst) {
  Pending(kind).store(successesFirst < 0 ? kNone : successesFirst, std::memory_order_release);
}

void Reset() {
  for (auto& p : pending) p.store(kNone, std::memory_order_release);
}

bool Take(Kind kind) {
  std::atomic<int>& p = Pending(kind);
  int left = p.load(std::memory_order_acquire);
  while (left != kNone) {
    int next = left == 0 ? kNone : left - 1;
    if (p.compare_exchange_weak(left, next, std::memory_order_acq_rel)) return left == 0;
  }
  return false;
}

}  // namespace winapi::faults
