// SPDX-License-Identifier: MIT
#include "tools/speaker_guard.h"

#include "kelvara/kelvara.h"
#include "winapi/message_box.h"

namespace tool {

SpeakerGuard::~SpeakerGuard() {
  SwitchOff();
}

void SpeakerGuard::SwitchOff() {
  if (!armed_) return;
  // Cleared before the work, so the destructor does nothing after an explicit call.
  armed_ = false;
  winapi::MessagePresenter previous = winapi::SetMessagePresenter(
      [](winapi::HWND, std::string_view, std::string_view, winapi::UINT) { return winapi::IDOK; });
  {
    // The inner scope destroys the component while message boxes are still silenced.
    Kelvara::TKelvara k(nullptr);
    if (k.OpenDriver()) k.SpeakerOff();
  }
  winapi::SetMessagePresenter(previous);
}

}  // namespace tool
