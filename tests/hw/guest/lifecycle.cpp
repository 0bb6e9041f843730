// SPDX-License-Identifier: MIT
// Unloading the module while a process holds a hook, and loading it again.
#include <fcntl.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "drivers/hw/unique_fd.h"
#include "drivers/linux/kelvara_ioctl.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/guest/proc_interrupts.h"
#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/report.h"

namespace guest {
namespace {

using hw::UniqueFd;

constexpr char kModuleName[] = "kelvara";
constexpr char kDevice[] = "/dev/kelvara";

int DeleteModule() {
  return ::syscall(SYS_delete_module, kModuleName, O_NONBLOCK) == 0 ? 0 : errno;
}

int LoadModule(const char* path) {
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return errno;
  return ::syscall(SYS_finit_module, fd.Get(), "", 0) == 0 ? 0 : errno;
}

bool Hook(int device, int event, bool unmask) {
  kelvara_block block{scenarios::com2::kIrq, static_cast<std::uint32_t>(event)};
  if (::ioctl(device, KELVARA_IOC_SET_IRQ, &block) != 0 || block.field1 != 1) return false;
  if (!unmask) return true;
  block = {1, 0};
  return ::ioctl(device, KELVARA_IOC_SET_IRQ_MASK, &block) == 0 && block.field1 == 1;
}

// A child that holds an unmasked hook until it is killed; tells the parent through ready.
pid_t StartHolder(int ready) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  int device = ::open(kDevice, O_RDWR);
  int event = ::eventfd(0, 0);
  char answer = Hook(device, event, true) ? 'y' : 'n';
  [[maybe_unused]] ssize_t n = ::write(ready, &answer, 1);
  for (;;) ::pause();
}

}  // namespace

int Lifecycle(const char* modulePath) {
  scenarios::Report report("lifecycle");
  int pipeFds[2];
  if (!report.Check("pipe", ::pipe(pipeFds) == 0)) return report.Failures();
  UniqueFd readEnd(pipeFds[0]);
  UniqueFd writeEnd(pipeFds[1]);

  pid_t holder = StartHolder(writeEnd.Get());
  char answer = 0;
  bool ready = ::read(readEnd.Get(), &answer, 1) == 1 && answer == 'y';
  report.Check("holder-hooked", ready && KelvaraHoldsALine());

  // The open file holds a reference to the module: the kernel refuses at once (EWOULDBLOCK
  // for a non-blocking unload) rather than waiting.
  int busy = DeleteModule();
  report.Check("unload-refused-while-hooked", busy == EWOULDBLOCK || busy == EBUSY,
               std::to_string(busy));
  report.Check("hook-survives-refused-unload", KelvaraHoldsALine());

  ::kill(holder, SIGKILL);
  int status = 0;
  ::waitpid(holder, &status, 0);
  report.Check("killed-holder-released", !KelvaraHoldsALine());

  int unloaded = DeleteModule();
  struct stat st {};
  report.Check("unloaded", unloaded == 0, std::to_string(unloaded));
  report.Check("node-removed", ::stat(kDevice, &st) != 0 && errno == ENOENT);

  int loaded = LoadModule(modulePath);
  report.Check("reloaded", loaded == 0 && ::stat(kDevice, &st) == 0, std::to_string(loaded));

  UniqueFd device(::open(kDevice, O_RDWR | O_CLOEXEC));
  UniqueFd event(::eventfd(0, EFD_CLOEXEC));
  report.Check("hook-after-reload", device.Valid() && Hook(device.Get(), event.Get(), false));
  device.Reset();
  report.Check("closed-after-reload", !KelvaraHoldsALine());

  // A forced unload (rmmod -f) with the device open is not supported (kelvara.c says why), so
  // none is tried: the kernel would run the open files' operations in freed code.
  return report.Failures();
}

}  // namespace guest
