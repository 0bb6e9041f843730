// SPDX-License-Identifier: MIT
// The user-space driver over a stand-in for /dev/port: a plain file of 65536 bytes, in which, as
// in /dev/port, the offset is the port number. Port instructions are switched off, since these
// tests run on the build machine and touch no real port.
#include "drivers/hw/ioperm_port_driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/hw/access_problems.h"
#include "drivers/hw/port_instructions.h"
#include "kelvara/driver_protocol.h"
#include "kelvara/kelvara.h"
#include "support/driver_requests.h"
#include "winapi/device_io.h"

namespace {

using Kelvara::TBlock;
using winapi::DWORD;
using winapi::HANDLE;

constexpr std::size_t kPorts = 0x10000;
constexpr char kDeviceName[] = "hw-test-port.vxd";
constexpr char kDevicePath[] = "\\\\.\\hw-test-port.vxd";

// Neighbouring ports hold different bytes, so an access one port off shows. Port 0x61 is 97, 97 *
// 7 + 3 = 682, and the low eight bits are 0xAA; port 0x62 holds 0xB1.
std::uint8_t Pattern(std::size_t port) {
  return static_cast<std::uint8_t>(port * 7 + 3);
}

class PortFileDriverTest : public ::testing::Test {
 protected:
  PortFileDriverTest() {
    char name[] = "/tmp/kelvara-port-XXXXXX";
    // mkstemp replaces the XXXXXX in place, so name must be a writable array and path_ can be
    // copied from it only after the call.
    int fd = ::mkstemp(name);
    path_ = name;
    std::vector<char> bytes(kPorts);
    for (std::size_t p = 0; p < kPorts; ++p) bytes[p] = static_cast<char>(Pattern(p));
    // An EXPECT, because the ASSERT macros return from the function and do not compile in a
    // constructor.
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // Options() reads path_, so the path must be set before the driver is made.
    winapi::InstallDriver(kDeviceName, std::make_shared<hw::IopermPortDriver>(Options()));
    handle_ = winapi::CreateFileA(kDevicePath, 0, 0, nullptr, 0, 0, 0);
  }
  ~PortFileDriverTest() override {
    // The handle is closed while its driver is still installed, and the file goes last because the
    // driver works on it.
    winapi::CloseHandle(handle_);
    winapi::RemoveAllDrivers();
    ::unlink(path_.c_str());
  }

  hw::IopermOptions Options() const { return {false, path_}; }

  // Reads through a stream of its own and not through the driver, so it shows what reached the
  // file. A failed read would give 0xFF, the low byte of EOF.
  std::uint8_t FileByte(std::size_t port) const {
    std::ifstream in(path_, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(port));
    return static_cast<std::uint8_t>(in.get());
  }

  // Sends a request with the code's own lengths; the reply block starts as {0xAAAA, 0xBBBB}.
  bool Send(DWORD code, TBlock in, TBlock* reply = nullptr) {
    return testing_support::SendRequest(handle_, code, in, returned_, reply);
  }

