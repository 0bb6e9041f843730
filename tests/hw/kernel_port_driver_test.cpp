// SPDX-License-Identifier: MIT
// The kernel driver's user-space side over a stand-in device that records each ioctl, so the
// forwarding, the checks before the kernel and the event hand-over can be seen without the
// module. The module itself is exercised on the emulated PC.
#include "drivers/hw/kernel_port_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "kelvara/driver_protocol.h"
#include "support/driver_requests.h"
#include "winapi/device_io.h"
#include "winapi/events.h"
#include "winapi/modules.h"

namespace {

using Kelvara::TBlock;
using winapi::DWORD;
using winapi::HANDLE;

// The block is a copy taken on entry, because the device overwrites the caller's block with its
// answer. Without a block the copy is {0, 0}, so hasBlock tells a missing block from one of zeros.
struct Call {
  unsigned long command;
  bool hasBlock;
  kelvara_block block;
};

// What the stand-in device saw and how it answers; shared with the test.
struct DeviceLog {
  std::vector<Call> calls;
  int error = 0;                    // errno every ioctl fails with, 0 for success
  kelvara_block reply{0x11, 0x22};  // written into the block of a successful ioctl
  bool closed = false;
  // An eventfd the last hook request passed, written to while the device still had it.
  int signalled = -2;
};

// The log is shared and not owned by the device alone, since tests read it after the driver has
// destroyed the device.
class StandInDevice final : public hw::KernelDevice {
 public:
  explicit StandInDevice(std::shared_ptr<DeviceLog> log) : log_(std::move(log)) {}
  // Destruction is what counts as closing the device.
  ~StandInDevice() override { log_->closed = true; }

  int Ioctl(unsigned long command, kelvara_block* block) override {
    log_->calls.push_back({command, block != nullptr, block ? *block : kelvara_block{0, 0}});
    if (log_->error != 0) {
      // If the driver handed this block on after a failure, the caller would see 0xDEAD in place
      // of its untouched reply.
      if (block) *block = {0xDEAD, 0xDEAD};  // the kernel may leave anything behind
      // An error is returned as a positive errno value, not as -1 with errno set.
      return log_->error;
    }
    // Requests without output get their block overwritten too, so the driver has to go by the
    // request's sizes when it copies a reply out.
    if (block) *block = log_->reply;
    return 0;
  }

 private:
  std::shared_ptr<DeviceLog> log_;
};

constexpr char kDeviceName[] = "hw-test-kernel.vxd";
constexpr char kDevicePath[] = "\\\\.\\hw-test-kernel.vxd";

class KernelPortDriverTest : public ::testing::Test {
 protected:
  KernelPortDriverTest() {
    // The lambda captures a copy of the shared pointer and not the fixture, so the opener kept by
    // the driver does not depend on the fixture's lifetime. The member log is already set here by
    // its initializer.
    auto opener = [log = log](int& error) -> std::unique_ptr<hw::KernelDevice> {
      error = 0;
      return std::make_unique<StandInDevice>(log);
    };
    winapi::InstallDriver(kDeviceName, std::make_shared<hw::KernelPortDriver>(opener));
    handle = winapi::CreateFileA(kDevicePath, 0, 0, nullptr, 0, 0, 0);
  }
  ~KernelPortDriverTest() override {
    // A test that closes the handle itself sets it to INVALID_HANDLE_VALUE, so that it is not
    // closed twice.
    winapi::CloseHandle(handle);
    winapi::RemoveAllDrivers();
  }

  // Sends code with its own lengths; reply starts as {0xAAAA, 0xBBBB}.
  bool Send(DWORD code, TBlock in, TBlock* reply = nullptr) {
    return testing_support::SendRequest(handle, code, in, returned, reply);
  }

