// SPDX-License-Identifier: MIT
// Port requests and interrupts allocate nothing once running: the program's operator new counts
// the allocations of each thread, and the test reads the counts around the work.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>

#include "drivers/sim/sim_driver.h"
#include "fixture.h"

namespace {

thread_local long allocations = 0;

}  // namespace

void* operator new(std::size_t size) {
  ++allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

using namespace testing_support;

// Notes, at each call, how many allocations the wait thread has made so far.
struct AllocationProbe {
  void Hit() {
    int i = calls.load(std::memory_order_relaxed);
    if (i < static_cast<int>(seen.size())) seen[static_cast<std::size_t>(i)] = allocations;
    calls.store(i + 1, std::memory_order_release);
  }
  void WaitFor(int n) const {
    while (calls.load(std::memory_order_acquire) < n) std::this_thread::yield();
  }
  std::array<long, 64> seen{};
  std::atomic<int> calls{0};
};

class AllocationTest : public ComponentTest {
 protected:
  void SetUp() override {
    winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));
    ASSERT_TRUE(k.OpenDriver());
  }
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  AllocationProbe probe;
  Probe k{nullptr};
};

TEST_F(AllocationTest, PortRequestsAllocateNothing) {
  auto everyWidth = [&] {
    k.WriteByte(0x80, 0x55);
    k.ReadByte(0x61);
    k.WriteWord(0x80, 0x1234);
    k.ReadWord(0x80);
    k.WriteDWord(0x80, 0x12345678);
    k.ReadDWord(0x80);
  };
  everyWidth();  // the thread's first request sets up its state in the platform layer
  long before = allocations;
  for (int i = 0; i < 1000; ++i) everyWidth();
  EXPECT_EQ(allocations - before, 0);
}

// Each interrupt: a simulate request held on the masked line, delivered on unmask, counted and
// handled on the wait thread.
TEST_F(AllocationTest, InterruptsAllocateNothingOnEitherThread) {
  k.SetIRQNum(5);
  k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&AllocationProbe::Hit>(&probe));
  k.SetIRQ(true);
  ASSERT_TRUE(k.IsIRQSet());
  probe.WaitFor(1);  // the event starts signalled
  constexpr int kInterrupts = 40;
  long before = 0;
  for (int i = 1; i <= kInterrupts; ++i) {
    if (i == 3) before = allocations;  // after the first rounds have set everything up
    k.SimulateIRQ();
    k.SetIRQMask(false);
    probe.WaitFor(i + 1);
    k.SetIRQMask(true);
  }
  EXPECT_EQ(allocations - before, 0) << "on the thread sending the requests";
  EXPECT_EQ(probe.seen[kInterrupts] - probe.seen[3], 0) << "on the wait thread";
  EXPECT_EQ(Kelvara::dwEvnCnt.load(), static_cast<winapi::DWORD>(kInterrupts + 1));
  k.SetIRQ(false);
}

}  // namespace
