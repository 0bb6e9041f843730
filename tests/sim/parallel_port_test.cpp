// SPDX-License-Identifier: MIT
// The parallel port's registers and lines, its interrupt, and the devices on its connector, on
// device time.
#include "drivers/sim/parallel_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/sim/loopback_plug.h"
#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/pic8259.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceLines;
using sim::DeviceTime;
using sim::HostLines;
using P = sim::ParallelPort;

// A device whose outputs the test sets, recording the host lines it was given.
class ScriptedDevice final : public sim::ParallelDevice {
 public:
  // Every call is kept, including the one made on attaching, so seen[0] holds the lines as they
  // were when the device was plugged in.
  void HostLinesChanged(const HostLines& lines, sim::ParallelConnector& connector) override {
    (void)connector;
    seen.push_back(lines);
  }
  DeviceLines Outputs() const override { return outputs; }

  // Tests that change these levels while the device is attached call Refresh on the port
  // afterwards, so that it takes up the new levels and can notice an edge on nACK.
  DeviceLines outputs;
  std::vector<HostLines> seen;
  bool unplugged = false;
  void Unplugged() override { unplugged = true; }
};

// LPT1 on a manual clock, its line 7 unmasked on a fresh controller, interrupts taken logged
// with their device time.
class ParallelPortTest : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<sim::Pic8259> pic = std::make_shared<sim::Pic8259>(clock);
  std::shared_ptr<P> port = std::make_shared<P>(clock, P::kLpt1Base);
  std::vector<DeviceTime> interrupts;

  // The handler is in place before the line is unmasked, so no interrupt can be delivered without
  // being logged.
  void SetUp() override {
    ASSERT_TRUE(pic->Connect(P::kLpt1Irq, port->IrqLine()));
    ASSERT_TRUE(pic->Attach(P::kLpt1Irq, [this] { interrupts.push_back(clock->Now()); }));
    pic->SetMasked(P::kLpt1Irq, false);
  }

  std::uint8_t Read(std::uint16_t offset) {
    return port->ReadByte(static_cast<std::uint16_t>(P::kLpt1Base + offset));
  }
  void Write(std::uint16_t offset, std::uint8_t value) {
    port->WriteByte(static_cast<std::uint16_t>(P::kLpt1Base + offset), value);
  }
  std::uint8_t Status() { return Read(P::kStatus); }
  // The register shows BUSY inverted: the bit is 0 while the line is high.
  bool Busy() { return (Status() & P::kStatusNotBusy) == 0; }
  bool AckLow() { return (Status() & P::kStatusAck) == 0; }
};

TEST_F(ParallelPortTest, RefusesLinesTheControllerDoesNotTake) {
  auto lpt2 = std::make_shared<P>(clock, P::kLpt2Base);
  EXPECT_FALSE(pic->Connect(sim::Pic8259::kCascadeLine, lpt2->IrqLine()));
  EXPECT_FALSE(pic->Connect(sim::Pic8259::kLines, lpt2->IrqLine()));
  EXPECT_FALSE(pic->Connect(P::kLpt2Irq, nullptr));
  // The same line output was refused twice above and is accepted here, so a refused connection
  // leaves it free to be used.
  EXPECT_TRUE(pic->Connect(P::kLpt2Irq, lpt2->IrqLine()));
}

TEST_F(ParallelPortTest, PowerOnStateAndTheUndecodedPorts) {
  EXPECT_EQ(Read(P::kData), P::kPowerOnData);
  EXPECT_EQ(Read(P::kControl), P::kPowerOnControl | P::kControlUnused);
  EXPECT_EQ(Status(), 0x7F);  // nothing attached: every input pulled high, so BUSY reads 0
  const HostLines lines = port->Lines();
  EXPECT_TRUE(lines.nStrobe && lines.nAutoFeed && lines.nInit && lines.dataDriven);
  // The power-on control value has both the init and the select-in bit set. Only select-in is
  // inverted on its way to the connector, so nInit is high and nSelectIn low.
  EXPECT_FALSE(lines.nSelectIn);
  for (std::uint16_t offset = 3; offset < P::kDecodedPorts; ++offset) {
    Write(offset, 0x00);
    EXPECT_EQ(Read(offset), 0xFF) << offset;
  }
  Write(P::kStatus, 0x00);  // read only
  EXPECT_EQ(Status(), 0x7F);
  // An address below the port's base reads as an undecoded one does.
  EXPECT_EQ(port->ReadByte(P::kLpt1Base - 1), 0xFF);
}

