#include "drivers/hw/access_problems.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace hw {
namespace {

constexpr int kCapSysRawIo = 17;  // bit of CAP_SYS_RAWIO in the capability sets

constexpr char kProcStatus[] = "/proc/self/status";
constexpr char kModuleDir[] = "/sys/module/kelvara";
constexpr char kLockdownFile[] = "/sys/kernel/security/lockdown";
constexpr char kEfiDir[] = "/sys/firmware/efi";
// The UEFI global variable SecureBoot: 4 bytes of attributes, then 1 when Secure Boot is on.
constexpr char kSecureBootVariable[] =
    "/sys/firmware/efi/efivars/SecureBoot-8be4df61-93ca-11d2-aa0d-e0f9c0a0b2b8";

struct FailedOpenRecord {
  std::mutex mutex;
  std::vector<AccessAttempt> attempts;
};

FailedOpenRecord& TheRecord() {
  static FailedOpenRecord record;
  return record;
}

bool ReadFile(const char* path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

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

// EPERM from ioperm or /dev/port: the capability is missing, or lockdown forbids it.
std::string RawIoReason(const AccessFacts& facts) {
  if (!facts.rawIo) {
    return facts.root ? "running as root, but CAP_SYS_RAWIO has been dropped from this process"
                      : "not root and without CAP_SYS_RAWIO: run as root, or grant the program "
                        "CAP_SYS_RAWIO";
  }
  if (LockedDown(facts)) return LockdownReason(facts);
  return "refused although CAP_SYS_RAWIO is held; a kernel in lockdown does that (its state "
         "could not be read here)";
}

std::string KernelDeviceReason(const AccessAttempt& attempt, const AccessFacts& facts) {
  switch (attempt.error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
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
      if (facts.root) return "permission denied to root: a security module refuses the open";
      return "permission denied: the device is root's only (mode 0600) unless a udev rule grants "
             "a group; run as root, or as a member of that group";
    case EPERM:
      if (LockedDown(facts)) return LockdownReason(facts);
      return "the driver refused the open, which it does when the kernel is in lockdown";
    default:
      return std::strerror(attempt.error);
  }
}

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
  return std::strerror(attempt.error);
}

}  // namespace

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
  facts.root = ::geteuid() == 0;
  facts.rawIo = HasRawIo();
  facts.moduleLoaded = ::access(kModuleDir, F_OK) == 0;
  std::string lockdown;
  if (ReadFile(kLockdownFile, lockdown)) facts.lockdown = ParseLockdown(lockdown);
  facts.secureBoot = ReadSecureBoot();
  return facts;
}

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

void RecordFailedOpen(std::vector<AccessAttempt> attempts) {
  FailedOpenRecord& record = TheRecord();
  std::lock_guard lock(record.mutex);
  record.attempts = std::move(attempts);
}

std::vector<AccessAttempt> LastFailedOpen() {
  FailedOpenRecord& record = TheRecord();
  std::lock_guard lock(record.mutex);
  return record.attempts;
}

std::string ExplainLastOpenFailure() {
  return ExplainAccessFailure(LastFailedOpen(), ReadAccessFacts());
}

}  // namespace hw
