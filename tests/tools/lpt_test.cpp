// SPDX-License-Identifier: MIT
// The lpt command's procedures on a simulated PC whose clock the test steps, and the console's
// attach command.
#include "tools/lpt.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "drivers/sim/loopback_plug.h"
#include "drivers/sim/parallel_printer.h"
#include "drivers/sim/sim_driver.h"
#include "kelvara/driver_protocol.h"
#include "tools/console.h"
#include "tools/lpt_devices.h"
#include "tools/run_context.h"
#include "winapi/device_io.h"

namespace {

using namespace std::chrono_literals;
using Kelvara::TKelvara;

// Gives an empty vector when the file can't be opened, so a missing file shows up as a mismatch in
// the comparison.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The process id keeps test processes running at the same time from sharing a file.
std::string TempPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "-" + std::to_string(::getpid())))
      .string();
}

// Puts two components on one simulated PC. Its clock is a manual one that moves when the wait
// object's step runs, so device delays pass as the procedures poll and not with real time.
class LptProcedureTest : public ::testing::Test {
 protected:
  // The driver has to be installed under its file name before either component can open it. It
  // shares the PC with the fixture, so a test can change what is plugged into the port behind the
  // components' backs.
  void SetUp() override {
    winapi::InstallDriver(Kelvara::kDriverFileName, std::make_shared<sim::SimulatedPcDriver>(pc));
    ASSERT_TRUE(k.OpenDriver());
    ASSERT_TRUE(sender.OpenDriver());
  }
  // The port lets go of its device before the output file is deleted. The components themselves
  // outlive this step and are destroyed with the fixture.
  void TearDown() override {
    pc->Lpt1().Detach();
    winapi::RemoveAllDrivers();
    std::filesystem::remove(outPath);
  }
  // Attaching replaces whatever was on the port. A printer that can't be created is recorded as a
  // failure but doesn't stop the test, and the pointer returned is then null.
  std::shared_ptr<sim::ParallelPrinter> Printer() {
    std::string error;
    auto printer = sim::ParallelPrinter::Create(outPath, error);
    EXPECT_TRUE(printer) << error;
    pc->Lpt1().Attach(printer);
    return printer;
  }

  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  // Built from the clock, so it must be declared after it.
  std::shared_ptr<sim::SimulatedPc> pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
  // Each look the procedures take moves device time on by a microsecond.
  tool::LptWait wait{[this] { clock->Advance(1us); }, nullptr, 100'000};
  const std::string outPath = TempPath("kelvara-lpt-tool");
  TKelvara k{nullptr};
  TKelvara sender{nullptr};
};

TEST_F(LptProcedureTest, BothWaysOfPrintingReproduceTheBytes) {
  std::vector<std::uint8_t> bytes;
  // Multiplying by 7 runs through all 256 byte values before repeating, and i / 256 shifts each
  // following block by one: byte 0 is 0 but byte 256 is 1793, stored as 1. A lost or repeated
  // block of 256 would therefore show.
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
  for (const bool byInterrupt : {false, true}) {
    SCOPED_TRACE(byInterrupt ? "by interrupt" : "polled");
    auto printer = Printer();
    // The port's count runs on through both passes, so each pass is measured from where it began.
    const std::uint64_t portInterrupts = pc->Lpt1().Interrupts();
    const tool::LptPrintResult result =
        byInterrupt ? PrintByInterrupt(k, sender, bytes, wait) : PrintPolled(k, bytes, wait);
    EXPECT_EQ(result.problem, "");
    EXPECT_EQ(result.sent, bytes.size());
    // Printing by interrupt takes one interrupt for each byte, seen alike by the procedure and the
    // port; polling must cause none at all.
    EXPECT_EQ(result.interrupts, byInterrupt ? bytes.size() : 0u);
    EXPECT_EQ(pc->Lpt1().Interrupts() - portInterrupts, byInterrupt ? bytes.size() : 0u);
    std::string error;
    // Has the printer write out what it holds before the file is compared.
    ASSERT_TRUE(printer->Flush(error)) << error;
    EXPECT_EQ(ReadFile(outPath), bytes);
    EXPECT_EQ(printer->Overruns(), 0u);
    EXPECT_FALSE(k.IsIRQSet()) << "the hook is released";
    EXPECT_EQ(k.ReadByte(tool::lpt1::kControl) & tool::lpt1::kControlIrqEnable, 0)
        << "and the port's interrupt disabled";
  }
}

TEST_F(LptProcedureTest, PrintingWithoutAPrinterSaysWhatWentWrong) {
  const std::vector<std::uint8_t> bytes{'a', 'b'};
  // An empty port reads BUSY: nothing goes out.
  tool::LptPrintResult polled = PrintPolled(k, bytes, wait);
  EXPECT_EQ(polled.sent, 0u);
  EXPECT_EQ(polled.problem, "the printer stayed busy");
  // A loopback plug shows BUSY low with SELECT-IN asserted but never acknowledges: the first
  // byte goes out and no interrupt comes for it.
  pc->Lpt1().Attach(std::make_shared<sim::LoopbackPlug>());
  // A copy, so the shorter timeout for an interrupt that never comes doesn't touch the fixture's
  // own wait.
  tool::LptWait brief = wait;
  brief.handlerTimeout = 300ms;
  tool::LptPrintResult byInterrupt = PrintByInterrupt(k, sender, bytes, brief);
  // The byte counts as sent although its interrupt never came. The problem text numbers bytes from
  // 0, so this first one is byte 0.
  EXPECT_EQ(byInterrupt.sent, 1u);
  EXPECT_EQ(byInterrupt.interrupts, 0u);
  EXPECT_EQ(byInterrupt.problem, "no interrupt for byte 0");
  EXPECT_FALSE(k.IsIRQSet());
  // A stop ends the wait at once.
  tool::LptWait stopped = wait;
  // The port is empty again, which without the stop would end in "the printer stayed busy"; the
  // stop has to win over that.
  stopped.stop = [] { return true; };
  pc->Lpt1().Detach();
  EXPECT_EQ(PrintPolled(k, bytes, stopped).problem, "stopped");
}

TEST_F(LptProcedureTest, LoopbackPassesOnThePlugAndFailsWithoutIt) {
  struct Case {
    const char* device;
    std::vector<bool> pass;  // latch, D0, nSTROBE, nAUTOFD, nINIT, nSELECTIN, IRQ
  };
  // The latch passes in each case because it needs nothing on the port. The other six need an
  // output wired back to an input, which the plug does and a printer does not.
  const Case cases[] = {
      {"plug", {true, true, true, true, true, true, true}},
      {"none", {true, false, false, false, false, false, false}},
      {"printer", {true, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const std::string device = c.device;
    if (device == "plug") pc->Lpt1().Attach(std::make_shared<sim::LoopbackPlug>());
    if (device == "none") pc->Lpt1().Detach();
    if (device == "printer") Printer();
    const std::vector<tool::LoopbackLine> lines = RunLoopback(k, wait);
    // Ends the test on a mismatch, since the loop below indexes the expected results by the same
    // i.
    ASSERT_EQ(lines.size(), c.pass.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].ok, c.pass[i]) << lines[i].name << ": " << lines[i].detail;
    }
    // The hook has to be released after failed checks as well as after passed ones.
    EXPECT_FALSE(k.IsIRQSet());
  }
}

TEST(LptAttachTest, ConsoleAttachesDevicesToTheSimulatedLpt1AndExplainsMistakes) {
  const std::string path = TempPath("kelvara-lpt-attach");
  tool::RunContext context(tool::RunOptions{}, {});
  std::ostringstream out, err;
  tool::Console console(out, err);
  console.AddCommand("attach", tool::AttachCommand(context));
  int line = 0;
  // Counts the lines itself, since RunLine takes one line at a time and is told its number.
  auto run = [&](const std::string& text) { return console.RunLine(text, ++line); };
  EXPECT_TRUE(run("OpenDriver"));
  EXPECT_TRUE(run("attach lpt1 printer " + path));
  // Looks at the type of the attached device, not just that there is one. The pointer is a
  // temporary, so it doesn't keep the printer alive past this check.
  EXPECT_NE(std::dynamic_pointer_cast<sim::ParallelPrinter>(context.Pc()->Lpt1().Attached()),
            nullptr);
  // 0x4B is the letter K, the single byte expected in the file. The data register keeps it after
  // the printer is gone, so D0 is still high when the plug is read.
  EXPECT_TRUE(run("WriteByte 0x378 0x4B"));
  EXPECT_TRUE(run("WriteByte 0x37A 0x0D"));  // strobe
  EXPECT_TRUE(run("WriteByte 0x37A 0x0C"));  // the byte is taken as the strobe ends
  EXPECT_TRUE(run("attach lpt1 loopback"));  // the printer goes, and its file is complete
  EXPECT_EQ(ReadFile(path), std::vector<std::uint8_t>{'K'});
  EXPECT_TRUE(run("ReadByte 0x379"));
  EXPECT_NE(out.str().find("0xff"), std::string::npos) << out.str();  // D0 and nSELECTIN
  EXPECT_TRUE(run("attach lpt1 none"));
  EXPECT_EQ(context.Pc()->Lpt1().Attached(), nullptr);

  // In turn: no arguments, a port other than lpt1, an unknown device, a printer without a file,
  // and a file that can't be created.
  const char* bad[] = {"attach", "attach lpt2 none", "attach lpt1 plotter", "attach lpt1 printer",
                       "attach lpt1 printer /nonexistent-dir/x"};
  for (const char* text : bad) EXPECT_FALSE(run(text)) << text;
  EXPECT_NE(err.str().find("expects lpt1 printer FILE"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("/nonexistent-dir/x"), std::string::npos) << err.str();
  std::filesystem::remove(path);
}

TEST(LptAttachTest, AttachNeedsTheSimulatedPc) {
  tool::RunOptions options;
  options.machine = "none";
  tool::RunContext context(options, {});
  std::ostringstream out, err;
  tool::Console console(out, err);
  console.AddCommand("attach", tool::AttachCommand(context));
  // Refused by the command itself: the driver was not opened here, and the arguments are the ones
  // accepted on the simulated PC.
  EXPECT_FALSE(console.RunLine("attach lpt1 loopback", 1));
  EXPECT_NE(err.str().find("needs the simulated PC"), std::string::npos) << err.str();
}

}  // namespace
