// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using namespace testing_support;
using Kelvara::dwEvnCnt;
using Kelvara::Evn;
using winapi::INVALID_HANDLE_VALUE;

// No driver is installed by default: a test that calls neither InstallPath1 nor InstallPath2 runs
// without one.
class DriverLinkTest : public ComponentTest {};

TEST_F(DriverLinkTest, NewComponentIsClosedUnhookedAndMasked) {
  // A nonzero count beforehand makes the final check for 0 show that the constructor reset it.
  dwEvnCnt = 5;
  Probe k(nullptr);
  EXPECT_FALSE(k.IsDriverOpen());
  EXPECT_EQ(k.FDriver, INVALID_HANDLE_VALUE);
  EXPECT_EQ(k.FEvent, 0u);
  EXPECT_EQ(k.FThread, 0u);
  EXPECT_EQ(k.FIRQ, 0u);
  EXPECT_EQ(k.FIRQSet, 0u);
  EXPECT_EQ(k.FUnmasked, 0u);
  EXPECT_EQ(k.FRequest, (Kelvara::TBlock{0, 0}));
  EXPECT_EQ(k.FReply, (Kelvara::TBlock{0, 0}));
  EXPECT_FALSE(k.OnHardwareInterrupt().Assigned());
  EXPECT_EQ(dwEvnCnt.load(), 0u);
}

TEST_F(DriverLinkTest, SecondComponentResetsCountAndClearsEventWhateverTheFirstDoes) {
  Probe first(nullptr);
  // Both globals are set after the first constructor has run, so the zeros below come from the
  // second one.
  Evn = 0x1234;
  dwEvnCnt = 42;
  Probe second(nullptr);
  EXPECT_EQ(Evn.load(), 0u);
  EXPECT_EQ(dwEvnCnt.load(), 0u);
}

TEST_F(DriverLinkTest, DestroyingANeverOpenedComponentSendsAndClosesNothing) {
  InstallPath1();
  std::size_t handles = winapi::handles::OpenCount();
  { Probe k(nullptr); }
  EXPECT_TRUE(driver->events.empty());
  EXPECT_TRUE(driver->Requests().empty());
  EXPECT_EQ(winapi::handles::OpenCount(), handles);
}

TEST_F(DriverLinkTest, Path1OpensWithCreateNewAndDeleteOnCloseWithoutTheSystemDirectory) {
  InstallPath1();
  // The counter is compared before and after: an unchanged value shows that the fallback path was
  // not even built.
  auto reads = winapi::SystemDirectoryReads();
  Probe k(nullptr);
  EXPECT_TRUE(k.OpenDriver());
  EXPECT_TRUE(k.IsDriverOpen());
  EXPECT_EQ(winapi::SystemDirectoryReads(), reads);
  EXPECT_TRUE(messages.empty());
  // After the number of the open come the creation disposition, 1 for CREATE_NEW, and the flags:
  // 67108864 is 0x04000000, FILE_FLAG_DELETE_ON_CLOSE.
  EXPECT_EQ(driver->events, (std::vector<std::string>{"open 1 1 67108864"}));
}

TEST_F(DriverLinkTest, Path2IsBuiltFromTheSystemDirectoryAndOpenedPlainly) {
  winapi::SetSystemDirectory("C:\\WIN98\\SYSTEM");
  InstallPath2();
  Probe k(nullptr);
  EXPECT_TRUE(k.OpenDriver());
  EXPECT_TRUE(k.IsDriverOpen());
  EXPECT_TRUE(messages.empty());
  EXPECT_EQ(driver->events, (std::vector<std::string>{"open 1 0 0"}));
  // The lookup uses other letter case than the directory set above, so it also checks that driver
  // paths match regardless of case.
  EXPECT_NE(winapi::FindDriver("C:\\win98\\system\\KELVARA.VXD"), nullptr);
}

TEST_F(DriverLinkTest, BothPathsFailingShowsExactlyOneMessage) {
  // With no driver installed, both the device path and the system directory path fail.
  Probe k(nullptr);
  EXPECT_FALSE(k.OpenDriver());
  EXPECT_FALSE(k.IsDriverOpen());
  EXPECT_EQ(k.FDriver, INVALID_HANDLE_VALUE);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].owner, 0u);
  EXPECT_EQ(messages[0].caption, "Error");
  EXPECT_EQ(messages[0].text, "Unable open file \"kelvara.vxd\"");
  EXPECT_EQ(messages[0].text.size(), 30u);
  // 0x10 is MB_ICONERROR with the plain OK button.
  EXPECT_EQ(messages[0].style, 0x10u);
}

TEST_F(DriverLinkTest, OpenDriverOnAnOpenDriverClosesTheOldHandleFirst) {
  InstallPath1();
  Probe k(nullptr);
  ASSERT_TRUE(k.OpenDriver());
  winapi::HANDLE old = k.FDriver;
  ASSERT_TRUE(k.OpenDriver());
  EXPECT_NE(k.FDriver, old);
  // The order matters here: "close 1" must stand before "open 2", so the two handles are never
  // open together.
  EXPECT_EQ(driver->events,
            (std::vector<std::string>{"open 1 1 67108864", "close 1", "open 2 1 67108864"}));
  k.ReOpen(false);
  EXPECT_FALSE(k.IsDriverOpen());
  k.ReOpen(true);
  EXPECT_TRUE(k.IsDriverOpen());
  EXPECT_EQ(driver->events.back(), "open 3 1 67108864");
}

TEST_F(DriverLinkTest, DestructorClosesAnOpenDriverAndOwnerDestroysItsComponents) {
  InstallPath1();
  // The owner deletes the components it owns, so both live on the heap and k must not be deleted
  // or used after the owner is gone.
  auto* owner = new vcl::TComponent(nullptr);
  auto* k = new Probe(owner);
  ASSERT_TRUE(k->OpenDriver());
  delete owner;
  EXPECT_EQ(driver->events, (std::vector<std::string>{"open 1 1 67108864", "close 1"}));
  // No interrupt was hooked, so closing has no release to send to the driver.
  EXPECT_TRUE(driver->Requests().empty());
}

}  // namespace