TEST_F(ParallelPortTest, DataLatchReadsBackUnlessTheDirectionBitTurnsTheDriversOff) {
  // 0x5A and 0xA5 are complements, so every bit is seen both set and clear in a mixed pattern.
  for (const int value : {0x00, 0x01, 0x80, 0x5A, 0xA5, 0xFF}) {
    Write(P::kData, static_cast<std::uint8_t>(value));
    EXPECT_EQ(Read(P::kData), value);
    EXPECT_EQ(port->Lines().data, value);
  }
  Write(P::kData, 0x3C);
  Write(P::kControl, P::kControlInit | P::kControlDirection);
  EXPECT_FALSE(port->Lines().dataDriven);
  EXPECT_EQ(Read(P::kData), 0xFF);  // nobody drives the lines: the pull-ups
  auto device = std::make_shared<ScriptedDevice>();
  device->outputs.data = 0xC3;
  port->Attach(device);
  EXPECT_EQ(Read(P::kData), 0xC3);  // the device's lines
  Write(P::kData, 0x11);            // still latched while the drivers are off
  EXPECT_EQ(Read(P::kData), 0xC3);
  Write(P::kControl, P::kControlInit);
  EXPECT_EQ(Read(P::kData), 0x11);  // the drivers back on: the latch again
  EXPECT_TRUE(port->Lines().dataDriven);
}

TEST_F(ParallelPortTest, ControlBitsDriveTheirLinesWithTheConnectorsInversions) {
  struct Case {
    std::uint8_t control;
    bool nStrobe, nAutoFeed, nInit, nSelectIn;
  };
  // Strobe, auto feed and select-in are inverted and init is not, so 0x0F pulls three lines low
  // and nInit high. 0x3F adds the interrupt and direction bits, which must not move any of the
  // four lines.
  const Case cases[] = {
      {0x00, true, true, false, true},
      {P::kControlStrobe, false, true, false, true},
      {P::kControlAutoFeed, true, false, false, true},
      {P::kControlInit, true, true, true, true},
      {P::kControlSelectIn, true, true, false, false},
      {0x0F, false, false, true, false},
      {0x3F, false, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "control " << int{c.control});
    Write(P::kControl, c.control);
    const HostLines lines = port->Lines();
    EXPECT_EQ(lines.nStrobe, c.nStrobe);
    EXPECT_EQ(lines.nAutoFeed, c.nAutoFeed);
    EXPECT_EQ(lines.nInit, c.nInit);
    EXPECT_EQ(lines.nSelectIn, c.nSelectIn);
    EXPECT_EQ(Read(P::kControl), c.control | P::kControlUnused);
  }
  Write(P::kControl, 0xFF);
  EXPECT_EQ(Read(P::kControl), 0xFF);
  EXPECT_EQ(port->Lines().dataDriven, false);
}

TEST_F(ParallelPortTest, StatusReadsTheDeviceLinesWithBusyInverted) {
  auto device = std::make_shared<ScriptedDevice>();
  port->Attach(device);
  struct Case {
    bool busy, nAck, paperOut, select, nError;
    std::uint8_t status;
  };
  // BUSY is bit 7 inverted; nACK, PAPER-OUT, SELECT and nERROR are bits 6 to 3 as they are; the
  // low three bits read 1. The ready printer is therefore 0x80 + 0x40 + 0x10 + 0x08 + 0x07 = 0xDF.
  const Case cases[] = {
      {true, true, true, true, true, 0x7F},      {false, true, true, true, true, 0xFF},
      {false, false, false, false, false, 0x87}, {true, false, false, false, false, 0x07},
      {true, true, false, false, false, 0x47},   {true, false, true, false, false, 0x27},
      {true, false, false, true, false, 0x17},   {true, false, false, false, true, 0x0F},
      {false, true, false, true, true, 0xDF},  // a ready printer
  };
  for (const Case& c : cases) {
    // The final std::nullopt means that the device does not drive the data lines.
    device->outputs = {c.busy, c.nAck, c.paperOut, c.select, c.nError, std::nullopt};
    port->Refresh();
    EXPECT_EQ(Status(), c.status) << "case for " << int{c.status};
  }
  port->Detach();
  EXPECT_TRUE(device->unplugged);
  EXPECT_EQ(Status(), 0x7F);  // empty again
}

