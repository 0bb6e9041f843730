// SPDX-License-Identifier: MIT
// The simulated PC's driver entry on any sequence of requests: any code, any input and output
// lengths, null buffers, through DeviceIoControl or straight to the open instance. Each request
// is checked against the protocol: one the protocol does not define with those lengths, or whose
// buffers are missing, must fail; a failed request leaves the output buffer untouched (and, through
// DeviceIoControl, the byte count too); a request that succeeds writes exactly its code's output
// length and reports that length.
//
// Input: requests one after another, each
//   4 bytes      the request's head (driver_requests.h), whose byte 3 also has bit 2 straight
//                to the instance, bit 4 let device time pass first (byte 4 times 40 us)
//   16 bytes     the input buffer's contents
#include <chrono>
#include <memory>

#include "driver_requests.h"
#include "drivers/sim/device_clock.h"
#include "drivers/sim/sim_driver.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "kelvara/driver_protocol.h"
#include "starting_state.h"
#include "support/process_state.h"
#include "winapi/device_io.h"
#include "winapi/events.h"
#include "winapi/modules.h"

namespace {

using winapi::DWORD;

constexpr DWORD kUntouchedCount = 0xDEADBEEFu;
constexpr std::uint8_t kStraight = 0x04;
constexpr std::uint8_t kLetTimePass = 0x10;
constexpr int kMicrosecondsPerStep = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testing_support::ProcessState& state = fuzz::StartingState();
  {
    auto clock = std::make_shared<sim::ManualClock>();
    auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
    auto driver = std::make_shared<sim::SimulatedPcDriver>(pc);
    winapi::InstallDriver(Kelvara::kDriverFileName, driver);
    const winapi::HANDLE device = winapi::CreateFileA("\\\\.\\kelvara.vxd", 0, 0, nullptr, 0, 0, 0);
    FUZZ_CHECK(device != winapi::INVALID_HANDLE_VALUE, "the simulated PC does not open");
    std::unique_ptr<winapi::DeviceFile> instance = driver->Open(0, 0);
    FUZZ_CHECK(instance != nullptr, "the simulated PC does not open an instance");
    const winapi::HANDLE event =
        winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
    const DWORD vxdEvent = winapi::OpenVxDHandle(event);

    fuzz::InputReader input(data, size);
    for (std::size_t n = 0; n < fuzz::kMaxRequests && !input.AtEnd(); ++n) {
      const auto [code, inSize, outSize, flags] = fuzz::ReadRequestHead(input);
      fuzz::InputBuffer in = fuzz::ReadRequestInput(input, fuzz::kBufferSize, flags, vxdEvent);
      if ((flags & kLetTimePass) != 0) {
        clock->Advance(std::chrono::microseconds(kMicrosecondsPerStep * in[0]));
      }

      fuzz::OutputBuffer out = fuzz::UntouchedOutput();
      const bool noInput = (flags & fuzz::kNoInput) != 0;
      const bool noOutput = (flags & fuzz::kNoOutput) != 0;
      void* inBuffer = noInput ? nullptr : in.data();
      void* outBuffer = noOutput ? nullptr : out.data();
      DWORD returned = kUntouchedCount;
      bool ok = false;
      if ((flags & kStraight) != 0) {
        ok = instance->Control(code, inBuffer, inSize, outBuffer, outSize, returned);
      } else {
        ok = winapi::DeviceIoControl(device, code, inBuffer, inSize, outBuffer, outSize, &returned,
                                     nullptr) != winapi::FALSE;
        if (!ok) FUZZ_CHECK(returned == kUntouchedCount, "a failed request set the byte count");
      }

      // What the protocol's table says of the code.
      const Kelvara::Request* request = Kelvara::FindRequest(code);
      const DWORD wantOut = request != nullptr ? request->outSize : 0;
      const bool acceptable = request != nullptr && inSize == request->inSize &&
                              outSize == request->outSize && !(noInput && inSize != 0) &&
                              !(noOutput && outSize != 0);
      if (ok) FUZZ_CHECK(acceptable, "a request the protocol does not allow succeeded");
      fuzz::CheckOutput(out, ok, returned, wantOut);
    }

    instance->Close();
    instance.reset();
    winapi::CloseHandle(event);
    winapi::CloseHandle(device);
    FUZZ_CHECK(state.NewHandles().empty(), "the requests left a handle open");
  }
  FUZZ_CHECK(state.Restore().empty(), "the process state could not be put back");
  return 0;
}
