// SPDX-License-Identifier: MIT
// The port driver that forwards every request to the kelvara kernel module.
//
// Each open instance opens its own /dev/kelvara and turns each request of the port driver
// protocol (kelvara/driver_protocol.h) into the module's ioctl of the same number
// (drivers/linux/kelvara_ioctl.h), with the same 8-byte blocks. The module does the port
// access and the interrupt hook; closing the instance closes the device, which releases its
// hook.
//
// The hook request carries the driver-side handle of an event (winapi::OpenVxDHandle). The
// kernel cannot use that number, so the instance resolves it (winapi::ResolveVxDHandle) and
// hands the kernel the eventfd behind the event instead: the module then signals the very
// event the component's wait thread waits on. A handle that names no event is passed on as
// an fd that cannot exist, and the module replies "not hooked". The instance keeps the event
// while the hook is in place.
//
// The instance refuses, before they reach the device, requests with other lengths than their
// code's, ports above 0xFFFF and values wider than the access (the module refuses them alike,
// with EINVAL, touching nothing). Every request after the instance was closed fails.
//
//   winapi::InstallSystemDriver("kelvara.vxd", std::make_shared<hw::KernelPortDriver>());
//
// Thread safety: any thread may open and use instances; requests on one instance may come from
// several threads (a hook request waits for the others on its instance).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "drivers/linux/kelvara_ioctl.h"
#include "winapi/device_io.h"

namespace hw {

inline constexpr char kKernelDevicePath[] = "/dev/kelvara";

// The field-2 value passed for an event handle that resolves to nothing: above INT_MAX, so it
// is no file descriptor.
constexpr std::uint32_t kNoEventFd = 0xFFFFFFFFu;

// An open kelvara device. The real one is an open /dev/kelvara; tests put in their own.
class KernelDevice {
 public:
  KernelDevice() = default;
  KernelDevice(const KernelDevice&) = delete;
  KernelDevice& operator=(const KernelDevice&) = delete;
  // Closes the device.
  virtual ~KernelDevice() = default;
  // Sends one ioctl with block as its argument (null for a request without one). Returns 0 on
  // success, else the errno; block then holds whatever the kernel left in it. May be called
  // from several threads at once.
  virtual int Ioctl(unsigned long command, kelvara_block* block) = 0;
};

// Opens a device: returns it, or null with the errno in error.
using KernelDeviceOpener = std::function<std::unique_ptr<KernelDevice>(int& error)>;

// An opener of the device node at path.
KernelDeviceOpener KernelDeviceAt(std::string path);

// The ioctl command of a protocol request code, or 0 for a code the protocol does not define.
unsigned long KernelCommand(winapi::DWORD code);

class KernelPortDriver final : public winapi::DeviceDriver {
 public:
  // opener is called once per open; by default it opens /dev/kelvara. label names the device
  // in the attempt recorded when an open fails (access_problems.h).
  explicit KernelPortDriver(KernelDeviceOpener opener = KernelDeviceAt(kKernelDevicePath),
                            std::string label = kKernelDevicePath);

  // Opens an instance with a device of its own; null, with the failure recorded, when the
  // device cannot be opened.
  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD creationDisposition,
                                           winapi::DWORD flags) override;

 private:
  KernelDeviceOpener opener_;
  std::string label_;
};

}  // namespace hw
