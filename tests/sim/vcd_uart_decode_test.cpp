// SPDX-License-Identifier: MIT
// The recorded TX and RX pins decoded by an outside decoder, sigrok-cli's UART decoder, and by
// the tests' own reading of the bits.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "drivers/sim/simulated_pc.h"
#include "drivers/sim/vcd_recorder.h"
#include "support/sigrok.h"
#include "support/vcd_reader.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using sim::Uart16550;

// Records a simulated COM1 to a VCD file under a manual clock and checks the pin traces twice:
// sigrok has to decode the bytes sent and received, and a direct reading has to find each edge of
// one frame at its computed time. Program sets the line format before the recorder starts, and the
// clock is then advanced far enough for the characters to finish. Stop comes before the file is
// read.
struct LineFormat {
  unsigned baud;
  unsigned dataBits;
  const char* parity;  // sigrok's name
  // Has to select the same parity as the name above: this one programs the UART, the name
  // configures the decoder.
  std::uint8_t lcrParity;
};

constexpr std::uint8_t kLcrOddParity = Uart16550::kLcrParity;
// On a 16550 the enable bit alone means odd parity; even needs both bits.
constexpr std::uint8_t kLcrEvenParity = Uart16550::kLcrParity | Uart16550::kLcrEvenParity;

class VcdUartDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<sim::ManualClock>(DeviceTime{1'000'000});
    pc_ = sim::SimulatedPc::Builder().WithClock(clock_).Build();
    path_ = (std::filesystem::temp_directory_path() /
             ("kelvara_uart_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".vcd"))
                .string();
  }
  // Removing a file that does not exist is no error, so this may run again after a test has called
  // it by hand.
  void TearDown() override { std::filesystem::remove(path_); }

  void Program(const LineFormat& format) {
    const std::uint16_t base = Uart16550::kCom1Base;
    const auto divisor = static_cast<std::uint16_t>(Uart16550::kBaseBitRate / format.baud);
    // While DLAB is set, the data and interrupt-enable ports reach the divisor latch instead; with
    // a base rate of 115200, 9600 baud gives 12, written as 0x0C then 0x00.
    pc_->Bus().WriteByte(base + Uart16550::kLineControl, Uart16550::kLcrDlab);
    pc_->Bus().WriteByte(base + Uart16550::kData, static_cast<std::uint8_t>(divisor & 0xFF));
    pc_->Bus().WriteByte(base + Uart16550::kInterruptEnable, static_cast<std::uint8_t>(divisor >> 8));
    const auto wordLength = static_cast<std::uint8_t>(format.dataBits - 5);
    // Clears DLAB as well, so later writes to the data port transmit. The length field counts from
    // 5: 7 data bits give 2, 8 give 3.
    pc_->Bus().WriteByte(base + Uart16550::kLineControl,
                         static_cast<std::uint8_t>(wordLength | format.lcrParity));
    // This port is FIFO control when written. The sigrok test writes six characters with no time
    // passing between them, which a lone holding register could not queue.
    pc_->Bus().WriteByte(base + Uart16550::kInterruptId, Uart16550::kFcrEnable);
  }

  std::shared_ptr<sim::ManualClock> clock_;
  std::shared_ptr<sim::SimulatedPc> pc_;
  std::string path_;
};

