// SPDX-License-Identifier: MIT
#include "winapi/device_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "winapi/internal/handle_table.h"
#include "winapi/message_box.h"
#include "winapi/system_directory.h"

namespace {

using namespace winapi;

// A device whose instances answer every request by copying a counter into the output.
class CountingDriver final : public DeviceDriver {
 public:
  struct File final : DeviceFile {
    explicit File(CountingDriver& d) : driver(d) { ++driver.opens; }
    bool Control(DWORD code, const void*, DWORD, void* out, DWORD outSize,
                 DWORD& returned) override {
      if (code == 99) return false;
      DWORD n = ++driver.requests;
      if (outSize >= sizeof n) std::memcpy(out, &n, sizeof n);
      returned = outSize;
      return true;
    }
    void Close() override { ++driver.closes; }
    CountingDriver& driver;
  };
  std::unique_ptr<DeviceFile> Open(DWORD disposition, DWORD flags) override {
    lastDisposition = disposition;
    lastFlags = flags;
    if (refuse) return nullptr;
    return std::make_unique<File>(*this);
  }
  std::atomic<int> opens{0}, closes{0};
  std::atomic<DWORD> requests{0};
  DWORD lastDisposition = 0, lastFlags = 0;
  bool refuse = false;
};

// An observer that keeps every call it sees.
struct CallRecorder : DeviceIoControlObserver {
  void OnDeviceIoControl(const DeviceIoControlCall& c) override { calls.push_back(c); }
  std::vector<DeviceIoControlCall> calls;
};

class DeviceIoTest : public ::testing::Test {
 protected:
  void TearDown() override {
    RemoveAllDrivers();
    SetSystemDirectory("");
  }
};

TEST_F(DeviceIoTest, OpensInstalledDriverByCaselessNameOnly) {
  auto driver = std::make_shared<CountingDriver>();
  InstallDriver("Test.Dev", driver);
  HANDLE h =
      CreateFileA("\\\\.\\TEST.dev", 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(driver->lastDisposition, CREATE_NEW);
  EXPECT_EQ(driver->lastFlags, FILE_FLAG_DELETE_ON_CLOSE);
  for (const char* bad : {"Test.Dev", "\\\\.\\Other", "\\\\?\\Test.Dev", ""}) {
    EXPECT_EQ(CreateFileA(bad, 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE) << bad;
  }
  EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE);
  driver->refuse = true;
  EXPECT_EQ(CreateFileA("\\\\.\\test.dev", 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(driver->closes, 1);
}

TEST_F(DeviceIoTest, SystemDriverIsReachedThroughTheSystemDirectory) {
  ASSERT_TRUE(SetSystemDirectory("D:\\OS\\SYS"));
  auto driver = std::make_shared<CountingDriver>();
  EXPECT_EQ(InstallSystemDriver("kelvara.vxd", driver), "D:\\OS\\SYS\\kelvara.vxd");
  EXPECT_EQ(CreateFileA("\\\\.\\kelvara.vxd", 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE);
  HANDLE h = CreateFileA("\\\\.\\D:\\OS\\SYS\\kelvara.vxd", 0, 0, nullptr, 0, 0, 0);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
}

TEST_F(DeviceIoTest, RequestToAHandleThatIsNotAnOpenDeviceFailsAndLeavesOutputAlone) {
  auto driver = std::make_shared<CountingDriver>();
  InstallDriver("dev", driver);
  HANDLE h = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  ASSERT_TRUE(CloseHandle(h));
  EXPECT_FALSE(CloseHandle(h));
  for (HANDLE bad : {h, INVALID_HANDLE_VALUE, HANDLE{0}, HANDLE{1}, HANDLE{0x40000004u}}) {
    DWORD out[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
    DWORD returned = 0x5A5A5A5Au;
    EXPECT_FALSE(DeviceIoControl(bad, 5, out, 8, out, 8, &returned, nullptr)) << bad;
    EXPECT_EQ(out[0], 0xAAAAAAAAu);
    EXPECT_EQ(returned, 0x5A5A5A5Au);
  }
  EXPECT_EQ(driver->requests, 0u);
}

TEST_F(DeviceIoTest, ClosedHandleValueIsNotReusedForTheNextOpen) {
  InstallDriver("dev", std::make_shared<CountingDriver>());
  HANDLE a = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  CloseHandle(a);
  HANDLE b = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  EXPECT_NE(a, b);
  DWORD out = 0, returned = 0;
  EXPECT_FALSE(DeviceIoControl(a, 5, nullptr, 0, &out, 4, &returned, nullptr));
  EXPECT_TRUE(DeviceIoControl(b, 5, nullptr, 0, &out, 4, &returned, nullptr));
  CloseHandle(b);
}

TEST_F(DeviceIoTest, ObserverSeesEveryCallWithItsResult) {
  CallRecorder recorder;
  InstallDriver("dev", std::make_shared<CountingDriver>());
  HANDLE h = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  SetDeviceIoControlObserver(&recorder);
  DWORD out = 0, returned = 0;
  DeviceIoControl(h, 7, nullptr, 0, &out, 4, &returned, nullptr);
  DeviceIoControl(h, 99, nullptr, 0, nullptr, 0, &returned, nullptr);
  DeviceIoControl(INVALID_HANDLE_VALUE, 5, nullptr, 0, nullptr, 0, &returned, nullptr);
  SetDeviceIoControlObserver(nullptr);
  CloseHandle(h);
  ASSERT_EQ(recorder.calls.size(), 3u);
  EXPECT_EQ(recorder.calls[0].code, 7u);
  EXPECT_TRUE(recorder.calls[0].result);
  EXPECT_FALSE(recorder.calls[1].result);
  EXPECT_EQ(recorder.calls[2].device, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(recorder.calls[2].result);
}

// Requests racing with the close of their handle either reach the device or fail cleanly.
TEST_F(DeviceIoTest, CloseRacingWithRequestsIsSafe) {
  auto driver = std::make_shared<CountingDriver>();
  InstallDriver("dev", driver);
  for (int round = 0; round < 50; ++round) {
    HANDLE h = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
    std::atomic<bool> go{false};
    std::thread user([&] {
      while (!go) std::this_thread::yield();
      DWORD out = 0, returned = 0;
      for (int i = 0; i < 200; ++i) DeviceIoControl(h, 5, nullptr, 0, &out, 4, &returned, nullptr);
    });
    go = true;
    CloseHandle(h);
    user.join();
  }
  EXPECT_EQ(driver->opens, driver->closes);
}

// A device whose instances forward requests to ioctls on one end of a pipe, and count what
// reaches Control and what the platform layer reports as refused.
constexpr DWORD kBytesWaiting = 1;  // FIONREAD: out, the bytes waiting in the pipe
constexpr DWORD kNonBlocking = 2;   // FIONBIO: in, non-zero to make the pipe non-blocking
constexpr DWORD kWindowSize = 3;    // TIOCGWINSZ: out 8 bytes; a pipe refuses it (ENOTTY)
constexpr DWORD kUnrouted = 4;      // a code whose route forwards nothing
// The first two again with 8-byte blocks (the int at their start), the lengths of the
// platform layer's common path.
constexpr DWORD kBytesWaitingBlock = 5;
constexpr DWORD kNonBlockingBlock = 6;
const std::array<IoctlRoute, 7> kPipeRoutes = {{
    {},
    {FIONREAD, 0, sizeof(int)},
    {FIONBIO, sizeof(int), 0},
    {TIOCGWINSZ, 0, 8},
    {},
    {FIONREAD, 0, 8},
    {FIONBIO, 8, 0},
}};

class PipeDriver final : public DeviceDriver {
 public:
  struct File final : ForwardingDeviceFile {
    // Each instance forwards to a descriptor of its own, closed with it.
    File(PipeDriver& d, int fd)
        : ForwardingDeviceFile(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1, d.routes),
          driver(d) {}
    ~File() override {
      if (ForwardedDescriptor() >= 0) ::close(ForwardedDescriptor());
      ++driver.destroyed;
    }
    bool Control(DWORD code, const void*, DWORD, void*, DWORD, DWORD& returned) override {
      driver.controlled.push_back(code);
      returned = 0;
      return true;
    }
    void ForwardFailed(DWORD code, const void* in, int error) override {
      driver.refused.push_back({code, in, error});
    }
    PipeDriver& driver;
  };
  struct Refusal {
    DWORD code;
    const void* in;
    int error;
  };
  explicit PipeDriver(std::span<const IoctlRoute> r) : routes(r) {
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  }
  ~PipeDriver() override {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  std::unique_ptr<DeviceFile> Open(DWORD, DWORD) override {
    return std::make_unique<File>(*this, fd);
  }
  std::span<const IoctlRoute> routes;
  int ends[2] = {-1, -1};
  int fd = -1;  // the descriptor each instance forwards to; the read end once set up
  std::vector<DWORD> controlled;
  std::vector<Refusal> refused;
  int destroyed = 0;
};

class ForwardingTest : public DeviceIoTest {
 protected:
  HANDLE Open(std::span<const IoctlRoute> routes, bool node = true) {
    driver = std::make_shared<PipeDriver>(routes);
    driver->fd = node ? driver->ends[0] : -1;
    InstallDriver("pipe", driver);
    HANDLE h = CreateFileA("\\\\.\\pipe", 0, 0, nullptr, 0, 0, 0);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    return h;
  }
  std::shared_ptr<PipeDriver> driver;
};

TEST_F(ForwardingTest, ARoutedRequestIsTheIoctlItselfAndControlIsNotCalled) {
  struct Case {
    const char* what;
    DWORD bytesWaiting;
    DWORD nonBlocking;
    DWORD length;  // of the blocks, each an int at its start
  };
  const Case cases[] = {
      {"int-sized blocks", kBytesWaiting, kNonBlocking, sizeof(int)},
      {"8-byte blocks", kBytesWaitingBlock, kNonBlockingBlock, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = Open(kPipeRoutes);
    ASSERT_EQ(::write(driver->ends[1], "abc", 3), 3);
    std::uint64_t waiting = 0xA5A5A5A5A5A5A5A5u;
    DWORD returned = 0;
    // Twice: a thread's first request after a wait takes another path than the next.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(
          DeviceIoControl(h, c.bytesWaiting, nullptr, 0, &waiting, c.length, &returned, nullptr));
      int count = 0;
      std::memcpy(&count, &waiting, sizeof count);
      EXPECT_EQ(count, 3);
      EXPECT_EQ(returned, c.length);
    }
    // The input reaches the kernel: the pipe's read end becomes non-blocking.
    const std::uint64_t on = 1;
    returned = 0x5555;
    ASSERT_TRUE(DeviceIoControl(h, c.nonBlocking, const_cast<std::uint64_t*>(&on), c.length,
                                nullptr, 0, &returned, nullptr));
    EXPECT_EQ(returned, 0u);
    EXPECT_NE(::fcntl(driver->ends[0], F_GETFL) & O_NONBLOCK, 0);
    // Without a count to report.
    EXPECT_TRUE(
        DeviceIoControl(h, c.bytesWaiting, nullptr, 0, &waiting, c.length, nullptr, nullptr));
    EXPECT_TRUE(driver->controlled.empty());
    EXPECT_TRUE(driver->refused.empty());
    CloseHandle(h);
  }
}

// A forwarded request ends its read section: an instance closed while another thread is
// between requests is freed once that thread has made one more.
TEST_F(ForwardingTest, AForwardedRequestLetsAClosedInstanceGo) {
  HANDLE first = Open(kPipeRoutes);
  std::shared_ptr<PipeDriver> firstDriver = driver;
  HANDLE second = Open(kPipeRoutes);
  // 1: the user has made its requests; 2: first closed; 3: one more made; 4: second closed (the
  // user thread stays until then: its end would let everything go)
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;
  // Sets the step to `to` (unless 0), then waits for the other thread to set `awaited`.
  auto advance = [&](int to, int awaited) {
    std::unique_lock lock(mutex);
    if (to != 0) step = to;
    changed.notify_all();
    changed.wait(lock, [&] { return step == awaited; });
  };
  std::thread user([&] {
    std::uint64_t waiting = 0;
    DWORD returned = 0;
    for (int i = 0; i < 3; ++i)
      DeviceIoControl(second, kBytesWaitingBlock, nullptr, 0, &waiting, 8, &returned, nullptr);
    advance(1, 2);
    DeviceIoControl(second, kBytesWaitingBlock, nullptr, 0, &waiting, 8, &returned, nullptr);
    advance(3, 4);
  });
  advance(0, 1);
  CloseHandle(first);
  // The user thread may still see it: its last request was before the close.
  EXPECT_EQ(firstDriver->destroyed, 0);
  advance(2, 3);
  CloseHandle(second);
  EXPECT_EQ(firstDriver->destroyed, 1);
  {
    std::lock_guard lock(mutex);
    step = 4;
    changed.notify_all();
  }
  user.join();
}

TEST_F(ForwardingTest, ARefusedIoctlFailsTheRequestLeavesTheOutputAloneAndIsReported) {
  HANDLE h = Open(kPipeRoutes);
  std::uint64_t out = 0xA5A5A5A5A5A5A5A5u;
  DWORD returned = 0x5555;
  EXPECT_FALSE(DeviceIoControl(h, kWindowSize, nullptr, 0, &out, sizeof out, &returned, nullptr));
  EXPECT_EQ(out, 0xA5A5A5A5A5A5A5A5u);
  EXPECT_EQ(returned, 0x5555u);
  ASSERT_EQ(driver->refused.size(), 1u);
  EXPECT_EQ(driver->refused[0].code, kWindowSize);
  EXPECT_EQ(driver->refused[0].error, ENOTTY);
  EXPECT_TRUE(driver->controlled.empty());
  CloseHandle(h);
}

TEST_F(ForwardingTest, WhatNoRouteCoversGoesToControl) {
  struct Case {
    const char* what;
    DWORD code;
    DWORD inSize;
    DWORD outSize;
  };
  const Case cases[] = {
      {"a code whose route has no command", kUnrouted, 0, 4},
      {"code 0, unrouted", 0, 0, 0},
      {"a code past the routes", 77, 0, 4},
      {"a routed code with another output length", kBytesWaiting, 0, 8},
      {"a routed code with an input it does not take", kBytesWaiting, 4, 4},
  };
  HANDLE h = Open(kPipeRoutes);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    driver->controlled.clear();
    std::uint64_t in = 1;
    std::uint64_t out = 0;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, c.code, c.inSize != 0 ? &in : nullptr, c.inSize,
                                c.outSize != 0 ? &out : nullptr, c.outSize, &returned, nullptr));
    EXPECT_EQ(driver->controlled, std::vector<DWORD>{c.code});
  }
  EXPECT_TRUE(driver->refused.empty());
  CloseHandle(h);
}

TEST_F(ForwardingTest, AnInstanceWithoutADescriptorOrWithAnOverlongRouteForwardsNothing) {
  const std::array<IoctlRoute, 2> overlong = {
      {{FIONREAD, 0, sizeof(int)}, {FIONREAD, 0, kIoctlBufferSize + 1}}};
  struct Case {
    const char* what;
    std::span<const IoctlRoute> routes;
    bool node;
  };
  const Case cases[] = {
      {"no descriptor", kPipeRoutes, false},
      {"a route longer than the buffer", overlong, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE h = Open(c.routes, c.node);
    int waiting = -1;
    DWORD returned = 0;
    EXPECT_TRUE(DeviceIoControl(h, kBytesWaiting, nullptr, 0, &waiting, sizeof waiting, &returned,
                                nullptr));
    EXPECT_EQ(driver->controlled, std::vector<DWORD>{kBytesWaiting});
    EXPECT_EQ(waiting, -1);
    CloseHandle(h);
  }
}

TEST_F(ForwardingTest, TheObserverSeesForwardedRequestsWithTheirResults) {
  CallRecorder recorder;
  HANDLE h = Open(kPipeRoutes);
  ASSERT_EQ(::write(driver->ends[1], "xy", 2), 2);
  SetDeviceIoControlObserver(&recorder);
  int waiting = -1;
  std::uint64_t size = 0;
  DWORD returned = 0;
  DeviceIoControl(h, kBytesWaiting, nullptr, 0, &waiting, sizeof waiting, &returned, nullptr);
  DeviceIoControl(h, kWindowSize, nullptr, 0, &size, sizeof size, &returned, nullptr);
  SetDeviceIoControlObserver(nullptr);
  CloseHandle(h);
  ASSERT_EQ(recorder.calls.size(), 2u);
  EXPECT_TRUE(recorder.calls[0].result);
  EXPECT_EQ(waiting, 2);
  EXPECT_FALSE(recorder.calls[1].result);
  EXPECT_EQ(driver->refused.size(), 1u);
}

// Forwarded requests racing with the close of their handle either reach the pipe or fail
// cleanly: none reaches the instance's descriptor after it was closed (the ioctl would fail
// with EBADF, or reach whatever took the number).
TEST_F(ForwardingTest, CloseRacingWithForwardedRequestsIsSafe) {
  for (int round = 0; round < 50; ++round) {
    HANDLE h = Open(kPipeRoutes);
    std::atomic<bool> go{false};
    std::thread user([&] {
      while (!go) std::this_thread::yield();
      int waiting = 0;
      DWORD returned = 0;
      for (int i = 0; i < 200; ++i)
        DeviceIoControl(h, kBytesWaiting, nullptr, 0, &waiting, sizeof waiting, &returned, nullptr);
    });
    go = true;
    CloseHandle(h);
    user.join();
    EXPECT_TRUE(driver->refused.empty());
  }
}

TEST(SystemDirectoryTest, ReportsLikeThePlatformAndCanBeSet) {
  char buffer[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), kDefaultSystemDirectory.size());
  EXPECT_EQ(std::string(buffer), kDefaultSystemDirectory);
  char tiny[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(GetSystemDirectoryA(tiny, 4), kDefaultSystemDirectory.size() + 1);
  EXPECT_EQ(tiny[0], 'x');
  EXPECT_TRUE(SetSystemDirectory("E:\\W"));
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 4u);
  EXPECT_EQ(std::string(buffer), "E:\\W");
  EXPECT_FALSE(SetSystemDirectory(std::string(MAX_PATH, 'a')));
  EXPECT_EQ(SystemDirectory(), "E:\\W");
  SetSystemDirectory("");
  EXPECT_EQ(SystemDirectory(), kDefaultSystemDirectory);
}

TEST(MessageBoxTest, DefaultWritesCaptionColonTextToStandardError) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(0, "Unable open file \"kelvara.vxd\"", "Error", MB_ICONERROR), IDOK);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Unable open file \"kelvara.vxd\"\n");
}

TEST(MessageBoxTest, InstalledPresenterReceivesTheCall) {
  std::string seen;
  UINT style = 0;
  auto previous =
      SetMessagePresenter([&](HWND, std::string_view text, std::string_view caption, UINT type) {
        seen = std::string(caption) + "|" + std::string(text);
        style = type;
        return 7;
      });
  EXPECT_EQ(MessageBoxA(0, "t", "c", 0x10), 7);
  SetMessagePresenter(previous);
  EXPECT_EQ(seen, "c|t");
  EXPECT_EQ(style, 0x10u);
}

}  // namespace
