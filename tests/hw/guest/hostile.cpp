// SPDX-License-Identifier: MIT
// The module under attack: what a hostile or careless user may send it, each part a command of
// its own so that init can check the machine's health and the kernel's log after it.
//
//   kelvara-guest hostile random        random ioctl numbers and blocks, native and 32-bit
//   kelvara-guest hostile concurrent    threads of two processes hooking, masking, simulating
//   kelvara-guest hostile storm         closing while the UART's interrupts are in flight
//   kelvara-guest hostile shared-port   threads of three processes on one free port at once
//   kelvara-guest hostile hook-fault    hook requests whose reply buffer turns unwritable
//   kelvara-guest hostile user          an ordinary user: the node's mode, then the capability
//   kelvara-guest hostile user-opt-in   the same with the module loaded unprivileged=1
//   kelvara-guest hostile no-caps       root with every capability dropped
//   kelvara-guest hostile claimed       ports kernel drivers hold: refused and explained
//   kelvara-guest health PART           every free line hooks and delivers, ports answer
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/hardware_driver.h"
#include "drivers/hw/kernel_port_driver.h"
#include "drivers/hw/port_instructions.h"
#include "drivers/hw/unique_fd.h"
#include "drivers/linux/kelvara_ioctl.h"
#include "kelvara/kelvara.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/guest/proc_interrupts.h"
#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/report.h"
#include "winapi/device_io.h"

namespace guest {
namespace {

using hw::UniqueFd;
using scenarios::Report;
namespace com2 = scenarios::com2;

constexpr char kDevice[] = "/dev/kelvara";
constexpr std::uint16_t kCom1Base = 0x3F8;  // the console, held by the kernel's serial driver
constexpr std::uint16_t kPciConfigData = 0xCFC;
constexpr std::uint16_t kSystemControl = 0x61;
constexpr std::uint16_t kTimerCommand = 0x43;
constexpr std::uint8_t kLatchChannel0 = 0x00;  // counter latch of channel 0: the kernel's clock
constexpr std::uint8_t kLatchChannel2 = 0x80;  // counter latch of channel 2: the speaker's
constexpr ::uid_t kNobody = 65534;
constexpr long kIa32Ioctl = 54;  // ioctl in the 32-bit system call table

int Call(int fd, unsigned long command, void* argument) {
  return ::ioctl(fd, command, argument) == 0 ? 0 : errno;
}

UniqueFd OpenDevice() {
  return UniqueFd(::open(kDevice, O_RDWR | O_CLOEXEC));
}

UniqueFd NewEventFd() {
  return UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

std::uint64_t Collect(const UniqueFd& event, int timeoutMs) {
  pollfd p{event.Get(), POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0) return 0;
  std::uint64_t value = 0;
  return ::read(event.Get(), &value, sizeof value) == sizeof value ? value : 0;
}

bool Hook(int fd, std::uint32_t irq, const UniqueFd& event) {
  kelvara_block block{irq, static_cast<std::uint32_t>(event.Get())};
  return Call(fd, KELVARA_IOC_SET_IRQ, &block) == 0 && block.field1 == 1;
}

bool Unmask(int fd) {
  kelvara_block block{1, 0};
  return Call(fd, KELVARA_IOC_SET_IRQ_MASK, &block) == 0 && block.field1 == 1;
}

// The 32-bit compat entry: int 0x80 from this 64-bit process takes the ia32 system call table,
// so the module's compat_ioctl sees what a 32-bit program would send. Arguments must lie below
// 4 GiB.
long CompatIoctl(int fd, std::uint32_t command, std::uint32_t argument) {
  long result;
  asm volatile("int $0x80"
               : "=a"(result)
               : "a"(kIa32Ioctl), "b"(fd), "c"(command), "d"(argument)
               : "memory", "r8", "r9", "r10", "r11");
  return result;
}

// An ioctl number: any 32 bits, or the module's magic with any number, size and direction.
unsigned long RandomCommand(std::mt19937& random) {
  std::uint32_t bits = static_cast<std::uint32_t>(random());
  if (random() & 1u) return bits;
  return (bits & ~(0xFFu << _IOC_TYPESHIFT)) | (KELVARA_IOC_MAGIC << _IOC_TYPESHIFT);
}

// The module's own requests with random blocks, but no writes outside COM2's scratch byte: a
// random write to an unclaimed port (0x92, the fast reset) could end the machine.
unsigned long RandomRequest(std::mt19937& random, kelvara_block& block) {
  static const unsigned long kCommands[] = {
      KELVARA_IOC_SET_IRQ,   KELVARA_IOC_SET_IRQ_MASK, KELVARA_IOC_SIMULATE_IRQ,
      KELVARA_IOC_READ_BYTE, KELVARA_IOC_READ_WORD,    KELVARA_IOC_READ_DWORD,
      KELVARA_IOC_WRITE_BYTE};
  unsigned long command = kCommands[random() % std::size(kCommands)];
  block = {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random())};
  if (random() & 1u) block.field1 &= 0xFFu;  // small values: lines and masks that exist
  if (command == KELVARA_IOC_WRITE_BYTE) block = {com2::kScratch, block.field2 & 0x1FFu};
  return command;
}

int Random(Report& report) {
  constexpr int kNative = 1000000;
  constexpr int kCompat = 200000;
  constexpr int kRequests = 20000;
  std::mt19937 random(20240611);
  UniqueFd device = OpenDevice();
  if (!report.Check("open", device.Valid())) return report.Failures();

  // The argument: a block in a page of its own below 4 GiB, and sometimes nothing mapped.
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (!report.Check("low-page", page != MAP_FAILED)) return report.Failures();
  auto* block = static_cast<kelvara_block*>(page);
  const std::uint32_t blockAddress =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block));

