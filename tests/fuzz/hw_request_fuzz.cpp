// SPDX-License-Identifier: MIT
// The hardware drivers' request checks on any sequence of requests, with nothing real behind
// them: the kernel-module driver over a stand-in device that records what would reach the
// kernel, and the ioperm driver over a stand-in for /dev/port (an ordinary file; the port
// instructions are never used). Every request goes through DeviceIoControl to both drivers.
//
// Checked for each: a request reaches the kernel only with its code's lengths, as the module's
// command for that code, and, for a port request, with a 16-bit port and a value that fits the
// access; the ioperm driver succeeds only for such requests, and never for a 16- or 32-bit
// access over the port file; a failed request leaves the output buffer untouched; one that
// succeeds writes exactly its code's output length and reports it.
//
// Input: requests one after another, each
//   4 bytes      the request's head (driver_requests.h), whose byte 3 also has bit 2 the
//                stand-in kernel fails the ioctl
//   8 bytes      the input block; 8 bytes the block the stand-in kernel answers with
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "driver_requests.h"
#include "drivers/hw/ioperm_port_driver.h"
#include "drivers/hw/kernel_port_driver.h"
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

constexpr std::uint8_t kKernelFails = 0x04;
constexpr std::size_t kPortSpace = 0x10000;
constexpr DWORD kHighestPort = 0xFFFF;

// What the stand-in kernel saw of the last request, and how it answers the next.
struct KernelSide {
  std::optional<unsigned long> command;
  std::optional<kelvara_block> block;
  kelvara_block answer{};
  int error = 0;
};

class StandInDevice final : public hw::KernelDevice {
 public:
  explicit StandInDevice(KernelSide& side) : side_(side) {}
  int Ioctl(unsigned long command, kelvara_block* block) override {
    side_.command = command;
    side_.block.reset();
    if (block != nullptr) {
      side_.block = *block;
      if (side_.error == 0) *block = side_.answer;
    }
    return side_.error;
  }

 private:
  KernelSide& side_;
};

// An ordinary file as large as the port space, standing in for /dev/port.
std::string MakePortFile() {
  char path[] = "/tmp/kelvara-fuzz-ports-XXXXXX";
  int fd = ::mkstemp(path);
  FUZZ_CHECK(fd >= 0, "no stand-in port file could be made");
  FUZZ_CHECK(::ftruncate(fd, kPortSpace) == 0, "the stand-in port file could not be sized");
  ::close(fd);
  return path;
}

struct Drivers {
  KernelSide kernel;
  std::shared_ptr<hw::KernelPortDriver> kernelDriver;
  std::shared_ptr<hw::IopermPortDriver> iopermDriver;
  std::string portFile;
};

Drivers& TheDrivers() {
  static Drivers* drivers = [] {
    auto* d = new Drivers;
    d->kernelDriver = std::make_shared<hw::KernelPortDriver>(
        [d](int& error) -> std::unique_ptr<hw::KernelDevice> {
          error = 0;
          return std::make_unique<StandInDevice>(d->kernel);
        },
        "stand-in kernel device");
    d->portFile = MakePortFile();
    std::atexit([] { ::unlink(TheDrivers().portFile.c_str()); });
    hw::IopermOptions options;
    options.portInstructions = false;
    options.portFile = d->portFile;
    d->iopermDriver = std::make_shared<hw::IopermPortDriver>(options);
    return d;
  }();
  return *drivers;
}

struct Outcome {
  bool ok;
  DWORD returned;
  fuzz::OutputBuffer out;
};

