// An interrupt's trip from a driver signalling the event to the component's handler on the wait
// thread, against a bare eventfd handed between two threads in the same process: the ratio is
// what the wait thread, its two-handle wait and the handler call add.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

#include "kelvara/kelvara.h"
#include "winapi/device_io.h"
#include "winapi/events.h"

namespace {

// Hooks any line and keeps the event, so the benchmark can fire it.
class LoopbackDriver final : public winapi::DeviceDriver {
 public:
  struct File final : winapi::DeviceFile {
    explicit File(LoopbackDriver& d) : driver(d) {}
    bool Control(winapi::DWORD code, const void* in, winapi::DWORD inSize, void* out,
                 winapi::DWORD outSize, winapi::DWORD& returned) override {
      Kelvara::TBlock request{0, 0}, reply{0, 0};
      if (inSize == 8) std::memcpy(&request, in, 8);
      if (code == Kelvara::rqSetIRQ) {
        driver.event = request.Field2 == 0 ? nullptr : winapi::ResolveVxDHandle(request.Field2);
        reply.Field1 = driver.event ? 1 : 0;
      }
      if (outSize == 8) std::memcpy(out, &reply, 8);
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

struct Counter {
  void Hit() { calls.fetch_add(1, std::memory_order_release); }
  std::atomic<long> calls{0};
};

void BM_EventfdPingBaseline(benchmark::State& state) {
  int fd = eventfd(0, EFD_NONBLOCK);
  std::atomic<long> seen{0};
  std::atomic<bool> stop{false};
  std::thread waiter([&] {
    pollfd p{fd, POLLIN, 0};
    while (!stop.load()) {
      if (poll(&p, 1, 100) > 0) {
        std::uint64_t v;
        if (read(fd, &v, sizeof v) == sizeof v) seen.fetch_add(1, std::memory_order_release);
      }
    }
  });
  long sent = 0;
  std::uint64_t one = 1;
  for (auto _ : state) {
    benchmark::DoNotOptimize(write(fd, &one, sizeof one));
    ++sent;
    while (seen.load(std::memory_order_acquire) < sent) {
    }
  }
  stop = true;
  waiter.join();
  close(fd);
}
BENCHMARK(BM_EventfdPingBaseline)->UseRealTime();

void BM_InterruptToHandler(benchmark::State& state) {
  auto driver = std::make_shared<LoopbackDriver>();
  winapi::InstallDriver("kelvara.vxd", driver);
  Counter counter;
  {
    Kelvara::TKelvara k(nullptr);
    k.OpenDriver();
    k.SetIRQNum(5);
    k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&Counter::Hit>(&counter));
    k.SetIRQ(true);
    while (counter.calls.load() < 1) {
    }  // the event starts signalled
    long expected = 1;
    for (auto _ : state) {
      driver->event->Signal();
      ++expected;
      while (counter.calls.load(std::memory_order_acquire) < expected) {
      }
    }
    k.SetIRQ(false);
  }
  winapi::RemoveDriver("kelvara.vxd");
}
BENCHMARK(BM_InterruptToHandler)->UseRealTime();

}  // namespace
