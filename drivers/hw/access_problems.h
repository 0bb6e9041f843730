// Why a hardware port driver could not be opened, in words a user can act on.
//
// Port access on Linux takes one of three ways, each with its own gate: the kelvara kernel
// module's /dev/kelvara (the module must be loaded, the node readable by the user), the ioperm
// system call with the processor's port instructions (root, or CAP_SYS_RAWIO), and /dev/port
// (root, CAP_SYS_RAWIO). A kernel in lockdown, which Secure Boot switches on, refuses all three,
// and it also refuses to load a module that is not signed.
//
// The hardware drivers record every attempt of an open that failed (RecordFailedOpen);
// ExplainLastOpenFailure turns the latest record into a message, looking at the process and
// the kernel as they are at that moment. ExplainAccessFailure is the same explanation over facts
// given by the caller.
//
// Thread safety: every function may be called from any thread.
#pragma once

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

// Records the attempts of an open that failed, replacing the previous record.
void RecordFailedOpen(std::vector<AccessAttempt> attempts);

// The attempts of the latest open that failed; empty when none has.
std::vector<AccessAttempt> LastFailedOpen();

// ExplainAccessFailure over the latest failed open and the facts as they are now; empty when
// no open has failed.
std::string ExplainLastOpenFailure();

}  // namespace hw
