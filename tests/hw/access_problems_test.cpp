// SPDX-License-Identifier: MIT
#include "drivers/hw/access_problems.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using hw::AccessAttempt;
using hw::AccessFacts;
using hw::AccessMethod;
using hw::Lockdown;
using hw::SecureBoot;

// Table-driven checks of the functions that turn a failed attempt to reach the I/O ports into text
// for the user. Canned facts about the machine and hand-written errno values go in, so the cases
// need neither root nor the hardware, and what comes out is searched for phrases rather than
// compared whole. Listings in the style of /proc/ioports and of the kernel's lockdown file are
// parsed from literals, and the parsed regions then feed the refused-port messages. The last test
// differs: it goes through a record that outlives the call, so the order of its calls matters.
AccessFacts Root() {
  // The values are positional: swapping two of the bool members of AccessFacts would still compile
  // and would silently change what every case below means.
  return {true, true, false, Lockdown::None, SecureBoot::Off};
}
AccessFacts User() {
  return {false, false, false, Lockdown::None, SecureBoot::Off};
}

// One row: the attempt and the facts go in, and each string in mentions must occur somewhere in
// the message, in any order.
struct Case {
  const char* name;
  AccessAttempt attempt;
  AccessFacts facts;
  std::vector<std::string> mentions;
};

// The errno alone does not settle the message. EPERM on /dev/kelvara appears with three sets of
// facts and must give three explanations: a dropped capability, an open that was not for reading
// and writing, and lockdown.
TEST(AccessProblemsTest, EachRefusalIsExplainedByWhatCausedIt) {
  AccessFacts loaded = Root();
  loaded.moduleLoaded = true;
  // Serves two rows: with ENOENT the message must bring up module signing, with EPERM it must
  // blame the lockdown.
  AccessFacts secureBoot = Root();
  secureBoot.secureBoot = SecureBoot::On;
  secureBoot.lockdown = Lockdown::Integrity;
  AccessFacts rootWithoutRawIo = Root();
  rootWithoutRawIo.rawIo = false;
  AccessFacts confidentiality = Root();
  confidentiality.lockdown = Lockdown::Confidentiality;
  // Unknown is not None: when ioperm fails although the capability is held, the message must still
  // bring up lockdown.
  AccessFacts lockdownUnreadable = Root();
  lockdownUnreadable.lockdown = Lockdown::Unknown;

  const Case cases[] = {
      {"no module",
       {AccessMethod::KernelDevice, "/dev/kelvara", ENOENT},
       Root(),
       {"/dev/kelvara: ", "module is not loaded", "modprobe kelvara"}},
      {"no module, Secure Boot",
       {AccessMethod::KernelDevice, "/dev/kelvara", ENOENT},
       secureBoot,
       {"not loaded", "Secure Boot is on", "signed"}},
      {"module without node",
       {AccessMethod::KernelDevice, "/dev/kelvara", ENOENT},
       loaded,
       {"module is loaded", "device node"}},
      {"node not readable",
       {AccessMethod::KernelDevice, "/dev/kelvara", EACCES},
       User(),
       {"permission denied", "udev rule", "run as root"}},
      {"stale node",
       {AccessMethod::KernelDevice, "/dev/kelvara", ENXIO},
       loaded,
       {"stale device number", "devtmpfs"}},
      {"stale node, no module",
       {AccessMethod::KernelDevice, "/dev/kelvara", ENODEV},
       Root(),
       {"stale device number", "not loaded either"}},
      {"module, root without the capability",
       {AccessMethod::KernelDevice, "/dev/kelvara", EPERM},
       rootWithoutRawIo,
       {"running as root, but without CAP_SYS_RAWIO", "unprivileged=1"}},
      {"module, read-only open",
       {AccessMethod::KernelDevice, "/dev/kelvara", EPERM},
       Root(),
       {"not for reading and writing"}},
      {"module under lockdown",
       {AccessMethod::KernelDevice, "/dev/kelvara", EPERM},
       secureBoot,
       {"lockdown (integrity)", "Secure Boot is on"}},
      {"ioperm, not root",
       {AccessMethod::PortPermission, "ioperm", EPERM},
       User(),
       {"ioperm: ", "not root", "CAP_SYS_RAWIO"}},
      {"ioperm, capability dropped",
       {AccessMethod::PortPermission, "ioperm", EPERM},
       rootWithoutRawIo,
       {"running as root", "CAP_SYS_RAWIO has been dropped", "not root"}},
      {"ioperm under lockdown",
       {AccessMethod::PortPermission, "ioperm", EPERM},
       confidentiality,
       {"lockdown (confidentiality)"}},
      {"ioperm, lockdown unreadable",
       {AccessMethod::PortPermission, "ioperm", EPERM},
       lockdownUnreadable,
       {"CAP_SYS_RAWIO is held", "lockdown"}},
      {"kernel without ioperm",
       {AccessMethod::PortPermission, "ioperm", ENOSYS},
       Root(),
       {"no ioperm", "CONFIG_X86_IOPL_IOPERM"}},
      {"not x86",
       {AccessMethod::PortPermission, "ioperm", EOPNOTSUPP},
       Root(),
       {"no port instructions"}},
      {"no /dev/port", {AccessMethod::PortFile, "/dev/port", ENOENT}, Root(), {"CONFIG_DEVPORT"}},
      {"/dev/port, not root",
       {AccessMethod::PortFile, "/dev/port", EACCES},
       User(),
       {"/dev/port: ", "root only"}},
      {"/dev/port, no capability",
       {AccessMethod::PortFile, "/dev/port", EPERM},
       rootWithoutRawIo,
       {"CAP_SYS_RAWIO has been dropped"}},
      {"other errors", {AccessMethod::PortFile, "/dev/port", EIO}, Root(), {"Input/output error"}},
  };
  for (const Case& c : cases) {
    // Names the row in any failure printed from this iteration, since the expectations share one
    // source line.
    SCOPED_TRACE(c.name);
    std::string text = hw::ExplainAccessFailure({c.attempt}, c.facts);
    for (const std::string& mention : c.mentions)
      EXPECT_NE(text.find(mention), std::string::npos) << text;
  }
}

