// SPDX-License-Identifier: MIT
#include "drivers/hw/access_problems.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>

namespace hw {
namespace {

// Turns a failed attempt to reach the I/O ports, or a port access the kernel module refused, into
// text that tells the user the likely cause and the remedy. Two process-wide records, each behind
// its own mutex, hold the last failed open and the last refused port; recording replaces what was
// there. The explaining functions copy a record out, then read the system's present state from
// /proc and /sys and choose the wording from both. The parsers and the Explain functions that take
// arguments work on those arguments alone, so they can run on made-up input.
constexpr int kCapSysRawIo = 17;  // bit of CAP_SYS_RAWIO in the capability sets

constexpr char kProcStatus[] = "/proc/self/status";
constexpr char kProcIoPorts[] = "/proc/ioports";
// The PCI configuration mechanism's ports, and the timer whose channel 2 is the speaker's.
constexpr std::uint32_t kPciConfigFirst = 0xCF8;
constexpr std::uint32_t kPciConfigLast = 0xCFF;
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr char kModuleDir[] = "/sys/module/kelvara";
constexpr char kLockdownFile[] = "/sys/kernel/security/lockdown";
constexpr char kEfiDir[] = "/sys/firmware/efi";
// The UEFI global variable SecureBoot: 4 bytes of attributes, then 1 when Secure Boot is on.
constexpr char kSecureBootVariable[] =
    "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e0f9c0a0b2b8";

// The mutex guards attempts, so hold it for every read or write of them.
struct FailedOpenRecord {
  std::mutex mutex;
  std::vector<AccessAttempt> attempts;
};

// A function-local static is built on first use, and that is thread-safe, so the record can be
// used even during another file's static initialization.
FailedOpenRecord& TheRecord() {
  static FailedOpenRecord record;
  return record;
}

struct RefusedPortRecord {
  std::mutex mutex;
  // Empty until the first refusal is recorded, which tells "nothing refused yet" apart from a
  // refusal of port 0.
  std::optional<RefusedPort> refused;
};

RefusedPortRecord& TheRefusedPort() {
  static RefusedPortRecord record;
  return record;
}

std::string HexPort(std::uint32_t port) {
  // Room for "0x", five digits and the terminator; ports up to 0xFFFF need four digits.
  char text[8];
  std::snprintf(text, sizeof text, "0x%X", port);
  return text;
}

bool StartsWith(const std::string& text, const char* prefix) {
  // Searching backwards from position 0 can match only at the start, so the rest of a long text is
  // never scanned.
  return text.rfind(prefix, 0) == 0;
}

// How to release a port from its owner, by the owner's name.
std::string ReleaseAdvice(const std::string& owner, std::uint32_t first) {
  if (StartsWith(owner, "parport"))
    return "the kernel's parallel-port driver holds it: unload it with 'modprobe -r lp parport_pc'";
  if (StartsWith(owner, "serial"))
    return "the kernel's serial driver holds it (a /dev/ttyS port): close the port and unbind it "
           "from the driver (echo DEVICE > /sys/bus/pnp/drivers/serial/unbind, DEVICE being the "
           "one whose resources list " +
           HexPort(first) + ")";
  // Decided by the address, not the owner's name, so it must come before the general advice, which
  // would tell the user to unload a driver that cannot be unloaded.
  if (first >= kPciConfigFirst && first <= kPciConfigLast)
    return "the PCI configuration ports belong to the kernel's PCI core, which never lets them go";
  return "the kernel driver \"" + owner + "\" holds it: unload or unbind that driver";
}

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened leaves text as it was; ExplainLastRefusedPort relies on this to
  // go on with an empty string.
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Reads the effective capability set, the one the kernel checks, from the CapEff line. The mask is
// hexadecimal: 0000000000020000 has bit 17 set and gives true. A missing file, line or number
// counts as not having the capability.
bool HasRawIo() {
  std::ifstream in(kProcStatus);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    std::istringstream fields(line.substr(7));
    unsigned long long caps = 0;
    fields >> std::hex >> caps;
    return !fields.fail() && ((caps >> kCapSysRawIo) & 1u) != 0;
  }
  return false;
}

SecureBoot ReadSecureBoot() {
  if (::access(kEfiDir, F_OK) != 0) return SecureBoot::Off;  // booted by a BIOS: no Secure Boot
  std::string value;
  // The flag is the fifth byte, so a shorter value cannot be judged and must not be indexed.
  if (!ReadFile(kSecureBootVariable, value) || value.size() < 5) return SecureBoot::Unknown;
  return value[4] == 1 ? SecureBoot::On : SecureBoot::Off;
}

const char* LockdownName(Lockdown lockdown) {
  switch (lockdown) {
    case Lockdown::Integrity:
      return "integrity";
    case Lockdown::Confidentiality:
      return "confidentiality";
    case Lockdown::None:
      return "none";
    case Lockdown::Unknown:
      break;
  }
  return "unknown";
}

// Unknown counts as not locked down here; the callers word that case separately, without claiming
// lockdown.
bool LockedDown(const AccessFacts& facts) {
  return facts.lockdown == Lockdown::Integrity || facts.lockdown == Lockdown::Confidentiality;
}

std::string LockdownReason(const AccessFacts& facts) {
  std::string text = "the kernel is in lockdown (";
  text += LockdownName(facts.lockdown);
  text += "), which forbids port access from user space, to root too";
  if (facts.secureBoot == SecureBoot::On) text += "; Secure Boot is on, and it turns lockdown on";
  return text;
}

// EPERM from ioperm or /dev/port: the capability is missing, or lockdown forbids it. Being
// root is not what counts: root without CAP_SYS_RAWIO is refused.
std::string RawIoReason(const AccessFacts& facts) {
  if (!facts.rawIo) {
    return facts.root ? "running as root, but CAP_SYS_RAWIO has been dropped from this process, "
                        "and it is CAP_SYS_RAWIO that is needed, not root"
                      : "not root and without CAP_SYS_RAWIO, which is what is needed: run as "
                        "root, or grant the program CAP_SYS_RAWIO";
  }
  // Reached only with the capability held, so a missing capability is reported before lockdown
  // even when both apply.
  if (LockedDown(facts)) return LockdownReason(facts);
  return "refused although CAP_SYS_RAWIO is held; a kernel in lockdown does that (its state "
         "could not be read here)";
}

// The error is the errno of the attempt to open the module's device node. The same errno can have
// several causes, so the facts decide between them.
std::string KernelDeviceReason(const AccessAttempt& attempt, const AccessFacts& facts) {
  switch (attempt.error) {
    case ENODEV:
    case ENXIO:
      return std::string("the device node has a stale device number, which no driver answers (a "
                         "node made by hand, or left from an earlier load): remove it and let "
                         "devtmpfs or udev make it") +
             (facts.moduleLoaded ? ""
                                 : "; the kelvara kernel module is not loaded either: load it "
                                   "with 'modprobe kelvara'");
    // No node at all: with the module loaded, the fault lies in making the node; without it,
    // loading the module comes first, and Secure Boot adds the need for a signature.
    case ENOENT:
      if (facts.moduleLoaded) {
        return "missing although the kelvara module is loaded: nothing (devtmpfs, udev) made "
               "the device node";
      } else {
        std::string text =
            "the kelvara kernel module is not loaded: load it with 'modprobe kelvara' or "
            "'insmod kelvara.ko'";
        if (facts.secureBoot == SecureBoot::On) {
          text +=
              "; Secure Boot is on, so the kernel loads only signed modules: sign kelvara.ko "
              "with a key enrolled as a machine owner key";
        }
        return text;
      }
    case EACCES:
      // Root normally passes the file mode check, so the advice about modes and groups would
      // mislead it.
      if (facts.root) return "permission denied to root: a security module refuses the open";
      return "permission denied: the device is root's only (mode 0600) unless a udev rule grants "
             "a group; run as root, or as a member of that group";
    case EPERM:
      // Lockdown is tested before the capability, the reverse of RawIoReason, so a process lacking
      // both is told of lockdown here.
      if (LockedDown(facts)) return LockdownReason(facts);
      if (!facts.rawIo) {
        return std::string(facts.root ? "running as root, but without CAP_SYS_RAWIO" : "without "
                                                                                   "CAP_SYS_RAWIO") +
               ", which the kelvara module requires, as /dev/port does (an administrator may "
               "load it with unprivileged=1 to let the node's mode decide alone)";
      }
      return "the driver refused the open, which it does for an open that is not for reading "
             "and writing, and when the kernel is in lockdown";
    default:
      return std::strerror(attempt.error);
  }
}

// Covers the ioperm route. EPERM shares its explanation with /dev/port, since both depend on the
// same capability and lockdown state.
std::string PortPermissionReason(const AccessAttempt& attempt, const AccessFacts& facts) {
  switch (attempt.error) {
    case EPERM:
      return RawIoReason(facts);
    case ENOSYS:
      return "this kernel offers no ioperm (built without CONFIG_X86_IOPL_IOPERM, or a sandbox "
             "that does not pass it on)";
    case EOPNOTSUPP:
      return "the processor has no port instructions (not an x86)";
    default:
      return std::strerror(attempt.error);
  }
}

std::string PortFileReason(const AccessAttempt& attempt, const AccessFacts& facts) {
  switch (attempt.error) {
    case ENOENT:
      return "missing: the kernel was built without /dev/port (CONFIG_DEVPORT)";
    case EACCES:
      return facts.root ? "permission denied to root: a security module refuses the open"
                        : "permission denied: it is for root only; run as root";
    case EPERM:
      return RawIoReason(facts);
    default:
      return std::strerror(attempt.error);
  }
}

std::string Reason(const AccessAttempt& attempt, const AccessFacts& facts) {
  switch (attempt.method) {
    case AccessMethod::KernelDevice:
      return KernelDeviceReason(attempt, facts);
    case AccessMethod::PortPermission:
      return PortPermissionReason(attempt, facts);
    case AccessMethod::PortFile:
      return PortFileReason(attempt, facts);
  }
  // Reached only for a value outside the enumerators; the plain system message is still better
  // than no text.
  return std::strerror(attempt.error);
}

}  // namespace

