// SPDX-License-Identifier: MIT
// The module's own checks: every malformed request from user space is refused with a clear
// error and changes nothing; hooks go with their files; the line's disable depth stays
// balanced whatever order masks, unmasks, releases and closes come in. The kernel runs with
// panic_on_warn, so an unbalanced enable or any other warning ends the run.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "drivers/hw/unique_fd.h"
#include "drivers/linux/kelvara_ioctl.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/guest/proc_interrupts.h"
#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/report.h"

namespace guest {
namespace {

using hw::UniqueFd;
using scenarios::Report;
namespace com2 = scenarios::com2;

constexpr char kDevice[] = "/dev/kelvara";
constexpr unsigned kConsoleIrq = 4;  // COM1, the console: the kernel's serial driver holds it
constexpr unsigned kLevelIrq = 9;    // ACPI's line: level-triggered
constexpr auto kDeliveryTimeout = std::chrono::seconds(2);

// An open /dev/kelvara, spoken to in raw ioctls.
class Device {
 public:
  Device() : fd_(::open(kDevice, O_RDWR | O_CLOEXEC)) {}
  bool Open() const { return fd_.Valid(); }
  void Close() { fd_.Reset(); }

  // The ioctl's errno, 0 on success.
  int Call(unsigned long command, void* argument) {
    return ::ioctl(fd_.Get(), command, argument) == 0 ? 0 : errno;
  }
  int Call(unsigned long command, kelvara_block& block) { return Call(command, &block); }

  void WriteByte(std::uint16_t port, std::uint8_t value) {
    kelvara_block block{port, value};
    Call(KELVARA_IOC_WRITE_BYTE, block);
  }
  std::uint8_t ReadByte(std::uint16_t port) {
    kelvara_block block{port, 0};
    Call(KELVARA_IOC_READ_BYTE, block);
    return static_cast<std::uint8_t>(block.field1);
  }
  kelvara_block Hook(std::uint32_t irq, std::uint32_t fd) {
    kelvara_block block{irq, fd};
    if (Call(KELVARA_IOC_SET_IRQ, block) != 0) return {0xFFFFFFFFu, 0xFFFFFFFFu};
    return block;
  }
  std::uint32_t Mask(std::uint32_t unmask) {
    kelvara_block block{unmask, 0};
    if (Call(KELVARA_IOC_SET_IRQ_MASK, block) != 0) return 0xFFFFFFFFu;
    return block.field1;
  }

