// SPDX-License-Identifier: MIT
#include "winapi/device_io.h"

#include <gtest/gtest.h>

#include <atomic>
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
    ~File() override { ++driver.destroyed; }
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
  std::atomic<int> opens{0}, closes{0}, destroyed{0};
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
  // Drivers and the directory would otherwise carry over into the next test, where a leftover name
  // could satisfy an open that should fail.
  void TearDown() override {
    RemoveAllDrivers();
    SetSystemDirectory("");
  }
};

TEST_F(DeviceIoTest, OpensInstalledDriverByCaselessNameOnly) {
  auto driver = std::make_shared<CountingDriver>();
  InstallDriver("Test.Dev", driver);
  // The name differs from the installed one in case only. The disposition and flags are there to
  // show that both reach the driver's Open unchanged.
  HANDLE h =
      CreateFileA("\\\\.\\TEST.dev", 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, 0);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(h, 0u);
  EXPECT_EQ(driver->lastDisposition, CREATE_NEW);
  EXPECT_EQ(driver->lastFlags, FILE_FLAG_DELETE_ON_CLOSE);
  // The first path lacks the device prefix, the second names no installed driver, and the third
  // has a different prefix in front of a name that does exist.
  for (const char* bad : {"Test.Dev", "\\\\.\\Other", "\\\\?\\Test.Dev", ""}) {
    EXPECT_EQ(CreateFileA(bad, 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE) << bad;
  }
  EXPECT_EQ(CreateFileA(nullptr, 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE);
  // Refusing affects new opens only: h was opened earlier and still closes normally below.
  driver->refuse = true;
  EXPECT_EQ(CreateFileA("\\\\.\\test.dev", 0, 0, nullptr, 0, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  // Exactly one, since none of the failed opens left an instance behind to close.
  EXPECT_EQ(driver->closes, 1);
}

TEST_F(DeviceIoTest, SystemDriverIsReachedThroughTheSystemDirectory) {
  // Must come before the install, which builds the driver's full path from the directory in force
  // at that moment.
  ASSERT_TRUE(SetSystemDirectory("D:\\OS\\SYS"));
  auto driver = std::make_shared<CountingDriver>();
  EXPECT_EQ(InstallSystemDriver("kelvara.vxd", driver), "D:\\OS\\SYS\\kelvara.vxd");
  // The bare file name does not find the driver; the path after the prefix has to be the full one
  // that InstallSystemDriver returned.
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
  // The first value was a real handle until just now; the others were never returned by an open in
  // this test.
  for (HANDLE bad : {h, INVALID_HANDLE_VALUE, HANDLE{0}, HANDLE{1}, HANDLE{0x40000004u}}) {
    // Recognisable fill values, so that any write by a failed request shows up. The same block
    // serves as input and output.
    DWORD out[2] = {0xAAAAAAAAu, 0xBBBBBBBBu};
    DWORD returned = 0x5A5A5A5Au;
    EXPECT_FALSE(DeviceIoControl(bad, 5, out, 8, out, 8, &returned, nullptr)) << bad;
    EXPECT_EQ(out[0], 0xAAAAAAAAu);
    EXPECT_EQ(returned, 0x5A5A5A5Au);
  }
  // The failures come from the handle lookup, before any driver code runs.
  EXPECT_EQ(driver->requests, 0u);
}

TEST_F(DeviceIoTest, ClosedHandleValueIsNotReusedForTheNextOpen) {
  InstallDriver("dev", std::make_shared<CountingDriver>());
  HANDLE a = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  CloseHandle(a);
  HANDLE b = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  // If the value were reused, a program still holding the stale handle would reach the new
  // instance, and the request on a below would succeed.
  EXPECT_NE(a, b);
  DWORD out = 0, returned = 0;
  EXPECT_FALSE(DeviceIoControl(a, 5, nullptr, 0, &out, 4, &returned, nullptr));
  EXPECT_TRUE(DeviceIoControl(b, 5, nullptr, 0, &out, 4, &returned, nullptr));
  CloseHandle(b);
}

TEST_F(DeviceIoTest, ObserverSeesEveryCallWithItsResult) {
  // The observer is registered by address and this one is a local, so it has to be unregistered
  // before the test returns.
  CallRecorder recorder;
  InstallDriver("dev", std::make_shared<CountingDriver>());
  HANDLE h = CreateFileA("\\\\.\\dev", 0, 0, nullptr, 0, 0, 0);
  SetDeviceIoControlObserver(&recorder);
  DWORD out = 0, returned = 0;
  DeviceIoControl(h, 7, nullptr, 0, &out, 4, &returned, nullptr);
  DeviceIoControl(h, 99, nullptr, 0, nullptr, 0, &returned, nullptr);
  // This call reaches no device at all, and must be recorded as a failure all the same.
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
    // The thread spins until go is set, so that its 200 requests overlap the close instead of all
    // running before it.
    std::thread user([&] {
      while (!go) std::this_thread::yield();
      DWORD out = 0, returned = 0;
      for (int i = 0; i < 200; ++i) DeviceIoControl(h, 5, nullptr, 0, &out, 4, &returned, nullptr);
    });
    go = true;
    CloseHandle(h);
    user.join();
  }
  // Each of the 50 rounds opens one instance. One that was never closed, or closed twice, would
  // make the counts differ.
  EXPECT_EQ(driver->opens, driver->closes);
}

// A request ends its read section: an instance closed while another thread is between
// requests is freed once that thread has made one more.
TEST_F(DeviceIoTest, ARequestLetsAClosedInstanceGo) {
  auto firstDriver = std::make_shared<CountingDriver>();
  auto secondDriver = std::make_shared<CountingDriver>();
  InstallDriver("first", firstDriver);
  InstallDriver("second", secondDriver);
  HANDLE first = CreateFileA("\\\\.\\first", 0, 0, nullptr, 0, 0, 0);
  HANDLE second = CreateFileA("\\\\.\\second", 0, 0, nullptr, 0, 0, 0);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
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
    std::uint64_t out = 0;
    DWORD returned = 0;
    for (int i = 0; i < 3; ++i) DeviceIoControl(second, 5, nullptr, 0, &out, 8, &returned, nullptr);
    advance(1, 2);
    DeviceIoControl(second, 5, nullptr, 0, &out, 8, &returned, nullptr);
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

TEST(SystemDirectoryTest, ReportsLikeThePlatformAndCanBeSet) {
  char buffer[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), kDefaultSystemDirectory.size());
  EXPECT_EQ(std::string(buffer), kDefaultSystemDirectory);
  char tiny[4] = {'x', 'x', 'x', 'x'};
  // When the buffer is too small the result is the size needed, terminator included, and nothing
  // is written. On success it is the length without the terminator, as with the 4 for "E:\W"
  // below.
  EXPECT_EQ(GetSystemDirectoryA(tiny, 4), kDefaultSystemDirectory.size() + 1);
  EXPECT_EQ(tiny[0], 'x');
  EXPECT_TRUE(SetSystemDirectory("E:\\W"));
  EXPECT_EQ(GetSystemDirectoryA(buffer, MAX_PATH), 4u);
  EXPECT_EQ(std::string(buffer), "E:\\W");
  // MAX_PATH characters leave no room for the terminator, so the directory is rejected and the
  // previous one stays in force.
  EXPECT_FALSE(SetSystemDirectory(std::string(MAX_PATH, 'a')));
  EXPECT_EQ(SystemDirectory(), "E:\\W");
  // This test does not use the fixture, so it has to restore the default itself.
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
        // The presenter's return value becomes the result of MessageBoxA.
        return 7;
      });
  EXPECT_EQ(MessageBoxA(0, "t", "c", 0x10), 7);
  // Restored before the test returns, because the lambda refers to the locals seen and style.
  SetMessagePresenter(previous);
  EXPECT_EQ(seen, "c|t");
  EXPECT_EQ(style, 0x10u);
}

}  // namespace
