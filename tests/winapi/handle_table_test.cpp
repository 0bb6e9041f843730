// SPDX-License-Identifier: MIT
// The handle table's lock-free lookup: an instance closed while requests run on it is ended at
// once and destroyed only after no request can still reach it.
#include "winapi/internal/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "winapi/device_io.h"
#include "winapi/events.h"
#include "winapi/internal/injected_faults.h"
#include "winapi/internal/process_state.h"
#include "winapi/modules.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"

namespace {

using namespace winapi;

constexpr DWORD kAlive = 0xA11FE;
constexpr DWORD kBlock = 7;  // a request code the instance holds until told to go on
// Held, then a request of the instance's own on CanaryDriver::nested, then held again.
constexpr DWORD kBlockNestBlock = 8;

// A driver whose instances check on every request that they have been neither destroyed nor
// ended, and can hold a request until the test lets it go.
class CanaryDriver final : public DeviceDriver {
 public:
  struct File final : DeviceFile {
    explicit File(CanaryDriver& d) : driver(d) { driver.created.fetch_add(1); }
    ~File() override {
      alive.store(0);
      driver.destroyed.fetch_add(1);
    }
    bool Control(DWORD code, const void*, DWORD, void* out, DWORD outSize,
                 DWORD& returned) override {
      if (alive.load() != kAlive) driver.deadRequests.fetch_add(1);
      if (code == kBlock || code == kBlockNestBlock) driver.Hold();
      if (code == kBlockNestBlock) {
        DWORD nestedReturned = 0;
        if (!DeviceIoControl(driver.nested.load(), 1, nullptr, 0, nullptr, 0, &nestedReturned,
                             nullptr)) {
          driver.failedNested.fetch_add(1);
        }
        driver.Hold();
      }
      DWORD v = alive.load();
      if (outSize >= sizeof v) std::memcpy(out, &v, sizeof v);
      returned = outSize;
      return true;
    }
    void Close() override { driver.ended.fetch_add(1); }
    std::atomic<DWORD> alive{kAlive};
    CanaryDriver& driver;
  };

  std::unique_ptr<DeviceFile> Open(DWORD, DWORD) override { return std::make_unique<File>(*this); }

  // Holds the calling thread until the test has released as many holds as have been made.
  void Hold() {
    std::unique_lock lock(mutex);
    int mine = ++holds;
    changed.notify_all();
    changed.wait(lock, [&] { return releases >= mine; });
  }
  void WaitUntilHeld(int count = 1) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return holds >= count; });
  }
  void Release() {
    std::lock_guard lock(mutex);
    ++releases;
    changed.notify_all();
  }

  std::atomic<int> created{0}, destroyed{0}, ended{0}, deadRequests{0}, failedNested{0};
  std::atomic<HANDLE> nested{0};  // where a kBlockNestBlock request sends its own request
  std::mutex mutex;
  std::condition_variable changed;
  int holds = 0, releases = 0;
};

class HandleTableTest : public ::testing::Test {
 protected:
  void SetUp() override { InstallDriver("canary", driver); }
  void TearDown() override { RemoveDriver("canary"); }
  static HANDLE Open() { return CreateFileA("\\\\.\\canary", 0, 0, nullptr, 0, 0, 0); }
  std::shared_ptr<CanaryDriver> driver = std::make_shared<CanaryDriver>();
};

TEST_F(HandleTableTest, ClosingDuringARequestEndsTheInstanceButFreesItOnlyAfterTheRequest) {
  HANDLE h = Open();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD out = 0;
  BOOL result = FALSE;
  std::thread user([&] {
    DWORD returned = 0;
    result = DeviceIoControl(h, kBlock, nullptr, 0, &out, sizeof out, &returned, nullptr);
  });
  driver->WaitUntilHeld();
  EXPECT_EQ(CloseHandle(h), TRUE);
  EXPECT_EQ(driver->ended, 1);
  EXPECT_EQ(handles::RetiredCount(), 1u);  // the request in progress still sees it
  EXPECT_EQ(driver->destroyed, 0);
  driver->Release();
  user.join();
  EXPECT_EQ(result, TRUE);
  EXPECT_EQ(out, kAlive);
  EXPECT_EQ(handles::RetiredCount(), 0u);
  EXPECT_EQ(driver->destroyed, 1);
  EXPECT_EQ(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr), FALSE);
}

