// SPDX-License-Identifier: MIT
#include "drivers/sim/vcd_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/vcd_reader.h"

namespace {

using namespace std::chrono_literals;
using sim::DeviceTime;
using sim::VcdWriter;
using Logic = sim::VcdWriter::Logic;

// Writes dumps with VcdWriter into string streams and parses them back with the tests' reader, so
// that the writer's output is judged by what a reader gets from it. Calls follow one order: scopes
// and variables, EndDefinitions with the start time, then changes whose time never goes back, and
// Close or the writer's end. Misuse has to throw std::logic_error and leave the text already
// written as it was. The reader is tested last with malformed dumps, since the writer tests rely
// on it to reject bad output.
VcdWriter::Header TestHeader() {
  return {"Thu Dec 24 2026", "kelvara 1.0.0", "a test run"};
}

TEST(VcdWriterTest, WritesAHeaderScopesAndChangesThatParseBack) {
  std::ostringstream out;
  {
    VcdWriter writer(out, TestHeader());
    writer.BeginScope("pc");
    writer.BeginScope("pit");
    const auto out0 = writer.AddScalar("OUT0");
    writer.EndScope();
    writer.BeginScope("com1");
    const auto tx = writer.AddScalar("TX");
    const auto lcr = writer.AddVector("LCR", 8);
    writer.EndScope();
    writer.EndScope();
    // Before EndDefinitions a change only sets the value the dump starts with: TX begins at 1
    // rather than x, and this time of 0 does not become the start time.
    writer.Change(0ns, tx, true);  // initial value
    writer.EndDefinitions(1000ns);
    writer.Change(1500ns, out0, Logic::One);
    writer.Change(1500ns, tx, false);
    writer.ChangeVector(1500ns, lcr, 0x03);
    writer.Change(2000ns, out0, Logic::One);  // no change: nothing written
    writer.ChangeVectorDigits(2500ns, lcr, "10zx0011");
    writer.Change(3000ns, tx, Logic::HighZ);
    // Moves the end of the dump to 4000 although the last change is at 3000.
    writer.AdvanceTo(4000ns);
    writer.Close();
  }
  const vcdtest::Dump dump = vcdtest::ParseVcdText(out.str());
  EXPECT_EQ(dump.date, "Thu Dec 24 2026");
  EXPECT_EQ(dump.version, "kelvara 1.0.0");
  EXPECT_EQ(dump.comment, "a test run");
  EXPECT_EQ(dump.scopes, (std::vector<std::string>{"pc", "pc.pit", "pc.com1"}));
  EXPECT_EQ(dump.startTime, 1000);
  EXPECT_EQ(dump.endTime, 4000);

  const auto& out0 = dump.At("pc.pit.OUT0");
  // The starting x and the change at 1500; the repeated One at 2000 adds nothing.
  ASSERT_EQ(out0.changes.size(), 2U);
  EXPECT_EQ(out0.changes[0].value, "x");
  EXPECT_EQ(out0.changes[1].time, 1500);
  EXPECT_EQ(out0.changes[1].value, "1");

  const auto& tx = dump.At("pc.com1.TX");
  ASSERT_EQ(tx.changes.size(), 3U);
  EXPECT_EQ(tx.changes[0].value, "1");
  EXPECT_EQ(tx.changes[1].value, "0");
  EXPECT_EQ(tx.changes[2].time, 3000);
  EXPECT_EQ(tx.changes[2].value, "z");

  const auto& lcr = dump.At("pc.com1.LCR");
  EXPECT_EQ(lcr.width, 8U);
  ASSERT_EQ(lcr.changes.size(), 3U);
  EXPECT_EQ(lcr.changes[0].value, "xxxxxxxx");
  EXPECT_EQ(lcr.changes[1].value, "00000011");
  EXPECT_EQ(lcr.changes[2].value, "10zx0011");
}

TEST(VcdWriterTest, GivesManyVariablesDistinctCodes) {
  std::ostringstream out;
  // Codes use the 94 printable characters from ! to ~: 94 + 94 * 94 = 8930 codes have one or two
  // characters, so 9000 variables need a third.
  constexpr std::size_t kVariables = 9000;  // past one and two characters of code
  {
    VcdWriter writer(out, TestHeader());
    writer.BeginScope("many");
    for (std::size_t i = 0; i < kVariables; ++i) writer.AddScalar("v" + std::to_string(i));
    writer.EndDefinitions(0ns);
    for (std::size_t i = 0; i < kVariables; ++i) {
      // Variable ids count up from 0 in order of declaration, so i serves as the id; each variable
      // gets its one change at its own time, i + 1 ns.
      writer.Change(DeviceTime(static_cast<DeviceTime::rep>(i + 1)), i, i % 2 == 0);
    }
  }
  const vcdtest::Dump dump = vcdtest::ParseVcdText(out.str());  // rejects a code given twice
  ASSERT_EQ(dump.variables.size(), kVariables);
  // Samples ten variables, 0 to 8973, the last of them past the first 8930.
  for (std::size_t i = 0; i < kVariables; i += 997) {
    const auto& v = dump.At("many.v" + std::to_string(i));
    // Even the variables set to 0 show two changes, because they start at x.
    ASSERT_EQ(v.changes.size(), 2U) << i;
    EXPECT_EQ(v.changes[1].time, static_cast<std::int64_t>(i + 1));
  }
}

TEST(VcdWriterTest, ReplacesWhitespaceInNamesAndKeepsEndOutOfTheHeader) {
  std::ostringstream out;
  {
    // A bare $end inside the text would close the comment section early, so its dollar sign
    // becomes an underscore; the spaces stay.
    VcdWriter writer(out, {"today", "kelvara 1.0.0", "irq 4 $end --bytes 3"});
    writer.BeginScope("sim driver");
    // Whitespace separates the tokens of a declaration, so a space left in a name would split it
    // in two.
    writer.AddScalar("hook event");
    writer.EndDefinitions(0ns);
  }
  const vcdtest::Dump dump = vcdtest::ParseVcdText(out.str());
  EXPECT_NE(dump.Find("sim_driver.hook_event"), nullptr);
  EXPECT_EQ(dump.comment, "irq 4 _end --bytes 3");
}

// Events fire with no value in between, each firing written even at one time; reals change in
// the shortest form that reads back and are skipped when they repeat.
TEST(VcdWriterTest, WritesEventsAndRealsThatParseBack) {
  std::ostringstream out;
  {
    VcdWriter writer(out, TestHeader());
    writer.BeginScope("driver");
    const auto request = writer.AddEvent("request");
    const auto port = writer.AddReal("request_port");
    writer.EndDefinitions(100ns);
    writer.Trigger(200ns, request);
    writer.ChangeReal(200ns, port, 0x3F8);
    // Same variable and time as two lines above: a repeat is a second firing, not a redundant
    // value.
    writer.Trigger(200ns, request);
    writer.ChangeReal(200ns, port, 0x3F8);  // repeated: not written
    writer.Trigger(300ns, request);
    writer.ChangeReal(300ns, port, 0.5);
  }
  const std::string text = out.str();
  EXPECT_NE(text.find("$var event 1 ! request $end"), std::string::npos) << text;
  EXPECT_NE(text.find("$var real 64 \" request_port $end"), std::string::npos) << text;
  EXPECT_NE(text.find("$dumpvars\nr0 \"\n$end"), std::string::npos)
      << "an event has no value" << text;
  const vcdtest::Dump dump = vcdtest::ParseVcdText(text);
  EXPECT_EQ(dump.Triggers("driver.request"), (std::vector<std::int64_t>{200, 200, 300}));
  const auto& changes = dump.At("driver.request_port").changes;
  // Reals start at 0, so the three are 0, then 0x3F8 read back as 1016, then 0.5.
  ASSERT_EQ(changes.size(), 3U);
  EXPECT_EQ(changes[1].time, 200);
  EXPECT_EQ(changes[1].value, "1016");
  EXPECT_EQ(changes[2].value, "0.5");
}

constexpr VcdWriter::VariableId kReal = 2;   // declared third by the fixture below
constexpr VcdWriter::VariableId kEvent = 3;  // and fourth

TEST(VcdWriterTest, RefusesBadUseWithoutWritingIt) {
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture; the scalar and vector ids come as
    // arguments, and the real and event ids as the constants above.
    void (*misuse)(VcdWriter&, VcdWriter::VariableId scalar, VcdWriter::VariableId vector);
  };
  const Case cases[] = {
      {"time going backwards", [](VcdWriter& w, auto s, auto) { w.Change(50ns, s, true); }},
      {"an unknown variable", [](VcdWriter& w, auto, auto) { w.Change(200ns, 99, true); }},
      {"a scalar change to a vector", [](VcdWriter& w, auto, auto v) { w.Change(200ns, v, true); }},
      {"a vector value too wide",
       [](VcdWriter& w, auto, auto v) { w.ChangeVector(200ns, v, 0x10); }},
      {"a vector of the wrong width",
       [](VcdWriter& w, auto, auto v) { w.ChangeVectorDigits(200ns, v, "101"); }},
      {"a digit that is not four-state",
       [](VcdWriter& w, auto, auto v) { w.ChangeVectorDigits(200ns, v, "10a1"); }},
      {"a scalar value that is not four-state",
       [](VcdWriter& w, auto s, auto) { w.Change(200ns, s, static_cast<Logic>('q')); }},
      {"a declaration after the definitions",
       [](VcdWriter& w, auto, auto) { w.AddScalar("late"); }},
      {"a scope after the definitions", [](VcdWriter& w, auto, auto) { w.BeginScope("late"); }},
      {"a real that is not finite",
       [](VcdWriter& w, auto, auto) { w.ChangeReal(200ns, kReal, std::nan("")); }},
      {"a real change to a vector", [](VcdWriter& w, auto, auto v) { w.ChangeReal(200ns, v, 1); }},
      {"a level change to an event",
       [](VcdWriter& w, auto, auto) { w.Change(200ns, kEvent, true); }},
      {"a scalar fired as an event", [](VcdWriter& w, auto s, auto) { w.Trigger(200ns, s); }},
      {"an event going backwards", [](VcdWriter& w, auto, auto) { w.Trigger(50ns, kEvent); }},
      {"a change after Close",
       [](VcdWriter& w, auto s, auto) {
         // Close must add no text here, as the output is compared with what was there before the
         // misuse.
         w.Close();
         w.Change(200ns, s, true);
       }},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    VcdWriter writer(out, TestHeader());
    writer.BeginScope("top");
    const auto scalar = writer.AddScalar("s");
    // Four bits is what makes the vector cases wrong: 0x10 needs five, 101 is one digit short, and
    // 10a1 has the right length but a bad digit.
    const auto vector = writer.AddVector("v", 4);
    ASSERT_EQ(writer.AddReal("r"), kReal);
    ASSERT_EQ(writer.AddEvent("e"), kEvent);
    writer.EndDefinitions(100ns);
    // Brings buffered text into the stream first, so that a later flush is not mistaken for output
    // of the refused call.
    writer.Flush();
    const std::string before = out.str();
    EXPECT_THROW(c.misuse(writer, scalar, vector), std::logic_error) << c.what;
    EXPECT_EQ(out.str(), before) << c.what;
    EXPECT_NO_THROW(vcdtest::ParseVcdText(out.str())) << c.what;
  }
}

