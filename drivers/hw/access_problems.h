// SPDX-License-Identifier: MIT
// Why a hardware port driver could not be opened, in words a user can act on.
//
// Port access on Linux takes one of three ways, each with its own gate: the kelvara kernel
// module's /dev/kelvara (the module must be loaded, the node open to the user for reading and
// writing, and the process must hold CAP_SYS_RAWIO unless the module was loaded with
// unprivileged=1), the ioperm system call with the processor's port instructions
// (CAP_SYS_RAWIO), and /dev/port (its file mode, and CAP_SYS_RAWIO). Root without CAP_SYS_RAWIO
// is refused by all three. A kernel in lockdown, which Secure Boot switches on, refuses all
// three, and it also refuses to load a module that is not signed.
//
// Once open, the module refuses ports that a kernel driver holds (EBUSY); the kernel driver's
// side records each refused port (RecordRefusedPort) and ExplainLastRefusedPort says who holds
// it, from /proc/ioports, and how to release it.
//
// The hardware drivers record every attempt of an open that failed (RecordFailedOpen);
// ExplainLastOpenFailure turns the latest record into a message, looking at the process and
// the kernel as they are at that moment. ExplainAccessFailure is the same explanation over facts
// given by the caller.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hw {

// A way to the ports.
enum class AccessMethod {
  KernelDevice,    // open() of the kelvara module's device node
  PortPermission,  // ioperm() for the processor's port instructions
  PortFile,        // open() of /dev/port
};

// One failed attempt: how, at what (a path, or the call's name), and the errno it failed with.
struct AccessAttempt {
  AccessMethod method;
  std::string target;
  int error;
  bool operator==(const AccessAttempt&) const = default;
};

enum class Lockdown { Unknown, None, Integrity, Confidentiality };
enum class SecureBoot { Unknown, Off, On };

// What decides whether the ports may be reached.
struct AccessFacts {
  bool root = false;          // effective user id 0
  bool rawIo = false;         // CAP_SYS_RAWIO in the effective capability set
  bool moduleLoaded = false;  // the kelvara module is in the kernel
  Lockdown lockdown = Lockdown::Unknown;
  SecureBoot secureBoot = SecureBoot::Unknown;
};

// Reads the facts of this process and the running kernel from /proc and /sys. What cannot be
// read stays at its default (Unknown, false).
AccessFacts ReadAccessFacts();

// Parses the lockdown state as /sys/kernel/security/lockdown shows it ("none [integrity]
// confidentiality": the bracketed word); Unknown for anything else.
Lockdown ParseLockdown(const std::string& text);

// A message naming each attempt and what stopped it, one line per attempt after a heading line;
// empty when there are no attempts.
std::string ExplainAccessFailure(const std::vector<AccessAttempt>& attempts,
                                 const AccessFacts& facts);

// One I/O region as /proc/ioports lists it: its first and last port, the name of who holds it,
// and how deep it is nested (0 for a top-level region).
struct IoRegion {
  std::uint32_t first;
  std::uint32_t last;
  std::string owner;
  unsigned depth;
  bool operator==(const IoRegion&) const = default;
};

// Parses /proc/ioports ("  02f8-02ff : serial", two spaces a level); malformed lines are left
// out.
std::vector<IoRegion> ParseIoPorts(const std::string& text);

// A port request of width bytes at port that the module refused with EBUSY.
struct RefusedPort {
  std::uint16_t port;
  unsigned width;
  bool operator==(const RefusedPort&) const = default;
};

// One line saying which kernel driver holds the refused port (the innermost region of regions
// that contains it) and how to release it: "modprobe -r lp parport_pc" for the parallel-port
// drivers, unbinding for the serial driver, and in every case the module parameter
// allow_claimed=1 with which an administrator allows claimed ports.
std::string ExplainRefusedPort(const RefusedPort& refused, const std::vector<IoRegion>& regions);

// Records a refused port, replacing the previous record.
void RecordRefusedPort(const RefusedPort& refused);

// ExplainRefusedPort over the latest refused port and /proc/ioports as it is now; empty when no
// port has been refused.
std::string ExplainLastRefusedPort();

// Records the attempts of an open that failed, replacing the previous record.
void RecordFailedOpen(std::vector<AccessAttempt> attempts);

// The attempts of the latest open that failed; empty when none has.
std::vector<AccessAttempt> LastFailedOpen();

// ExplainAccessFailure over the latest failed open and the facts as they are now; empty when
// no open has failed.
std::string ExplainLastOpenFailure();

}  // namespace hw