  std::shared_ptr<DeviceLog> log = std::make_shared<DeviceLog>();
  HANDLE handle = winapi::INVALID_HANDLE_VALUE;
  DWORD returned = 0;
};

TEST_F(KernelPortDriverTest, EachRequestBecomesTheIoctlOfItsCodeWithTheSameBlock) {
  struct Case {
    DWORD code;
    unsigned long command;
    TBlock in;
  };
  // rqSetIRQ is absent because its second field is translated on the way; KernelHookTest covers
  // it. Values a request has no use for, such as 0x99 on a byte read, must still arrive unchanged.
  const Case cases[] = {
      {Kelvara::rqSetIRQMask, KELVARA_IOC_SET_IRQ_MASK, {1, 0x77}},
      {Kelvara::rqReadByte, KELVARA_IOC_READ_BYTE, {0x61, 0x99}},
      {Kelvara::rqWriteByte, KELVARA_IOC_WRITE_BYTE, {0x80, 0xFF}},
      {Kelvara::rqReadWord, KELVARA_IOC_READ_WORD, {0x1CE, 0}},
      {Kelvara::rqWriteWord, KELVARA_IOC_WRITE_WORD, {0x1CE, 0xFFFF}},
      {Kelvara::rqReadDWord, KELVARA_IOC_READ_DWORD, {0xCFC, 0}},
      {Kelvara::rqWriteDWord, KELVARA_IOC_WRITE_DWORD, {0xCF8, 0x80000000u}},
  };
  ASSERT_NE(handle, winapi::INVALID_HANDLE_VALUE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Cleared for each case, so that calls[0] and the size belong to this request alone.
    log->calls.clear();
    TBlock reply{};
    ASSERT_TRUE(Send(c.code, c.in, &reply));
    ASSERT_EQ(log->calls.size(), 1u);
    EXPECT_EQ(log->calls[0].command, c.command);
    EXPECT_EQ(hw::KernelCommand(c.code), c.command);
    ASSERT_TRUE(log->calls[0].hasBlock);
    EXPECT_EQ(log->calls[0].block.field1, c.in.Field1);
    EXPECT_EQ(log->calls[0].block.field2, c.in.Field2);
    DWORD inSize = 0;
    DWORD outSize = 0;
    Kelvara::RequestSizes(c.code, inSize, outSize);
    if (outSize != 0) {
      EXPECT_EQ(reply, (TBlock{0x11, 0x22}));
      EXPECT_EQ(returned, 8u);
    } else {
      EXPECT_EQ(returned, 0u);
    }
  }

  log->calls.clear();
  // The request has an input length of 0, so the block given here is not sent and the device gets
  // a null pointer.
  ASSERT_TRUE(Send(Kelvara::rqSimulateIRQ, {0, 0}));
  ASSERT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(log->calls[0].command, static_cast<unsigned long>(KELVARA_IOC_SIMULATE_IRQ));
  EXPECT_FALSE(log->calls[0].hasBlock);
  // 0 stands for no command: neither 0 nor 2 is a request code.
  EXPECT_EQ(hw::KernelCommand(0), 0u);
  EXPECT_EQ(hw::KernelCommand(2), 0u);
}

TEST_F(KernelPortDriverTest, BadRequestsNeverReachTheKernel) {
  // The rows give code, input length, output length and block. The range cases lie just past the
  // limit: 0x10000 for a port or a word, 0x100 for a byte.
  const testing_support::BadRequest cases[] = {
      {"read without output", Kelvara::rqReadDWord, 8, 0, {0xCFC, 0}},
      {"write with output", Kelvara::rqWriteDWord, 8, 8, {0xCF8, 0}},
      {"hook without output", Kelvara::rqSetIRQ, 8, 0, {3, 0}},
      {"simulate with output", Kelvara::rqSimulateIRQ, 0, 8, {0, 0}},
      {"nine-byte input", Kelvara::rqReadByte, 9, 8, {0x61, 0}},
      {"code 2", 2, 8, 8, {0, 0}},
      {"port above 0xFFFF", Kelvara::rqWriteByte, 8, 0, {0x10000, 0}},
      {"byte value 0x100", Kelvara::rqWriteByte, 8, 0, {0x80, 0x100}},
      {"word value 0x10000", Kelvara::rqWriteWord, 8, 0, {0x1CE, 0x10000}},
  };
  testing_support::ExpectRefused(handle, cases);
  // The log is not cleared between cases, so one check covers them all.
  EXPECT_TRUE(log->calls.empty());
}

TEST_F(KernelPortDriverTest, AFailedIoctlLeavesTheReplyAlone) {
  log->error = EINVAL;
  TBlock reply{};
  EXPECT_FALSE(Send(Kelvara::rqReadByte, {0x61, 0}, &reply));
  EXPECT_EQ(reply, (TBlock{0xAAAA, 0xBBBB}));
  EXPECT_EQ(returned, 0x5555u);
  // The hook request is tried as well because its block is translated before the ioctl and its
  // reply decides whether an event is kept.
  EXPECT_FALSE(Send(Kelvara::rqSetIRQ, {3, 0}, &reply));
  EXPECT_EQ(reply, (TBlock{0xAAAA, 0xBBBB}));
}

class KernelHookTest : public KernelPortDriverTest {
 protected:
  KernelHookTest() {
    // Auto-reset and not signalled at first, so a wait succeeds only after something has signalled
    // the event.
    event = winapi::CreateEventA(nullptr, winapi::FALSE, winapi::FALSE, nullptr);
    vxd = winapi::OpenVxDHandle(event);
  }
  // Runs before the base destructor, so the event is closed while the driver's handle may still be
  // open. Tests that close the event early set it to 0.
  ~KernelHookTest() override { winapi::CloseHandle(event); }

