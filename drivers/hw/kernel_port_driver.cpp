// SPDX-License-Identifier: MIT
#include "drivers/hw/kernel_port_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <mutex>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/request_checks.h"
#include "drivers/hw/unique_fd.h"
#include "kelvara/driver_protocol.h"
#include "winapi/events.h"

namespace hw {
namespace {

using Kelvara::TBlock;
using winapi::DWORD;

static_assert(sizeof(kelvara_block) == sizeof(TBlock),
              "the module copies exactly one block in and out: both sides' blocks are one size");
// The module takes a hook on its own range of lines only, and the component, the simulated
// driver and the tool offer the protocol's: the two ranges are one.
static_assert(KELVARA_IRQ_FIRST == Kelvara::kFirstHookableIRQ &&
                  KELVARA_IRQ_LAST == Kelvara::kLastHookableIRQ,
              "a line the component offers must be one the module hooks, and no other");

// The module's ioctl of each request code.
struct KernelRequest {
  Kelvara::RequestCode code;
  unsigned long command;
};

constexpr KernelRequest kKernelRequests[] = {
    {Kelvara::rqSetIRQ, KELVARA_IOC_SET_IRQ},
    {Kelvara::rqSetIRQMask, KELVARA_IOC_SET_IRQ_MASK},
    {Kelvara::rqSimulateIRQ, KELVARA_IOC_SIMULATE_IRQ},
    {Kelvara::rqReadByte, KELVARA_IOC_READ_BYTE},
    {Kelvara::rqWriteByte, KELVARA_IOC_WRITE_BYTE},
    {Kelvara::rqReadWord, KELVARA_IOC_READ_WORD},
    {Kelvara::rqWriteWord, KELVARA_IOC_WRITE_WORD},
    {Kelvara::rqReadDWord, KELVARA_IOC_READ_DWORD},
    {Kelvara::rqWriteDWord, KELVARA_IOC_WRITE_DWORD},
};

// The module's numbers agree with the protocol table: every request has exactly one ioctl, of
// the module's magic, numbered with the request's code, carrying one block when the request
// carries any, written to the module when the request has input and read back when it has
// output.
constexpr bool KernelNumberMatches(const Kelvara::Request& request, unsigned long command) {
  const unsigned long size =
      request.inSize != 0 || request.outSize != 0 ? sizeof(kelvara_block) : 0;
  const unsigned long direction =
      (request.inSize != 0 ? _IOC_WRITE : 0u) | (request.outSize != 0 ? _IOC_READ : 0u);
  return _IOC_TYPE(command) == KELVARA_IOC_MAGIC && _IOC_NR(command) == request.code &&
         _IOC_SIZE(command) == size && _IOC_DIR(command) == direction;
}

static_assert(std::size(kKernelRequests) == Kelvara::kRequests.size(),
              "every request of the protocol reaches the module, and nothing else does");
constexpr bool EveryRequestHasItsIoctl() {
  for (const Kelvara::Request& request : Kelvara::kRequests) {
    int found = 0;
    for (const KernelRequest& kernel : kKernelRequests) {
      if (kernel.code != request.code) continue;
      if (!KernelNumberMatches(request, kernel.command)) return false;
      ++found;
    }
    if (found != 1) return false;
  }
  return true;
}
static_assert(EveryRequestHasItsIoctl(),
              "the kernel copies a request's block in and out as its ioctl number says: the "
              "number must carry the protocol's code, size and direction");

// kKernelRequests lists the requests in the table's order, so a table entry's position gives
// its ioctl.
constexpr bool IoctlsInTableOrder() {
  for (std::size_t i = 0; i < Kelvara::kRequests.size(); ++i)
    if (kKernelRequests[i].code != Kelvara::kRequests[i].code) return false;
  return true;
}
static_assert(IoctlsInTableOrder(), "kKernelShapes takes a request's ioctl by its position");

// What a request needs of each code, indexed by the code itself: its ioctl (0 for a code the
// protocol leaves unassigned), its lengths and its port access. Derived from the protocol table
// at compile time.
struct KernelShape {
  unsigned long command;
  std::uint32_t inSize;
  std::uint32_t outSize;
  PortAccess access;
};

constexpr std::array<KernelShape, Kelvara::kHighestRequestCode + 1> kKernelShapes = [] {
  std::array<KernelShape, Kelvara::kHighestRequestCode + 1> shapes{};
  for (std::size_t i = 0; i < Kelvara::kRequests.size(); ++i) {
    const Kelvara::Request& request = Kelvara::kRequests[i];
    shapes[request.code] = {kKernelRequests[i].command, request.inSize, request.outSize,
                            PortAccessOf(request)};
  }
  return shapes;
}();

// The device node: the one place a request reaches the module's ioctl.
class NodeDevice final : public KernelDevice {
 public:
  explicit NodeDevice(UniqueFd fd) : fd_(std::move(fd)) {}