  int unexpected = 0;
  for (int i = 0; i < kNative; ++i) {
    *block = {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random())};
    unsigned long command = RandomCommand(random);
    void* argument = (i & 7) == 0 ? reinterpret_cast<void*>(std::uintptr_t{random()}) : block;
    int error = Call(device.Get(), command, argument);
    bool known = _IOC_TYPE(command) == KELVARA_IOC_MAGIC;
    // Only one of the module's own numbers may succeed; everything else is ENOTTY or EFAULT.
    if (error == 0 && !known) ++unexpected;
  }
  report.Value("random-native", kNative);
  report.Check("random-native-refused", unexpected == 0, std::to_string(unexpected));

  int compatUnexpected = 0;
  int compatAnswered = 0;
  for (int i = 0; i < kCompat; ++i) {
    *block = {static_cast<std::uint32_t>(random()), static_cast<std::uint32_t>(random())};
    auto command = static_cast<std::uint32_t>(RandomCommand(random));
    std::uint32_t argument = (i & 7) == 0 ? static_cast<std::uint32_t>(random()) : blockAddress;
    long result = CompatIoctl(device.Get(), command, argument);
    if (result == 0 && _IOC_TYPE(command) != KELVARA_IOC_MAGIC) ++compatUnexpected;
  }
  // The compat entry answers the module's requests as the native one does.
  *block = {com2::kScratch, 0};
  compatAnswered = CompatIoctl(device.Get(), KELVARA_IOC_READ_BYTE, blockAddress) == 0;
  report.Check("random-compat-refused", compatUnexpected == 0, std::to_string(compatUnexpected));
  report.Check("compat-read-answers", compatAnswered == 1);

  for (int i = 0; i < kRequests; ++i) {
    kelvara_block request{};
    unsigned long command = RandomRequest(random, request);
    *block = request;
    if (i & 1)
      Call(device.Get(), command, block);
    else
      CompatIoctl(device.Get(), static_cast<std::uint32_t>(command), blockAddress);
  }
  report.Value("random-requests", kRequests);
  ::munmap(page, 4096);
  device.Reset();
  report.Check("random-released", !KelvaraHoldsALine());
  return report.Failures();
}