// The kernel lists all modes and brackets the active one. For "none [integrity] confidentiality"
// the brackets are at 5 and 15, so nine characters from position 6 give "integrity". Text without
// brackets, or with a mode not listed here, gives Unknown.
Lockdown ParseLockdown(const std::string& text) {
  auto open = text.find('[');
  auto close = text.find(']', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos) return Lockdown::Unknown;
  std::string mode = text.substr(open + 1, close - open - 1);
  if (mode == "none") return Lockdown::None;
  if (mode == "integrity") return Lockdown::Integrity;
  if (mode == "confidentiality") return Lockdown::Confidentiality;
  return Lockdown::Unknown;
}

AccessFacts ReadAccessFacts() {
  AccessFacts facts;
  // The effective user counts, so a set-user-ID root program is root here.
  facts.root = ::geteuid() == 0;
  facts.rawIo = HasRawIo();
  facts.moduleLoaded = ::access(kModuleDir, F_OK) == 0;
  std::string lockdown;
  // When the file cannot be read, lockdown keeps the value AccessFacts starts with.
  if (ReadFile(kLockdownFile, lockdown)) facts.lockdown = ParseLockdown(lockdown);
  facts.secureBoot = ReadSecureBoot();
  return facts;
}

// Gives one indented line per attempt, in the order tried, under a common heading. No attempts
// give an empty string, not a heading alone.
std::string ExplainAccessFailure(const std::vector<AccessAttempt>& attempts,
                                 const AccessFacts& facts) {
  if (attempts.empty()) return {};
  std::string text = "The I/O ports cannot be reached:";
  for (const AccessAttempt& attempt : attempts) {
    text += "\n  ";
    text += attempt.target;
    text += ": ";
    text += Reason(attempt, facts);
  }
  return text;
}

