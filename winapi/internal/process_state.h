// SPDX-License-Identifier: MIT
// The platform layer's process-wide state, and how to put it back as a fresh process has it; for
// test fixtures and fuzz targets that run component code repeatedly in one process.
//
// Each piece has its own entry point:
//   handle table             handles::CloseAll()            (internal/handle_table.h)
//   named events             gone with their last handle, so with CloseAll()
//   device registry          RemoveAllDrivers()             (device_io.h)
//   request observer         SetDeviceIoControlObserver(nullptr)
//   platform features        ResetPlatformFeatures()        (modules.h)
//   system directory         SetSystemDirectory("")         (system_directory.h)
//   sleeper                  SetSleeper({})                 (sleep.h)
//   message presenter        SetMessagePresenter({})        (message_box.h)
//   diagnostic sink          SetDebugOutputSink({})         (debug_output.h)
//   injected faults          faults::Reset()                (internal/injected_faults.h)
// Thread identifiers and handle values keep counting: values from an earlier run never come back
// as a new object's.
#pragma once

namespace winapi {

// All of the above, handles first (closing a device file may still use its driver), while no
// other thread is using the layer.
void ResetProcessState();

}  // namespace winapi
