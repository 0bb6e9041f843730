// SPDX-License-Identifier: MIT
#include "winapi/internal/process_state.h"

#include "winapi/debug_output.h"
#include "winapi/device_io.h"
#include "winapi/internal/handle_table.h"
#include "winapi/internal/injected_faults.h"
#include "winapi/message_box.h"
#include "winapi/modules.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"

namespace winapi {

void ResetProcessState() {
  handles::CloseAll();
  RemoveAllDrivers();
  SetDeviceIoControlObserver(nullptr);
  ResetPlatformFeatures();
  SetSystemDirectory("");
  // An empty function restores real-time sleeping here, and the standard-error presenter in the
  // next call.
  SetSleeper({});
  SetMessagePresenter({});
  SetDebugOutputSink({});
  faults::Reset();
}

}  // namespace winapi