TEST_F(ParallelPortTest, DeviceSeesEachChangeOfTheLinesOnlyOnce) {
  auto device = std::make_shared<ScriptedDevice>();
  port->Attach(device);
  ASSERT_EQ(device->seen.size(), 1u);  // plugged in with the lines as they are
  Write(P::kData, 0x42);
  Write(P::kData, 0x42);  // the same level again: no change on the wires
  Write(P::kControl, P::kPowerOnControl | P::kControlIrqEnable);  // no line changes either
  Write(P::kControl, P::kPowerOnControl | P::kControlStrobe);
  // The three calls are the attach, the first write of 0x42 and the strobe. A repeated call would
  // make a device such as the printer see events that did not happen on the wires.
  ASSERT_EQ(device->seen.size(), 3u);
  EXPECT_EQ(device->seen[1].data, 0x42);
  EXPECT_TRUE(device->seen[1].nStrobe);
  EXPECT_FALSE(device->seen[2].nStrobe);
}

TEST_F(ParallelPortTest, InterruptOnNackRisingEdgeOnlyWhileEnabled) {
  auto device = std::make_shared<ScriptedDevice>();
  port->Attach(device);
  // Sets nACK the way a device does: the output changes first, then Refresh makes the port compare
  // it with the level it had.
  auto setAck = [&](bool high) {
    device->outputs.nAck = high;
    port->Refresh();
  };
  setAck(false);
  setAck(true);
  EXPECT_TRUE(interrupts.empty()) << "interrupt bit clear";
  // The edge seen while the bit was clear is dropped, not held back, so setting the bit must not
  // deliver it now.
  Write(P::kControl, P::kPowerOnControl | P::kControlIrqEnable);
  EXPECT_TRUE(interrupts.empty()) << "enabling with nACK high is no edge";
  clock->Advance(3us);
  setAck(false);
  EXPECT_TRUE(interrupts.empty()) << "the falling edge raises nothing";
  clock->Advance(5us);
  setAck(true);
  ASSERT_EQ(interrupts.size(), 1u);
  // The time is that of the rising edge, 3 us + 5 us, and not the 3 us of the falling one.
  EXPECT_EQ(interrupts[0], DeviceTime{8us});
  setAck(true);  // no edge
  EXPECT_EQ(interrupts.size(), 1u);
  EXPECT_EQ(port->Interrupts(), 1u);
  EXPECT_EQ(pic->Delivered(P::kLpt1Irq), 1u);
}

// --- The printer. ---

std::string TempPath(const std::string& name) {
  // The process id in the name keeps parallel runs of the tests off each other's files.
  return (std::filesystem::temp_directory_path() /
          (name + "-" + std::to_string(::getpid()) + ".out"))
      .string();
}

// Reads through stream buffer iterators in binary mode, so that white space and control bytes come
// back unchanged. A missing file gives an empty vector.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Adds a printer with the default timing to the port, writing to a file that lasts for one test. A
// test that needs other timings detaches this printer and calls Plug again.
class ParallelPrinterTest : public ParallelPortTest {
 protected:
  void SetUp() override {
    ParallelPortTest::SetUp();
    Plug({});
  }
  // The printer is detached and released before its file is removed, so that nothing is still
  // writing to it.
  void TearDown() override {
    port->Detach();
    printer.reset();
    std::filesystem::remove(path);
  }
  // A failed assertion here returns from Plug only. When SetUp made the call, the test body is
  // then not run, so tests can use printer without checking it.
  void Plug(sim::PrinterTiming timing) {
    std::string error;
    printer = sim::ParallelPrinter::Create(path, error, timing);
    ASSERT_TRUE(printer) << error;
    port->Attach(printer);
  }
  // Flushes first, so the result includes bytes the printer has taken but not yet written out. It
  // can be called while the printer is still attached.
  std::vector<std::uint8_t> Printed() {
    std::string error;
    EXPECT_TRUE(printer->Flush(error)) << error;
    return FileBytes(path);
  }
  // A byte the way a program sends it: data, then a strobe pulse of width.
  void Strobe(std::uint8_t byte, DeviceTime width = 1us) {
    // The strobe ends at the last write, and that is when the printer takes the byte. On return
    // the printer is therefore normally still busy, and the caller must advance the clock before
    // sending another.
    Write(P::kData, byte);
    Write(P::kControl, control | P::kControlStrobe);
    clock->Advance(width);
    Write(P::kControl, control);
  }