 private:
  UniqueFd fd_;
};

UniqueFd NewEventFd() {
  return UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
}

std::uint32_t FdField(const UniqueFd& fd) {
  return static_cast<std::uint32_t>(fd.Get());
}

// Signals the eventfd has collected (and clears them), waiting up to timeout for the first.
std::uint64_t Collect(const UniqueFd& event, std::chrono::milliseconds timeout) {
  pollfd p{event.Get(), POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  std::uint64_t value = 0;
  return ::read(event.Get(), &value, sizeof value) == sizeof value ? value : 0;
}

// COM2 at 115200 8N1, FIFO off, OUT2 on, with the transmitter-empty interrupt enabled or not.
void ProgramUart(Device& d, bool interrupts) {
  d.WriteByte(com2::kInterruptEnable, 0);
  d.WriteByte(com2::kLineControl, com2::kLcrDlab);
  d.WriteByte(com2::kData, com2::kDivisor115200 & 0xFF);
  d.WriteByte(com2::kInterruptEnable, com2::kDivisor115200 >> 8);
  d.WriteByte(com2::kLineControl, com2::kLcr8N1);
  d.WriteByte(com2::kInterruptId, com2::kFcrFifoOff);
  d.WriteByte(com2::kModemControl, interrupts ? com2::kMcrDtrRtsOut2 : 0);
  if (interrupts) d.WriteByte(com2::kInterruptEnable, com2::kIerThre);
}

// Whether a fresh hook on COM2's line, once unmasked, gets the UART's interrupts.
bool LineDelivers(Report& report, const std::string& name) {
  Device d;
  UniqueFd event = NewEventFd();
  ProgramUart(d, false);
  bool hooked = d.Hook(com2::kIrq, FdField(event)).field1 == 1;
  bool unmasked = d.Mask(1) == 1;
  d.WriteByte(com2::kInterruptEnable, com2::kIerThre);
  d.WriteByte(com2::kData, 'x');
  std::uint64_t got = Collect(event, std::chrono::milliseconds(kDeliveryTimeout));
  ProgramUart(d, false);
  return report.Check(name, hooked && unmasked && got >= 1,
                      "hooked " + std::to_string(hooked) + " signals " + std::to_string(got));
}

void Node(Report& report) {
  struct stat st {};
  bool exists = ::stat(kDevice, &st) == 0;
  report.Check("node",
               exists && S_ISCHR(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_uid == 0 &&
                   st.st_gid == 0,
               exists ? scenarios::Hex(st.st_mode & 07777, 4) : "missing");
}

void MalformedRequests(Report& report) {
  Device d;
  kelvara_block block{0x2FF, 0};

  // Numbers the module does not define, and its numbers with another size or direction.
  const unsigned long foreign[] = {
      _IOWR(KELVARA_IOC_MAGIC, 0, struct kelvara_block),
      _IOWR(KELVARA_IOC_MAGIC, 2, struct kelvara_block),
      _IOWR(KELVARA_IOC_MAGIC, 11, struct kelvara_block),
      _IOWR(KELVARA_IOC_MAGIC, 5, std::uint32_t),
      _IOWR(KELVARA_IOC_MAGIC, 5, std::uint64_t[2]),
      _IOR(KELVARA_IOC_MAGIC, 5, struct kelvara_block),
      _IO(KELVARA_IOC_MAGIC, 5),
      _IOW(KELVARA_IOC_MAGIC, 4, struct kelvara_block),
      _IOWR('T', 5, struct kelvara_block),
  };
  bool allRefused = true;
  for (unsigned long command : foreign) allRefused = allRefused && d.Call(command, block) == ENOTTY;
  report.Check("unknown-commands-enotty", allRefused);

  report.Check("null-buffer-efault", d.Call(KELVARA_IOC_READ_BYTE, nullptr) == EFAULT &&
                                         d.Call(KELVARA_IOC_WRITE_BYTE, nullptr) == EFAULT &&
                                         d.Call(KELVARA_IOC_SET_IRQ, nullptr) == EFAULT);

  kelvara_block highPort{0x10000, 0};
  kelvara_block wildPort{0xFFFFFFFFu, 0};
  report.Check("port-above-ffff-einval", d.Call(KELVARA_IOC_READ_BYTE, highPort) == EINVAL &&
                                             d.Call(KELVARA_IOC_WRITE_DWORD, wildPort) == EINVAL);
  kelvara_block top{0xFFFF, 0};
  report.Check("port-ffff-accepted", d.Call(KELVARA_IOC_READ_BYTE, top) == 0);

  d.WriteByte(com2::kScratch, 0x33);
  kelvara_block wideByte{com2::kScratch, 0x1CC};
  kelvara_block wideWord{com2::kScratch, 0x10000};
  bool refused = d.Call(KELVARA_IOC_WRITE_BYTE, wideByte) == EINVAL &&
                 d.Call(KELVARA_IOC_WRITE_WORD, wideWord) == EINVAL;
  report.Check("value-wider-than-access-einval", refused && d.ReadByte(com2::kScratch) == 0x33);

  kelvara_block badMask{2, 0};
  report.Check("mask-value-2-einval", d.Call(KELVARA_IOC_SET_IRQ_MASK, badMask) == EINVAL);
  report.Check("mask-without-hook-replies-masked", d.Mask(1) == 0);
  report.Check("simulate-without-hook-enxio", d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr) == ENXIO);

  // A reply buffer the caller cannot write: EFAULT, and no line is taken.
  void* page = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  UniqueFd event = NewEventFd();
  auto* readOnly = static_cast<kelvara_block*>(page);
  *readOnly = {com2::kIrq, FdField(event)};
  ::mprotect(page, 4096, PROT_READ);
  report.Check("read-only-reply-efault",
               d.Call(KELVARA_IOC_SET_IRQ, readOnly) == EFAULT && !KelvaraHoldsALine());
  ::munmap(page, 4096);
}

// A simulated interrupt goes the line's way: at once while unmasked, held while masked.
void Simulation(Report& report) {
  Device d;
  UniqueFd event = NewEventFd();
  ProgramUart(d, false);
  bool hooked = d.Hook(com2::kIrq, FdField(event)).field1 == 1;
  auto before = ReadInterruptLine(com2::kIrq);
  bool sent = d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr) == 0;
  std::uint64_t whileMasked = Collect(event, std::chrono::milliseconds(150));
  bool unmasked = d.Mask(1) == 1;
  std::uint64_t atUnmask = Collect(event, std::chrono::milliseconds(kDeliveryTimeout));
  report.Check("simulate-masked-is-held",
               hooked && sent && whileMasked == 0 && unmasked && atUnmask == 1,
               std::to_string(whileMasked) + " then " + std::to_string(atUnmask));
  d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr);
  std::uint64_t unmaskedNow = Collect(event, std::chrono::milliseconds(kDeliveryTimeout));
  auto after = ReadInterruptLine(com2::kIrq);
  report.Check("simulate-unmasked-at-once", unmaskedNow == 1, std::to_string(unmaskedNow));
  // The module signals the hook itself, beside the interrupt controller: the kernel counts
  // neither as an interrupt of IRQ 3.
  report.Check("simulations-not-counted-on-the-line",
               before && after && after->count == before->count,
               before && after ? std::to_string(after->count - before->count) : "unknown");
}

// A simulation followed at once by a close, many times, on both masked and unmasked hooks:
// none is lost to the close, and none reaches the next owner of the line.
void SimulateThenClose(Report& report) {
  constexpr int kCycles = 300;
  int lost = 0;
  int leaked = 0;
  for (int i = 0; i < kCycles; ++i) {
    Device d;
    UniqueFd event = NewEventFd();
    d.Hook(com2::kIrq, FdField(event));
    const bool unmasked = i % 2 == 0;
    if (unmasked) d.Mask(1);
    d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr);
    if (unmasked && Collect(event, std::chrono::milliseconds(0)) != 1) ++lost;
  }
  for (int i = 0; i < kCycles / 3; ++i) {
    Device d;
    UniqueFd event = NewEventFd();
    d.Hook(com2::kIrq, FdField(event));
    d.Mask(1);
    if (Collect(event, std::chrono::milliseconds(0)) != 0) ++leaked;
    d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr);
    if (Collect(event, std::chrono::milliseconds(0)) != 1) ++lost;
  }
  report.Check("simulate-then-close-never-lost", lost == 0, std::to_string(lost));
  report.Check("fresh-hook-gets-nothing-held-for-another", leaked == 0, std::to_string(leaked));
}

