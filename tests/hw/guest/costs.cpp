// SPDX-License-Identifier: MIT
// What one port read costs on each way to the ports, next to a plain system call: values for
// the record, not checks of speed.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "drivers/hw/ioperm_port_driver.h"
#include "drivers/hw/kernel_port_driver.h"
#include "drivers/hw/port_instructions.h"
#include "drivers/hw/unique_fd.h"
#include "drivers/linux/kelvara_ioctl.h"
#include "kelvara/kelvara.h"
#include "tests/hw/guest/guest.h"
#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/report.h"
#include "winapi/device_io.h"

namespace guest {
namespace {

constexpr int kRounds = 20000;
constexpr std::uint16_t kPort = scenarios::com2::kScratch;

template <class Body>
std::uint64_t NanosecondsEach(Body body) {
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) body();
  auto spent = std::chrono::steady_clock::now() - begin;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count() / kRounds);
}

std::uint64_t ComponentRead(std::shared_ptr<winapi::DeviceDriver> driver, bool& opened) {
  winapi::RemoveAllDrivers();
  winapi::InstallSystemDriver(Kelvara::kDriverFileName, std::move(driver));
  Kelvara::TKelvara k(nullptr);
  opened = k.OpenDriver();
  return NanosecondsEach([&] { k.ReadByte(kPort); });
}

// The component's read through the kernel driver against a bare ioctl on the very descriptor
// the component's instance opened (the driver's instance called directly has one of its own,
// opened alike): batches of each, interleaved, their order swapped every repeat, and the
// ratio of each pair taken; a process's figures are the medians of its per-repeat ratios (see
// kLayouts for how processes are combined). What the component and the driver add to the ioctl
// is the difference. Batches
// are short (under a millisecond) and many, so that the emulator's host, busy with other work,
// slows the three alike within a repeat, and the median reads past the repeats it did not.
constexpr int kBatch = 250;
constexpr int kRepeats = 161;

// An open /dev/kelvara whose descriptor the benchmark also uses directly.
class SharedNode final : public hw::KernelDevice {
 public:
  explicit SharedNode(hw::UniqueFd fd) : fd_(std::move(fd)) {}
  int Ioctl(unsigned long command, kelvara_block* block) override {
    return ::ioctl(fd_.Get(), command, block) == 0 ? 0 : errno;
  }

 private:
  hw::UniqueFd fd_;
};

template <class Body>
double NanosecondsPerCall(Body body) {
  auto begin = std::chrono::steady_clock::now();
  for (int i = 0; i < kBatch; ++i) body();
  std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - begin;
  return spent.count() / kBatch;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

double Lowest(const std::vector<double>& values) {
  return *std::min_element(values.begin(), values.end());
}

double Highest(const std::vector<double>& values) {
  return *std::max_element(values.begin(), values.end());
}

// A ratio with three decimals.
std::string Ratio(double ratio) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", ratio);
  return text;
}

// One process's figures: the medians of its per-repeat ratios, their lowest and highest, and
// the median times of a component read and a bare ioctl.
struct RatioFigures {
  double component = 0;
  double componentLowest = 0;
  double componentHighest = 0;
  double driver = 0;
  double driverLowest = 0;
  double driverHighest = 0;
  double componentNs = 0;
  double bareNs = 0;
};