TEST_F(VcdUartDecodeTest, SigrokDecodesTheTxAndRxPinsToTheBytesSent) {
  if (!vcdtest::HaveSigrok()) GTEST_SKIP() << "sigrok-cli is not installed (scripts/deps.sh installs it)";
  const LineFormat formats[] = {
      {9600, 8, "none", 0},
      {9600, 7, "even", kLcrEvenParity},
      {115200, 8, "odd", kLcrOddParity},
      {115200, 7, "odd", kLcrOddParity},
      {9600, 8, "even", kLcrEvenParity},
      {115200, 8, "none", 0},
  };
  const std::vector<std::uint8_t> bytes = {0x4B, 0x00, 0x7F, 0x55, 0x2A, 0x01};
  for (const LineFormat& f : formats) {
    SCOPED_TRACE(std::to_string(f.baud) + " baud, " + std::to_string(f.dataBits) + " bits, " +
                 f.parity + " parity");
    // googletest has already run SetUp once; running it again gives each format a new clock and
    // PC, so no bytes or line settings carry over.
    SetUp();
    Program(f);
    auto recorder = sim::VcdRecorder::Start(pc_, path_, {"today", "kelvara test", "uart"});
    clock_->Advance(1ms);
    for (std::uint8_t b : bytes) pc_->Bus().WriteByte(Uart16550::kCom1Base + Uart16550::kData, b);
    const std::vector<std::uint8_t> reply = {0x33, 0x5A};
    pc_->Com1().Receive(reply);
    clock_->Advance(20 * pc_->Com1().CharacterTime() + 1ms);
    ASSERT_TRUE(recorder->Stop());
    ASSERT_EQ(pc_->Com1().TakeTransmitted(), bytes) << "the UART's own log";

    const std::string options = "baudrate=" + std::to_string(f.baud) +
                                ":data_bits=" + std::to_string(f.dataBits) + ":parity=" + f.parity;
    std::vector<std::uint8_t> expected;
    for (std::uint8_t b : bytes) expected.push_back(static_cast<std::uint8_t>(b & ((1U << f.dataBits) - 1)));
    const vcdtest::UartDecode tx = vcdtest::DecodeUart(path_, "com1_TX", options);
    EXPECT_EQ(tx.bytes, expected) << tx.output;
    EXPECT_EQ(tx.parityErrors, 0U) << tx.output;
    const vcdtest::UartDecode rx = vcdtest::DecodeUart(path_, "com1_RX", options);
    EXPECT_EQ(rx.bytes, reply) << rx.output;
    // A wrong parity setting shows as parity errors: the decoder checks the parity bits.
    if (std::string(f.parity) != "none") {
      // Odd and even parity bits are opposites for the same data, so decoding with the other one
      // must flag all six frames.
      const vcdtest::UartDecode wrong = vcdtest::DecodeUart(
          path_, "com1_TX",
          "baudrate=" + std::to_string(f.baud) + ":data_bits=" + std::to_string(f.dataBits) +
              ":parity=" + (std::string(f.parity) == "odd" ? "even" : "odd"));
      EXPECT_EQ(wrong.parityErrors, bytes.size()) << wrong.output;
    }
    TearDown();
  }
}

TEST_F(VcdUartDecodeTest, TxPinIsMarkWhenIdleAndEachFrameStartsWithTheWrite) {
  Program({9600, 8, "none", 0});
  auto recorder = sim::VcdRecorder::Start(pc_, path_, {"today", "kelvara test", "uart"});
  clock_->Advance(1ms);
  const DeviceTime written = clock_->Now();
  pc_->Bus().WriteByte(Uart16550::kCom1Base + Uart16550::kData, 0x01);
  clock_->Advance(5ms);
  ASSERT_TRUE(recorder->Stop());
  const vcdtest::Dump dump = vcdtest::ParseVcdFile(path_);
  const auto& tx = dump.At("pc.com1.com1_TX");
  EXPECT_EQ(tx.changes.front().value, "1");
  // Start bit low, bit 0 high, bits 1-7 low, stop bit high: four edges after the initial mark.
  const double bit = 1e9 / 9600;
  EXPECT_EQ(tx.changes[1].time, written.count());
  EXPECT_EQ(tx.changes[1].value, "0");
  // One bit at 9600 baud is 104166.67 ns, and dump times are whole nanoseconds, hence the
  // tolerance of 1.
  EXPECT_NEAR(static_cast<double>(tx.changes[2].time - written.count()), bit, 1);
  EXPECT_EQ(tx.changes[2].value, "1");
  EXPECT_NEAR(static_cast<double>(tx.changes[3].time - written.count()), 2 * bit, 1);
  EXPECT_EQ(tx.changes[3].value, "0");
  ASSERT_EQ(tx.changes.size(), 5U);
  EXPECT_NEAR(static_cast<double>(tx.changes[4].time - written.count()), 9 * bit, 1);
  EXPECT_EQ(tx.changes[4].value, "1");
}

}  // namespace