// Each line reads "first-last : owner" in hexadecimal, indented two spaces per nesting level. "
// 0060-0060 : keyboard" has its dash at 6 and " : " at 11, giving 0x60 to 0x60, owner "keyboard",
// depth 1. Lines that do not fit are skipped, not treated as errors.
std::vector<IoRegion> ParseIoPorts(const std::string& text) {
  std::vector<IoRegion> regions;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t indent = line.find_first_not_of(' ');
    std::size_t dash = line.find('-', indent);
    // Searched from the dash onwards, so a dash inside the owner's name cannot pass for the one in
    // the range.
    std::size_t colon = line.find(" : ", dash == std::string::npos ? 0 : dash);
    if (indent == std::string::npos || dash == std::string::npos || colon == std::string::npos)
      continue;
    char* end = nullptr;
    std::string firstText = line.substr(indent, dash - indent);
    std::string lastText = line.substr(dash + 1, colon - dash - 1);
    unsigned long first = std::strtoul(firstText.c_str(), &end, 16);
    // An empty string also leaves end at a terminator, hence the separate test for it.
    if (firstText.empty() || *end != '\0') continue;
    unsigned long last = std::strtoul(lastText.c_str(), &end, 16);
    if (lastText.empty() || *end != '\0' || last < first || last > 0xFFFFu) continue;
    regions.push_back({static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last),
                       line.substr(colon + 3), static_cast<unsigned>(indent / 2)});
  }
  return regions;
}