  std::string path = TempPath("kelvara-printer");
  std::shared_ptr<sim::ParallelPrinter> printer;
  // Strobe adds the strobe bit to this value and then writes the plain value back. A test that
  // enables the interrupt or holds nINIT low must change it here too, or the next Strobe would
  // undo the setting.
  std::uint8_t control = P::kPowerOnControl;
};

TEST_F(ParallelPrinterTest, HandshakeBusyThenAcknowledgePulseOnDeviceTime) {
  control |= P::kControlIrqEnable;
  Write(P::kControl, control);
  const sim::PrinterTiming t = printer->Timings();
  // An idle printer with paper: PAPER-OUT is the only status line whose bit is clear.
  EXPECT_EQ(Status(), P::kStatusNotBusy | P::kStatusAck | P::kStatusSelect | P::kStatusError |
                          P::kStatusReserved);
  Write(P::kData, 'K');
  Write(P::kControl, control | P::kControlStrobe);
  EXPECT_TRUE(Busy()) << "BUSY rises on the strobe's falling edge";
  clock->Advance(1us);
  Write(P::kControl, control);
  EXPECT_EQ(printer->BytesPrinted(), 1u) << "taken as the strobe ends";
  // The busy time runs from the end of the strobe. Stopping 1 ns short of each limit and then
  // stepping onto it shows that the changes come exactly on time.
  clock->Advance(t.busy - 1ns);
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(AckLow());
  clock->Advance(1ns);
  // BUSY stays high throughout the acknowledge pulse and falls when nACK rises, so a program that
  // polls BUSY waits for busy + ack.
  EXPECT_TRUE(Busy());
  EXPECT_TRUE(AckLow()) << "the acknowledge pulse starts";
  EXPECT_TRUE(interrupts.empty());
  clock->Advance(t.ack - 1ns);
  EXPECT_TRUE(AckLow());
  clock->Advance(1ns);
  EXPECT_FALSE(Busy());
  EXPECT_FALSE(AckLow());
  ASSERT_EQ(interrupts.size(), 1u) << "nACK's rising edge";
  // The sum starts with the 1 us of the strobe, since the clock was at zero when it began.
  EXPECT_EQ(interrupts[0], 1us + t.busy + t.ack);
  EXPECT_EQ(Printed(), std::vector<std::uint8_t>{'K'});
}

TEST_F(ParallelPrinterTest, StrobeWhileBusyIsLostAndCounted) {
  Strobe('a');
  Strobe('b');  // a program that did not wait for BUSY to fall
  // Long enough for 'a' to finish, so 'c' finds the printer ready. The lost 'b' is not printed
  // late.
  clock->Advance(1ms);
  Strobe('c');
  clock->Advance(1ms);
  EXPECT_EQ(printer->Overruns(), 1u);
  EXPECT_EQ(Printed(), (std::vector<std::uint8_t>{'a', 'c'}));
  EXPECT_TRUE(interrupts.empty()) << "interrupts are disabled";
}

TEST_F(ParallelPrinterTest, PulsesShorterThanTheStrobeMinimumAreGlitches) {
  // The default printer must go first, as the port is to have the new one on its connector. Both
  // use the same path, which Printed reads.
  port->Detach();
  Plug({.strobeMinimum = 500ns, .busy = 2us, .ack = 1us});
  // One nanosecond short of the minimum is a glitch, while exactly 500 ns is accepted below: the
  // limit itself counts as long enough.
  Strobe('x', 499ns);
  EXPECT_FALSE(Busy()) << "BUSY falls again after a glitch";
  Strobe('y', 500ns);
  clock->Advance(10us);
  EXPECT_EQ(printer->ShortStrobes(), 1u);
  EXPECT_EQ(Printed(), std::vector<std::uint8_t>{'y'});
}

