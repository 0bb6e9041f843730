// SPDX-License-Identifier: MIT
#include "tools/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace tool {
namespace {

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGQUIT);
  return set;
}

// Wakes the waiting thread at shutdown without a real signal from outside.
constexpr int kShutdown = SIGTERM;

}  // namespace

StopSignals::StopSignals() : wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  previousSleeper_ = winapi::SetSleeper([this](winapi::DWORD ms) { Sleep(ms); });
  waiter_ = std::thread([this] {
    sigset_t waitSet = StopSet();
    int signal = 0;
    while (sigwait(&waitSet, &signal) == 0) {
      if (shuttingDown_.load()) return;
      Request(signal);
    }
  });
}

StopSignals::~StopSignals() {
  winapi::SetSleeper(previousSleeper_);
  shuttingDown_.store(true);
  pthread_kill(waiter_.native_handle(), kShutdown);
  waiter_.join();
  if (wakeFd_ >= 0) ::close(wakeFd_);
  // Signals stay blocked: one arriving now would otherwise kill the process before the
  // command's own cleanup ends; the command exits with its status right after.
}

void StopSignals::Request(int signal) {
  {
    std::lock_guard lock(mutex_);
    int none = 0;
    signal_.compare_exchange_strong(none, signal);
    stop_.store(true);
  }
  wake_.notify_all();
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written =
        ::write(wakeFd_, &one, sizeof one);  // full counters stay readable
  }
}

void StopSignals::Sleep(winapi::DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  wake_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return stop_.load(); });
}

}  // namespace tool