// Three threads in each of two processes, each with its own file, on the lines 3 to 15.
int Concurrent(Report& report) {
  constexpr auto kRun = std::chrono::milliseconds(1500);
  auto work = [&](unsigned seed) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (unsigned t = 0; t < 3; ++t) {
      threads.emplace_back([&, t] {
        std::mt19937 random(seed * 10 + t);
        UniqueFd device = OpenDevice();
        UniqueFd event = NewEventFd();
        if (!device.Valid()) {
          ++failures;
          return;
        }
        auto end = std::chrono::steady_clock::now() + kRun;
        while (std::chrono::steady_clock::now() < end) {
          kelvara_block block{};
          switch (random() % 5) {
            case 0:
              block = {static_cast<std::uint32_t>(KELVARA_IRQ_FIRST + random() % 13),
                       static_cast<std::uint32_t>(event.Get())};
              if (Call(device.Get(), KELVARA_IOC_SET_IRQ, &block) != 0) ++failures;
              break;
            case 1:
              block = {0, 0};
              if (Call(device.Get(), KELVARA_IOC_SET_IRQ, &block) != 0) ++failures;
              break;
            case 2:
            case 3:
              block = {static_cast<std::uint32_t>(random() & 1u), 0};
              if (Call(device.Get(), KELVARA_IOC_SET_IRQ_MASK, &block) != 0) ++failures;
              break;
            default: {
              int error = Call(device.Get(), KELVARA_IOC_SIMULATE_IRQ, nullptr);
              if (error != 0 && error != ENXIO) ++failures;
              break;
            }
          }
          Collect(event, 0);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return failures.load();
  };
  pid_t child = ::fork();
  if (child == 0) ::_exit(work(2) == 0 ? 0 : 1);
  int failures = work(1);
  int status = 0;
  ::waitpid(child, &status, 0);
  report.Check("two-processes-six-threads",
               failures == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0,
               std::to_string(failures));
  report.Check("concurrent-released", !KelvaraHoldsALine());
  return report.Failures();
}

// Three processes of three threads each read and write COM2's scratch byte, and read it with
// the modem status register as one word, all at once: the port belongs to no kernel driver
// (its serial driver is unbound), so no request may be refused. In each process two threads
// share one file and the third has its own.
int SharedPort(Report& report) {
  constexpr int kProcesses = 3;
  constexpr int kThreads = 3;
  constexpr std::uint64_t kRequestsPerThread = 1000000 / (kProcesses * kThreads) + 1;
  struct Tally {
    std::atomic<int> ready;
    std::atomic<bool> go;
    std::atomic<std::uint64_t> requests;
    std::atomic<std::uint64_t> refused;  // EBUSY: taken for a port a kernel driver holds
    std::atomic<std::uint64_t> failed;   // any other error
  };
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  void* tallyPage =
      ::mmap(nullptr, sizeof(Tally), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (!report.Check("shared-tally", tallyPage != MAP_FAILED)) return report.Failures();
  auto* tally = new (tallyPage) Tally{};

  auto work = [tally](unsigned seed) {
    UniqueFd shared = OpenDevice();
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        UniqueFd own = t + 1 == kThreads ? OpenDevice() : UniqueFd();
        const int fd = own.Valid() ? own.Get() : shared.Get();
        std::mt19937 random(seed * 10 + t);
        ++tally->ready;
        while (!tally->go.load()) {
        }
        std::uint64_t refused = 0;
        std::uint64_t failed = 0;
        for (std::uint64_t i = 0; i < kRequestsPerThread; ++i) {
          kelvara_block block{com2::kScratch, 0};
          unsigned long command = KELVARA_IOC_READ_BYTE;
          switch (random() % 3) {
            case 0:
              command = KELVARA_IOC_WRITE_BYTE;
              block.field2 = random() & 0xFFu;
              break;
            case 1:
              command = KELVARA_IOC_READ_WORD;
              block.field1 = com2::kModemStatus;
              break;
            default:
              break;
          }
          const int error = Call(fd, command, &block);
          if (error == EBUSY)
            ++refused;
          else if (error != 0)
            ++failed;
        }
        tally->requests += kRequestsPerThread;
        tally->refused += refused;
        tally->failed += failed;
      });
    }
    for (std::thread& thread : threads) thread.join();
  };

  std::fflush(stdout);
  std::vector<pid_t> children;
  for (unsigned p = 1; p < kProcesses; ++p) {
    const pid_t child = ::fork();
    if (child == 0) {
      work(p);
      ::_exit(0);
    }
    if (child > 0) children.push_back(child);
  }
  std::thread parent([&] { work(0); });
  while (tally->ready.load() < static_cast<int>(children.size() + 1) * kThreads)
    std::this_thread::yield();
  const auto begin = std::chrono::steady_clock::now();
  tally->go = true;
  parent.join();
  bool childrenDone = children.size() + 1 == kProcesses;
  for (pid_t child : children) {
    int status = 0;
    childrenDone = ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
                   WEXITSTATUS(status) == 0 && childrenDone;
  }
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begin);
  const std::uint64_t requests = tally->requests.load();
  report.Value("shared-port-requests", requests);
  report.Value("shared-port-ms", static_cast<std::uint64_t>(spent.count()));
  report.Check("shared-port-all-ran", childrenDone && requests >= 1000000,
               std::to_string(requests));
  report.Check("shared-port-never-refused", tally->refused.load() == 0,
               std::to_string(tally->refused.load()) + " refused");
  report.Check("shared-port-no-error", tally->failed.load() == 0,
               std::to_string(tally->failed.load()) + " failed");
  ::munmap(tallyPage, sizeof(Tally));
  return report.Failures();
}