  int Ioctl(unsigned long command, kelvara_block* block) override {
    return ::ioctl(fd_.Get(), command, block) == 0 ? 0 : errno;
  }

 private:
  UniqueFd fd_;
};

class KernelPortFile final : public winapi::DeviceFile {
 public:
  explicit KernelPortFile(std::unique_ptr<KernelDevice> device) : device_(std::move(device)) {}

  // A request is checked against its code's shape, then made as the module's ioctl of the same
  // number with the same block. The requests but the hook take no lock: the device stays open
  // until the instance is destroyed, which happens only after the last request has returned,
  // and a request that races with Close is one that came just before it.
  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD& bytesReturned) override {
    if (code > Kelvara::kHighestRequestCode) return false;
    const KernelShape& shape = kKernelShapes[code];
    if (shape.command == 0 || inSize != shape.inSize || outSize != shape.outSize) return false;
    // The one block the ioctl reads and answers in.
    kelvara_block block{0, 0};
    if (inSize != 0) std::memcpy(&block, in, sizeof block);
    if (shape.access.width != 0 &&
        !PortBlockValid(TBlock{block.field1, block.field2}, shape.access))
      return false;
    if (code == Kelvara::rqSetIRQ) {
      if (!SetIRQ(block)) return false;
    } else {
      if (closed_.load(std::memory_order_acquire)) return false;
      const std::uint32_t port = block.field1;
      const int error = device_->Ioctl(shape.command, inSize != 0 ? &block : nullptr);
      if (error != 0) return Refused(error, shape, port);
    }
    bytesReturned = outSize;
    if (outSize != 0) std::memcpy(out, &block, sizeof block);
    return true;
  }

  // Closing releases the hook in the kernel at once, and the event goes after it; the device
  // itself closes with the instance.
  void Close() override {
    std::lock_guard lock(mutex_);
    closed_.store(true, std::memory_order_release);
    if (event_) {
      kelvara_block release{0, 0};
      device_->Ioctl(KELVARA_IOC_SET_IRQ, &release);
      event_.reset();
    }
  }

 private:
  // A request the kernel refused with error: false. A port a kernel driver holds is kept for
  // the explanation (access_problems.h).
  static bool Refused(int error, const KernelShape& shape, std::uint32_t port) {
    if (error == EBUSY && shape.access.width != 0)
      RecordRefusedPort({static_cast<std::uint16_t>(port), shape.access.width});
    return false;
  }

  // {0, 0} is the release and goes as it is. Anything else is an installation, whose field 2
  // is a driver-side event handle: the kernel gets the eventfd behind it.
  bool SetIRQ(kelvara_block& block) {
    std::shared_ptr<winapi::DriverEvent> event;
    if (block.field1 != 0 || block.field2 != 0) {
      event = winapi::ResolveVxDHandle(block.field2);
      block.field2 = event ? static_cast<std::uint32_t>(event->Fd()) : kNoEventFd;
    }
    std::lock_guard lock(mutex_);
    if (closed_.load(std::memory_order_relaxed)) return false;
    if (device_->Ioctl(KELVARA_IOC_SET_IRQ, &block) != 0) return false;
    event_ = block.field1 != 0 ? std::move(event) : nullptr;
    return true;
  }

  const std::unique_ptr<KernelDevice> device_;
  std::mutex mutex_;                            // the hook and closing
  std::atomic<bool> closed_{false};             // set by Close; written under mutex_
  std::shared_ptr<winapi::DriverEvent> event_;  // the hooked event, while hooked; mutex_
};

}  // namespace

KernelDeviceOpener KernelDeviceAt(std::string path) {
  return [path = std::move(path)](int& error) -> std::unique_ptr<KernelDevice> {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.Valid()) {
      error = errno;
      return nullptr;
    }
    error = 0;
    return std::make_unique<NodeDevice>(std::move(fd));
  };
}

unsigned long KernelCommand(DWORD code) {
  for (const KernelRequest& request : kKernelRequests)
    if (request.code == code) return request.command;
  return 0;
}

KernelPortDriver::KernelPortDriver(KernelDeviceOpener opener, std::string label)
    : opener_(std::move(opener)), label_(std::move(label)) {}

std::unique_ptr<winapi::DeviceFile> KernelPortDriver::Open(DWORD, DWORD) {
  int error = 0;
  std::unique_ptr<KernelDevice> device = opener_(error);
  if (!device) {
    RecordFailedOpen({{AccessMethod::KernelDevice, label_, error}});
    return nullptr;
  }
  return std::make_unique<KernelPortFile>(std::move(device));
}

}  // namespace hw
