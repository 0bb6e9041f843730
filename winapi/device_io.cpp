// SPDX-License-Identifier: MIT
#include "winapi/device_io.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "winapi/internal/handle_table.h"
#include "winapi/system_directory.h"

namespace winapi {
namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// Device names compare without regard to letter case, as paths do on the platform.
struct Caseless {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<DeviceDriver>, Caseless> drivers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// The kernel object behind a device handle: one open instance of a driver, and what of its
// requests go straight to the system.
class DeviceObject final : public KernelObject {
 public:
  explicit DeviceObject(std::unique_ptr<DeviceFile> file)
      : KernelObject(ObjectKind::Device), file_(std::move(file)) {
    // Looked at once here, so that a request pays no cast.
    auto* forwarding = dynamic_cast<ForwardingDeviceFile*>(file_.get());
    if (forwarding == nullptr || forwarding->ForwardedDescriptor() < 0) return;
    for (const IoctlRoute& route : forwarding->Routes())
      if (route.inSize > kIoctlBufferSize || route.outSize > kIoctlBufferSize) return;
    forwarding_ = forwarding;
    // A copy beside the object, which a request reads anyway.
    routes_.assign(forwarding->Routes().begin(), forwarding->Routes().end());
    const std::uint64_t count = std::min<std::size_t>(routes_.size(), kMaxRoutes);
    forward_.store(count << 32 | static_cast<std::uint32_t>(forwarding->ForwardedDescriptor()),
                   std::memory_order_relaxed);
  }
  static bool Holds(ObjectKind kind) { return kind == ObjectKind::Device; }
  DeviceFile& File() { return *file_; }

  // The ioctl command of a request that goes straight to the system, with the descriptor in
  // fd; 0 for one that goes to Control.
  [[gnu::always_inline]] unsigned long CommandOf(DWORD code, DWORD inSize, DWORD outSize,
                                                 int& fd) const {
    // Relaxed: a request that still sees the descriptor after the close came just before it,
    // and the descriptor stays open while the instance lives.
    const std::uint64_t forward = forward_.load(std::memory_order_relaxed);
    if (code >= forward >> 32) return 0;
    const IoctlRoute& route = routes_[code];
    // Both lengths in one compare.
    static_assert(offsetof(IoctlRoute, outSize) == offsetof(IoctlRoute, inSize) + sizeof(DWORD));
    const DWORD asked[2] = {inSize, outSize};
    std::uint64_t askedLengths;
    std::uint64_t routeLengths;
    std::memcpy(&askedLengths, asked, sizeof askedLengths);
    std::memcpy(&routeLengths, &route.inSize, sizeof routeLengths);
    fd = static_cast<int>(static_cast<std::uint32_t>(forward));
    return askedLengths == routeLengths ? route.command : 0;
  }
  ForwardingDeviceFile& Forwarding() { return *forwarding_; }

  // Nothing is forwarded after the close: the instance's Control answers what still comes.
  void OnHandleClosed() override {
    forward_.store(0, std::memory_order_relaxed);
    file_->Close();
  }

 private:
  static constexpr std::size_t kMaxRoutes = 0xFFFFFFFFu;