std::string ExplainRefusedPort(const RefusedPort& refused, const std::vector<IoRegion>& regions) {
  const std::uint32_t first = refused.port;
  // The last port touched, inclusive: port 0x378 with width 2 covers 0x378 to 0x379. Width 0 is
  // treated as one port.
  const std::uint32_t last = first + (refused.width == 0 ? 0 : refused.width - 1);
  std::string text = "Port " + HexPort(first) + " was refused by the kelvara module: ";
  const IoRegion* holder = nullptr;
  for (const IoRegion& region : regions) {
    // Regions of zeros are what /proc/ioports shows to a process without CAP_SYS_ADMIN.
    if (region.first == 0 && region.last == 0) continue;
    // A bridge's window holds nothing itself: the regions inside it are the drivers'.
    if (StartsWith(region.owner, "PCI Bus")) continue;
    // Any overlap counts, and the deepest region wins because the innermost one names the actual
    // driver. At equal depth the first listed stays.
    if (region.first <= last && region.last >= first && (!holder || region.depth > holder->depth))
      holder = &region;
  }
  // Comes before the holder, since advice to unload the timer's owner would be of no use.
  if (refused.port == kTimerCommand && refused.width == 1) {
    text += "the timer's channels 0 and 1 keep the kernel's time; commands for channel 2, the "
            "speaker's, are allowed";
  } else if (first <= kPciConfigLast && last >= kPciConfigFirst) {
    // The start of the configuration range is passed, not the refused port, because an access may
    // begin below 0xCF8 and still reach into it.
    text += ReleaseAdvice("PCI conf1", kPciConfigFirst);
  } else if (holder != nullptr) {
    text += ReleaseAdvice(holder->owner, holder->first) + " (" + HexPort(holder->first) + "-" +
            HexPort(holder->last) + " : " + holder->owner + " in /proc/ioports)";
  } else {
    text += "a kernel driver holds it (/proc/ioports, read as root, says which)";
  }
  text += "; or the administrator allows ports that drivers hold by loading the module with "
          "allow_claimed=1";
  return text;
}

void RecordRefusedPort(const RefusedPort& refused) {
  RefusedPortRecord& record = TheRefusedPort();
  std::lock_guard lock(record.mutex);
  record.refused = refused;
}

std::string ExplainLastRefusedPort() {
  std::optional<RefusedPort> refused;
  {
    // The lock covers only the copy, so reading /proc does not hold up a thread recording a
    // refusal.
    RefusedPortRecord& record = TheRefusedPort();
    std::lock_guard lock(record.mutex);
    refused = record.refused;
  }
  if (!refused) return {};
  std::string ioports;
  // A failed read leaves no regions, and the explanation falls back to its general wording.
  ReadFile(kProcIoPorts, ioports);
  return ExplainRefusedPort(*refused, ParseIoPorts(ioports));
}

void RecordFailedOpen(std::vector<AccessAttempt> attempts) {
  FailedOpenRecord& record = TheRecord();
  std::lock_guard lock(record.mutex);
  record.attempts = std::move(attempts);
}

std::vector<AccessAttempt> LastFailedOpen() {
  FailedOpenRecord& record = TheRecord();
  std::lock_guard lock(record.mutex);
  // The copy is made before the lock is released, so the caller's list is unaffected by later
  // records.
  return record.attempts;
}

std::string ExplainLastOpenFailure() {
  // The facts are read now, not when the open failed: a module loaded in between changes the
  // explanation.
  return ExplainAccessFailure(LastFailedOpen(), ReadAccessFacts());
}

}  // namespace hw
