// SPDX-License-Identifier: MIT
#include "tools/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <sstream>

#include "tools/line_reader.h"
#include "tools/machine.h"
#include "tools/numbers.h"
#include "tools/trace.h"

namespace {

// A console on a fresh simulated PC, its output and errors captured.
class ConsoleTest : public ::testing::Test {
 protected:
  // Returns the console's status: 0 when the lines succeeded, 1 when one failed. Line numbers in
  // errors start again at 1 with each call, though the console and its component stay the same.
  int Run(const std::string& script) {
    std::istringstream in(script);
    return console.Run(in);
  }
  // Declared before the console so that it is there when the console is built and goes away after
  // it. The console's constructor is handed just the two streams, not the machine.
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
  // Nine commands give seven lines, as WriteByte and CloseDriver print nothing. Port 128 is 0x80,
  // so the word has the written 0x5a as its low byte and 0xff from port 0x81 above it.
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
            "line 3: WriteByte: bad number '0x100': expects 0 to 255, decimal, 0x-hex or 0b-binary\n"
            "line 4: ReadByte: expects 1 argument, got 0\n"
            "line 5: ReOpen: expects True or False, got 'maybe'\n");
}

TEST_F(ConsoleTest, NewReplacesTheComponentAndQuitStops) {
  // The component made by new has not opened the driver, hence False. Were the line after quit to
  // run, a third result would appear.
  EXPECT_EQ(Run("OpenDriver\nnew\nIsDriverOpen\nquit\nIsDriverOpen\n"), 0);
  EXPECT_EQ(out.str(), "True\nFalse\n");
}

TEST_F(ConsoleTest, SoundWithFrequencyZeroFailsTheLine) {
  EXPECT_EQ(Run("OpenDriver\nSound 0 10\n"), 1);
  EXPECT_NE(err.str().find("line 2: Sound: Floating point division by zero"), std::string::npos);
}

TEST_F(ConsoleTest, NamesIgnoreLetterCaseAndCountsAreDecimal) {
  // Neither count nor Calls has anything to report yet, and both print a bare 0 where a port value
  // would have the 0x prefix.
  EXPECT_EQ(Run("opendriver\nWRITEBYTE 0x80 0x5a\nreadbyte 0x80\nactive\ncount\nCalls\n"), 0);
  EXPECT_EQ(out.str(), "True\n0x5a\nTrue\n0\n0\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(ConsoleTest, HelpListsEveryCommandOrShowsOne) {
  EXPECT_EQ(Run("help\n"), 0);
  for (const char* name :
       {"OpenDriver", "WriteByte PORT VALUE", "Sound FREQ MS", "Active [= VALUE]", "IRQ [= VALUE]",
        "handler on|off", "count", "calls", "help [COMMAND]", "quit"}) {
    EXPECT_NE(out.str().find(std::string("\n  ") + name + " "), std::string::npos) << name;
  }
  // Emptied so that the single entry asked for next starts at offset 0, where the 18-character
  // comparison looks.
  out.str("");
  EXPECT_EQ(Run("HELP readbyte\nhelp nothing\n"), 1);
  EXPECT_EQ(out.str().substr(0, 18), "  ReadByte PORT   ");
  EXPECT_NE(out.str().find("read 8 bits\n"), std::string::npos);
  EXPECT_EQ(err.str(), "line 2: help: no command 'nothing'\n");
}

// A line just at the limit is a line; one byte more ends the run, with nothing after it run.
TEST_F(ConsoleTest, ALineLongerThanTheLimitEndsTheRun) {
  struct Case {
    std::size_t length;
    int status;
    const char* error;
  };
  // Both lengths end with status 1, the shorter because a line of x's is no command. The status
  // therefore can't tell them apart; the error text and whether IsDriverOpen still ran do.
  const Case cases[] = {
      {tool::kMaxLineBytes, 1, "line 1: unknown command"},
      {tool::kMaxLineBytes + 1, 1, "line 1: longer than 1048576 bytes"},
  };
  for (const Case& c : cases) {
    out.str("");
    err.str("");
    EXPECT_EQ(Run(std::string(c.length, 'x') + "\nIsDriverOpen\n"), c.status) << c.length;
    // With a start position of 0, rfind can match at the very beginning alone, which makes this a
    // test for a prefix.
    EXPECT_EQ(err.str().rfind(c.error, 0), 0u) << err.str().substr(0, 80);
    bool ranTheNextLine = out.str() == "False\n";
    EXPECT_EQ(ranTheNextLine, c.length == tool::kMaxLineBytes) << c.length;
  }
}

TEST(FdLineReaderTest, ReadsLinesInBlocksAndEndsWhenWoken) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Starts with a count of 0, so it is not readable and the first Read is not cut short.
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  ASSERT_GE(wake, 0);
  tool::FdLineReader reader(pipeFds[0], wake);
  ASSERT_EQ(::write(pipeFds[1], "one\ntw", 7), 7);
  std::string line;
  EXPECT_EQ(reader.Read(line), tool::LineReader::Result::Line);
  EXPECT_EQ(line, "one");
  // The writer keeps the pipe open: only the wake descriptor ends the wait for "tw...".
  std::uint64_t one = 1;
  // An eventfd takes an 8-byte integer; adding 1 to its count makes it readable.
  ASSERT_EQ(::write(wake, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  EXPECT_EQ(reader.Read(line), tool::LineReader::Result::End);
  ::close(pipeFds[1]);
  ::close(pipeFds[0]);
  ::close(wake);
}

TEST(FdLineReaderTest, AnInputWithoutNewlinesStopsAtTheLimit) {
  int zero = ::open("/dev/zero", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(zero, 0);
  tool::FdLineReader reader(zero, -1);
  std::string line;
  EXPECT_EQ(reader.Read(line), tool::LineReader::Result::TooLong);
  // Going over the limit is final: /dev/zero still has bytes to give, yet the reader reports the
  // end instead of starting another line.
  EXPECT_EQ(reader.Read(line), tool::LineReader::Result::End);
  ::close(zero);
}

TEST(TraceLineTest, FormatsFieldsAndMissingBuffers) {
  std::uint32_t in[2] = {0x61, 0};
  std::uint32_t outBlock[2] = {0xff, 0};
  // The buffer sizes are in bytes, so 8 prints as two 32-bit words. A null buffer, as in the
  // second call, prints two dashes in their place.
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
  // The limit is inclusive: 255 passes for 0xFF and 256 does not. The 23 nines would not fit in 64
  // bits either and must be refused, not wrapped to a small number.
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
      // A leading zero is refused rather than read as octal by some and decimal by others.
      {"010", 0xFF, std::nullopt},
      {"00", 0xFF, std::nullopt},
      {"0x0010", 0xFF, 16},
      {"0b1010", 0xFF, 10},
      {"0B11", 0xFF, 3},
      {"0b", 0xFF, std::nullopt},
      {"0b102", 0xFF, std::nullopt},
      {"0b111111111", 0xFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tool::ParseNumber(c.text, c.max), c.want) << c.text;
  EXPECT_EQ(tool::ParseBoolean("TRUE"), true);
  EXPECT_EQ(tool::ParseBoolean("yes"), std::nullopt);
}

}  // namespace
