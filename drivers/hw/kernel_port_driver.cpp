#include "drivers/hw/kernel_port_driver.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/request_checks.h"
#include "drivers/hw/unique_fd.h"
#include "kelvara/driver_protocol.h"
#include "winapi/events.h"

namespace hw {
namespace {

using Kelvara::TBlock;
using winapi::DWORD;

static_assert(sizeof(kelvara_block) == sizeof(TBlock));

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

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD& bytesReturned) override {
    if (!Kelvara::RequestSizesMatch(code, inSize, outSize)) return false;
    TBlock request{0, 0};
    if (inSize != 0) std::memcpy(&request, in, sizeof request);
    PortAccess access = PortAccessOf(code);
    if (access.width != 0 && !PortBlockValid(request, access)) return false;

    kelvara_block block{request.Field1, request.Field2};
    if (code == Kelvara::rqSetIRQ) {
      if (!SetIRQ(block)) return false;
    } else {
      std::shared_lock lock(mutex_);
      if (!device_) return false;
      if (device_->Ioctl(KernelCommand(code), inSize != 0 ? &block : nullptr) != 0) return false;
    }

    if (outSize == 0) {
      bytesReturned = 0;
    } else {
      const TBlock reply{block.field1, block.field2};
      std::memcpy(out, &reply, sizeof reply);
      bytesReturned = sizeof reply;
    }
    return true;
  }

  // Closing the device releases its hook in the kernel; the event goes after it.
  void Close() override {
    std::unique_lock lock(mutex_);
    device_.reset();
    event_.reset();
  }

 private:
  // {0, 0} is the release and goes as it is. Anything else is an installation, whose field 2
  // is a driver-side event handle: the kernel gets the eventfd behind it.
  bool SetIRQ(kelvara_block& block) {
    std::shared_ptr<winapi::DriverEvent> event;
    if (block.field1 != 0 || block.field2 != 0) {
      event = winapi::ResolveVxDHandle(block.field2);
      block.field2 = event ? static_cast<std::uint32_t>(event->Fd()) : kNoEventFd;
    }
    std::unique_lock lock(mutex_);
    if (!device_) return false;
    if (device_->Ioctl(KELVARA_IOC_SET_IRQ, &block) != 0) return false;
    event_ = block.field1 != 0 ? std::move(event) : nullptr;
    return true;
  }

  std::shared_mutex mutex_;  // exclusive for the hook and for closing
  std::unique_ptr<KernelDevice> device_;
  std::shared_ptr<winapi::DriverEvent> event_;  // the hooked event, while hooked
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
  switch (code) {
    case Kelvara::rqSetIRQ:
      return KELVARA_IOC_SET_IRQ;
    case Kelvara::rqSetIRQMask:
      return KELVARA_IOC_SET_IRQ_MASK;
    case Kelvara::rqSimulateIRQ:
      return KELVARA_IOC_SIMULATE_IRQ;
    case Kelvara::rqReadByte:
      return KELVARA_IOC_READ_BYTE;
    case Kelvara::rqWriteByte:
      return KELVARA_IOC_WRITE_BYTE;
    case Kelvara::rqReadWord:
      return KELVARA_IOC_READ_WORD;
    case Kelvara::rqWriteWord:
      return KELVARA_IOC_WRITE_WORD;
    case Kelvara::rqReadDWord:
      return KELVARA_IOC_READ_DWORD;
    case Kelvara::rqWriteDWord:
      return KELVARA_IOC_WRITE_DWORD;
    default:
      return 0;
  }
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
