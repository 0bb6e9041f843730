// SPDX-License-Identifier: MIT
// Printing a file through LPT1 of the simulated PC with the component, polled and by interrupt,
// on a clock the test steps: the printer's file must hold the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "kelvara/kelvara.h"
#include "winapi/device_io.h"

namespace {

using namespace std::chrono_literals;
using Kelvara::TKelvara;
using P = sim::ParallelPort;

constexpr std::uint16_t kData = P::kLpt1Base + P::kData;
constexpr std::uint16_t kStatus = P::kLpt1Base + P::kStatus;
constexpr std::uint16_t kControl = P::kLpt1Base + P::kControl;
constexpr std::uint8_t kIdle = P::kControlInit | P::kControlSelectIn;
constexpr sim::DeviceTime kStep = 1us;  // how far the test moves the clock between looks
constexpr int kStepLimit = 1'000'000;   // device time enough for any of these files, many times

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Sends one byte with the strobe handshake, once BUSY has fallen.
bool Ready(TKelvara& k) {
  return (k.ReadByte(kStatus) & P::kStatusNotBusy) != 0;
}
void StrobeOut(TKelvara& k, std::uint8_t byte, std::uint8_t control) {
  k.WriteByte(kData, byte);
  k.WriteByte(kControl, control | P::kControlStrobe);
  k.WriteByte(kControl, control);
}

class ParallelPrintingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc));
    ASSERT_TRUE(k.OpenDriver());
    // Every byte value, then text with line ends, then a stretch of one value.
    for (int i = 0; i < 256; ++i) input.push_back(static_cast<std::uint8_t>(i));
    for (const char c : std::string("The quick brown fox\r\njumps over the lazy dog.\n\f")) {
      input.push_back(static_cast<std::uint8_t>(c));
    }
    input.insert(input.end(), 700, 0x1B);
    {
      std::ofstream out(inPath, std::ios::binary);
      out.write(reinterpret_cast<const char*>(input.data()),
                static_cast<std::streamsize>(input.size()));
    }
    input = ReadFile(inPath);
    std::string error;
    printer = sim::ParallelPrinter::Create(outPath, error);
    ASSERT_TRUE(printer) << error;
    pc->Lpt1().Attach(printer);
  }
  void TearDown() override {
    pc->Lpt1().Detach();
    winapi::RemoveAllDrivers();
    std::filesystem::remove(inPath);
    std::filesystem::remove(outPath);
  }
  std::vector<std::uint8_t> Printed() {
    std::string error;
    EXPECT_TRUE(printer->Flush(error)) << error;
    return ReadFile(outPath);
  }

  const std::string stem =
      (std::filesystem::temp_directory_path() / ("kelvara-lpt-" + std::to_string(::getpid())))
          .string();
  const std::string inPath = stem + ".in";
  const std::string outPath = stem + ".out";
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  std::shared_ptr<sim::ParallelPrinter> printer;
  std::vector<std::uint8_t> input;
  TKelvara k{nullptr};
};

TEST_F(ParallelPrintingTest, PolledPrintingReproducesTheFile) {
  k.WriteByte(kControl, kIdle);
  int steps = 0;
  for (const std::uint8_t byte : input) {
    while (!Ready(k) && steps < kStepLimit) {
      clock->Advance(kStep);
      ++steps;
    }
    ASSERT_LT(steps, kStepLimit) << "the printer stayed busy";
    StrobeOut(k, byte, kIdle);
  }
  while (!Ready(k) && steps < kStepLimit) {
    clock->Advance(kStep);
    ++steps;
  }
  EXPECT_EQ(Printed(), input);
  EXPECT_EQ(printer->Overruns(), 0u);
  EXPECT_EQ(pc->Lpt1().Interrupts(), 0u);  // interrupts were never enabled
  const auto perByte = printer->Timings().busy + printer->Timings().ack;
  EXPECT_GE(clock->Now(), perByte * static_cast<int>(input.size()));
}

TEST_F(ParallelPrintingTest, InterruptDrivenPrintingReproducesTheFile) {
  // The handler sends each next byte on the wait thread, with a component of its own (the test
  // thread goes on using k). Its first call comes from the event's initial signal and sends the
  // first byte; each interrupt then sends the next, so only one byte is ever on its way.
  struct Sender {
    TKelvara k{nullptr};
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t next = 0;
    int calls = 0;
    int notReady = 0;
    void OnInterrupt() {
      std::lock_guard lock(mutex);
      ++calls;
      if (next < bytes->size()) {
        if (!Ready(k)) {
          ++notReady;
        } else {
          StrobeOut(k, (*bytes)[next++], kIdle | P::kControlIrqEnable);
        }
      }
      changed.notify_all();
    }
    // Waits (bounded) until the handler has seen the interrupts the port raised.
    bool CaughtUp(std::uint64_t interrupts) {
      std::unique_lock lock(mutex);
      return changed.wait_for(lock, 20s,
                              [&] { return static_cast<std::uint64_t>(calls) == interrupts + 1; });
    }
  } sender;
  sender.bytes = &input;
  // Whatever ends the test, the hook goes before the handler's target does.
  struct Release {
    TKelvara& k;
    ~Release() { k.SetIRQ(false); }
  } release{k};
  ASSERT_TRUE(sender.k.OpenDriver());
  k.WriteByte(kControl, kIdle | P::kControlIrqEnable);
  k.SetIRQNum(P::kLpt1Irq);
  k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&Sender::OnInterrupt>(&sender));
  k.SetIRQ(true);
  ASSERT_TRUE(k.IsIRQSet());
  k.SetIRQMask(false);
  ASSERT_FALSE(k.IsIRQMasked());

  int steps = 0;
  for (;;) {
    ASSERT_TRUE(sender.CaughtUp(pc->Lpt1().Interrupts())) << "the handler fell behind";
    {
      std::lock_guard lock(sender.mutex);
      if (sender.next == input.size() && Ready(k)) break;
    }
    ASSERT_LT(++steps, kStepLimit) << "printing stalled";
    clock->Advance(kStep);
  }

  EXPECT_EQ(Printed(), input);
  EXPECT_EQ(printer->Overruns(), 0u);
  EXPECT_EQ(sender.notReady, 0) << "an interrupt came while the printer was still busy";
  EXPECT_EQ(pc->Lpt1().Interrupts(), input.size());
  EXPECT_EQ(pc->Pic().Delivered(P::kLpt1Irq), input.size());
  EXPECT_EQ(Kelvara::dwEvnCnt.load(), input.size() + 1);  // and the initial signal
}

}  // namespace