bool MeasureRatios(RatioFigures& figures) {
  int sharedFd = -1;
  auto opener = [&sharedFd](int& error) -> std::unique_ptr<hw::KernelDevice> {
    hw::UniqueFd fd(::open("/dev/kelvara", O_RDWR | O_CLOEXEC));
    error = fd.Valid() ? 0 : errno;
    if (!fd.Valid()) return nullptr;
    sharedFd = fd.Get();
    return std::make_unique<SharedNode>(std::move(fd));
  };
  // The driver's own instance, called directly: what the driver adds, without the platform
  // layer's request path.
  auto driver = std::make_shared<hw::KernelPortDriver>(opener);
  std::unique_ptr<winapi::DeviceFile> file = driver->Open(0, 0);
  const int fileFd = sharedFd;
  winapi::RemoveAllDrivers();
  winapi::InstallSystemDriver(Kelvara::kDriverFileName, driver);
  Kelvara::TKelvara k(nullptr);
  if (!(file && fileFd >= 0 && k.OpenDriver() && sharedFd >= 0)) return false;

  volatile std::uint32_t sink = 0;
  auto component = [&] { sink = k.ReadByte(kPort); };
  auto bare = [&] {
    kelvara_block block{kPort, 0};
    if (::ioctl(sharedFd, KELVARA_IOC_READ_BYTE, &block) == 0) sink = block.field1;
  };
  auto direct = [&] {
    const Kelvara::TBlock in{kPort, 0};
    Kelvara::TBlock out{};
    winapi::DWORD returned = 0;
    if (file->Control(Kelvara::rqReadByte, &in, sizeof in, &out, sizeof out, returned))
      sink = out.Field1;
  };
  NanosecondsPerCall(component);  // warm every path
  NanosecondsPerCall(direct);
  NanosecondsPerCall(bare);
  std::vector<double> ratios;
  std::vector<double> driverRatios;
  std::vector<double> componentNs;
  std::vector<double> bareNs;
  for (int r = 0; r < kRepeats; ++r) {
    double c = 0;
    double d = 0;
    double b = 0;
    if (r % 2 == 0) {
      b = NanosecondsPerCall(bare);
      d = NanosecondsPerCall(direct);
      c = NanosecondsPerCall(component);
    } else {
      c = NanosecondsPerCall(component);
      d = NanosecondsPerCall(direct);
      b = NanosecondsPerCall(bare);
    }
    componentNs.push_back(c);
    bareNs.push_back(b);
    ratios.push_back(c / b);
    driverRatios.push_back(d / b);
  }
  file->Close();
  (void)sink;
  k.CloseDriver();
  winapi::RemoveAllDrivers();
  figures = {Median(ratios),       Lowest(ratios),        Highest(ratios),     Median(driverRatios),
             Lowest(driverRatios), Highest(driverRatios), Median(componentNs), Median(bareNs)};
  return true;
}

// Where the program's code and libraries lie changes what a read costs under the emulator (its
// look-ups of translated code by address can collide), by a few per cent from one run to the
// next. So the ratios are measured in kLayouts processes of their own, each laid out afresh,
// and the figures reported are the medians over them, with the lowest and highest process.
constexpr int kLayouts = 9;

// Runs this program's "costs-ratio" command and reads its figures.
bool RatiosInAFreshProcess(RatioFigures& figures) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  hw::UniqueFd readEnd(ends[0]);
  hw::UniqueFd writeEnd(ends[1]);
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::dup2(writeEnd.Get(), STDOUT_FILENO);
    char name[] = "kelvara-guest";
    char command[] = "costs-ratio";
    char* argv[] = {name, command, nullptr};
    ::execv("/proc/self/exe", argv);
    ::_exit(127);
  }
  writeEnd = hw::UniqueFd();
  std::string text;
  char chunk[256];
  ssize_t n = 0;
  while ((n = ::read(readEnd.Get(), chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(n));
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf %lf", &figures.component,
                     &figures.componentLowest, &figures.componentHighest, &figures.driver,
                     &figures.driverLowest, &figures.driverHighest, &figures.componentNs,
                     &figures.bareNs) == 8;
}

void ComponentAgainstBareIoctl(scenarios::Report& report) {
  std::vector<RatioFigures> layouts;
  for (int i = 0; i < kLayouts; ++i) {
    RatioFigures figures;
    if (RatiosInAFreshProcess(figures)) layouts.push_back(figures);
  }
  if (!report.Check("ratio-open", layouts.size() == kLayouts, std::to_string(layouts.size())))
    return;
  auto each = [&](double RatioFigures::*field) {
    std::vector<double> values;
    for (const RatioFigures& figures : layouts) values.push_back(figures.*field);
    return values;
  };
  std::string perLayout;
  for (const RatioFigures& figures : layouts)
    perLayout += (perLayout.empty() ? "" : ",") + Ratio(figures.component);
  report.Value("ratio-component-ns",
               static_cast<std::uint64_t>(Median(each(&RatioFigures::componentNs))));
  report.Value("ratio-bare-ioctl-ns",
               static_cast<std::uint64_t>(Median(each(&RatioFigures::bareNs))));
  report.Value("component-over-bare-ioctl", Ratio(Median(each(&RatioFigures::component))));
  report.Value("driver-over-bare-ioctl", Ratio(Median(each(&RatioFigures::driver))));
  report.Value("component-over-bare-ioctl-layouts", perLayout);
  report.Value("component-over-bare-ioctl-lowest", Ratio(Lowest(each(&RatioFigures::component))));
  report.Value("component-over-bare-ioctl-highest", Ratio(Highest(each(&RatioFigures::component))));
  report.Value("driver-over-bare-ioctl-lowest", Ratio(Lowest(each(&RatioFigures::driver))));
  report.Value("driver-over-bare-ioctl-highest", Ratio(Highest(each(&RatioFigures::driver))));
}