void RefusedHooks(Report& report) {
  Device d;
  UniqueFd event = NewEventFd();
  UniqueFd notAnEvent(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  const std::uint32_t efd = FdField(event);
  struct Case {
    const char* name;
    std::uint32_t irq;
    std::uint32_t fd;
    std::uint32_t reason;
  };
  const Case cases[] = {
      {"irq-0", 0, efd, EINVAL},
      {"irq-2", 2, efd, EINVAL},
      {"irq-16", 16, efd, EINVAL},
      {"irq-all-ones", 0xFFFFFFFFu, efd, EINVAL},
      {"fd-minus-1", com2::kIrq, 0xFFFFFFFFu, EBADF},
      {"fd-int-max", com2::kIrq, INT_MAX, EBADF},
      {"fd-not-open", com2::kIrq, 999, EBADF},
      {"fd-not-an-eventfd", com2::kIrq, FdField(notAnEvent), EINVAL},
      {"line-of-another-driver", kConsoleIrq, efd, EBUSY},
      {"level-triggered-line", kLevelIrq, efd, EOPNOTSUPP},
  };
  for (const Case& c : cases) {
    kelvara_block reply = d.Hook(c.irq, c.fd);
    report.Check(std::string("refused-") + c.name,
                 reply.field1 == 0 && reply.field2 == c.reason && !KelvaraHoldsALine(),
                 std::to_string(reply.field1) + " " + std::to_string(reply.field2));
  }
  kelvara_block release = d.Hook(0, 0);
  report.Check("release-replies-0", release.field1 == 0 && release.field2 == 0);
}

void Ownership(Report& report) {
  UniqueFd event = NewEventFd();
  {
    Device a;
    Device b;
    bool first = a.Hook(com2::kIrq, FdField(event)).field1 == 1;
    kelvara_block second = b.Hook(com2::kIrq, FdField(event));
    report.Check("one-hook-per-line", first && second.field1 == 0 && second.field2 == EBUSY);
    // A new hook request on a file releases its old hook first.
    bool moved = a.Hook(7, FdField(event)).field1 == 1;
    bool taken = b.Hook(com2::kIrq, FdField(event)).field1 == 1;
    report.Check("hook-request-replaces-the-files-hook", moved && taken);
  }
  report.Check("close-releases", !KelvaraHoldsALine());

  // Closing with the line masked, and with it unmasked, leaves it as the hook found it.
  {
    Device d;
    d.Hook(com2::kIrq, FdField(event));
  }
  {
    Device d;
    d.Hook(com2::kIrq, FdField(event));
    d.Mask(1);
    d.Mask(0);
    d.Mask(0);
    d.Mask(1);
    d.Mask(1);
  }
  report.Check("close-masked-and-unmasked-releases", !KelvaraHoldsALine());
  LineDelivers(report, "line-delivers-after-closes");

  // The eventfd may be closed by its owner while hooked: the module keeps its own reference.
  {
    Device d;
    UniqueFd shortLived = NewEventFd();
    d.Hook(com2::kIrq, FdField(shortLived));
    d.Mask(1);
    shortLived.Reset();
    report.Check("simulate-after-eventfd-closed", d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr) == 0);
  }

  constexpr int kCycles = 300;
  bool cyclesOk = true;
  for (int i = 0; i < kCycles && cyclesOk; ++i) {
    Device d;
    cyclesOk = d.Hook(com2::kIrq, FdField(event)).field1 == 1;
    if (i % 2) d.Mask(1);
  }
  report.Check("hook-close-cycles", cyclesOk && !KelvaraHoldsALine(), std::to_string(kCycles));
  LineDelivers(report, "line-delivers-after-cycles");
}

