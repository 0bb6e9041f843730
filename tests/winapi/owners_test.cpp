// SPDX-License-Identifier: MIT
#include "winapi/internal/owners.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "winapi/events.h"
#include "winapi/internal/handle_table.h"

namespace {

using namespace winapi;

// Checks that the owners of descriptors and handles close what they hold exactly once. Each test
// keeps the raw value beside its owner and probes it after the owner lets go: fcntl for a
// descriptor, a wait or second CloseHandle for a handle. The system may hand a closed descriptor
// number out again, so nothing may open a descriptor between a close and its probe.
bool FdIsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF;
}

// Has no destructor: each test's UniqueFds must close both ends.
struct Pipe {
  Pipe() { EXPECT_EQ(::pipe(fds), 0); }
  int fds[2] = {-1, -1};
};

TEST(UniqueFdTest, ClosesOnceOnEveryWayOut) {
  Pipe p;
  {
    UniqueFd a(p.fds[0]);
    UniqueFd b(p.fds[1]);
    EXPECT_TRUE(a.IsOpen());
    UniqueFd moved(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    EXPECT_EQ(moved.Get(), p.fds[0]);
    b = std::move(moved);  // closes b's own descriptor, takes the other
    EXPECT_FALSE(FdIsOpen(p.fds[1]));
    EXPECT_TRUE(FdIsOpen(p.fds[0]));
    // The reference keeps compilers from warning about a plain self-move.
    auto& self = b;
    b = std::move(self);  // moving onto itself keeps it
    EXPECT_TRUE(FdIsOpen(p.fds[0]));
  }
  EXPECT_FALSE(FdIsOpen(p.fds[0]));
}

TEST(UniqueFdTest, ReleaseGivesUpWithoutClosingAndResetCloses) {
  Pipe p;
  UniqueFd a(p.fds[0]);
  int raw = a.Release();
  EXPECT_EQ(a.Get(), UniqueFd::kClosed);
  EXPECT_TRUE(FdIsOpen(raw));
  // Owned again, so the next Reset has something to close.
  a.Reset(raw);
  a.Reset(p.fds[1]);
  EXPECT_FALSE(FdIsOpen(raw));
  a.Reset();
  EXPECT_FALSE(FdIsOpen(p.fds[1]));
  EXPECT_FALSE(a);
}

TEST(UniqueHandleTest, ClosesTheHandleItOwnsAndNothingWhenClosed) {
  std::size_t before = handles::OpenCount();
  HANDLE raw = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  ASSERT_NE(raw, 0u);
  {
    UniqueHandle h(raw);
    EXPECT_EQ(h, raw);  // reads as the handle
    UniqueHandle other = std::move(h);
    EXPECT_EQ(h.Get(), 0u);
    EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
    UniqueHandle empty;
    empty.Reset();  // nothing to close
  }
  EXPECT_EQ(WaitForSingleObject(raw, 0), WAIT_FAILED);
  EXPECT_EQ(CloseHandle(raw), FALSE);
  EXPECT_EQ(handles::OpenCount(), before);
}

TEST(UniqueHandleTest, FileHandleIsClosedAtInvalidHandleValue) {
  UniqueFileHandle f;
  EXPECT_EQ(f.Get(), INVALID_HANDLE_VALUE);
  EXPECT_FALSE(f.IsOpen());
  HANDLE raw = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // An event handle will do, since what differs from UniqueHandle here is the closed value,
  // INVALID_HANDLE_VALUE instead of 0.
  f.Reset(raw);
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Release(), raw);
  EXPECT_EQ(f.Get(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(raw), TRUE);  // Release left it open
}

}  // namespace