  // What the kernel would do with the eventfd of the last hook request: signal it.
  bool SignalPassedFd() {
    // Needs at least one logged call, since back() on an empty vector is undefined. The descriptor
    // is valid only while something keeps the event alive.
    int fd = static_cast<int>(log->calls.back().block.field2);
    // An eventfd takes writes of an eight-byte integer, which it adds to its counter.
    std::uint64_t one = 1;
    return ::write(fd, &one, sizeof one) == sizeof one;
  }

  HANDLE event = 0;
  DWORD vxd = 0;
};

TEST_F(KernelHookTest, TheKernelGetsTheEventfdOfTheVeryEventTheComponentWaitsOn) {
  ASSERT_NE(vxd, 0u);
  // A first field of 1 is the answer of a kernel that accepted the hook; it must be set before the
  // request is sent.
  log->reply = {1, 0};
  TBlock reply{};
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {3, vxd}, &reply));
  EXPECT_EQ(reply, (TBlock{1, 0}));
  ASSERT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(log->calls[0].command, static_cast<unsigned long>(KELVARA_IOC_SET_IRQ));
  EXPECT_EQ(log->calls[0].block.field1, 3u);
  // The caller's event number has been replaced by the descriptor behind it.
  EXPECT_EQ(log->calls[0].block.field2,
            static_cast<std::uint32_t>(winapi::ResolveVxDHandle(vxd)->Fd()));
  // Shows that the event was not signalled yet, so the success of the second wait comes from the
  // write.
  EXPECT_EQ(winapi::WaitForSingleObject(event, 0), winapi::WAIT_TIMEOUT);
  ASSERT_TRUE(SignalPassedFd());
  EXPECT_EQ(winapi::WaitForSingleObject(event, 0), winapi::WAIT_OBJECT_0);
}

TEST_F(KernelHookTest, TheHookKeepsItsEventWhenTheProgramClosesTheLastHandle) {
  log->reply = {1, 0};
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {3, vxd}));
  winapi::CloseHandle(event);
  event = 0;
  // The program's only handle is gone, so the number still resolves just because the hook holds
  // the event. Without that, the kernel side would be left with a closed descriptor.
  EXPECT_NE(winapi::ResolveVxDHandle(vxd), nullptr);
  EXPECT_TRUE(SignalPassedFd());

  // The release lets it go.
  log->reply = {0, 0};
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {0, 0}));
  EXPECT_EQ(winapi::ResolveVxDHandle(vxd), nullptr);
}

TEST_F(KernelHookTest, ARefusedHookKeepsNoEvent) {
  // The ioctl succeeds and the refusal is in the reply: first field 0, reason in the second. This
  // differs from log->error, which makes the request itself fail.
  log->reply = {0, EBUSY};
  TBlock reply{};
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {4, vxd}, &reply));
  EXPECT_EQ(reply, (TBlock{0, EBUSY}));
  winapi::CloseHandle(event);
  event = 0;
  // With the program's handle closed, an event kept by mistake would still resolve here.
  EXPECT_EQ(winapi::ResolveVxDHandle(vxd), nullptr);
}