// Objects in use in the kernel's general-purpose allocation caches (the kmalloc-N slabs),
// where both a file's state and an eventfd's context live; -1 when /proc/slabinfo is missing.
long long KmallocObjects() {
  std::ifstream in("/proc/slabinfo");
  if (!in) return -1;
  long long total = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("kmalloc-", 0) != 0) continue;
    std::istringstream fields(line);
    std::string name;
    long long active = 0;
    fields >> name >> active;
    total += active;
  }
  return total;
}

// Hooks with a new eventfd, then closes both, many times over: each cycle takes a reference to
// an eventfd context and allocates a file's state; a leak of either would leave one object per
// cycle behind.
void NoLeak(Report& report) {
  constexpr int kCycles = 3000;
  constexpr long long kNoise = 600;  // objects that come and go with the rest of the system
  long long before = KmallocObjects();
  bool ok = true;
  for (int i = 0; i < kCycles && ok; ++i) {
    UniqueFd event = NewEventFd();
    Device d;
    ok = d.Hook(com2::kIrq, FdField(event)).field1 == 1;
    if (i % 2) d.Mask(1);
  }
  long long after = KmallocObjects();
  report.Value("leak-cycles-kmalloc-delta", std::to_string(after - before));
  report.Check("no-leak-over-cycles", ok && before >= 0 && after - before < kNoise,
               std::to_string(after - before) + " objects over " + std::to_string(kCycles));
}

// Masks, unmasks, simulations and port requests from three threads while the UART interrupts,
// on one file; then a release and a close. Nothing may warn, hang or crash.
void Concurrency(Report& report) {
  Device d;
  UniqueFd event = NewEventFd();
  ProgramUart(d, false);
  bool hooked = d.Hook(com2::kIrq, FdField(event)).field1 == 1;
  d.WriteByte(com2::kInterruptEnable, com2::kIerThre);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> masks{0};
  std::atomic<std::uint64_t> bytes{0};
  std::uint64_t signals = 0;

  std::thread masker([&] {
    for (std::uint32_t i = 0; !stop; ++i) {
      d.Mask(i & 1u);
      d.Call(KELVARA_IOC_SIMULATE_IRQ, nullptr);
      masks.fetch_add(1);
    }
  });
  std::thread writer([&] {
    while (!stop) {
      d.WriteByte(com2::kData, 'c');
      bytes.fetch_add(1);
    }
  });
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < end)
    signals += Collect(event, std::chrono::milliseconds(1));
  stop = true;
  masker.join();
  writer.join();
  kelvara_block release = d.Hook(0, 0);
  ProgramUart(d, false);
  d.Close();
  report.Value("concurrency-masks", masks.load());
  report.Value("concurrency-bytes", bytes.load());
  report.Value("concurrency-signals", signals);
  report.Check("concurrent-requests",
               hooked && release.field1 == 0 && signals > 0 && !KelvaraHoldsALine());
  LineDelivers(report, "line-delivers-after-concurrency");
}

}  // namespace

int ModuleChecks() {
  Report report("module");
  Node(report);
  if (!report.Check("open", Device().Open())) return report.Failures();
  MalformedRequests(report);
  RefusedHooks(report);
  Simulation(report);
  SimulateThenClose(report);
  Ownership(report);
  NoLeak(report);
  Concurrency(report);
  return report.Failures();
}

}  // namespace guest