// A request keeps the instance it found until it returns, even when a request nested in it (the
// driver's own) ends after the close; a sleeper's request keeps it only until that request
// returns, the sleeping thread holding nothing back after it.
TEST_F(HandleTableTest, NestedAndSleepersRequestsHoldTheirInstanceExactlyToTheirEnd) {
  struct Case {
    const char* name;
    bool inSleep;
    DWORD code;
    std::vector<bool> freedAtHold;  // at each hold in turn; the handle is closed at the first
  };
  const Case cases[] = {
      {"request with a nested one", false, kBlockNestBlock, {false, false}},
      {"request inside a sleep", true, kBlock, {false, true}},
      {"request with a nested one, inside a sleep", true, kBlockNestBlock, {false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto canary = std::make_shared<CanaryDriver>();
    InstallDriver("canary", canary);
    HANDLE h = Open();
    HANDLE other = Open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    canary->nested = other;
    DWORD out = 0;
    BOOL result = FALSE;
    auto request = [&] {
      DWORD returned = 0;
      result = DeviceIoControl(h, c.code, nullptr, 0, &out, sizeof out, &returned, nullptr);
    };
    // The sleeper's request, then a hold of its own: asleep, outside any request.
    Sleeper previous = SetSleeper([&](DWORD) {
      request();
      canary->Hold();
    });
    std::thread user([&] {
      if (c.inSleep) {
        Sleep(1);
      } else {
        request();
      }
    });
    int hold = 0;
    for (bool freed : c.freedAtHold) {
      canary->WaitUntilHeld(++hold);
      if (hold == 1) {
        EXPECT_EQ(CloseHandle(h), TRUE);
      }
      EXPECT_EQ(canary->ended, 1) << "hold " << hold;
      EXPECT_EQ(handles::RetiredCount(), freed ? 0u : 1u) << "hold " << hold;
      EXPECT_EQ(canary->destroyed, freed ? 1 : 0) << "hold " << hold;
      canary->Release();
    }
    user.join();
    SetSleeper(previous);
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(out, kAlive);
    EXPECT_EQ(canary->failedNested, 0);
    EXPECT_EQ(canary->deadRequests, 0);
    EXPECT_EQ(handles::RetiredCount(), 0u);
    EXPECT_EQ(canary->destroyed, 1);
    CloseHandle(other);
  }
  InstallDriver("canary", driver);
}

// A thread blocked in a wait holds nothing it found; closing handles meanwhile frees them. After
// its wait it holds nothing back either until its next request.
TEST_F(HandleTableTest, AThreadBlockedInAWaitHoldsBackNoReclamation) {
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE h = Open();
  std::atomic<int> stage{0};
  std::atomic<bool> finish{false};
  BOOL lastResult = FALSE;
  std::thread waiter([&] {
    DWORD returned = 0;
    DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, &returned, nullptr);
    stage = 1;
    WaitForSingleObject(go, INFINITE);
    stage = 2;
    while (!finish) std::this_thread::yield();
    HANDLE again = Open();  // its next request finds what is open now
    DWORD out = 0;
    lastResult = DeviceIoControl(again, 1, nullptr, 0, &out, sizeof out, &returned, nullptr);
    CloseHandle(again);
  });
  while (stage != 1) std::this_thread::yield();
  // The waiter may not have reached its wait yet; once it has, nothing stays retired.
  CloseHandle(h);
  for (int i = 0; i < 10000 && handles::RetiredCount() != 0; ++i) std::this_thread::yield();
  EXPECT_EQ(handles::RetiredCount(), 0u);
  EXPECT_EQ(driver->destroyed, 1);
  SetEvent(go);
  while (stage != 2) std::this_thread::yield();
  CloseHandle(Open());
  EXPECT_EQ(handles::RetiredCount(), 0u);  // the waiter, done waiting, holds nothing back
  EXPECT_EQ(driver->destroyed, 2);
  finish = true;
  waiter.join();
  EXPECT_EQ(lastResult, TRUE);
  CloseHandle(go);
}

// Many threads send requests through handles that another thread keeps closing and replacing:
// every request reaches a live instance or fails cleanly, and every instance is freed in the end.
TEST_F(HandleTableTest, RequestsRacingWithClosesNeverReachAFreedInstance) {
  constexpr int kUsers = 4;
  constexpr int kRounds = 2000;
  std::atomic<HANDLE> current{Open()};
  std::atomic<bool> stop{false};
  std::atomic<long> succeeded{0};
  std::vector<std::thread> users;
  for (int u = 0; u < kUsers; ++u) {
    users.emplace_back([&] {
      while (!stop.load()) {
        DWORD out = 0, returned = 0;
        if (DeviceIoControl(current.load(), 1, nullptr, 0, &out, sizeof out, &returned, nullptr)) {
          EXPECT_EQ(out, kAlive);
          succeeded.fetch_add(1);
        }
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    // Every few rounds, let the users get some requests through the current handle.
    if (round % 100 == 0) {
      long seen = succeeded.load();
      while (succeeded.load() < seen + kUsers) std::this_thread::yield();
    }
    HANDLE old = current.exchange(Open());
    CloseHandle(old);
    std::this_thread::yield();
  }
  stop = true;
  for (auto& t : users) t.join();
  CloseHandle(current.load());
  EXPECT_GT(succeeded.load(), 0);
  EXPECT_EQ(driver->deadRequests, 0);
  EXPECT_EQ(driver->ended, kRounds + 1);
  EXPECT_EQ(handles::RetiredCount(), 0u);  // the users have ended
  EXPECT_EQ(driver->destroyed, driver->created);
}

// The exact-type check: a handle of one kind is refused where another kind is needed.
TEST_F(HandleTableTest, AHandleOfAnotherKindIsRefused) {
  HANDLE device = Open();
  HANDLE event = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  DWORD returned = 0;
  EXPECT_EQ(DeviceIoControl(event, 1, nullptr, 0, nullptr, 0, &returned, nullptr), FALSE);
  EXPECT_EQ(SetEvent(device), FALSE);
  EXPECT_EQ(WaitForSingleObject(device, 0), WAIT_FAILED);
  EXPECT_EQ(OpenVxDHandle(device), 0u);
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  CloseHandle(device);
  CloseHandle(event);
}

TEST_F(HandleTableTest, CloseAllEndsEveryOpenHandle) {
  std::size_t before = handles::OpenCount();
  HANDLE a = Open();
  HANDLE b = CreateEventA(nullptr, FALSE, FALSE, "CLOSE_ALL_TEST");
  ASSERT_NE(b, 0u);
  EXPECT_EQ(handles::CloseAll(), before + 2);
  EXPECT_EQ(handles::OpenCount(), 0u);
  EXPECT_EQ(driver->ended, 1);
  EXPECT_EQ(CloseHandle(a), FALSE);
  // The name went with the event's last handle: it makes a new, unsignalled event.
  HANDLE c = CreateEventA(nullptr, FALSE, FALSE, "CLOSE_ALL_TEST");
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  CloseHandle(c);
}

// A fixture that runs component code repeatedly puts the whole layer back between runs.
TEST_F(HandleTableTest, ResetProcessStateLeavesTheLayerAsAFreshProcessHasIt) {
  HANDLE h = Open();
  SetPlatformFeatures(false, false);
  SetSystemDirectory("D:\\OTHER");
  faults::FailAfter(faults::Kind::Eventfd, 0);
  ResetProcessState();
  EXPECT_EQ(handles::OpenCount(), 0u);
  EXPECT_EQ(driver->ended, 1);
  EXPECT_EQ(DeviceIoControl(h, 1, nullptr, 0, nullptr, 0, nullptr, nullptr), FALSE);
  EXPECT_EQ(FindDriver("canary"), nullptr);
  EXPECT_NE(GetModuleHandleA("KERNEL32.DLL"), 0u);
  EXPECT_EQ(SystemDirectory(), kDefaultSystemDirectory);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);  // no fault left pending
  EXPECT_NE(e, 0u);
  CloseHandle(e);
}

}  // namespace