  std::unique_ptr<DeviceFile> file_;
  ForwardingDeviceFile* forwarding_ = nullptr;
  std::vector<IoctlRoute> routes_;
  // While requests are forwarded: the number of routes in bits 32..63, the descriptor in bits
  // 0..31; 0 (no route) while nothing is.
  std::atomic<std::uint64_t> forward_{0};
};

// A forwarded request the system refused with error: the instance is told, and the request
// fails. Out of line, so that the request path keeps nothing live across the ioctl for it.
[[gnu::noinline]] BOOL ForwardRefused(DeviceObject& object, DWORD code, LPVOID inBuffer,
                                      int error) {
  object.Forwarding().ForwardFailed(code, inBuffer, error);
  return FALSE;
}

// Copies a forwarded request's input or output; the eight bytes of the common block inline.
[[gnu::always_inline]] inline void CopyBlock(void* to, const void* from, DWORD size) {
  if (size == 8) {
    std::memcpy(to, from, 8);
  } else if (size != 0) {
    std::memcpy(to, from, size);
  }
}

// A request made straight to the system (see ForwardingDeviceFile).
[[gnu::always_inline]] inline BOOL Forward(DeviceObject& object, int fd, unsigned long command,
                                           DWORD code, LPVOID inBuffer, DWORD inSize,
                                           LPVOID outBuffer, DWORD outSize, LPDWORD bytesReturned) {
  // The input, then zeros up to the output's length: what the ioctl reads.
  alignas(8) unsigned char buffer[kIoctlBufferSize];
  CopyBlock(buffer, inBuffer, inSize);
  if (outSize > inSize) std::memset(buffer + inSize, 0, outSize - inSize);
  if (::ioctl(fd, command, buffer) != 0) [[unlikely]]
    return ForwardRefused(object, code, inBuffer, errno);
  CopyBlock(outBuffer, buffer, outSize);
  if (bytesReturned != nullptr) *bytesReturned = outSize;
  return TRUE;
}

// A request the instance's Control answers; inline in both request paths.
[[gnu::always_inline]] inline BOOL ControlRequest(DeviceObject& object, DWORD code, LPVOID inBuffer,
                                                  DWORD inSize, LPVOID outBuffer, DWORD outSize,
                                                  LPDWORD bytesReturned) {
  DWORD returned = 0;
  if (!object.File().Control(code, inBuffer, inSize, outBuffer, outSize, returned)) return FALSE;
  if (bytesReturned != nullptr) *bytesReturned = returned;
  return TRUE;
}

std::atomic<DeviceIoControlObserver*> theObserver{nullptr};

}  // namespace

void ForwardingDeviceFile::ForwardFailed(DWORD, const void*, int) {}

void InstallDriver(std::string_view name, std::shared_ptr<DeviceDriver> driver) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.drivers[std::string(name)] = std::move(driver);
}

std::string InstallSystemDriver(std::string_view fileName, std::shared_ptr<DeviceDriver> driver) {
  std::string name = SystemDirectory();
  name += '\\';
  name += fileName;
  InstallDriver(name, std::move(driver));
  return name;
}

bool RemoveDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.drivers.erase(std::string(name)) != 0;
}

void RemoveAllDrivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.drivers.clear();
}

std::shared_ptr<DeviceDriver> FindDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.drivers.find(std::string(name));
  return it == r.drivers.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<DeviceDriver>>> InstalledDrivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return {r.drivers.begin(), r.drivers.end()};
}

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

namespace {

// The request itself, without the observer: inlined into both paths of DeviceIoControl, so
// that an unobserved request keeps only what it needs live across the driver's call.
[[gnu::always_inline]] inline BOOL SendRequest(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                               DWORD inBufferSize, LPVOID outBuffer,
                                               DWORD outBufferSize, LPDWORD bytesReturned,
                                               LPOVERLAPPED overlapped) {
  if (overlapped != nullptr || (inBuffer == nullptr && inBufferSize != 0) ||
      (outBuffer == nullptr && outBufferSize != 0)) [[unlikely]] {
    return FALSE;
  }
  // No lock and no reference count: the section keeps the instance valid for the request,
  // whatever another thread closes meanwhile.
  handles::ReadSection section;
  DeviceObject* object = handles::FindAs<DeviceObject>(device);
  if (object == nullptr) [[unlikely]] {
    return FALSE;
  }
  int fd = -1;
  if (const unsigned long command =
          object->CommandOf(ioControlCode, inBufferSize, outBufferSize, fd)) {
    return Forward(*object, fd, command, ioControlCode, inBuffer, inBufferSize, outBuffer,
                   outBufferSize, bytesReturned);
  }
  return ControlRequest(*object, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                        bytesReturned);
}

// A request made with an observer installed, or on a thread whose section does not open on the
// fast path (its first request, its first after a wait).
[[gnu::noinline]] BOOL SlowDeviceIoControl(DeviceIoControlObserver* observer, HANDLE device,
                                           DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                                           LPVOID outBuffer, DWORD outBufferSize,
                                           LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  BOOL result = SendRequest(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                            bytesReturned, overlapped);
  if (observer != nullptr) {
    observer->OnDeviceIoControl(
        {device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, result});
  }
  return result;
}

// Every request the fast path below does not make: it reads the observer and opens a section of
// its own.
[[gnu::noinline]] BOOL OtherRequest(HANDLE device, DWORD ioControlCode, LPVOID inBuffer,
                                    DWORD inBufferSize, LPVOID outBuffer, DWORD outBufferSize,
                                    LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  return SlowDeviceIoControl(theObserver.load(std::memory_order_acquire), device, ioControlCode,
                             inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned,
                             overlapped);
}

// A forwarded request of the fast path on the requesting thread's stack: the block the ioctl
// reads and answers in, and after it what the request needs once the ioctl has returned (kept
// in memory across the system call, so that the path saves few registers for them).
struct FastFrame {
  std::uint64_t block;
  LPVOID outBuffer;
  DeviceObject* object;
  LPVOID inBuffer;
  DWORD outSize;
  DWORD code;
};

// Ends the fast path's section however the scope is left.
struct FastSectionEnd {
  FastSectionEnd() = default;
  FastSectionEnd(const FastSectionEnd&) = delete;
  FastSectionEnd& operator=(const FastSectionEnd&) = delete;
  ~FastSectionEnd() { handles::ReadSection::LeaveFast(); }
};

// One of two pointers, chosen without a branch (each branch ends a block of translated code on
// an emulated PC).
template <class T>
[[gnu::always_inline]] inline T* Choose(bool first, T* a, T* b) {
  const std::uintptr_t mask = -static_cast<std::uintptr_t>(first);
  return reinterpret_cast<T*>((reinterpret_cast<std::uintptr_t>(a) & mask) |
                              (reinterpret_cast<std::uintptr_t>(b) & ~mask));
}

}  // namespace