TEST_F(ParallelPrinterTest, InitHeldLowResetsThePrinter) {
  control |= P::kControlIrqEnable;
  Write(P::kControl, control);
  Strobe('1');
  clock->Advance(printer->Timings().busy);  // in the acknowledge pulse
  ASSERT_TRUE(AckLow());
  // The complement is computed as an int, so it is cast back to a byte. Changing control as well
  // as the port keeps nINIT low during the Strobe('2') below.
  control &= static_cast<std::uint8_t>(~P::kControlInit);
  Write(P::kControl, control);
  EXPECT_TRUE(Busy());
  EXPECT_FALSE(AckLow()) << "the pulse is cut short";
  EXPECT_EQ(interrupts.size(), 1u) << "nACK rose: the port cannot tell why";
  clock->Advance(1ms);
  EXPECT_TRUE(Busy()) << "while nINIT is held low";
  Strobe('2');  // ignored: the printer is initialising
  control |= P::kControlInit;
  Write(P::kControl, control);
  EXPECT_FALSE(Busy());
  Strobe('3');
  clock->Advance(1ms);
  // '1' was taken when its strobe ended, so the reset during its acknowledge pulse does not remove
  // it from the output.
  EXPECT_EQ(Printed(), (std::vector<std::uint8_t>{'1', '3'}));
  // One interrupt comes from the pulse cut short by the reset and one from '3'. The ignored '2'
  // gives no acknowledge and so adds none.
  EXPECT_EQ(interrupts.size(), 2u);
}

TEST_F(ParallelPrinterTest, DataLinesPrintAsTheyAreWhenTheStrobeEnds) {
  Write(P::kData, 'p');
  Write(P::kControl, control | P::kControlStrobe);
  Write(P::kData, 'q');  // changed during the pulse: the printer reads the lines at its end
  Write(P::kControl, control);
  clock->Advance(1ms);
  EXPECT_EQ(Printed(), std::vector<std::uint8_t>{'q'});
}

TEST_F(ParallelPrinterTest, AFileThatCannotBeWrittenIsRefusedWithTheReason) {
  std::string error;
  // The directory does not exist, so opening the file fails. Create then returns null and puts the
  // path into the error text.
  auto refused = sim::ParallelPrinter::Create("/nonexistent-dir/out.txt", error);
  EXPECT_FALSE(refused);
  EXPECT_NE(error.find("/nonexistent-dir/out.txt"), std::string::npos) << error;
}

// --- The loopback plug. ---

TEST_F(ParallelPortTest, LoopbackPlugWiresD0AndTheControlLinesToTheStatusLines) {
  port->Attach(std::make_shared<sim::LoopbackPlug>());
  struct Case {
    std::uint8_t data;
    std::uint8_t control;
    std::uint8_t status;  // bits 7-3
  };
  // For data 0x01 and control 0x0F, D0 high sets nERROR and nINIT high sets nACK. nSELECTIN low
  // makes BUSY low, which reads as 1, while nSTROBE and nAUTOFD low clear SELECT and PAPER-OUT.
  const Case cases[] = {
      // control 0: nSTROBE, nAUTOFD, nSELECTIN high (SELECT, PAPER-OUT, BUSY high); nINIT low
      {0x00, 0x00, P::kStatusSelect | P::kStatusPaperOut},
      {0x01, 0x00, P::kStatusSelect | P::kStatusPaperOut | P::kStatusError},
      {0xFE, 0x00, P::kStatusSelect | P::kStatusPaperOut},  // only D0 is wired
      {0x00, P::kControlStrobe, P::kStatusPaperOut},
      {0x00, P::kControlAutoFeed, P::kStatusSelect},
      {0x00, P::kControlInit, P::kStatusSelect | P::kStatusPaperOut | P::kStatusAck},
      {0x00, P::kControlSelectIn, P::kStatusSelect | P::kStatusPaperOut | P::kStatusNotBusy},
      {0x01, 0x0F, P::kStatusAck | P::kStatusNotBusy | P::kStatusError},
      // drivers off: D0 floats high
      {0x00, P::kControlDirection, P::kStatusSelect | P::kStatusPaperOut | P::kStatusError},
  };
  for (const Case& c : cases) {
    Write(P::kData, c.data);
    Write(P::kControl, c.control);
    // The mask leaves out the low bits, which no wire of the plug reaches.
    EXPECT_EQ(Status() & P::kStatusLines, c.status)
        << "data " << int{c.data} << " control " << int{c.control};
  }
  // nINIT drives nACK: raising it with the interrupt enabled interrupts.
  Write(P::kControl, P::kControlIrqEnable);
  // nINIT is low both before and after this write, so nACK stays low and enabling the interrupt
  // makes no edge.
  EXPECT_TRUE(interrupts.empty());
  Write(P::kControl, P::kControlIrqEnable | P::kControlInit);
  EXPECT_EQ(interrupts.size(), 1u);
}

}  // namespace
