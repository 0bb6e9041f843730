// SPDX-License-Identifier: MIT
// A process-wide function that a host program may replace (where diagnostics go, how a sleep
// passes); internal to the platform layer.
//
// A caller takes the function installed now and calls it outside the lock, so a replacement
// made meanwhile never pulls the function from under a call in progress: that call finishes with
// the function it started with.
#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace winapi {

template <class Function>
class Replaceable {
 public:
  // The function installed now; null while none is (the caller's default applies).
  std::shared_ptr<const Function> Current() const {
    std::lock_guard lock(mutex_);
    return current_;
  }

  // Installs function (an empty one restores the default) and returns the previous one, empty
  // when there was none.
  Function Replace(Function function) {
    auto next = function ? std::make_shared<const Function>(std::move(function)) : nullptr;
    std::lock_guard lock(mutex_);
    Function previous = current_ ? *current_ : Function{};
    current_ = std::move(next);
    return previous;
  }

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const Function> current_;
};

}  // namespace winapi
