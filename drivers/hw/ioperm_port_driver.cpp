// SPDX-License-Identifier: MIT
#include "drivers/hw/ioperm_port_driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "drivers/hw/port_instructions.h"
#include "drivers/hw/request_checks.h"
#include "drivers/hw/unique_fd.h"

namespace hw {
namespace {

using Kelvara::TBlock;
using winapi::DWORD;

constexpr char kIopermTarget[] = "ioperm";
constexpr DWORD kMaskUnmask = 1;  // rqSetIRQMask field 1: 1 unmask, 0 mask

// Opens the port file for reading and writing; errno on failure.
UniqueFd OpenPortFile(const std::string& path, int& error) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  error = fd.Valid() ? 0 : errno;
  return fd;
}

// Returns the first way that works. A null portFile makes this a probe, whose file closes on
// return; attempts is filled only when every way has failed, so a refused ioperm followed by a
// working file goes unreported.
std::optional<UserPortAccess> FindAccess(const IopermOptions& options, UniqueFd* portFile,
                                         std::vector<AccessAttempt>* attempts) {
  std::vector<AccessAttempt> failed;
  if (options.portInstructions) {
    int error = GrantThisThreadPorts();
    if (error == 0) return UserPortAccess::PortInstructions;
    failed.push_back({AccessMethod::PortPermission, kIopermTarget, error});
  }
  int error = 0;
  UniqueFd fd = OpenPortFile(options.portFile, error);
  if (fd.Valid()) {
    if (portFile != nullptr) *portFile = std::move(fd);
    return UserPortAccess::PortFile;
  }
  failed.push_back({AccessMethod::PortFile, options.portFile, error});
  if (attempts != nullptr) *attempts = std::move(failed);
  return std::nullopt;
}

class IopermPortFile final : public winapi::DeviceFile {
 public:
  IopermPortFile(UserPortAccess access, UniqueFd portFile)
      : access_(access), portFile_(std::move(portFile)) {}

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD& bytesReturned) override {
    const Kelvara::Request* shape = Kelvara::FindRequest(code);
    // The exact length match is what lets the copies below move a whole block without checking the
    // buffers again.
    if (shape == nullptr || inSize != shape->inSize || outSize != shape->outSize) return false;
    TBlock request{0, 0};
    if (inSize != 0) std::memcpy(&request, in, sizeof request);

    switch (code) {
      case Kelvara::rqSetIRQ:
        return Reply({0, 0}, out, bytesReturned);
      case Kelvara::rqSetIRQMask:
        if (request.Field1 > kMaskUnmask) return false;
        return Reply({0, 0}, out, bytesReturned);
      case Kelvara::rqSimulateIRQ:
        return false;
      default:
        break;
    }

    PortAccess access = PortAccessOf(*shape);
    // Width 0 marks a request that is not a port access. The block check must precede the cast
    // below, which would otherwise turn port 0x10080 into 0x80.
    if (access.width == 0 || !PortBlockValid(request, access)) return false;
    auto port = static_cast<std::uint16_t>(request.Field1);
    std::uint32_t value = 0;
    bool done = access_ == UserPortAccess::PortInstructions
                    ? Instructions(access, port, request.Field2, value)
                    : PortFile(access, port, request.Field2, value);
    if (!done) return false;
    if (access.write) {
      bytesReturned = 0;
      return true;
    }
    return Reply({value, 0}, out, bytesReturned);
  }

 private:
  static bool Reply(const TBlock& reply, void* out, DWORD& bytesReturned) {
    std::memcpy(out, &reply, sizeof reply);
    bytesReturned = sizeof reply;
    return true;
  }

  static bool Instructions(PortAccess access, std::uint16_t port, std::uint32_t in,
                           std::uint32_t& out) {
    // The request may arrive on another thread than the one that opened the instance, and a port
    // instruction without the permission faults instead of returning an error.
    if (GrantThisThreadPorts() != 0) return false;
    switch (access.width) {
      case 1:
        if (access.write) {
          OutByte(port, static_cast<std::uint8_t>(in));
        } else {
          out = InByte(port);
        }
        return true;
      case 2:
        if (access.write) {
          OutWord(port, static_cast<std::uint16_t>(in));
        } else {
          out = InWord(port);
        }
        return true;
      default:
        if (access.write) {
          OutDWord(port, in);
        } else {
          out = InDWord(port);
        }
        return true;
    }
  }

  // The file's offset is the port number; one byte is one 8-bit access.
  bool PortFile(PortAccess access, std::uint16_t port, std::uint32_t in, std::uint32_t& out) {
    if (access.width != 1) return false;
    std::uint8_t byte = static_cast<std::uint8_t>(in);
    // Passing the offset with each call leaves the descriptor's shared file position alone, so
    // concurrent requests cannot redirect each other. Port 0x378 is offset 888.
    ssize_t n = access.write ? ::pwrite(portFile_.Get(), &byte, 1, port)
                             : ::pread(portFile_.Get(), &byte, 1, port);
    if (n != 1) return false;
    // After a write this only echoes the byte sent, which Control ignores.
    out = byte;
    return true;
  }

  const UserPortAccess access_;
  UniqueFd portFile_;
};

}  // namespace

IopermPortDriver::IopermPortDriver(IopermOptions options) : options_(std::move(options)) {}

std::unique_ptr<winapi::DeviceFile> IopermPortDriver::Open(DWORD, DWORD) {
  UniqueFd portFile;
  std::vector<AccessAttempt> attempts;
  std::optional<UserPortAccess> access = FindAccess(options_, &portFile, &attempts);
  if (!access) {
    RecordFailedOpen(std::move(attempts));
    return nullptr;
  }
  // With port instructions portFile is still empty here, and the instance never uses it.
  return std::make_unique<IopermPortFile>(*access, std::move(portFile));
}

std::optional<UserPortAccess> FindUserPortAccess(const IopermOptions& options,
                                                 std::vector<AccessAttempt>* attempts) {
  return FindAccess(options, nullptr, attempts);
}

}  // namespace hw
