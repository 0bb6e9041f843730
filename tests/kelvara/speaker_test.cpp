// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <vector>

#include "fixture.h"
#include "vcl/sysutils.h"
#include "winapi/sleep.h"

namespace {

using namespace testing_support;

// Port operations as the driver saw them, with the sleeps between them: "in 61", "out 61 33",
// "sleep 200".
class SpeakerTest : public ComponentTest {
 protected:
  void SetUp() override {
    // The driver is opened before the sleeper is replaced, so a sleep made while opening is not
    // logged. Requests made while opening would still be logged, because seen_ starts at zero.
    InstallPath1();
    ASSERT_TRUE(k.OpenDriver());
    // Flushing first puts the port requests made before a sleep ahead of it in the log. Without
    // that, they would appear after the sleep at the next flush.
    previous_ = winapi::SetSleeper([this](winapi::DWORD ms) {
      Flush();
      log.push_back("sleep " + std::to_string(ms));
    });
  }
  // The sleeper captures this, so it must be taken out before the fixture is destroyed.
  void TearDown() override { winapi::SetSleeper(previous_); }

  // Moves the requests the driver has seen since the last flush into the log.
  void Flush() {
    auto all = driver->Requests();
    for (; seen_ < all.size(); ++seen_) {
      const Request& r = all[seen_];
      char text[32];
      if (r.code == Kelvara::rqReadByte) {
        std::snprintf(text, sizeof text, "in %x", r.in.Field1);
      } else if (r.code == Kelvara::rqWriteByte) {
        std::snprintf(text, sizeof text, "out %x %x", r.in.Field1, r.in.Field2);
      } else {
        // Any other request gets its own entry, so an unexpected one breaks the exact comparisons
        // of the log.
        std::snprintf(text, sizeof text, "rq %u", r.code);
      }
      log.push_back(text);
    }
  }
  std::vector<std::string> Log() {
    Flush();
    return log;
  }
  // The divisor the last SpeakerOn programmed: the last two writes to port 0x42.
  unsigned LastDivisor() {
    std::vector<unsigned> bytes;
    for (const Request& r : driver->Requests()) {
      if (r.code == Kelvara::rqWriteByte && r.in.Field1 == 0x42) bytes.push_back(r.in.Field2);
    }
    // The low byte is written first: 0x98 then 0x0A gives 0x0A98, which is 2712. With fewer than
    // two writes the result is ~0u, which no 16-bit divisor can equal.
    return bytes.size() < 2 ? ~0u : bytes[bytes.size() - 2] | bytes.back() << 8;
  }

  Probe k{nullptr};
  std::vector<std::string> log;

 private:
  winapi::Sleeper previous_;
  std::size_t seen_ = 0;
};

TEST_F(SpeakerTest, SoundOpensTheGateProgramsTimerTwoSleepsAndCloses) {
  // Both reads of port 0x61 return this value: 0x30 | 3 gives the 0x33 written to open the gate,
  // and 0x30 & 0xFC the 0x30 written to close it.
  driver->readValues[0x61] = 0x30;
  k.Sound(440, 200);
  EXPECT_EQ(Log(), (std::vector<std::string>{"in 61", "out 61 33", "out 43 b6", "out 42 98",
                                             "out 42 a", "sleep 200", "in 61", "out 61 30"}));
}

TEST_F(SpeakerTest, DivisorIsRoundedHalfToEvenAndWrapsToSixteenBits) {
  struct Case {
    std::uint16_t frequency;
    unsigned divisor;
  };
  // The divisor is 1193180 / frequency. For 440 that is 2711.8, rounded to 2712; for 18 it is
  // 66287.8, rounded to 66288, and 66288 - 65536 leaves 752.
  const Case cases[] = {
      {440, 2712}, {1000, 1193}, {100, 11932},
      {19, 62799}, {65535, 18},  {8, 149148 % 65536},  // 149147.5 rounds to even
      {40, 29830},                                     // 29829.5 rounds to even
      {18, 752},   {1, 13532},                         // 66288 and 1193180 wrap
  };
  for (const Case& c : cases) {
    k.Sound(c.frequency, 1);
    EXPECT_EQ(LastDivisor(), c.divisor) << c.frequency << " Hz";
  }
}

TEST_F(SpeakerTest, SpeakerOnWithDivisorZeroWritesZeroTwice) {
  k.SpeakerOn(0);
  EXPECT_EQ(Log(),
            (std::vector<std::string>{"in 61", "out 61 3", "out 43 b6", "out 42 0", "out 42 0"}));
}

TEST_F(SpeakerTest, SpeakerOffClearsOnlyTheGateBits) {
  // The values have both gate bits set, one of them or neither: 0xA2 must become 0xA0, and 0x00
  // must stay 0x00.
  for (unsigned value : {0xFFu, 0x03u, 0xA2u, 0x00u}) {
    driver->readValues[0x61] = value;
    k.SpeakerOff();
    EXPECT_EQ(driver->Requests().back().in.Field2, value & 0xFC) << value;
  }
}

TEST_F(SpeakerTest, DurationZeroStillSwitchesOnAndOff) {
  k.Sound(1000, 0);
  auto l = Log();
  // The order is the same as for any sound: read, write, three timer writes, sleep, read, write.
  // The size is asserted because the indexing below relies on it.
  ASSERT_EQ(l.size(), 8u);
  EXPECT_EQ(l[5], "sleep 0");
  EXPECT_EQ(l[7], "out 61 0");
}

TEST_F(SpeakerTest, FrequencyZeroIsADivisionByZeroBeforeAnyPort) {
  EXPECT_THROW(k.Sound(0, 100), vcl::EZeroDivide);
  // The second call catches the base class, which shows that handlers for EMathError also see this
  // error, and gives access to its text.
  try {
    k.Sound(0, 100);
  } catch (const vcl::EMathError& e) {
    EXPECT_STREQ(e.what(), "Floating point division by zero");
  }
  // The log holds sleeps as well as port requests, so an empty one shows that neither of the two
  // calls waited.
  EXPECT_TRUE(Log().empty());
}

TEST_F(SpeakerTest, ClosedDriverStillWaitsTheWholeDuration) {
  k.CloseDriver();
  k.Sound(440, 50);
  EXPECT_EQ(Log(), (std::vector<std::string>{"sleep 50"}));  // every request failed unseen
}

}  // namespace