// Hook requests on COM2's line whose block lies in a page that another thread makes read-only,
// unreadable or writable again at random moments. Whatever the moment, a request that fails
// with EFAULT leaves the file without a hook, and one that answers "hooked" leaves it hooked.
// The page is one shared memory object mapped twice: the requests see the mapping that
// changes, this thread writes the requests and reads the answers through the other.
int HookFault(Report& report) {
  constexpr int kRounds = 20000;
  constexpr std::size_t kPage = 4096;
  UniqueFd memory(static_cast<int>(::syscall(SYS_memfd_create, "kelvara-reply", 0u)));
  UniqueFd device = OpenDevice();
  UniqueFd event = NewEventFd();
  if (!report.Check("open", memory.Valid() && device.Valid() && event.Valid() &&
                                ::ftruncate(memory.Get(), kPage) == 0))
    return report.Failures();
  void* seen = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memory.Get(), 0);
  void* sent = ::mmap(nullptr, kPage, PROT_READ | PROT_WRITE, MAP_SHARED, memory.Get(), 0);
  if (!report.Check("mapped", seen != MAP_FAILED && sent != MAP_FAILED)) return report.Failures();
  auto* block = static_cast<volatile kelvara_block*>(seen);

  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    std::mt19937 random(20270104);
    const int protections[] = {PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, PROT_READ,
                               PROT_NONE};
    while (!stop.load(std::memory_order_relaxed)) {
      ::mprotect(sent, kPage, protections[random() % std::size(protections)]);
      for (auto spin = random() % 4000; spin != 0; --spin) asm volatile("pause");
    }
    ::mprotect(sent, kPage, PROT_READ | PROT_WRITE);
  });

  int faults = 0;
  int hooked = 0;
  int faultsHooked = 0;  // EFAULT, yet the line is still the file's
  int answersWrong = 0;  // "hooked" with no hook, or any answer but "hooked"
  int unexpected = 0;    // another error than EFAULT
  for (int i = 0; i < kRounds; ++i) {
    block->field1 = com2::kIrq;
    block->field2 = static_cast<std::uint32_t>(event.Get());
    const int error = Call(device.Get(), KELVARA_IOC_SET_IRQ, sent);
    const int simulated = Call(device.Get(), KELVARA_IOC_SIMULATE_IRQ, nullptr);
    const bool holds = simulated == 0;
    if (error == EFAULT) {
      ++faults;
      if (holds) ++faultsHooked;
    } else if (error == 0) {
      ++hooked;
      if (block->field1 != 1 || block->field2 != 0 || !holds) ++answersWrong;
    } else {
      ++unexpected;
    }
    if (simulated != 0 && simulated != ENXIO) ++unexpected;
    Collect(event, 0);
  }
  stop = true;
  toggler.join();
  report.Value("hook-fault-efault", static_cast<std::uint64_t>(faults));
  report.Value("hook-fault-hooked", static_cast<std::uint64_t>(hooked));
  report.Check("hook-fault-both-outcomes", faults > 0 && hooked > 0,
               std::to_string(faults) + " EFAULT, " + std::to_string(hooked) + " hooked");
  report.Check("hook-fault-efault-unhooked", faultsHooked == 0,
               std::to_string(faultsHooked) + " of " + std::to_string(faults) + " left hooked");
  report.Check("hook-fault-answer-holds", answersWrong == 0, std::to_string(answersWrong));
  report.Check("hook-fault-no-other-error", unexpected == 0, std::to_string(unexpected));
  ::munmap(seen, kPage);
  ::munmap(sent, kPage);
  device.Reset();
  report.Check("hook-fault-released", !KelvaraHoldsALine());
  return report.Failures();
}