TEST_F(KernelHookTest, TheReleaseGoesAsItIsAndOtherHandlesAsNoFd) {
  // Each pair is the request and the block the kernel must get. Only {0, 0} passes as it is; any
  // other number that names no event becomes kNoEventFd, since 0 and other small numbers could be
  // read as real descriptors.
  const std::pair<TBlock, kelvara_block> cases[] = {
      {{0, 0}, {0, 0}},
      {{3, 0}, {3, hw::kNoEventFd}},
      {{3, 0x12345678}, {3, hw::kNoEventFd}},
      {{0, 0x12345678}, {0, hw::kNoEventFd}},
  };
  for (const auto& [in, passed] : cases) {
    log->calls.clear();
    ASSERT_TRUE(Send(Kelvara::rqSetIRQ, in));
    ASSERT_EQ(log->calls.size(), 1u);
    EXPECT_EQ(log->calls[0].block.field1, passed.field1) << in.Field1 << " " << in.Field2;
    EXPECT_EQ(log->calls[0].block.field2, passed.field2) << in.Field1 << " " << in.Field2;
  }
}

TEST_F(KernelPortDriverTest, APortTheModuleRefusesAsHeldIsRecordedForTheExplanation) {
  log->error = EBUSY;
  EXPECT_FALSE(Send(Kelvara::rqReadWord, {0x2F8, 0}));
  EXPECT_NE(hw::ExplainLastRefusedPort().find("Port 0x2F8"), std::string::npos);
  EXPECT_FALSE(Send(Kelvara::rqWriteByte, {0x378, 0x55}));
  EXPECT_NE(hw::ExplainLastRefusedPort().find("Port 0x378"), std::string::npos);
  // Other failures, and requests that are not port requests, leave the record alone.
  log->error = EINVAL;
  EXPECT_FALSE(Send(Kelvara::rqReadByte, {0x61, 0}));
  log->error = EBUSY;
  // The first field is a mask value here; taken for a port, it would replace the record with port
  // 1.
  EXPECT_FALSE(Send(Kelvara::rqSetIRQMask, {1, 0}));
  EXPECT_NE(hw::ExplainLastRefusedPort().find("Port 0x378"), std::string::npos);
}

TEST_F(KernelHookTest, ClosingWithAHookReleasesItAtOnceAndLetsTheEventGo) {
  log->reply = {1, 0};
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {3, vxd}));
  winapi::CloseHandle(event);
  event = 0;
  // Leaves only what the closing itself sends in the log.
  log->calls.clear();
  winapi::CloseHandle(handle);
  handle = winapi::INVALID_HANDLE_VALUE;
  ASSERT_EQ(log->calls.size(), 1u);
  EXPECT_EQ(log->calls[0].command, static_cast<unsigned long>(KELVARA_IOC_SET_IRQ));
  EXPECT_EQ(log->calls[0].block.field1, 0u);
  EXPECT_EQ(log->calls[0].block.field2, 0u);
  EXPECT_EQ(winapi::ResolveVxDHandle(vxd), nullptr);
}

TEST_F(KernelPortDriverTest, ClosingTheHandleClosesTheDevice) {
  ASSERT_TRUE(Send(Kelvara::rqReadByte, {0x61, 0}));
  EXPECT_FALSE(log->closed);
  winapi::CloseHandle(handle);
  EXPECT_TRUE(log->closed);
  // Uses the closed handle on purpose, so it is reset only afterwards.
  EXPECT_FALSE(Send(Kelvara::rqReadByte, {0x61, 0}));
  handle = winapi::INVALID_HANDLE_VALUE;
}

TEST(KernelDeviceTest, AMissingNodeIsRefusedAndRecorded) {
  // The opener reports only an errno, so the path is passed a second time for the record.
  hw::KernelPortDriver driver(hw::KernelDeviceAt("/nonexistent/kelvara"), "/nonexistent/kelvara");
  EXPECT_EQ(driver.Open(0, 0), nullptr);
  EXPECT_EQ(hw::LastFailedOpen(),
            (std::vector<hw::AccessAttempt>{
                {hw::AccessMethod::KernelDevice, "/nonexistent/kelvara", ENOENT}}));
}

TEST(KernelDeviceTest, ANodeOfAnotherDriverAnswersNoRequest) {
  // Starts at -1 so that the 0 below proves the opener wrote it.
  int error = -1;
  std::unique_ptr<hw::KernelDevice> device = hw::KernelDeviceAt("/dev/null")(error);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(error, 0);
  kelvara_block block{0x61, 0};
  // Opening does not tell whose node it is; a foreign one shows only at the first request, as
  // ENOTTY.
  EXPECT_EQ(device->Ioctl(KELVARA_IOC_READ_BYTE, &block), ENOTTY);
}

}  // namespace