Outcome Send(winapi::HANDLE device, DWORD code, void* in, DWORD inSize, bool noOutput,
             DWORD outSize) {
  Outcome o{};
  o.out = fuzz::UntouchedOutput();
  o.returned = 0;
  o.ok = winapi::DeviceIoControl(device, code, in, inSize, noOutput ? nullptr : o.out.data(),
                                 outSize, &o.returned, nullptr) != winapi::FALSE;
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const testing_support::ProcessState& state = fuzz::StartingState();
  Drivers& drivers = TheDrivers();
  {
    winapi::InstallDriver("kernel.vxd", drivers.kernelDriver);
    winapi::InstallDriver("ioperm.vxd", drivers.iopermDriver);
    const winapi::HANDLE kernelDevice =
        winapi::CreateFileA("\\\\.\\kernel.vxd", 0, 0, nullptr, 0, 0, 0);
    const winapi::HANDLE iopermDevice =
        winapi::CreateFileA("\\\\.\\ioperm.vxd", 0, 0, nullptr, 0, 0, 0);
    FUZZ_CHECK(kernelDevice != winapi::INVALID_HANDLE_VALUE, "the kernel driver does not open");
    FUZZ_CHECK(iopermDevice != winapi::INVALID_HANDLE_VALUE, "the ioperm driver does not open");
    const winapi::HANDLE event =
        winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
    const DWORD vxdEvent = winapi::OpenVxDHandle(event);

    fuzz::InputReader input(data, size);
    for (std::size_t n = 0; n < fuzz::kMaxRequests && !input.AtEnd(); ++n) {
      const auto [code, inSize, outSize, flags] = fuzz::ReadRequestHead(input);
      fuzz::InputBuffer in = fuzz::ReadRequestInput(input, Kelvara::kBlockSize, flags, vxdEvent);
      drivers.kernel.answer.field1 = input.Word32();
      drivers.kernel.answer.field2 = input.Word32();
      drivers.kernel.error = (flags & kKernelFails) != 0 ? EINVAL : 0;
      drivers.kernel.command.reset();
      drivers.kernel.block.reset();

      const bool noInput = (flags & fuzz::kNoInput) != 0;
      const bool noOutput = (flags & fuzz::kNoOutput) != 0;
      void* inBuffer = noInput ? nullptr : in.data();
      // What the protocol's table says of the code, and what a port request may carry.
      const Kelvara::Request* request = Kelvara::FindRequest(code);
      const DWORD wantIn = request != nullptr ? request->inSize : 0;
      const DWORD wantOut = request != nullptr ? request->outSize : 0;
      const bool sizesRight = request != nullptr && inSize == wantIn && outSize == wantOut &&
                              !(noInput && inSize != 0) && !(noOutput && outSize != 0);
      Kelvara::TBlock block{};
      std::memcpy(&block, in.data(), sizeof block);
      const unsigned width = request != nullptr ? request->width : 0;
      const bool writes = request != nullptr && request->direction == Kelvara::PortDirection::Write;
      const bool portRight =
          width == 0 ||
          (block.Field1 <= kHighestPort &&
           (!writes || width == 4 || block.Field2 < (std::uint64_t{1} << (8 * width))));
      const Outcome kernel = Send(kernelDevice, code, inBuffer, inSize, noOutput, outSize);
      if (drivers.kernel.command) {
        FUZZ_CHECK(sizesRight, "a request with the wrong lengths reached the kernel");
        FUZZ_CHECK(portRight, "a port request with a bad port or value reached the kernel");
        FUZZ_CHECK(*drivers.kernel.command == hw::KernelCommand(code),
                   "a request reached the kernel as another command");
        FUZZ_CHECK(drivers.kernel.block.has_value() == (wantIn != 0),
                   "a request reached the kernel with a block its command does not carry");
        if (width != 0) {
          FUZZ_CHECK(drivers.kernel.block->field1 == block.Field1 &&
                         drivers.kernel.block->field2 == block.Field2,
                     "a port request reached the kernel with another block");
        }
      }
      if (kernel.ok)
        FUZZ_CHECK(drivers.kernel.command && drivers.kernel.error == 0,
                   "a request succeeded that the kernel did not answer");
      fuzz::CheckOutput(kernel.out, kernel.ok, kernel.returned, wantOut);

      const Outcome ioperm = Send(iopermDevice, code, inBuffer, inSize, noOutput, outSize);
      if (ioperm.ok) {
        FUZZ_CHECK(sizesRight, "the ioperm driver took a request with the wrong lengths");
        FUZZ_CHECK(portRight, "the ioperm driver took a bad port or value");
        FUZZ_CHECK(width <= 1, "the port file took a 16- or 32-bit access");
        FUZZ_CHECK(code != Kelvara::rqSimulateIRQ, "the ioperm driver simulated an interrupt");
      }
      fuzz::CheckOutput(ioperm.out, ioperm.ok, ioperm.returned, wantOut);
    }

    winapi::CloseHandle(event);
    winapi::CloseHandle(iopermDevice);
    winapi::CloseHandle(kernelDevice);
    FUZZ_CHECK(state.NewHandles().empty(), "the requests left a handle open");
  }
  FUZZ_CHECK(state.Restore().empty(), "the process state could not be put back");
  return 0;
}
