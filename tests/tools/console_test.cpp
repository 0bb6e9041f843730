#include "tools/console.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tools/machine.h"
#include "tools/numbers.h"
#include "tools/trace.h"

namespace {

// A console on a fresh simulated PC, its output and errors captured.
class ConsoleTest : public ::testing::Test {
 protected:
  int Run(const std::string& script) {
    std::istringstream in(script);
    return console.Run(in);
  }
  tool::Machine machine{"sim"};
  std::ostringstream out, err;
  tool::Console console{out, err};
};

TEST_F(ConsoleTest, PrintsResultsByKind) {
  EXPECT_EQ(Run("OpenDriver\n"
                "WriteByte 0x80 0x5a   # a comment\n"
                "ReadByte 0x80\n"
                "ReadWord 128\n"
                "ReadDWord 0x300\n"
                "IsIRQMasked\n"
                "IRQ\n"
                "CloseDriver\n"
                "IsDriverOpen\n"),
            0);
  EXPECT_EQ(out.str(), "True\n0x5a\n0xff5a\n0xffffffff\nTrue\n0x00000000\nFalse\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(ConsoleTest, BadLinesAreReportedByNumberAndTheRestRuns) {
  EXPECT_EQ(Run("OpenDriver\n"
                "Frobnicate\n"
                "WriteByte 0x80 0x100\n"
                "ReadByte\n"
                "ReOpen maybe\n"
                "\n"
                "ReadByte 0x80\n"),
            1);
  EXPECT_EQ(out.str(), "True\n0x00\n");
  EXPECT_EQ(err.str(),
            "line 2: unknown command 'Frobnicate'\n"
            "line 3: WriteByte: bad number '0x100' (0 to 0xff)\n"
            "line 4: ReadByte: expects 1 argument, got 0\n"
            "line 5: ReOpen: expects True or False, got 'maybe'\n");
}

TEST_F(ConsoleTest, NewReplacesTheComponentAndQuitStops) {
  EXPECT_EQ(Run("OpenDriver\nnew\nIsDriverOpen\nquit\nIsDriverOpen\n"), 0);
  EXPECT_EQ(out.str(), "True\nFalse\n");
}

TEST_F(ConsoleTest, SoundWithFrequencyZeroFailsTheLine) {
  EXPECT_EQ(Run("OpenDriver\nSound 0 10\n"), 1);
  EXPECT_NE(err.str().find("line 2: Sound: Floating point division by zero"), std::string::npos);
}

TEST(TraceLineTest, FormatsFieldsAndMissingBuffers) {
  std::uint32_t in[2] = {0x61, 0};
  std::uint32_t outBlock[2] = {0xff, 0};
  EXPECT_EQ(tool::FormatTraceLine({4, 5, in, 8, outBlock, 8, 1}),
            "rq 5 in 00000061 00000000 out 000000ff 00000000 ok");
  EXPECT_EQ(tool::FormatTraceLine({4, 4, nullptr, 0, nullptr, 0, 0}), "rq 4 in - - out - - fail");
}

TEST(NumbersTest, ParsesDecimalAndHexWithinTheirWidth) {
  struct Case {
    const char* text;
    std::uint64_t max;
    std::optional<std::uint64_t> want;
  };
  const Case cases[] = {
      {"0", 0xFF, 0},
      {"255", 0xFF, 255},
      {"256", 0xFF, std::nullopt},
      {"0xFF", 0xFF, 255},
      {"0x", 0xFF, std::nullopt},
      {"-1", 0xFF, std::nullopt},
      {"12a", 0xFFFF, std::nullopt},
      {"0x3f8", 0xFFFF, 0x3F8},
      {"", 0xFF, std::nullopt},
      {"0xffffffff", 0xFFFFFFFF, 0xFFFFFFFF},
      {"99999999999999999999999", 0xFFFFFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tool::ParseNumber(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(tool::ParseBoolean("TRUE"), true);
  EXPECT_EQ(tool::ParseBoolean("yes"), std::nullopt);
}

}  // namespace