// What the module's read request costs, next to the cheapest system call: a bare ioctl on a
// port the module claims for each access (COM2's scratch byte, free once its serial driver is
// unbound) and on one it does not (the system control port, taken under the timer's lock), each
// over getppid, in batches interleaved as above; the medians of the per-repeat ratios, and the
// median times; and the claimed read over the unclaimed one, per repeat, which is about what
// the claim adds.
void RequestAgainstSyscall(scenarios::Report& report) {
  hw::UniqueFd device(::open("/dev/kelvara", O_RDWR | O_CLOEXEC));
  if (!report.Check("request-open", device.Valid())) return;
  const int fd = device.Get();
  volatile std::uint32_t sink = 0;
  auto readAt = [&](std::uint16_t port) {
    return [&sink, fd, port] {
      kelvara_block block{port, 0};
      if (::ioctl(fd, KELVARA_IOC_READ_BYTE, &block) == 0) sink = block.field1;
    };
  };
  auto claimed = readAt(kPort);
  auto unclaimed = readAt(scenarios::speaker::kSystemControl);
  auto syscall = [] { ::syscall(SYS_getppid); };
  kelvara_block probe{kPort, 0};
  if (!report.Check("request-claimed-port-free", ::ioctl(fd, KELVARA_IOC_READ_BYTE, &probe) == 0,
                    std::strerror(errno)))
    return;
  NanosecondsPerCall(claimed);  // warm every path
  NanosecondsPerCall(unclaimed);
  NanosecondsPerCall(syscall);
  std::vector<double> claimedRatios;
  std::vector<double> unclaimedRatios;
  std::vector<double> claimRatios;
  std::vector<double> claimedNs;
  std::vector<double> unclaimedNs;
  std::vector<double> syscallNs;
  for (int r = 0; r < kRepeats; ++r) {
    double c = 0;
    double u = 0;
    double s = 0;
    if (r % 2 == 0) {
      s = NanosecondsPerCall(syscall);
      u = NanosecondsPerCall(unclaimed);
      c = NanosecondsPerCall(claimed);
    } else {
      c = NanosecondsPerCall(claimed);
      u = NanosecondsPerCall(unclaimed);
      s = NanosecondsPerCall(syscall);
    }
    claimedNs.push_back(c);
    unclaimedNs.push_back(u);
    syscallNs.push_back(s);
    claimedRatios.push_back(c / s);
    unclaimedRatios.push_back(u / s);
    claimRatios.push_back(c / u);
  }
  (void)sink;
  report.Value("request-claimed-ns", static_cast<std::uint64_t>(Median(claimedNs)));
  report.Value("request-unclaimed-ns", static_cast<std::uint64_t>(Median(unclaimedNs)));
  report.Value("request-syscall-ns", static_cast<std::uint64_t>(Median(syscallNs)));
  report.Value("request-claimed-over-syscall", Ratio(Median(claimedRatios)));
  report.Value("request-unclaimed-over-syscall", Ratio(Median(unclaimedRatios)));
  report.Value("request-claimed-over-unclaimed", Ratio(Median(claimRatios)));
}

namespace com2 = scenarios::com2;
constexpr int kInterruptRounds = 200;

void WriteByte(int device, std::uint16_t port, std::uint8_t value) {
  kelvara_block block{port, value};
  ::ioctl(device, KELVARA_IOC_WRITE_BYTE, &block);
}

