// SPDX-License-Identifier: MIT
// The last command: raises the kernel's lockdown, checks that every way to the ports is then
// refused with a message that says so, and ends the machine. The ports for isa-debug-exit are
// taken before the lockdown, which refuses ioperm but leaves what a thread already holds; the
// checks run in a child forked before that, which inherits no permission.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#include "drivers/hw/port_instructions.h"
#include "drivers/hw/unique_fd.h"
#include "drivers/linux/kelvara_ioctl.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/scenarios/report.h"

namespace guest {
namespace {

constexpr char kLockdownFile[] = "/sys/kernel/security/lockdown";
constexpr char kIntegrity[] = "integrity";
constexpr std::uint32_t kSystemControlPort = 0x61;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// In the child, once the parent has raised the lockdown.
int CheckRefusals() {
  scenarios::Report report("lockdown");
  report.Check("raised", hw::ReadAccessFacts().lockdown == hw::Lockdown::Integrity);
  hw::HardwareInstallation installed = hw::InstallHardwareDriver();
  report.Value("problem", installed.problem);
  report.Check("nothing-installed", !installed.access);
  report.Check("kernel-device-refused",
               Contains(installed.problem, "/dev/kelvara: the kernel is in lockdown (integrity)"));
  report.Check("ioperm-refused",
               Contains(installed.problem, "ioperm: the kernel is in lockdown (integrity)"));
  report.Check("port-file-refused",
               Contains(installed.problem, "/dev/port: the kernel is in lockdown (integrity)"));
  return report.Failures();
}

}  // namespace

int Finish(int failedCommands) {
  scenarios::Report report("lockdown");
  int go[2];
  if (!report.Check("pipe", ::pipe(go) == 0)) return Exit(1);
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    ::close(go[1]);
    ::_exit(::read(go[0], &byte, 1) == 1 ? CheckRefusals() : 1);
  }
  ::close(go[0]);

  bool granted = hw::GrantThisThreadPorts() == 0;
  report.Check("exit-port-taken-before", granted);
  // A file opened before the lockdown is refused every request after it.
  hw::UniqueFd device(::open("/dev/kelvara", O_RDWR | O_CLOEXEC));
  { std::ofstream(kLockdownFile) << kIntegrity; }
  kelvara_block control{kSystemControlPort, 0};
  report.Check("open-file-refused-after-lockdown",
               device.Valid() && ::ioctl(device.Get(), KELVARA_IOC_READ_BYTE, &control) != 0 &&
                   errno == EPERM);
  [[maybe_unused]] ssize_t n = ::write(go[1], "g", 1);
  ::close(go[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  report.Check("refusals", WIFEXITED(status) && WEXITSTATUS(status) == 0);

  int code = failedCommands + report.Failures() == 0 ? 0 : 1;
  return granted ? Exit(code) : code;
}

}  // namespace guest