void WriteByte(int fd, std::uint16_t port, std::uint8_t value) {
  kelvara_block block{port, value};
  Call(fd, KELVARA_IOC_WRITE_BYTE, &block);
}

// COM2 raises an interrupt for every byte it sends; a writer keeps it sending while the file
// with the hook is closed, over and over.
int Storm(Report& report) {
  constexpr int kCycles = 200;
  UniqueFd writer = OpenDevice();
  if (!report.Check("open", writer.Valid())) return report.Failures();
  WriteByte(writer.Get(), com2::kLineControl, com2::kLcr8N1);
  WriteByte(writer.Get(), com2::kInterruptId, com2::kFcrFifoOff);
  WriteByte(writer.Get(), com2::kModemControl, com2::kMcrDtrRtsOut2);
  WriteByte(writer.Get(), com2::kInterruptEnable, com2::kIerThre);
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    while (!stop) WriteByte(writer.Get(), com2::kData, 's');
  });
  int hooked = 0;
  std::uint64_t signals = 0;
  for (int i = 0; i < kCycles; ++i) {
    UniqueFd device = OpenDevice();
    UniqueFd event = NewEventFd();
    if (Hook(device.Get(), com2::kIrq, event) && Unmask(device.Get())) ++hooked;
    signals += Collect(event, 2);
    if (i % 3 == 0) Call(device.Get(), KELVARA_IOC_SIMULATE_IRQ, nullptr);
  }
  stop = true;
  sender.join();
  WriteByte(writer.Get(), com2::kInterruptEnable, 0);
  WriteByte(writer.Get(), com2::kModemControl, 0);
  report.Value("storm-signals", signals);
  report.Check("storm-hooks", hooked == kCycles, std::to_string(hooked));
  report.Check("storm-delivered", signals > 0, std::to_string(signals));
  report.Check("storm-released", !KelvaraHoldsALine());
  return report.Failures();
}

