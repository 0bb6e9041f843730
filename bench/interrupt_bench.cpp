// SPDX-License-Identifier: MIT
// An interrupt's trip from the driver signalling the event to the start of the component's
// handler on the wait thread, against a bare eventfd: a thread blocked in read() on it, woken
// by a write. Signaller and waiter are pinned to two CPUs, the same two for both.
//
//  latency     one interrupt at a time with a gap after each, long enough for the waiter to be
//              asleep again: the time from the signal to the handler's first instruction, p50
//              and p99 per repeat.
//  8 kHz       interrupts at 8192 a second, the rate of the clock chip's fastest periodic
//              interrupt: the same latency, p50 and p99 per repeat, the next signal due one
//              period after the one before whether or not the handler has run.
//  back-to-back the next signal as soon as the previous one has been handled: events handled
//              per second.
// Each repeat measures the bare eventfd and the component in alternating order.
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "bench/harness.h"
#include "kelvara/kelvara.h"
#include "winapi/device_io.h"
#include "winapi/events.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Hooks any line and keeps the event, so the benchmark can signal it as a driver would.
class LoopbackDriver final : public winapi::DeviceDriver {
 public:
  struct File final : winapi::DeviceFile {
    explicit File(LoopbackDriver& d) : driver(d) {}
    bool Control(winapi::DWORD code, const void* in, winapi::DWORD inSize, void* out,
                 winapi::DWORD outSize, winapi::DWORD& returned) override {
      Kelvara::TBlock request{0, 0}, reply{0, 0};
      if (inSize == sizeof request) std::memcpy(&request, in, sizeof request);
      if (code == Kelvara::rqSetIRQ) {
        driver.event = request.Field2 == 0 ? nullptr : winapi::ResolveVxDHandle(request.Field2);
        reply.Field1 = driver.event ? 1 : 0;
      }
      if (outSize == sizeof reply) std::memcpy(out, &reply, sizeof reply);
      returned = outSize;
      return true;
    }
    LoopbackDriver& driver;
  };
  std::unique_ptr<winapi::DeviceFile> Open(winapi::DWORD, winapi::DWORD) override {
    return std::make_unique<File>(*this);
  }
  std::shared_ptr<winapi::DriverEvent> event;
};

// What a handler does first: note when it started and that it ran.
struct Probe {
  void Hit() {
    if (!pinned) pinned = bench::PinTo(cpu);
    started.store(NowNs(), std::memory_order_relaxed);
    handled.fetch_add(1, std::memory_order_release);
  }
  int cpu = 0;
  bool pinned = false;
  std::atomic<std::int64_t> started{0};
  std::atomic<long> handled{0};
};

// The bare baseline: a thread blocked in read() on an eventfd.
struct BareWaiter {
  explicit BareWaiter(int cpu) : fd(eventfd(0, EFD_CLOEXEC)) {
    probe.cpu = cpu;
    thread = std::thread([this] {
      std::uint64_t v;
      while (read(fd, &v, sizeof v) == sizeof v && !stop.load(std::memory_order_relaxed)) {
        probe.Hit();
      }
    });
  }
  ~BareWaiter() {
    stop = true;
    Signal();
    thread.join();
    close(fd);
  }
  void Signal() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
  }
  int fd;
  Probe probe;
  std::atomic<bool> stop{false};
  std::thread thread;
};

// The component, hooked through the loopback driver.
struct ComponentWaiter {
  explicit ComponentWaiter(int cpu) : driver(std::make_shared<LoopbackDriver>()) {
    probe.cpu = cpu;
    winapi::InstallDriver("kelvara.vxd", driver);
    k = std::make_unique<Kelvara::TKelvara>(nullptr);
    k->OpenDriver();
    k->SetIRQNum(5);
    k->SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&Probe::Hit>(&probe));
    k->SetIRQ(true);
    while (probe.handled.load() < 1) std::this_thread::yield();  // the event starts signalled
  }
  ~ComponentWaiter() {
    k->SetIRQ(false);
    k.reset();
    winapi::RemoveDriver("kelvara.vxd");
  }
  void Signal() { driver->event->Signal(); }
  std::shared_ptr<LoopbackDriver> driver;
  Probe probe;
  std::unique_ptr<Kelvara::TKelvara> k;
};

void SpinFor(std::int64_t ns) {
  std::int64_t end = NowNs() + ns;
  while (NowNs() < end) {
  }
}

// Latencies in ns of count interrupts, each followed by a gap.
template <class Waiter>
std::vector<double> Latencies(Waiter& w, int count, std::int64_t gapNs) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    long before = w.probe.handled.load(std::memory_order_acquire);
    std::int64_t t0 = NowNs();
    w.Signal();
    while (w.probe.handled.load(std::memory_order_acquire) == before) {
    }
    out.push_back(static_cast<double>(w.probe.started.load(std::memory_order_relaxed) - t0));
    SpinFor(gapNs);
  }
  return out;
}