TEST(VcdWriterTest, RefusesBadDeclarations) {
  std::ostringstream out;
  VcdWriter writer(out, TestHeader());
  // No scope is open yet. A refused call must leave the writer usable: the valid declarations that
  // follow still succeed.
  EXPECT_THROW(writer.EndScope(), std::logic_error);
  EXPECT_THROW(writer.BeginScope(""), std::logic_error);
  writer.BeginScope("top");
  EXPECT_THROW(writer.AddVector("wide", 65), std::logic_error);
  EXPECT_THROW(writer.AddVector("none", 0), std::logic_error);
  EXPECT_THROW(writer.AddScalar(""), std::logic_error);
  // One bit below the refused width, and enough for the 64-bit value given below. The name is
  // still free, since the refused declaration must not have taken it.
  const auto wide = writer.AddVector("wide", 64);
  writer.EndDefinitions(0ns);  // closes the open scope
  writer.ChangeVector(1ns, wide, ~std::uint64_t{0});
  writer.Close();
  const vcdtest::Dump dump = vcdtest::ParseVcdText(out.str());
  EXPECT_EQ(dump.At("top.wide").changes.back().value, std::string(64, '1'));
}

// The tests' reader must catch the faults it is there to catch.
TEST(VcdReaderTest, RejectsMalformedDumps) {
  const std::string header = "$date d $end $version v $end $timescale 1 ns $end\n";
  // Valid as they stand; the cases leave out or alter one piece, or add a faulty body.
  const std::string defs = "$scope module m $end $var wire 1 ! a $end $upscope $end\n";
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"no $date", "$version v $end $timescale 1 ns $end " + defs + "$enddefinitions $end #0 0!"},
      {"another timescale",
       "$date d $end $version v $end $timescale 1 ps $end " + defs + "$enddefinitions $end"},
      {"an unbalanced scope",
       header + "$scope module m $end $var wire 1 ! a $end $enddefinitions $end"},
      {"a variable outside any scope", header + "$var wire 1 ! a $end $enddefinitions $end"},
      {"a code declared twice",
       header + "$scope module m $end $var wire 1 ! a $end $var wire 1 ! b $end $upscope $end "
                "$enddefinitions $end"},
      {"no $enddefinitions", header + defs},
      {"an undeclared code", header + defs + "$enddefinitions $end #0 1\""},
      {"a timestamp going back", header + defs + "$enddefinitions $end #5 1! #3 0!"},
      {"a repeated timestamp", header + defs + "$enddefinitions $end #5 1! #5 0!"},
      {"a change before any timestamp", header + defs + "$enddefinitions $end 1!"},
      {"a vector value for a scalar", header + defs + "$enddefinitions $end #0 b10 !"},
      {"a section without $end", "$date d " + defs},
  };
  for (const Case& c : cases) {
    EXPECT_THROW(vcdtest::ParseVcdText(c.text), vcdtest::VcdError) << c.what;
  }
  // The same header and definitions with a correct body must parse, or the rejections above might
  // come from the shared pieces rather than the faults.
  EXPECT_NO_THROW(vcdtest::ParseVcdText(header + defs + "$enddefinitions $end #0 1! #7 0!"));
}

}  // namespace