// Uses three attempts at once, where the table above passes one at a time, to fix the layout: a
// heading, then an indented line for each attempt in the order given.
TEST(AccessProblemsTest, MessageHasAHeadingAndOneLinePerAttemptInOrder) {
  std::string text = hw::ExplainAccessFailure({{AccessMethod::KernelDevice, "/dev/kelvara", ENOENT},
                                               {AccessMethod::PortPermission, "ioperm", EPERM},
                                               {AccessMethod::PortFile, "/dev/port", EACCES}},
                                              User());
  // Searching backwards from position 0 can only match at the very start, so this is a "starts
  // with" test; text before the heading would give npos.
  EXPECT_EQ(text.rfind("The I/O ports cannot be reached:\n  /dev/kelvara: ", 0), 0u) << text;
  // The newline and two spaces in the pattern make sure the attempt begins a line of its own and
  // is not just mentioned within another.
  auto ioperm = text.find("\n  ioperm: ");
  auto port = text.find("\n  /dev/port: ");
  // Both must be found before they are compared: npos is the largest value, so a missing /dev/port
  // line would otherwise pass the order check.
  ASSERT_NE(ioperm, std::string::npos);
  ASSERT_NE(port, std::string::npos);
  EXPECT_LT(ioperm, port);
  // No attempts means no text at all, not a heading with nothing under it.
  EXPECT_EQ(hw::ExplainAccessFailure({}, User()), "");
}