// Latencies in ns of count interrupts signalled every periodNs, each measured from its signal to
// the start of the handler that saw it; a handler that falls behind sees the signals it missed
// collapse into one, which counts from the first of them.
template <class Waiter>
std::vector<double> PeriodicLatencies(Waiter& w, int count, std::int64_t periodNs) {
  std::vector<double> out;
  out.reserve(static_cast<std::size_t>(count));
  std::int64_t due = NowNs();
  for (int i = 0; i < count; ++i) {
    long before = w.probe.handled.load(std::memory_order_acquire);
    std::int64_t t0 = NowNs();
    w.Signal();
    due += periodNs;
    while (w.probe.handled.load(std::memory_order_acquire) == before && NowNs() < due) {
    }
    if (w.probe.handled.load(std::memory_order_acquire) != before) {
      out.push_back(static_cast<double>(w.probe.started.load(std::memory_order_relaxed) - t0));
    } else {
      out.push_back(static_cast<double>(periodNs));  // not handled within its period
    }
    while (NowNs() < due) {
    }
  }
  return out;
}

// Events per second handled back to back.
template <class Waiter>
double BackToBack(Waiter& w, int count) {
  long base = w.probe.handled.load(std::memory_order_acquire);
  auto begin = Clock::now();
  for (int i = 1; i <= count; ++i) {
    w.Signal();
    while (w.probe.handled.load(std::memory_order_acquire) < base + i) {
    }
  }
  double s = std::chrono::duration<double>(Clock::now() - begin).count();
  return count / s;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main() {
  auto cpus = bench::BenchCpus();
  int signalCpu = cpus[0];
  int waitCpu = cpus.size() > 1 ? cpus[1] : signalCpu;
  bool pinned = bench::PinTo(signalCpu);
  std::printf("interrupt delivery; signaller on CPU %d, waiter on CPU %d; pinned: %s; %d repeats\n",
              signalCpu, waitCpu, pinned ? "yes" : "no", bench::Repeats());

  BareWaiter bare(waitCpu);
  ComponentWaiter component(waitCpu);
  constexpr int kInterrupts = 400;
  constexpr std::int64_t kGapNs = 200'000;
  constexpr int kBackToBack = 20'000;
  constexpr std::int64_t kPeriod8kHzNs = 1'000'000'000 / 8192;
  constexpr int kPeriodic = 2000;

  // Warm up: both waiters pinned, caches and pages touched.
  Latencies(bare, 50, kGapNs);
  Latencies(component, 50, kGapNs);

  bench::Figure p50, p99, fast50, fast99, rate;
  for (int r = 0; r < bench::Repeats(); ++r) {
    std::vector<double> b, c;
    std::vector<double> bFast, cFast;
    double bRate, cRate;
    if (r % 2 == 0) {
      b = Latencies(bare, kInterrupts, kGapNs);
      c = Latencies(component, kInterrupts, kGapNs);
      bFast = PeriodicLatencies(bare, kPeriodic, kPeriod8kHzNs);
      cFast = PeriodicLatencies(component, kPeriodic, kPeriod8kHzNs);
      bRate = BackToBack(bare, kBackToBack);
      cRate = BackToBack(component, kBackToBack);
    } else {
      c = Latencies(component, kInterrupts, kGapNs);
      b = Latencies(bare, kInterrupts, kGapNs);
      cFast = PeriodicLatencies(component, kPeriodic, kPeriod8kHzNs);
      bFast = PeriodicLatencies(bare, kPeriodic, kPeriod8kHzNs);
      cRate = BackToBack(component, kBackToBack);
      bRate = BackToBack(bare, kBackToBack);
    }
    auto add = [](bench::Figure& f, double baseline, double candidate) {
      f.baseline.push_back(baseline);
      f.candidate.push_back(candidate);
      f.ratio.push_back(candidate / baseline);
    };
    add(fast50, Percentile(bFast, 0.5) / 1000, Percentile(cFast, 0.5) / 1000);
    add(fast99, Percentile(bFast, 0.99) / 1000, Percentile(cFast, 0.99) / 1000);
    double b50 = Percentile(b, 0.5) / 1000, c50 = Percentile(c, 0.5) / 1000;
    double b99 = Percentile(b, 0.99) / 1000, c99 = Percentile(c, 0.99) / 1000;
    p50.baseline.push_back(b50);
    p50.candidate.push_back(c50);
    p50.ratio.push_back(c50 / b50);
    p99.baseline.push_back(b99);
    p99.candidate.push_back(c99);
    p99.ratio.push_back(c99 / b99);
    rate.baseline.push_back(bRate / 1e6);
    rate.candidate.push_back(cRate / 1e6);
    rate.ratio.push_back(cRate / bRate);
  }
  bench::Report("interrupt -> handler start, p50", "blocking eventfd read, p50", "us", p50);
  bench::Report("interrupt -> handler start, p99", "blocking eventfd read, p99", "us", p99);
  bench::Report("at 8 kHz, p50", "blocking eventfd read, p50", "us", fast50);
  bench::Report("at 8 kHz, p99", "blocking eventfd read, p99", "us", fast99);
  bench::Report("back-to-back wake-ups handled", "bare eventfd", "M/s", rate);
  return 0;
}
