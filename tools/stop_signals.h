// SPDX-License-Identifier: MIT
// Ctrl-C, SIGTERM, SIGHUP and SIGQUIT for commands that sound the speaker or wait on hardware:
// all four are handled alike.
//
// While a StopSignals is alive, the four signals are blocked in every thread and taken by a
// thread of its own with sigwait, so no code runs in a signal handler. A signal sets the stop
// request and wakes Sleep: the platform's Sleep is replaced by one that returns early once a
// stop is requested, so a tone in progress ends at once and the command can switch the speaker
// off on its normal path. Create it on the main thread before any other thread starts.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "winapi/sleep.h"

namespace tool {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool Requested() const { return stop_.load(); }
  // The signal that asked to stop, or 0.
  int Signal() const { return signal_.load(); }
  // Requests a stop as a signal would (for tests).
  void Request(int signal);

  // A descriptor that becomes readable once a stop is requested, for code that waits on
  // descriptors (poll) rather than in Sleep. Owned by this object.
  int WakeFd() const { return wakeFd_; }

 private:
  void Sleep(winapi::DWORD milliseconds);

  std::atomic<bool> stop_{false};
  std::atomic<int> signal_{0};
  std::atomic<bool> shuttingDown_{false};
  int wakeFd_ = -1;
  std::mutex mutex_;
  std::condition_variable wake_;
  winapi::Sleeper previousSleeper_;
  std::thread waiter_;
};

}  // namespace tool
