// SPDX-License-Identifier: MIT
// GTKWave's own reader takes the recorded file: its vcd2fst converter reads it into GTKWave's
// FST format, and fst2vcd writes that back; the signals and every change must survive the trip.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "drivers/sim/sim_driver.h"
#include "drivers/sim/simulated_pc.h"
#include "drivers/sim/vcd_recorder.h"
#include "kelvara/driver_protocol.h"
#include "support/vcd_reader.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using sim::Pit8254;
using sim::SystemControlPort;
using sim::Uart16550;

// Sends a recording through two outside converters, VCD to FST and back, and compares the parsed
// result with the parsed original. The recording mixes a speaker tone, a serial character and two
// driver requests, so that levels, reals and events make the trip. The recorder is stopped before
// the first converter runs, and the test is skipped when either converter is absent.
bool Have(const char* program) {
  return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0;
}

TEST(VcdViewerTest, GtkwaveReadsEverySignalAndChange) {
  if (!Have("vcd2fst") || !Have("fst2vcd")) {
    GTEST_SKIP()
        << "GTKWave's vcd2fst and fst2vcd are not installed (scripts/deps.sh installs gtkwave)";
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kelvara_gtkwave_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string vcd = (dir / "run.vcd").string();
  const std::string fst = (dir / "run.fst").string();
  const std::string back = (dir / "back.vcd").string();

  auto clock = std::make_shared<sim::ManualClock>();
  auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  auto recorder = sim::VcdRecorder::Start(pc, vcd, {"today", "kelvara test", "tone and serial"});
  // The control word 0xB6 makes counter 2 a square-wave generator loaded low byte first, so the
  // next two writes form the count 0x04A9, or 1193: close to 1 kHz from the PC timer's 1.193182
  // MHz input.
  pc->Bus().WriteByte(Pit8254::kControlPort, 0xB6);
  pc->Bus().WriteByte(Pit8254::kCounter2Port, 0xA9);
  pc->Bus().WriteByte(Pit8254::kCounter2Port, 0x04);
  // Both bits are needed: the gate lets counter 2 run and the data bit passes its output to the
  // speaker.
  pc->Bus().WriteByte(SystemControlPort::kPort,
                      SystemControlPort::kTimer2Gate | SystemControlPort::kSpeakerData);
  pc->Bus().WriteByte(Uart16550::kCom1Base + Uart16550::kData, 'k');
  // Requests through the driver: the driver scope's events and reals.
  sim::SimulatedPcDriver driver(pc);
  auto file = driver.Open(winapi::CREATE_NEW, 0);
  for (std::uint32_t value : {0x55u, 0xAAu}) {
    clock->Advance(1ms);
    const Kelvara::TBlock request{0x80, value};
    winapi::DWORD returned = 0;
    ASSERT_TRUE(
        file->Control(Kelvara::rqWriteByte, &request, sizeof request, nullptr, 0, returned));
  }
  clock->Advance(20ms);
  pc->Bus().WriteByte(SystemControlPort::kPort, 0);
  clock->Advance(120ms);
  ASSERT_TRUE(recorder->Stop());

  ASSERT_EQ(std::system(("vcd2fst -v '" + vcd + "' -f '" + fst + "' >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("fst2vcd -f '" + fst + "' -o '" + back + "' >/dev/null 2>&1").c_str()), 0);
  const vcdtest::Dump ours = vcdtest::ParseVcdFile(vcd);
  const vcdtest::Dump theirs = vcdtest::ParseVcdFile(back);
  // Lookup by path below catches a lost signal; the equal count also catches one added.
  ASSERT_EQ(theirs.variables.size(), ours.variables.size());
  std::size_t changes = 0;
  for (const vcdtest::Variable& v : ours.variables) {
    const vcdtest::Variable* w = theirs.Find(v.path);
    ASSERT_NE(w, nullptr) << v.path;
    // Must stop the test on a mismatch, as the loop indexes both lists with the same i.
    ASSERT_EQ(w->changes.size(), v.changes.size()) << v.path;
    for (std::size_t i = 0; i < v.changes.size(); ++i) {
      EXPECT_EQ(w->changes[i].time, v.changes[i].time) << v.path << " change " << i;
      EXPECT_EQ(w->changes[i].value, v.changes[i].value) << v.path << " change " << i;
    }
    changes += v.changes.size();
  }
  // Without a floor, an almost empty recording would pass the comparison above.
  EXPECT_GT(changes, 100U) << "a tone, a character and the system timer";
  EXPECT_EQ(theirs.At("pc.driver.request").type, "event");
  EXPECT_EQ(theirs.Triggers("pc.driver.request").size(), 2U);
  std::filesystem::remove_all(dir);
}

}  // namespace
