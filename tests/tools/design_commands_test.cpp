// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tools/commands.h"
#include "tools/console.h"
#include "tools/machine.h"
#include "vcl/class_registry.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are for exact comparison. A file that can't be opened gives
// an empty string, not an error.
std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs one design command as the tool would; returns its standard output.
class DesignCommandsTest : public ::testing::Test {
 protected:
  // Empties the process-wide registry so that one test's classes don't carry over to the next.
  // Removing a scratch directory that was never created is no error.
  ~DesignCommandsTest() override {
    vcl::ClearRegistry();
    fs::remove_all(scratch);
  }
  // Each call builds a new parser, but run and status are the fixture's own, so status keeps its
  // value until a command sets it.
  std::string Run(std::vector<std::string> args) {
    CLI::App app;
    app.require_subcommand(1);
    tool::CommandLine line{app, run, status};
    tool::AddPaletteCommand(line);
    tool::AddFormCommand(line);
    tool::AddConvertCommand(line);
    // The program name has to come first, as the parser takes argv[0] for it. It goes in before
    // the pointers are taken, because inserting afterwards could move the strings they point to.
    args.insert(args.begin(), "kelvara");
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    ::testing::internal::CaptureStdout();
    // The capture must end on this path too: GoogleTest allows one stdout capture at a time, and
    // the next Run would abort if this one were still open.
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
  tool::RunOptions run;  // the simulated PC, no trace
  // No test expects -1, so a 0 afterwards proves that the command set it.
  int status = -1;
  fs::path scratch = fs::temp_directory_path() / ("kelvara-design-" + std::to_string(::getpid()));
  const std::string data = KELVARA_VCL_TEST_DATA;
};

TEST_F(DesignCommandsTest, ConvertGoesBothWaysByteForByte) {
  fs::create_directories(scratch);
  Run({"convert", data + "/sampler_form.bin", (scratch / "s.txt").string()});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Slurp(scratch / "s.txt").substr(0, 21), "object Form2: TForm2\n");
  Run({"convert", (scratch / "s.txt").string(), (scratch / "s.bin").string()});
  // Comparing with the original file, not with a second text, catches whatever the text form might
  // have lost.
  EXPECT_EQ(Slurp(scratch / "s.bin"), Slurp(data + "/sampler_form.bin"));
  EXPECT_THROW(Run({"convert", data + "/no-such-form", (scratch / "x").string()}), std::exception);
}

TEST_F(DesignCommandsTest, FormPrintsPropertiesAfterLoadingOnTheMachine) {
  std::string out = Run({"form", data + "/kelvara_form.txt"});
  EXPECT_EQ(status, 0);
  EXPECT_NE(out.find("object Form1: TForm1 (read into a generic form)\n"
                     "  object Kelvara1: TKelvara\n    Tag = 0\n    Active = True\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("    OnHardwareInterrupt = Kelvara1HardwareInterrupt\n"), std::string::npos);
  EXPECT_NE(out.find("    IRQ = 7\n"), std::string::npos);
  EXPECT_NE(out.find("    Tag = -300\n"), std::string::npos);
  EXPECT_NE(out.find("  method Kelvara1HardwareInterrupt: 0 calls\n"), std::string::npos);
}

// A form whose root is a registered class is read as that class, and a component's error
// while loading (no driver) fails the command.
TEST_F(DesignCommandsTest, FormWithARegisteredRootIsReadAsThatClass) {
  fs::create_directories(scratch);
  fs::path form = scratch / "kelvara1.txt";
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the command reads it.
  std::ofstream(form) << "object Kelvara1: TKelvara\n  Active = True\n  IRQ = 5\nend\n";
  std::string out = Run({"form", form.string()});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out.rfind("object Kelvara1: TKelvara\n  Tag = 0\n  Active = True\n", 0), 0u) << out;
  EXPECT_NE(out.find("  IRQ = 5\n"), std::string::npos) << out;
  // The same form again with no driver to open: Active = True can't take effect, so it is printed
  // as False and the status becomes 1.
  run.machine = "none";
  out = Run({"form", form.string()});
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("  Active = False\n"), std::string::npos) << out;
  EXPECT_THROW(Run({"form", scratch.string()}), std::exception);
}

TEST_F(DesignCommandsTest, PaletteListsTheDefaultPackageAndWritesItsBitmap) {
  fs::create_directories(scratch);
  fs::path bmp = scratch / "k.bmp";
  std::string out = Run({"palette", "--bitmap", bmp.string()});
  EXPECT_NE(out.find("package Dorvent ("), std::string::npos) << out;
  EXPECT_NE(out.find("version 1.0.0.0, product 1.0.0.0, translation 040904E4\n"),
            std::string::npos);
  EXPECT_NE(
      out.find("page System\n  TKelvara\n    Name: string (not stored)\n    Tag: Integer "
               "(default 0)\n    Active: Boolean\n    ActiveIRQ: Boolean\n"
               "    OnHardwareInterrupt: THWInterrupt\n    IRQMasked: Boolean\n    IRQ: DWORD\n"),
      std::string::npos)
      << out;
  std::string file = Slurp(bmp);
  // Stops the test here if the header is too short for the indexing below. The width and height
  // are little-endian, so a value of 24 shows in the first byte of each.
  ASSERT_GT(file.size(), 30u);
  EXPECT_EQ(file.substr(0, 2), "BM");
  EXPECT_EQ(static_cast<unsigned char>(file[18]), 24);  // width
  EXPECT_EQ(static_cast<unsigned char>(file[22]), 24);  // height
  EXPECT_EQ(static_cast<unsigned char>(file[28]), 4);   // bits a pixel
  EXPECT_THROW(Run({"palette", "relative/Missing.so"}), std::exception);
}

TEST(PropertyConsoleTest, PropertiesReadAndAssignThroughTheirWriters) {
  tool::Machine machine{"sim"};
  std::ostringstream out, err;
  tool::Console console{out, err};
  std::istringstream script(
      "Active\nActive = True\nActive\nIsDriverOpen\nIRQMasked = False\nIRQMasked\n"
      "IRQ = 5\nIRQ = 20\nIRQ\nActive = perhaps\nIRQ 5\n");
  EXPECT_EQ(console.Run(script), 1);
  // Assignments print nothing, so the five lines come from the five reads. Setting IRQMasked to
  // False still reads back True, and IRQ = 20 leaves the 5 set before it; neither is reported as
  // an error.
  EXPECT_EQ(out.str(), "False\nTrue\nTrue\nTrue\n0x00000005\n");
  EXPECT_EQ(err.str(),
            "line 10: Active: expects True or False, got 'perhaps'\n"
            "line 11: IRQ: expects nothing or '= VALUE'\n");
}

}  // namespace