// The common request, one with an 8-byte block or none, is made here: forwarded, with the ioctl
// as its only call and few branches; else by the instance's Control, in the same section. The
// conditions that send a request elsewhere are tested together, once. Everything else (an
// observer installed, a section that does not open fast, an overlapped request, a missing
// buffer, other lengths, a handle that names no device) goes to OtherRequest, which starts
// again on the general path.
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped) {
  constexpr DWORD kBlock = 8;
  // Each condition a 0 or 1 and all of them or-ed: one test, no branch between them.
  const unsigned other =
      static_cast<unsigned>(theObserver.load(std::memory_order_relaxed) != nullptr) |
      static_cast<unsigned>(!handles::ReadSection::OpensFast()) |
      static_cast<unsigned>(overlapped != nullptr) |
      (static_cast<unsigned>(inBuffer == nullptr) & static_cast<unsigned>(inBufferSize != 0)) |
      (static_cast<unsigned>(outBuffer == nullptr) & static_cast<unsigned>(outBufferSize != 0)) |
      static_cast<unsigned>(((inBufferSize | outBufferSize) & ~kBlock) != 0) |
      static_cast<unsigned>((device & 3u) != 0);
  if (other != 0) [[unlikely]] {
    return OtherRequest(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                        bytesReturned, overlapped);
  }
  handles::ReadSection::EnterFast();
  DeviceObject* object = handles::FindAlignedAs<DeviceObject>(device);
  if (object == nullptr) [[unlikely]] {
    handles::ReadSection::AbandonFast();
    return OtherRequest(device, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                        bytesReturned, overlapped);
  }
  // From here the section ends with the request, however it ends.
  FastSectionEnd end;
  int fd = -1;
  const unsigned long command = object->CommandOf(ioControlCode, inBufferSize, outBufferSize, fd);
  if (command == 0) {
    return ControlRequest(*object, ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize,
                          bytesReturned);
  }
  static constexpr std::uint64_t kNoInput = 0;
  FastFrame frame{0, outBuffer, object, inBuffer, outBufferSize, ioControlCode};
  std::memcpy(&frame.block, Choose<const void>(inBufferSize != 0, inBuffer, &kNoInput), kBlock);
  if (::ioctl(fd, command, &frame.block) != 0) [[unlikely]]
    return ForwardRefused(*frame.object, frame.code, frame.inBuffer, errno);
  if (frame.outSize != 0) std::memcpy(frame.outBuffer, &frame.block, kBlock);
  if (bytesReturned != nullptr) *bytesReturned = frame.outSize;
  return TRUE;
}

DeviceIoControlObserver* SetDeviceIoControlObserver(DeviceIoControlObserver* observer) {
  return theObserver.exchange(observer, std::memory_order_acq_rel);
}

}  // namespace winapi
