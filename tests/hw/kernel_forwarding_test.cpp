// Which way the kernel driver sends a request: straight to the descriptor of a device that is
// an open node, through Ioctl for a device that is not. A node that is no kelvara device
// (/dev/null) answers every request with ENOTTY, which only the straight way can meet.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

#include "drivers/hw/kernel_port_driver.h"
#include "drivers/hw/unique_fd.h"
#include "kelvara/driver_protocol.h"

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

}  // namespace
