// SPDX-License-Identifier: MIT
// Which way the kernel driver sends a request: straight to the descriptor of a device that is
// an open node, through Ioctl for a device that is not; and through DeviceIoControl, every
// request but the hook straight from the platform layer to the node. A node that is no kelvara
// device (/dev/null) answers every request with ENOTTY, which only the straight way can meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/kernel_port_driver.h"
#include "drivers/hw/unique_fd.h"
#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace {

using Kelvara::TBlock;
using winapi::DWORD;

// A device that counts the requests it is given through Ioctl and answers each with success and
// {7, 8}; with a node, it names that node's descriptor.
class CountingDevice final : public hw::KernelDevice {
 public:
  CountingDevice(hw::UniqueFd node, int& calls) : node_(std::move(node)), calls_(calls) {}
  int Ioctl(unsigned long, kelvara_block* block) override {
    ++calls_;
    if (block != nullptr) *block = {7, 8};
    return 0;
  }
  int Descriptor() const override { return node_.Valid() ? node_.Get() : -1; }

 private:
  hw::UniqueFd node_;
  int& calls_;
};

TEST(KernelForwardingTest, ANodeIsCalledStraightAndAStandInThroughIoctl) {
  struct Case {
    const char* what;
    bool node;
    DWORD code;
    bool answered;  // the request succeeds
    int ioctlCalls;
  };
  const Case cases[] = {
      {"a read on a node", true, Kelvara::rqReadByte, false, 0},
      {"a write on a node", true, Kelvara::rqWriteWord, false, 0},
      {"a mask request on a node", true, Kelvara::rqSetIRQMask, false, 0},
      {"a request without a block on a node", true, Kelvara::rqSimulateIRQ, false, 0},
      {"a read on a stand-in", false, Kelvara::rqReadByte, true, 1},
      {"a request without a block on a stand-in", false, Kelvara::rqSimulateIRQ, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    auto opener = [&](int& error) -> std::unique_ptr<hw::KernelDevice> {
      error = 0;
      hw::UniqueFd node(c.node ? ::open("/dev/null", O_RDWR | O_CLOEXEC) : -1);
      return std::make_unique<CountingDevice>(std::move(node), calls);
    };
    hw::KernelPortDriver driver(opener);
    std::unique_ptr<winapi::DeviceFile> file = driver.Open(0, 0);
    ASSERT_NE(file, nullptr);
    std::uint32_t inSize = 0;
    std::uint32_t outSize = 0;
    ASSERT_TRUE(Kelvara::RequestSizes(c.code, inSize, outSize));
    const TBlock in{0x80, 0x12};
    TBlock out{0xAAAA, 0xBBBB};
    DWORD returned = 0x5555;
    const bool answered = file->Control(c.code, inSize != 0 ? &in : nullptr, inSize,
                                        outSize != 0 ? &out : nullptr, outSize, returned);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(calls, c.ioctlCalls);
    if (answered) {
      EXPECT_EQ(returned, outSize);
      if (outSize != 0) {
        EXPECT_EQ(out, (TBlock{7, 8}));
      }
    } else {
      // A refused request leaves the reply and the count alone.
      EXPECT_EQ(returned, 0x5555u);
      EXPECT_EQ(out, (TBlock{0xAAAA, 0xBBBB}));
    }
    file->Close();
  }
}

TEST(KernelForwardingTest, ThroughDeviceIoControlOnlyTheHookReachesTheInstance) {
  int calls = 0;
  auto opener = [&](int& error) -> std::unique_ptr<hw::KernelDevice> {
    error = 0;
    return std::make_unique<CountingDevice>(hw::UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)),
                                            calls);
  };
  winapi::InstallDriver("kelvara-node", std::make_shared<hw::KernelPortDriver>(opener));
  winapi::HANDLE h = winapi::CreateFileA("\\\\.\\kelvara-node", 0, 0, nullptr, 0, 0, 0);
  ASSERT_NE(h, winapi::INVALID_HANDLE_VALUE);
  struct Case {
    const char* what;
    DWORD code;
    TBlock in;
    bool answered;
    int ioctlCalls;
  };
  const Case cases[] = {
      // The node refuses them (ENOTTY): they went to it, not to the instance's device.
      {"a read", Kelvara::rqReadByte, {0x80, 0}, false, 0},
      {"a write", Kelvara::rqWriteDWord, {0x80, 0x12}, false, 0},
      {"a mask request", Kelvara::rqSetIRQMask, {1, 0}, false, 0},
      {"a port the module checks", Kelvara::rqReadByte, {0x10000, 0}, false, 0},
      // The hook's event handle becomes an eventfd first: through the instance.
      {"the hook's release", Kelvara::rqSetIRQ, {0, 0}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    std::uint32_t inSize = 0;
    std::uint32_t outSize = 0;
    ASSERT_TRUE(Kelvara::RequestSizes(c.code, inSize, outSize));
    TBlock in = c.in;
    TBlock out{0xAAAA, 0xBBBB};
    DWORD returned = 0x5555;
    EXPECT_EQ(
        winapi::DeviceIoControl(h, c.code, inSize != 0 ? &in : nullptr, inSize,
                                outSize != 0 ? &out : nullptr, outSize, &returned, nullptr) != 0,
        c.answered);
    EXPECT_EQ(calls, c.ioctlCalls);
    if (!c.answered) {
      EXPECT_EQ(returned, 0x5555u);
      EXPECT_EQ(out, (TBlock{0xAAAA, 0xBBBB}));
    }
  }
  winapi::CloseHandle(h);
  winapi::RemoveDriver("kelvara-node");
}

// A port request the module refuses as held by a kernel driver (EBUSY), made straight from the
// platform layer, is still kept for the explanation.
TEST(KernelForwardingTest, AForwardedPortRequestRefusedAsHeldIsRecorded) {
  int calls = 0;
  hw::KernelPortDriver driver([&](int& error) -> std::unique_ptr<hw::KernelDevice> {
    error = 0;
    return std::make_unique<CountingDevice>(hw::UniqueFd(::open("/dev/null", O_RDWR | O_CLOEXEC)),
                                            calls);
  });
  std::unique_ptr<winapi::DeviceFile> file = driver.Open(0, 0);
  auto* forwarding = dynamic_cast<winapi::ForwardingDeviceFile*>(file.get());
  ASSERT_NE(forwarding, nullptr);
  ASSERT_GE(forwarding->ForwardedDescriptor(), 0);
  const TBlock held{0x2E8, 0};
  forwarding->ForwardFailed(Kelvara::rqReadWord, &held, EBUSY);
  EXPECT_NE(hw::ExplainLastRefusedPort().find("Port 0x2E8"), std::string::npos);
  // Other refusals, and the requests that name no port, leave the record alone.
  const TBlock other{0x3E8, 0};
  forwarding->ForwardFailed(Kelvara::rqReadByte, &other, EINVAL);
  const TBlock mask{1, 0};
  forwarding->ForwardFailed(Kelvara::rqSetIRQMask, &mask, EBUSY);
  EXPECT_NE(hw::ExplainLastRefusedPort().find("Port 0x2E8"), std::string::npos);
  file->Close();
}

}  // namespace
