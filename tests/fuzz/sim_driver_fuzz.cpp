// The simulated PC's driver entry on any sequence of requests: any code, any input and output
// lengths, null buffers, through DeviceIoControl or straight to the open instance. Each request
// is checked against the protocol: one the protocol does not define with those lengths, or whose
// buffers are missing, must fail; a failed request leaves the output buffer untouched (and, through
// DeviceIoControl, the byte count too); a request that succeeds writes exactly its code's output
// length and reports that length.
//
// Input: requests one after another, each
//   byte 0       the code: below 0xF0 it is taken modulo 12 (the protocol's codes and a few
//                around them); otherwise the next four bytes are the code, little-endian
//   byte 1, 2    input and output lengths, modulo 17 (0 to 16)
//   byte 3       bit 0 no input buffer, bit 1 no output buffer, bit 2 straight to the instance,
//                bit 3 field 2 of the input is the driver-side handle of an event (so that a hook
//                request can succeed), bit 4 let device time pass first (byte 4 times 40 us)
//   16 bytes     the input buffer's contents
#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <memory>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/sim_driver.h"
#include "fuzz_check.h"
#include "input_reader.h"
#include "kelvara/driver_protocol.h"
#include "support/process_state.h"
#include "winapi/device_io.h"
#include "winapi/events.h"
#include "winapi/modules.h"

namespace {

using winapi::DWORD;

constexpr std::size_t kMaxRequests = 64;
constexpr std::size_t kBufferSize = 16;  // the largest length an input asks for
constexpr std::size_t kGuard = 16;       // bytes after the output that nothing may write
constexpr std::uint8_t kUntouched = 0xA5;
constexpr DWORD kUntouchedCount = 0xDEADBEEFu;
constexpr DWORD kCodeModulus = 12;
constexpr std::uint8_t kRawCode = 0xF0;
constexpr DWORD kLengthModulus = kBufferSize + 1;
constexpr std::uint8_t kNoInput = 0x01;
constexpr std::uint8_t kNoOutput = 0x02;
constexpr std::uint8_t kStraight = 0x04;
constexpr std::uint8_t kEventInField2 = 0x08;
constexpr std::uint8_t kLetTimePass = 0x10;
constexpr int kMicrosecondsPerStep = 40;

using fuzz::InputReader;

const testing_support::ProcessState& StartingState() {
  static const auto* state = new testing_support::ProcessState;
  return *state;
}

bool Untouched(const std::uint8_t* from, const std::uint8_t* to) {
  return std::all_of(from, to, [](std::uint8_t b) { return b == kUntouched; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testing_support::ProcessState& state = StartingState();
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

    InputReader input(data, size);
    for (std::size_t n = 0; n < kMaxRequests && !input.AtEnd(); ++n) {
      const std::uint8_t codeByte = input.Byte();
      const DWORD code = codeByte < kRawCode ? codeByte % kCodeModulus : input.Word32();
      const DWORD inSize = input.Byte() % kLengthModulus;
      const DWORD outSize = input.Byte() % kLengthModulus;
      const std::uint8_t flags = input.Byte();
      std::array<std::uint8_t, kBufferSize> in{};
      for (auto& b : in) b = input.Byte();
      if ((flags & kEventInField2) != 0) std::memcpy(in.data() + 4, &vxdEvent, sizeof vxdEvent);
      if ((flags & kLetTimePass) != 0) {
        clock->Advance(std::chrono::microseconds(kMicrosecondsPerStep * in[0]));
      }

      std::array<std::uint8_t, kBufferSize + kGuard> out;
      out.fill(kUntouched);
      const bool noInput = (flags & kNoInput) != 0;
      const bool noOutput = (flags & kNoOutput) != 0;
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
      if (!ok) {
        FUZZ_CHECK(Untouched(out.data(), out.data() + out.size()),
                   "a failed request wrote to the output buffer");
        continue;
      }
      FUZZ_CHECK(acceptable, "a request the protocol does not allow succeeded");
      FUZZ_CHECK(returned == wantOut, "a request reported another length than its code's");
      FUZZ_CHECK(Untouched(out.data() + wantOut, out.data() + out.size()),
                 "a request wrote beyond its code's output length");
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