// Drops every capability of this process, root or not.
bool DropCapabilities() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Runs body in a child and returns its exit status (the child's report lines go to the same
// console).
template <class Body>
int InChild(Body body) {
  std::fflush(stdout);
  pid_t child = ::fork();
  if (child == 0) ::_exit(body());
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

int User(Report& report) {
  // The node is root's: an ordinary user cannot open it.
  int status = InChild([] {
    Report child("hostile-user");
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
    UniqueFd device = OpenDevice();
    child.Check("node-refused", !device.Valid() && errno == EACCES, std::strerror(errno));
    hw::HardwareInstallation installed = hw::InstallHardwareDriver();
    child.Value("problem", installed.problem);
    child.Check("nothing-installed", !installed.access);
    child.Check("explained", Contains(installed.problem, "/dev/kelvara: permission denied") &&
                                 Contains(installed.problem, "ioperm: not root"));
    return child.Failures();
  });
  report.Check("node-mode", status == 0, std::to_string(status));

  // With the node opened up to everybody, the capability still stands in the way.
  ::chmod(kDevice, 0666);
  status = InChild([] {
    Report child("hostile-user");
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
    UniqueFd device = OpenDevice();
    child.Check("open-node-needs-rawio", !device.Valid() && errno == EPERM,
                std::strerror(errno));
    hw::HardwareInstallation installed = hw::InstallHardwareDriver();
    child.Value("problem-open-node", installed.problem);
    child.Check("explained-rawio", Contains(installed.problem, "/dev/kelvara: without "
                                                               "CAP_SYS_RAWIO"));
    return child.Failures();
  });
  ::chmod(kDevice, 0600);
  report.Check("capability", status == 0, std::to_string(status));
  return report.Failures();
}

// With the module loaded unprivileged=1, the administrator's opt-in for a udev group rule, the
// node's mode alone decides: an ordinary user the mode admits gets in.
int UserOptIn(Report& report) {
  ::chmod(kDevice, 0666);
  int status = InChild([] {
    Report child("hostile-user-opt-in");
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) return 1;
    UniqueFd device = OpenDevice();
    kelvara_block control{kSystemControl, 0};
    child.Check("open-without-rawio", device.Valid(), std::strerror(errno));
    child.Check("request", device.Valid() && Call(device.Get(), KELVARA_IOC_READ_BYTE, &control) == 0);
    return child.Failures();
  });
  ::chmod(kDevice, 0600);
  report.Check("node-mode-decides", status == 0, std::to_string(status));
  return report.Failures();
}

int NoCaps(Report& report) {
  int status = InChild([] {
    Report child("hostile-no-caps");
    if (!child.Check("dropped", DropCapabilities())) return 1;
    UniqueFd device = OpenDevice();
    child.Check("device-refused", !device.Valid() && errno == EPERM, std::strerror(errno));
    child.Check("ioperm-refused", hw::GrantThisThreadPorts() != 0);
    UniqueFd portFile(::open("/dev/port", O_RDWR | O_CLOEXEC));
    child.Check("port-file-refused", !portFile.Valid() && errno == EPERM);
    hw::HardwareInstallation installed = hw::InstallHardwareDriver();
    child.Value("problem", installed.problem);
    child.Check("nothing-installed", !installed.access);
    child.Check("explained",
                Contains(installed.problem, "/dev/kelvara: running as root, but without "
                                            "CAP_SYS_RAWIO") &&
                    Contains(installed.problem, "ioperm: running as root, but CAP_SYS_RAWIO"));
    return child.Failures();
  });
  report.Check("root-without-capabilities", status == 0, std::to_string(status));
  return report.Failures();
}

// Ports the kernel's drivers hold, while they hold them: COM2 and COM1 (serial), the PCI
// configuration ports, the timer's clock channel. The speaker's ports stay open.
int Claimed(Report& report) {
  UniqueFd device = OpenDevice();
  if (!report.Check("open", device.Valid())) return report.Failures();
  struct Case {
    const char* name;
    unsigned long command;
    kelvara_block block;
    int error;
  };
  const Case cases[] = {
      {"com2-read", KELVARA_IOC_READ_BYTE, {com2::kScratch, 0}, EBUSY},
      {"com2-write", KELVARA_IOC_WRITE_BYTE, {com2::kScratch, 0x55}, EBUSY},
      {"com1-read", KELVARA_IOC_READ_BYTE, {kCom1Base + 5, 0}, EBUSY},
      {"pci-address-write", KELVARA_IOC_WRITE_DWORD, {0xCF8, 0x80000000u}, EBUSY},
      {"pci-data-read", KELVARA_IOC_READ_DWORD, {kPciConfigData, 0}, EBUSY},
      {"pci-straddling-read", KELVARA_IOC_READ_DWORD, {0xCF6, 0}, EBUSY},
      {"timer-channel0-command", KELVARA_IOC_WRITE_BYTE, {kTimerCommand, kLatchChannel0}, EBUSY},
      {"timer-channel2-command", KELVARA_IOC_WRITE_BYTE, {kTimerCommand, kLatchChannel2}, 0},
      {"system-control-read", KELVARA_IOC_READ_BYTE, {kSystemControl, 0}, 0},
  };
  for (const Case& c : cases) {
    kelvara_block block = c.block;
    const int error = Call(device.Get(), c.command, &block);
    report.Check(std::string(c.error != 0 ? "refused-" : "allowed-") + c.name, error == c.error,
                 std::strerror(error));
  }

  // Through the component: the request fails, and the user side says who holds the port.
  winapi::RemoveAllDrivers();
  winapi::InstallSystemDriver(Kelvara::kDriverFileName, std::make_shared<hw::KernelPortDriver>());
  Kelvara::TKelvara k(nullptr);
  report.Check("component-open", k.OpenDriver());
  k.ReadByte(com2::kScratch);
  std::string serial = hw::ExplainLastRefusedPort();
  report.Value("serial-message", serial);
  report.Check("serial-explained", Contains(serial, "serial driver") && Contains(serial, "unbind"));
  k.ReadDWord(kPciConfigData);
  std::string pci = hw::ExplainLastRefusedPort();
  report.Value("pci-message", pci);
  report.Check("pci-explained", Contains(pci, "PCI configuration") &&
                                    Contains(pci, "allow_claimed=1"));
  k.CloseDriver();
  winapi::RemoveAllDrivers();
  return report.Failures();
}

}  // namespace

