// SPDX-License-Identifier: MIT
#include "winapi/message_box.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace winapi {
namespace {

int WriteToStandardError(HWND, std::string_view text, std::string_view caption, UINT) {
  // One write, so that lines from several threads do not interleave.
  std::string line;
  // The 3 extra bytes are the colon, the space and the newline: caption "A" and text "hi" make 6.
  line.reserve(caption.size() + text.size() + 3);
  line.append(caption).append(": ").append(text).append("\n");
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  return IDOK;
}

struct State {
  std::mutex mutex;
  std::shared_ptr<const MessagePresenter> presenter =
      std::make_shared<const MessagePresenter>(WriteToStandardError);
};

State& TheState() {
  static State state;
  return state;
}

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::shared_ptr<const MessagePresenter> presenter;
  {
    State& s = TheState();
    std::lock_guard lock(s.mutex);
    // The copied pointer keeps the function alive once the lock is dropped, so a presenter may
    // itself call SetMessagePresenter without deadlock.
    presenter = s.presenter;
  }
  return (*presenter)(owner, text == nullptr ? "" : text, caption == nullptr ? "" : caption, type);
}

MessagePresenter SetMessagePresenter(MessagePresenter presenter) {
  if (!presenter) presenter = WriteToStandardError;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  MessagePresenter previous = *s.presenter;
  s.presenter = std::make_shared<const MessagePresenter>(std::move(presenter));
  return previous;
}

}  // namespace winapi