// Two spaces of indentation stand for one level of nesting. Of the nine lines one is not a region
// and must be skipped, which leaves eight.
constexpr char kIoPorts[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0040-0043 : timer0\n"
    "  02f8-02ff : serial\n"
    "  0378-037a : parport0\n"
    "  0510-051b : QEMU0002:00\n"
    "    0510-051b : fw_cfg_io\n"
    "0cf8-0cff : PCI conf1\n"
    "not a region\n"
    "0d00-ffff : PCI Bus 0000:00\n";

TEST(AccessProblemsTest, IoPortsAreReadWithTheirNesting) {
  std::vector<hw::IoRegion> regions = hw::ParseIoPorts(kIoPorts);
  // Stops the test on a wrong count, because the indexing below would run past the end of a
  // shorter vector.
  ASSERT_EQ(regions.size(), 8u);
  // The name itself contains a colon, so a line can't simply be cut at its last one. Both ends of
  // the range belong to the region.
  EXPECT_EQ(regions[0], (hw::IoRegion{0x0000, 0x0CF7, "PCI Bus 0000:00", 0}));
  EXPECT_EQ(regions[2], (hw::IoRegion{0x02F8, 0x02FF, "serial", 1}));
  EXPECT_EQ(regions[5], (hw::IoRegion{0x0510, 0x051B, "fw_cfg_io", 2}));
  EXPECT_EQ(regions[7], (hw::IoRegion{0x0D00, 0xFFFF, "PCI Bus 0000:00", 0}));
}

// The innermost region counts: 0x510 lies in the PCI bus, in QEMU0002:00 and in fw_cfg_io, and the
// last must be named. 0x1234 lies only in the bus window from 0xD00, and there the message points
// to /proc/ioports instead. Ranges are printed in upper case without leading zeros, so 02f8-02ff
// becomes 0x2F8-0x2FF.
TEST(AccessProblemsTest, ARefusedPortNamesItsHolderAndHowToReleaseIt) {
  const std::vector<hw::IoRegion> regions = hw::ParseIoPorts(kIoPorts);
  struct RefusalCase {
    hw::RefusedPort refused;
    std::vector<std::string> mentions;
  };
  const RefusalCase cases[] = {
      {{0x2F8, 1}, {"Port 0x2F8", "serial driver", "unbind", "0x2F8-0x2FF : serial"}},
      {{0x37A, 2}, {"parallel-port", "modprobe -r lp parport_pc"}},
      {{0xCFC, 4}, {"PCI configuration", "PCI core"}},
      {{0x0510, 1}, {"\"fw_cfg_io\"", "unload or unbind"}},
      {{0x43, 1}, {"channel 2"}},
      {{0x1234, 1}, {"/proc/ioports, read as root"}},
  };
  for (const RefusalCase& c : cases) {
    std::string text = hw::ExplainRefusedPort(c.refused, regions);
    for (const std::string& mention : c.mentions)
      EXPECT_NE(text.find(mention), std::string::npos) << text;
    // Expected in every row, including the one for which no holder is named.
    EXPECT_NE(text.find("allow_claimed=1"), std::string::npos) << text;
  }
  // What an unprivileged reader sees: every address zero, so no holder can be named.
  std::string zeros = hw::ExplainRefusedPort({0x2F8, 1}, hw::ParseIoPorts("0000-0000 : serial\n"));
  EXPECT_EQ(zeros.find("serial"), std::string::npos) << zeros;
}

// The three known words stand in most of these lines, so finding a word proves nothing; only the
// brackets select. No brackets, an unfamiliar word or empty text must give Unknown, never None.
TEST(AccessProblemsTest, LockdownIsTheBracketedWord) {
  const std::pair<const char*, Lockdown> cases[] = {
      {"[none] integrity confidentiality\n", Lockdown::None},
      {"none [integrity] confidentiality\n", Lockdown::Integrity},
      {"none integrity [confidentiality]\n", Lockdown::Confidentiality},
      {"none integrity confidentiality\n", Lockdown::Unknown},
      {"[strange]", Lockdown::Unknown},
      {"", Lockdown::Unknown},
  };
  for (const auto& [text, lockdown] : cases) EXPECT_EQ(hw::ParseLockdown(text), lockdown) << text;
}

TEST(AccessProblemsTest, TheLatestFailedOpenReplacesTheOneBefore) {
  hw::RecordFailedOpen({{AccessMethod::PortFile, "/dev/port", ENOENT}});
  hw::RecordFailedOpen({{AccessMethod::KernelDevice, "/dev/kelvara", EACCES}});
  // Compares the whole list, so the /dev/port attempt recorded first must be gone, not merely
  // followed by the new one.
  EXPECT_EQ(hw::LastFailedOpen(),
            (std::vector<AccessAttempt>{{AccessMethod::KernelDevice, "/dev/kelvara", EACCES}}));
  EXPECT_NE(hw::ExplainLastOpenFailure().find("/dev/kelvara: "), std::string::npos);
  // Recording an empty list clears the record, which also keeps this test's attempts from reaching
  // a later one.
  hw::RecordFailedOpen({});
  EXPECT_EQ(hw::ExplainLastOpenFailure(), "");
}

}  // namespace
