// SPDX-License-Identifier: MIT
// Device files and device-control requests.
//
// A device is reached through a path of the form \\.\NAME. NAME is looked up, without regard to
// letter case, in the process-wide device registry, where drivers are installed under a name.
// CreateFileA on such a path asks the installed driver to open a DeviceFile; the handle it returns
// names that open instance, and DeviceIoControl passes requests to it. A path that names no
// installed driver cannot be opened: there is no fallback driver.
//
// Applications and tests install drivers of their own with InstallDriver, to stand in for
// hardware. A driver can be installed under a plain name ("kelvara.vxd", reached as
// \\.\kelvara.vxd) or under a file in the system directory (InstallSystemDriver("kelvara.vxd")
// installs it as "<system directory>\kelvara.vxd", reached as \\.\<system directory>\kelvara.vxd).
//
// Thread safety: every function here may be called from any thread. Requests to one open
// instance are passed to its driver as they come; a driver serialises what it must.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "winapi/handles.h"
#include "winapi/types.h"

namespace winapi {

// One open instance of a device, created by DeviceDriver::Open and ended when its handle is
// closed (the instance is destroyed then, or when the last request in progress returns).
class DeviceFile {
 public:
  DeviceFile() = default;
  DeviceFile(const DeviceFile&) = delete;
  DeviceFile& operator=(const DeviceFile&) = delete;
  virtual ~DeviceFile() = default;

  // Handles one device-control request. in/out may be null with a size of 0. Returns true on
  // success and sets bytesReturned to the number of output bytes written. On failure it must
  // leave the output buffer untouched.
  virtual bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
                       DWORD& bytesReturned) = 0;

  // Called once when the handle to this instance is closed, on the closing thread.
  virtual void Close() {}
};

// A driver: what answers CreateFileA for the name it is installed under.
class DeviceDriver {
 public:
  DeviceDriver() = default;
  DeviceDriver(const DeviceDriver&) = delete;
  DeviceDriver& operator=(const DeviceDriver&) = delete;
  virtual ~DeviceDriver() = default;

  // Opens an instance. creationDisposition and flags are those given to CreateFileA. Returns
  // null to refuse the open, which makes CreateFileA fail.
  virtual std::unique_ptr<DeviceFile> Open(DWORD creationDisposition, DWORD flags) = 0;
};

// Installs driver under name (the part of the path after \\.\), replacing any driver installed
// under the same name. Instances already open stay with the driver that opened them.
void InstallDriver(std::string_view name, std::shared_ptr<DeviceDriver> driver);

// Installs driver under the path of fileName in the current system directory (see
// GetSystemDirectoryA); returns the name it was installed under.
std::string InstallSystemDriver(std::string_view fileName, std::shared_ptr<DeviceDriver> driver);

// Removes the driver installed under name, if any. Returns whether there was one.
bool RemoveDriver(std::string_view name);

// Removes every installed driver.
void RemoveAllDrivers();

// The driver installed under name, or null.
std::shared_ptr<DeviceDriver> FindDriver(std::string_view name);

// Every installed driver with its name; for fixtures that put the registry back as it was.
std::vector<std::pair<std::string, std::shared_ptr<DeviceDriver>>> InstalledDrivers();

// Opens a file. Only device paths (\\.\NAME) are supported; anything else fails. access,
// shareMode, securityAttributes and templateFile are accepted and not used. Returns the handle of
// the open instance, or INVALID_HANDLE_VALUE.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES securityAttributes, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);

// Sends one synchronous device-control request to an open device: looks the handle up, hands the
// request to its instance's Control and, once that has returned, tells the observer (below).
// Fails, leaving the output buffer and *bytesReturned untouched, when device is not an open
// device handle or a buffer is null with a size that is not 0. overlapped is not supported and
// must be null (a non-null one fails the request).
BOOL DeviceIoControl(HANDLE device, DWORD ioControlCode, LPVOID inBuffer, DWORD inBufferSize,
                     LPVOID outBuffer, DWORD outBufferSize, LPDWORD bytesReturned,
                     LPOVERLAPPED overlapped);

// Sees every DeviceIoControl call after it has been made, with the buffers as they are then:
// for tracing requests at the point where a program sends them, whatever driver answers.
struct DeviceIoControlCall {
  HANDLE device;
  DWORD code;
  const void* in;
  DWORD inSize;
  const void* out;
  DWORD outSize;
  BOOL result;
};
class DeviceIoControlObserver {
 public:
  virtual ~DeviceIoControlObserver() = default;
  // Runs on the thread that made the call, outside any lock of the layer.
  virtual void OnDeviceIoControl(const DeviceIoControlCall& call) = 0;
};

// Installs the one process-wide observer (null removes it) and returns the previous one. The
// observer must outlive every call that may still see it: remove it only when no call is in
// progress.
DeviceIoControlObserver* SetDeviceIoControlObserver(DeviceIoControlObserver* observer);

}  // namespace winapi
