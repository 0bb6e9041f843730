// SPDX-License-Identifier: MIT
// The user-space driver: ioperm with every width, the /dev/port way with bytes only, and the
// messages a user without the rights gets.
#include <grp.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#include "drivers/hw/ioperm_port_driver.h"
#include "kelvara/kelvara.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/scenarios.h"
#include "winapi/device_io.h"

namespace guest {
namespace {

using scenarios::Hex;
using scenarios::Report;
namespace pci = scenarios::pci;
namespace com2 = scenarios::com2;

constexpr uid_t kNobody = 65534;
constexpr int kCapSysRawIo = 17;

void InstallUserDriver(hw::IopermOptions options) {
  winapi::RemoveAllDrivers();
  winapi::InstallSystemDriver(Kelvara::kDriverFileName,
                              std::make_shared<hw::IopermPortDriver>(std::move(options)));
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Runs body in a child process and checks that it exited with 0 (its failures are its own
// report lines); a crash in the child fails the check instead of ending this program.
void InChild(Report& report, const char* name, int (*body)()) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  report.Check(name, WIFEXITED(status) && WEXITSTATUS(status) == 0,
               WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                   : "status " + std::to_string(WEXITSTATUS(status)));
}

// The I/O permission is per thread: a thread that was running before the driver was opened
// on another thread uses the ports all the same. Runs before anything in this process has
// asked for the ports.
int ThreadStartedBeforeOpen() {
  Report report("user-driver-threads");
  std::atomic<int> phase{0};
  std::uint32_t id = 0;
  Kelvara::TKelvara k(nullptr);
  std::thread early([&] {
    while (phase.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    k.WriteDWord(pci::kConfigAddress, pci::Address(0, pci::kVendorDeviceRegister));
    id = k.ReadDWord(pci::kConfigData);
    phase = 2;
  });
  InstallUserDriver({});
  bool opened = k.OpenDriver();
  phase = 1;
  early.join();
  report.Check("open", opened);
  report.Check("thread-started-before-open",
               id == (std::uint32_t{pci::kHostBridgeDevice} << 16 | pci::kHostBridgeVendor),
               Hex(id, 8));
  return report.Failures();
}

int Unprivileged() {
  Report report("user-driver-unprivileged");
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
    report.Check("became-nobody", false);
    return report.Failures();
  }
  hw::HardwareInstallation installed = hw::InstallHardwareDriver();
  report.Value("problem", installed.problem);
  report.Check("nothing-installed", !installed.access);
  report.Check("explains-node-permission",
               Contains(installed.problem, "/dev/kelvara: permission denied"));
  report.Check("explains-ioperm",
               Contains(installed.problem, "ioperm: not root and without CAP_SYS_RAWIO"));
  report.Check("explains-port-file", Contains(installed.problem, "/dev/port: permission denied"));

  Kelvara::TKelvara k(nullptr);
  report.Check("component-open-fails", !k.OpenDriver());
  report.Check("last-failure-explained", !hw::ExplainLastOpenFailure().empty());
  return report.Failures();
}

int WithoutRawIo() {
  Report report("user-driver-without-rawio");
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  bool dropped = ::syscall(SYS_capget, &header, data) == 0;
  data[0].effective &= ~(1u << kCapSysRawIo);
  data[0].permitted &= ~(1u << kCapSysRawIo);
  dropped = dropped && ::syscall(SYS_capset, &header, data) == 0;
  report.Check("dropped", dropped);

  std::vector<hw::AccessAttempt> attempts;
  auto access = hw::FindUserPortAccess({}, &attempts);
  std::string why = hw::ExplainAccessFailure(attempts, hw::ReadAccessFacts());
  report.Value("problem", why);
  report.Check("refused", !access);
  report.Check("explains-dropped-capability",
               Contains(why, "ioperm: running as root, but CAP_SYS_RAWIO has been dropped") &&
                   Contains(why, "/dev/port: running as root, but CAP_SYS_RAWIO has been dropped"));
  return report.Failures();
}

}  // namespace

int UserDriver() {
  Report report("user-driver");
  // First, while no thread of this process has been given the ports: a child inherits them,
  // and keeps them across setuid.
  InChild(report, "thread-started-before-open", ThreadStartedBeforeOpen);
  InChild(report, "unprivileged", Unprivileged);
  InChild(report, "without-rawio", WithoutRawIo);

  InstallUserDriver({});
  Kelvara::TKelvara k(nullptr);
  if (!report.Check("open", k.OpenDriver())) return report.Failures();
  Report ports("user-driver-ports");
  scenarios::RunPortIo(k, ports);
  k.SetIRQNum(com2::kIrq);
  k.SetIRQ(true);
  report.Check("no-hook", !k.IsIRQSet());

  // The /dev/port way: bytes work, wider accesses are refused and reach no port.
  InstallUserDriver({false, "/dev/port"});
  Kelvara::TKelvara bytesOnly(nullptr);
  report.Check("port-file-open", bytesOnly.OpenDriver());
  bytesOnly.WriteByte(com2::kScratch, 0x5A);
  std::uint8_t scratch = bytesOnly.ReadByte(com2::kScratch);
  report.Check("port-file-8", scratch == 0x5A, Hex(scratch, 2));

  const std::uint32_t kept = pci::Address(0, pci::kVendorDeviceRegister);
  k.WriteDWord(pci::kConfigAddress, kept);
  bytesOnly.WriteDWord(pci::kConfigAddress, pci::Address(1, pci::kVendorDeviceRegister));
  std::uint32_t address = k.ReadDWord(pci::kConfigAddress);
  report.Check("port-file-refuses-32-write", address == kept, Hex(address, 8));
  // A refused read leaves the reply as the byte read before left it.
  std::uint32_t wide = bytesOnly.ReadDWord(pci::kConfigData);
  std::uint16_t word = bytesOnly.ReadWord(pci::kConfigData);
  report.Check("port-file-refuses-16-32-read", wide == 0x5A && word == 0x5A,
               Hex(wide, 8) + " " + Hex(word, 4));
  k.WriteDWord(pci::kConfigAddress, 0);
  return report.Failures() + ports.Failures();
}

}  // namespace guest
