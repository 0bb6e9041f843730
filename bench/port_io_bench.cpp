// SPDX-License-Identifier: MIT
// Port operations through the component on the simulated PC, against the driver's own entry
// (DeviceFile::Control of an instance opened straight from the driver, with the same blocks):
// the ratio is what the component and the platform layer's request path add to the driver.
//
// The process runs a second, idle thread throughout, as every real program does (the device
// clock, the wait thread): the standard library's reference counts are atomic only once a
// process has a thread, and a figure measured without one would flatter the request path.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "bench/harness.h"
#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "kelvara/kelvara.h"

namespace {

using winapi::DWORD;

struct IdleThread {
  IdleThread()
      : thread([this] {
          std::unique_lock lock(mutex);
          done.wait(lock, [this] { return stop; });
        }) {}
  ~IdleThread() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    done.notify_all();
    thread.join();
  }
  std::mutex mutex;
  std::condition_variable done;
  bool stop = false;
  std::thread thread;
};

}  // namespace

int main() {
  IdleThread idle;
  int cpu = bench::BenchCpus().front();
  bool pinned = bench::PinTo(cpu);
  std::printf("port I/O on the simulated PC; CPU %d, pinned: %s; %d repeats\n", cpu,
              pinned ? "yes" : "no", bench::Repeats());

  auto clock = std::make_shared<sim::ManualClock>();
  auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  auto driver = std::make_shared<sim::SimulatedPcDriver>(pc);
  winapi::InstallDriver("kelvara.vxd", driver);

  // The baseline: the driver's own instance, driven as the component drives its handle.
  std::unique_ptr<winapi::DeviceFile> file = driver->Open(winapi::CREATE_NEW, 0);
  Kelvara::TBlock request{0x80, 0}, reply{0, 0};
  DWORD returned = 0;

  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return 1;

  constexpr long kIterations = 2'000'000;
  std::uint8_t sink = 0;
  std::uint8_t v = 0;

  auto readFigure = bench::CompareCalls(
      kIterations,
      [&] {
        request.Field1 = 0x80;
        file->Control(Kelvara::rqReadByte, &request, sizeof request, &reply, sizeof reply,
                      returned);
        sink = static_cast<std::uint8_t>(sink + reply.Field1);
      },
      [&] { sink = static_cast<std::uint8_t>(sink + k.ReadByte(0x80)); });
  bench::Report("ReadByte (component)", "DeviceFile::Control read", "ns", readFigure);

  auto writeFigure = bench::CompareCalls(
      kIterations,
      [&] {
        request.Field1 = 0x80;
        request.Field2 = v++;
        file->Control(Kelvara::rqWriteByte, &request, sizeof request, nullptr, 0, returned);
      },
      [&] { k.WriteByte(0x80, v++); });
  bench::Report("WriteByte (component)", "DeviceFile::Control write", "ns", writeFigure);

  file->Close();
  file.reset();
  k.CloseDriver();
  winapi::RemoveDriver("kelvara.vxd");
  std::printf("(checksum %u)\n", static_cast<unsigned>(sink));
  return 0;
}