int Hostile(const char* part) {
  Report report(Labelled("hostile", part));
  const std::string name = part;
  if (name == "random") return Random(report);
  if (name == "concurrent") return Concurrent(report);
  if (name == "storm") return Storm(report);
  if (name == "shared-port") return SharedPort(report);
  if (name == "hook-fault") return HookFault(report);
  if (name == "user") return User(report);
  if (name == "user-opt-in") return UserOptIn(report);
  if (name == "no-caps") return NoCaps(report);
  if (name == "claimed") return Claimed(report);
  report.Check("known-part", false, name);
  return report.Failures();
}

// Every line from 3 to 15 that no other driver holds and that is edge-triggered takes a hook
// and delivers a simulated interrupt; COM2's scratch byte keeps what is written to it.
int Health(const char* part) {
  Report report(Labelled("health", part));
  int lines = 0;
  int delivered = 0;
  std::string failed;
  for (std::uint32_t irq = KELVARA_IRQ_FIRST; irq <= KELVARA_IRQ_LAST; ++irq) {
    UniqueFd device = OpenDevice();
    UniqueFd event = NewEventFd();
    kelvara_block block{irq, static_cast<std::uint32_t>(event.Get())};
    if (Call(device.Get(), KELVARA_IOC_SET_IRQ, &block) != 0) {
      failed += " " + std::to_string(irq) + ":ioctl";
      continue;
    }
    if (block.field1 != 1) continue;  // another driver's line, or a level-triggered one
    ++lines;
    bool ok = Unmask(device.Get()) &&
              Call(device.Get(), KELVARA_IOC_SIMULATE_IRQ, nullptr) == 0 && Collect(event, 2000) >= 1;
    if (ok)
      ++delivered;
    else
      failed += " " + std::to_string(irq);
  }
  report.Check("lines-deliver", lines > 0 && delivered == lines,
               std::to_string(delivered) + " of " + std::to_string(lines) + failed);
  report.Check("no-line-left", !KelvaraHoldsALine());

  // Ports: the speaker's system control port always; COM2's scratch byte once it is free.
  UniqueFd device = OpenDevice();
  kelvara_block control{kSystemControl, 0};
  report.Check("ports-answer", Call(device.Get(), KELVARA_IOC_READ_BYTE, &control) == 0);
  return report.Failures();
}

}  // namespace guest
