// SPDX-License-Identifier: MIT
// The process state every input of a target starts from.
//
// A target runs many inputs in one process, and each must start where the first did: the
// first call saves the process state (testing_support::ProcessState) once the target's own
// set-up has run, and every input ends by checking that it left no handle open and putting
// that state back:
//
//   const testing_support::ProcessState& state = fuzz::StartingState(fuzz::AnswerMessageBoxes);
//   { ... install a driver, run the input ...
//     FUZZ_CHECK(state.NewHandles().empty(), "the input left a handle open"); }
//   FUZZ_CHECK(state.Restore().empty(), "the process state could not be put back");
//
// A target's set-up (classes to register, a message presenter) goes in setUp, so that it is
// part of what every input starts from; it runs once, at the first call.
#pragma once

#include <string_view>

#include "support/process_state.h"
#include "winapi/message_box.h"

namespace fuzz {

inline const testing_support::ProcessState& StartingState(void (*setUp)() = nullptr) {
  static const testing_support::ProcessState* state = [setUp] {
    if (setUp != nullptr) setUp();
    return new testing_support::ProcessState;
  }();
  return *state;
}

// Answers every message box at once, as its user pressing OK would: a failed driver open must
// not wait for anyone.
inline void AnswerMessageBoxes() {
  winapi::SetMessagePresenter(
      [](winapi::HWND, std::string_view, std::string_view, winapi::UINT) { return winapi::IDOK; });
}

}  // namespace fuzz
