// SPDX-License-Identifier: MIT
#include "winapi/device_io.h"

#include <atomic>

#include "winapi/internal/handle_table.h"

namespace winapi {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// The kernel object behind a device handle: one open instance of a driver.
class DeviceObject final : public KernelObject {
 public:
  explicit DeviceObject(std::unique_ptr<DeviceFile> file)
      : KernelObject(ObjectKind::Device), file_(std::move(file)) {}
  static bool Holds(ObjectKind kind) { return kind == ObjectKind::Device; }
  DeviceFile& File() { return *file_; }

  void OnHandleClosed() override { file_->Close(); }

 private:
  std::unique_ptr<DeviceFile> file_;
};

// The request itself: the handle looked up and the instance's Control called. The read section
// keeps the instance valid for the request, whatever another thread closes meanwhile, and ends
// before the observer is told.
BOOL SendToDevice(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer,
                  DWORD outSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (overlapped != nullptr || (inBuffer == nullptr && inSize != 0) ||
      (outBuffer == nullptr && outSize != 0)) {
    return FALSE;
  }
  handles::ReadSection section;
  DeviceObject* object = handles::FindAs<DeviceObject>(device);
  if (object == nullptr) return FALSE;
  DWORD returned = 0;
  if (!object->File().Control(code, inBuffer, inSize, outBuffer, outSize, returned)) return FALSE;
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return TRUE;
}

std::atomic<DeviceIoControlObserver*> theObserver{nullptr};

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD /*desiredAccess*/, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*securityAttributes*/, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
  if (fileName == nullptr) return INVALID_HANDLE_VALUE;
  std::string_view path(fileName);
  if (!path.starts_with(kDevicePrefix)) return INVALID_HANDLE_VALUE;
  std::shared_ptr<DeviceDriver> driver = FindDriver(path.substr(kDevicePrefix.size()));
  if (!driver) return INVALID_HANDLE_VALUE;
  std::unique_ptr<DeviceFile> file = driver->Open(creationDisposition, flagsAndAttributes);
  if (!file) return INVALID_HANDLE_VALUE;
  auto object = std::make_shared<DeviceObject>(std::move(file));
  HANDLE h = handles::Insert(object);
  if (h == 0) {
    object->OnHandleClosed();
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  DeviceIoControlObserver* observer = theObserver.load(std::memory_order_acquire);
  const BOOL result = SendToDevice(device, ioControlCode, inBuffer, inBufferSize, outBuffer,
                                   outBufferSize, bytesReturned, overlapped);
  if (observer != nullptr) {
    observer->OnDeviceIoControl(
        {device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, result});
  }
  return result;
}

DeviceIoControlObserver* SetDeviceIoControlObserver(DeviceIoControlObserver* observer) {
  return theObserver.exchange(observer, std::memory_order_acq_rel);
}

}  // namespace winapi
