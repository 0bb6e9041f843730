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

AccessFacts Root() {
  return {true, true, false, Lockdown::None, SecureBoot::Off};
}
AccessFacts User() {
  return {false, false, false, Lockdown::None, SecureBoot::Off};
}

struct Case {
  const char* name;
  AccessAttempt attempt;
  AccessFacts facts;
  std::vector<std::string> mentions;
};

TEST(AccessProblemsTest, EachRefusalIsExplainedByWhatCausedIt) {
  AccessFacts loaded = Root();
  loaded.moduleLoaded = true;
  AccessFacts secureBoot = Root();
  secureBoot.secureBoot = SecureBoot::On;
  secureBoot.lockdown = Lockdown::Integrity;
  AccessFacts rootWithoutRawIo = Root();
  rootWithoutRawIo.rawIo = false;
  AccessFacts confidentiality = Root();
  confidentiality.lockdown = Lockdown::Confidentiality;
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
       {"running as root", "CAP_SYS_RAWIO has been dropped"}},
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
    SCOPED_TRACE(c.name);
    std::string text = hw::ExplainAccessFailure({c.attempt}, c.facts);
    for (const std::string& mention : c.mentions)
      EXPECT_NE(text.find(mention), std::string::npos) << text;
  }
}

TEST(AccessProblemsTest, MessageHasAHeadingAndOneLinePerAttemptInOrder) {
  std::string text = hw::ExplainAccessFailure({{AccessMethod::KernelDevice, "/dev/kelvara", ENOENT},
                                               {AccessMethod::PortPermission, "ioperm", EPERM},
                                               {AccessMethod::PortFile, "/dev/port", EACCES}},
                                              User());
  EXPECT_EQ(text.rfind("The I/O ports cannot be reached:\n  /dev/kelvara: ", 0), 0u) << text;
  auto ioperm = text.find("\n  ioperm: ");
  auto port = text.find("\n  /dev/port: ");
  ASSERT_NE(ioperm, std::string::npos);
  ASSERT_NE(port, std::string::npos);
  EXPECT_LT(ioperm, port);
  EXPECT_EQ(hw::ExplainAccessFailure({}, User()), "");
}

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
  EXPECT_EQ(hw::LastFailedOpen(),
            (std::vector<AccessAttempt>{{AccessMethod::KernelDevice, "/dev/kelvara", EACCES}}));
  EXPECT_NE(hw::ExplainLastOpenFailure().find("/dev/kelvara: "), std::string::npos);
  hw::RecordFailedOpen({});
  EXPECT_EQ(hw::ExplainLastOpenFailure(), "");
}

}  // namespace