// From a write to COM2's transmit buffer to the wake-up of a thread blocked on the eventfd
// the module signals, with nothing of the component in between.
void InterruptRoundTrip(scenarios::Report& report) {
  hw::UniqueFd device(::open("/dev/kelvara", O_RDWR | O_CLOEXEC));
  hw::UniqueFd event(::eventfd(0, EFD_CLOEXEC));
  kelvara_block hook{com2::kIrq, static_cast<std::uint32_t>(event.Get())};
  kelvara_block unmask{1, 0};
  bool hooked = device.Valid() && ::ioctl(device.Get(), KELVARA_IOC_SET_IRQ, &hook) == 0 &&
                hook.field1 == 1 && ::ioctl(device.Get(), KELVARA_IOC_SET_IRQ_MASK, &unmask) == 0;
  if (!report.Check("interrupt-hook", hooked)) return;
  int d = device.Get();
  WriteByte(d, com2::kLineControl, com2::kLcr8N1);
  WriteByte(d, com2::kInterruptId, com2::kFcrFifoOff);
  WriteByte(d, com2::kModemControl, com2::kMcrDtrRtsOut2);
  WriteByte(d, com2::kInterruptEnable, com2::kIerThre);
  std::uint64_t value = 0;
  pollfd p{event.Get(), POLLIN, 0};
  if (::poll(&p, 1, 1000) > 0) [[maybe_unused]]
    ssize_t n = ::read(event.Get(), &value, sizeof value);

  std::chrono::nanoseconds total{};
  std::chrono::nanoseconds longest{};
  int delivered = 0;
  for (int i = 0; i < kInterruptRounds; ++i) {
    auto begin = std::chrono::steady_clock::now();
    WriteByte(d, com2::kData, 'x');
    if (::poll(&p, 1, 1000) <= 0 || ::read(event.Get(), &value, sizeof value) != sizeof value)
      break;
    auto spent = std::chrono::steady_clock::now() - begin;
    total += spent;
    longest = std::max<std::chrono::nanoseconds>(longest, spent);
    ++delivered;
  }
  WriteByte(d, com2::kInterruptEnable, 0);
  WriteByte(d, com2::kModemControl, 0);
  report.Check("interrupt-round-trips", delivered == kInterruptRounds, std::to_string(delivered));
  if (delivered != 0) {
    report.Value("interrupt-round-trip-ns", static_cast<std::uint64_t>(total.count() / delivered));
    report.Value("interrupt-round-trip-max-ns", static_cast<std::uint64_t>(longest.count()));
  }
}

}  // namespace

int CostsRatio() {
  RatioFigures figures;
  if (!MeasureRatios(figures)) return 1;
  std::printf("%.6f %.6f %.6f %.6f %.6f %.6f %.1f %.1f\n", figures.component,
              figures.componentLowest, figures.componentHighest, figures.driver,
              figures.driverLowest, figures.driverHighest, figures.componentNs, figures.bareNs);
  return 0;
}

int Costs(const char* label) {
  scenarios::Report report(Labelled("costs", label));
  volatile std::uint8_t sink = 0;
  report.Value("rounds", kRounds);

  report.Value("syscall-ns", NanosecondsEach([] { ::syscall(SYS_getppid); }));

  bool granted = hw::GrantThisThreadPorts() == 0;
  report.Check("ioperm", granted);
  if (granted) report.Value("inb-ioperm-ns", NanosecondsEach([&] { sink = hw::InByte(kPort); }));

  hw::UniqueFd port(::open("/dev/port", O_RDONLY | O_CLOEXEC));
  report.Check("dev-port", port.Valid());
  if (port.Valid()) {
    report.Value("pread-dev-port-ns", NanosecondsEach([&] {
                   std::uint8_t b = 0;
                   if (::pread(port.Get(), &b, 1, kPort) == 1) sink = b;
                 }));
  }

  bool opened = false;
  report.Value("component-kernel-driver-ns",
               ComponentRead(std::make_shared<hw::KernelPortDriver>(), opened));
  report.Check("kernel-driver", opened);
  report.Value("component-ioperm-driver-ns",
               ComponentRead(std::make_shared<hw::IopermPortDriver>(), opened));
  report.Check("ioperm-driver", opened);
  report.Value(
      "component-dev-port-driver-ns",
      ComponentRead(std::make_shared<hw::IopermPortDriver>(hw::IopermOptions{false, "/dev/port"}),
                    opened));
  report.Check("dev-port-driver", opened);
  ComponentAgainstBareIoctl(report);
  RequestAgainstSyscall(report);
  InterruptRoundTrip(report);
  (void)sink;
  return report.Failures();
}

}  // namespace guest