  std::string path_;
  HANDLE handle_ = winapi::INVALID_HANDLE_VALUE;
  DWORD returned_ = 0;
};

TEST_F(PortFileDriverTest, ByteReadsAndWritesGoToTheFileAtThePortsOffset) {
  ASSERT_NE(handle_, winapi::INVALID_HANDLE_VALUE);
  TBlock reply{};
  for (std::uint32_t port : {0x0000u, 0x0061u, 0x03F8u, 0xFFFFu}) {
    // A read has no use for 0x1234; the second field must come back as 0, not as an echo of it.
    ASSERT_TRUE(Send(Kelvara::rqReadByte, {port, 0x1234}, &reply)) << port;
    EXPECT_EQ(reply, (TBlock{Pattern(port), 0})) << port;
    EXPECT_EQ(returned_, 8u);
  }
  ASSERT_TRUE(Send(Kelvara::rqWriteByte, {0x80, 0x5A}));
  EXPECT_EQ(returned_, 0u);
  EXPECT_EQ(FileByte(0x80), 0x5A);
  // A write wider than one byte would have changed this neighbour as well.
  EXPECT_EQ(FileByte(0x81), Pattern(0x81));
}

// Linux carries out a longer access to /dev/port as byte accesses to successive ports, which is
// not the single wide access the request asks for.
TEST_F(PortFileDriverTest, WideAccessesAreRefusedAndTouchNothing) {
  TBlock reply{};
  for (DWORD code : {Kelvara::rqReadWord, Kelvara::rqReadDWord}) {
    EXPECT_FALSE(Send(code, {0xCF8, 0}, &reply)) << code;
    EXPECT_EQ(reply, (TBlock{0xAAAA, 0xBBBB})) << code;
    EXPECT_EQ(returned_, 0x5555u);
  }
  EXPECT_FALSE(Send(Kelvara::rqWriteWord, {0xCF8, 0x1234}));
  EXPECT_FALSE(Send(Kelvara::rqWriteDWord, {0xCF8, 0x80000000u}));
  // These are the four bytes a double word at 0xCF8 would cover; a word would cover the first two.
  for (std::size_t p = 0xCF8; p < 0xCFC; ++p) EXPECT_EQ(FileByte(p), Pattern(p)) << p;
}

TEST_F(PortFileDriverTest, BadRequestsFailAndTouchNothing) {
  // Each row gives the code, the input and output lengths and the block. Cut to 16 bits, port
  // 0x10061 would become 0x61, and cut to a byte, value 0x100 would become 0, so both would land
  // on the port checked below.
  const testing_support::BadRequest cases[] = {
      {"read without output", Kelvara::rqReadByte, 8, 0, {0x61, 0}},
      {"read with short input", Kelvara::rqReadByte, 4, 8, {0x61, 0}},
      {"write with output", Kelvara::rqWriteByte, 8, 8, {0x61, 1}},
      {"simulate with input", Kelvara::rqSimulateIRQ, 8, 0, {0, 0}},
      {"unknown code 0", 0, 8, 8, {0x61, 0}},
      {"unknown code 2", 2, 8, 8, {0x61, 0}},
      {"unknown code 11", 11, 8, 8, {0x61, 0}},
      {"port above 0xFFFF", Kelvara::rqReadByte, 8, 8, {0x10061, 0}},
      {"value wider than a byte", Kelvara::rqWriteByte, 8, 0, {0x61, 0x100}},
      {"mask value 2", Kelvara::rqSetIRQMask, 8, 8, {2, 0}},
      {"simulate without a hook", Kelvara::rqSimulateIRQ, 0, 0, {0, 0}},
  };
  testing_support::ExpectRefused(handle_, cases);
  EXPECT_EQ(FileByte(0x61), Pattern(0x61));
}

TEST_F(PortFileDriverTest, TheHookIsRefusedAndTheLineCountsAsMasked) {
  TBlock reply{};
  // The request itself succeeds; the refusal is the 0 in the reply's first field.
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {3, 0xC0001000u}, &reply));
  EXPECT_EQ(reply, (TBlock{0, 0}));
  ASSERT_TRUE(Send(Kelvara::rqSetIRQMask, {1, 0}, &reply));
  EXPECT_EQ(reply.Field1, 0u);
  ASSERT_TRUE(Send(Kelvara::rqSetIRQ, {0, 0}, &reply));
  EXPECT_EQ(reply.Field1, 0u);
}

TEST_F(PortFileDriverTest, TheComponentWorksThroughTheSystemDirectoryPath) {
  // The component opens its driver by this file name, so it gets a second driver instance over the
  // same file, beside the fixture's own.
  winapi::InstallSystemDriver(Kelvara::kDriverFileName,
                              std::make_shared<hw::IopermPortDriver>(Options()));
  Kelvara::TKelvara k(nullptr);
  ASSERT_TRUE(k.OpenDriver());
  EXPECT_EQ(k.ReadByte(0x61), Pattern(0x61));
  k.WriteByte(0x80, 0xC3);
  EXPECT_EQ(FileByte(0x80), 0xC3);
  // The refused word read leaves the reply block as the byte read left it.
  EXPECT_EQ(k.ReadWord(0x1F0), Pattern(0x61));
}

TEST(IopermPortDriverTest, AnOpenWithNoWayToThePortsIsRefusedAndExplained) {
  hw::IopermPortDriver driver({false, "/nonexistent/port"});
  EXPECT_EQ(driver.Open(0, 0), nullptr);
  // Only the port file is listed: with the first option false, ioperm is not tried and leaves no
  // entry.
  EXPECT_EQ(
      hw::LastFailedOpen(),
      (std::vector<hw::AccessAttempt>{{hw::AccessMethod::PortFile, "/nonexistent/port", ENOENT}}));
  EXPECT_NE(hw::ExplainLastOpenFailure().find("/nonexistent/port: missing"), std::string::npos);
}

TEST(IopermPortDriverTest, WhereIopermIsRefusedThePortFileIsTaken) {
  int error = hw::GrantThisThreadPorts();
  // The error is kept because the list of attempts below must carry the same one.
  if (error == 0) GTEST_SKIP() << "ioperm works here; the fallback cannot be seen";
  std::vector<hw::AccessAttempt> attempts;
  EXPECT_EQ(hw::FindUserPortAccess({true, "/dev/null"}, &attempts), hw::UserPortAccess::PortFile);
  EXPECT_FALSE(hw::FindUserPortAccess({true, "/nonexistent/port"}, &attempts).has_value());
  // The first call was given the same vector, yet only the two attempts of the second call may be
  // in it, ioperm before the file.
  EXPECT_EQ(attempts, (std::vector<hw::AccessAttempt>{
                          {hw::AccessMethod::PortPermission, "ioperm", error},
                          {hw::AccessMethod::PortFile, "/nonexistent/port", ENOENT}}));
}

}  // namespace
