// SPDX-License-Identifier: MIT
#include "drivers/sim/pic8259.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using sim::Pic8259;

// OCW3: read IRR / read ISR / poll; OCW2: end-of-interrupt commands.
constexpr std::uint8_t kReadIrr = 0x0A;
constexpr std::uint8_t kReadIsr = 0x0B;
constexpr std::uint8_t kPoll = 0x0C;
constexpr std::uint8_t kNonSpecificEoi = 0x20;
constexpr std::uint8_t kSpecificEoi = 0x60;
constexpr std::uint8_t kSetPriority = 0xC0;

// A controller in its boot state, with handlers that log the lines they run for.
class Pic8259Test : public ::testing::Test {
 protected:
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  Pic8259 pic{clock};
  std::vector<unsigned> taken;

  void Record(unsigned line) {
    ASSERT_TRUE(pic.Attach(line, [this, line] { taken.push_back(line); }));
  }
  std::uint8_t ReadIrr(std::uint16_t command) {
    pic.WriteByte(command, kReadIrr);
    return pic.ReadByte(command);
  }
  std::uint8_t ReadIsr(std::uint16_t command) {
    pic.WriteByte(command, kReadIsr);
    return pic.ReadByte(command);
  }
};

TEST_F(Pic8259Test, BootsAsAPcBiosLeavesIt) {
  EXPECT_EQ(pic.ReadByte(Pic8259::kMasterData), 0xFB);  // only the cascade unmasked
  EXPECT_EQ(pic.ReadByte(Pic8259::kSlaveData), 0xFF);
  EXPECT_EQ(pic.Masks(), 0xFFFB);
  EXPECT_EQ(pic.Vector(0), 0x08);
  EXPECT_EQ(pic.Vector(7), 0x0F);
  EXPECT_EQ(pic.Vector(8), 0x70);
  EXPECT_EQ(pic.Vector(15), 0x77);
  EXPECT_EQ(pic.Requests(), 0);
  EXPECT_EQ(pic.InService(), 0);
}

TEST_F(Pic8259Test, MaskedLineHoldsOneRequestAndDeliversItOnUnmask) {
  for (unsigned line : {5u, 10u}) {
    SCOPED_TRACE(line);
    taken.clear();
    Record(line);  // attaching masks the line
    EXPECT_TRUE(pic.IsMasked(line));
    pic.Raise(line);
    pic.Raise(line);  // collapses into the first
    pic.Deliver();
    EXPECT_TRUE(taken.empty());
    EXPECT_EQ(pic.Requests() & (1u << line), 1u << line);
    ASSERT_TRUE(pic.SetMasked(line, false));
    EXPECT_EQ(taken, std::vector<unsigned>{line});
    EXPECT_EQ(pic.Requests(), 0);
    EXPECT_EQ(pic.InService(), 0);  // ended after the handler
    EXPECT_FALSE(pic.IsMasked(line));
    pic.Raise(line);
    pic.Deliver();
    EXPECT_EQ(taken.size(), 2u);  // unmasked: taken at once
    EXPECT_EQ(pic.Delivered(line), 2u);
  }
}

TEST_F(Pic8259Test, MaskRegistersAreThePortsAndAPortUnmaskDelivers) {
  Record(4);
  pic.Raise(4);
  pic.Deliver();
  EXPECT_EQ(pic.ReadByte(Pic8259::kMasterData), 0xFB | 0x10);
  EXPECT_EQ(ReadIrr(Pic8259::kMasterCommand), 0x10);
  pic.WriteByte(Pic8259::kMasterData, 0xEB);  // unmask line 4 by OCW1
  EXPECT_EQ(taken, std::vector<unsigned>{4});
  EXPECT_FALSE(pic.IsMasked(4));
  pic.SetMasked(4, true);
  EXPECT_EQ(pic.ReadByte(Pic8259::kMasterData), 0xFB);
  // A line with no handler is still taken and ended, as by a default handler.
  pic.Raise(7);
  pic.SetMasked(7, false);
  EXPECT_EQ(pic.Delivered(7), 1u);
  EXPECT_EQ(pic.InService(), 0);
}

TEST_F(Pic8259Test, HandlerRunsWithTheLineInServiceAndCascadeThroughLineTwo) {
  std::uint8_t masterIsr = 0;
  std::uint8_t slaveIsr = 0;
  ASSERT_TRUE(pic.Attach(10, [&] {
    masterIsr = ReadIsr(Pic8259::kMasterCommand);
    slaveIsr = ReadIsr(Pic8259::kSlaveCommand);
  }));
  pic.Raise(10);
  EXPECT_EQ(ReadIrr(Pic8259::kMasterCommand), 0x00);  // the slave's line is masked
  pic.WriteByte(Pic8259::kSlaveData, 0xFB);           // unmask line 10 at the port
  EXPECT_EQ(masterIsr, 0x04);
  EXPECT_EQ(slaveIsr, 0x04);
  EXPECT_EQ(pic.InService(), 0);
  EXPECT_EQ(ReadIrr(Pic8259::kSlaveCommand), 0);
}

TEST_F(Pic8259Test, PendingLinesAreTakenInPriorityOrderWithTheSlaveAtLineTwo) {
  Record(5);
  Record(3);
  Record(9);
  Record(6);
  pic.Raise(5);
  pic.Raise(3);
  pic.Raise(9);
  pic.Raise(6);
  pic.WriteByte(Pic8259::kMasterData, 0xFF);  // the cascade too, so all go at once
  pic.WriteByte(Pic8259::kSlaveData, 0x00);
  EXPECT_TRUE(taken.empty());
  pic.WriteByte(Pic8259::kMasterData, 0x00);
  EXPECT_EQ(taken, (std::vector<unsigned>{9, 3, 5, 6}));

  // OCW2 "set priority": line 4 lowest, so 5 ranks highest and 3 comes after 6.
  taken.clear();
  pic.WriteByte(Pic8259::kMasterData, 0xFF);
  pic.WriteByte(Pic8259::kMasterCommand, kSetPriority | 4);
  pic.Raise(3);
  pic.Raise(6);
  pic.Raise(5);
  pic.WriteByte(Pic8259::kMasterData, 0x00);
  EXPECT_EQ(taken, (std::vector<unsigned>{5, 6, 3}));
}

TEST_F(Pic8259Test, RequestsDuringAHandlerWaitForItsEnd) {
  int calls = 0;
  ASSERT_TRUE(pic.Attach(5, [&] {
    if (++calls == 1) {
      pic.Raise(3);  // higher priority: still taken only after this handler's EOI
      pic.Raise(5);  // the line itself: latched while in service
      pic.Deliver();
      taken.push_back(50);
    } else {
      taken.push_back(5);
    }
  }));
  Record(3);
  pic.SetMasked(3, false);
  pic.SetMasked(5, false);
  pic.Raise(5);
  pic.Deliver();
  EXPECT_EQ(taken, (std::vector<unsigned>{50, 3, 5}));
}

TEST_F(Pic8259Test, PortEoiAndPollInsideAHandler) {
  std::vector<std::uint8_t> seen;  // poll words and ISRs, in order
  ASSERT_TRUE(pic.Attach(3, [&] {
    auto poll = [&] {
      pic.WriteByte(Pic8259::kMasterCommand, kPoll);
      seen.push_back(pic.ReadByte(Pic8259::kMasterCommand));
    };
    pic.Raise(6);
    poll();  // nothing: line 6 ranks below line 3, which is in service
    pic.WriteByte(Pic8259::kMasterCommand, kNonSpecificEoi);
    seen.push_back(ReadIsr(Pic8259::kMasterCommand));
    poll();  // now line 6 is taken by the poll
    seen.push_back(ReadIsr(Pic8259::kMasterCommand));
    pic.Raise(1);
    poll();  // line 1 outranks line 6 in service
    seen.push_back(ReadIsr(Pic8259::kMasterCommand));
    pic.WriteByte(Pic8259::kMasterCommand, kSpecificEoi | 1);
    seen.push_back(ReadIsr(Pic8259::kMasterCommand));
    pic.WriteByte(Pic8259::kMasterCommand, kNonSpecificEoi);
    seen.push_back(ReadIsr(Pic8259::kMasterCommand));
  }));
  for (unsigned line : {1u, 3u, 6u}) pic.SetMasked(line, false);
  pic.Raise(3);
  pic.Deliver();
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x00, 0x00, 0x86, 0x40, 0x81, 0x42, 0x40, 0x00}));
  EXPECT_EQ(pic.Delivered(1), 0u);  // the polls took them
  EXPECT_EQ(pic.Delivered(6), 0u);
  pic.WriteByte(Pic8259::kMasterCommand, kPoll);
  EXPECT_EQ(pic.ReadByte(Pic8259::kMasterCommand), 0x00);  // nothing to poll
}

struct InitCase {
  const char* name;
  std::vector<std::uint8_t> sequence;  // ICW1 to the command port, the rest to the data port
  std::uint8_t vector0;
  bool levelTriggered;
};

// After ICW1 the data port takes ICW2, ICW3 unless single, ICW4 if asked for; the next data
// write is the mask.
TEST_F(Pic8259Test, InitialisationSequenceTakesTheIcwsItAnnounced) {
  const InitCase cases[] = {
      {"cascade with ICW4", {0x11, 0x20, 0x04, 0x01}, 0x20, false},
      {"cascade, no ICW4", {0x10, 0x28, 0x04}, 0x28, false},
      {"single with ICW4", {0x13, 0x30, 0x01}, 0x30, false},
      {"single, no ICW4, level", {0x1A, 0x40}, 0x40, true},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Pic8259 fresh{clock};
    fresh.Raise(5);  // a request latched before initialisation
    fresh.WriteByte(Pic8259::kMasterCommand, c.sequence[0]);
    for (std::size_t i = 1; i < c.sequence.size(); ++i) {
      fresh.WriteByte(Pic8259::kMasterData, c.sequence[i]);
    }
    EXPECT_EQ(fresh.Vector(0), c.vector0);
    EXPECT_EQ(fresh.Vector(3), c.vector0 + 3);
    EXPECT_EQ(fresh.ReadByte(Pic8259::kMasterData), 0x00);  // ICW1 clears the mask
    EXPECT_EQ(fresh.Delivered(5), 0u);                      // and the edge latches
    fresh.WriteByte(Pic8259::kMasterData, 0xA5);            // now OCW1
    EXPECT_EQ(fresh.ReadByte(Pic8259::kMasterData), 0xA5);
    EXPECT_EQ(fresh.Vector(0), c.vector0);
    fresh.SetLevel(3, true);
    fresh.SetLevel(3, false);
    fresh.Deliver();
    // Edge-triggered, the pulse was latched and taken; level-triggered it was gone before.
    EXPECT_EQ(fresh.Delivered(3), c.levelTriggered ? 0u : 1u);
  }
}

TEST_F(Pic8259Test, AutoEoiLeavesNothingInService) {
  pic.WriteByte(Pic8259::kMasterCommand, 0x11);
  pic.WriteByte(Pic8259::kMasterData, 0x08);
  pic.WriteByte(Pic8259::kMasterData, 0x04);
  pic.WriteByte(Pic8259::kMasterData, 0x03);  // 8086 mode, auto EOI
  pic.WriteByte(Pic8259::kMasterData, 0xFF);
  std::uint16_t inService = 0xFFFF;
  ASSERT_TRUE(pic.Attach(6, [&] { inService = pic.InService(); }));
  pic.Raise(6);
  pic.SetMasked(6, false);
  EXPECT_EQ(inService, 0);
  EXPECT_EQ(pic.Delivered(6), 1u);
}

TEST_F(Pic8259Test, EdgeInputLatchesRisingEdgesOnly) {
  Record(6);
  pic.SetMasked(6, false);
  pic.SetLevel(6, true);
  pic.Deliver();
  pic.SetLevel(6, true);  // still high: no new edge
  pic.Deliver();
  EXPECT_EQ(taken.size(), 1u);
  pic.SetLevel(6, false);
  pic.SetLevel(6, true);
  pic.Deliver();
  EXPECT_EQ(taken.size(), 2u);
}

TEST_F(Pic8259Test, LevelInputIsTakenAgainAfterEachEoiWhileHigh) {
  pic.WriteByte(Pic8259::kMasterCommand, 0x19);  // level-triggered, cascade, ICW4
  pic.WriteByte(Pic8259::kMasterData, 0x08);
  pic.WriteByte(Pic8259::kMasterData, 0x04);
  pic.WriteByte(Pic8259::kMasterData, 0x01);
  int calls = 0;
  ASSERT_TRUE(pic.Attach(7, [&] {
    if (++calls == 3) pic.SetLevel(7, false);  // the device is served on the third call
  }));
  pic.SetMasked(7, false);
  pic.SetLevel(7, true);
  pic.Deliver();
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(pic.Requests(), 0);
}

TEST_F(Pic8259Test, RefusesBadLinesAndSecondHandlers) {
  auto nothing = [] {};
  EXPECT_FALSE(pic.Attach(2, nothing));
  EXPECT_FALSE(pic.Attach(16, nothing));
  EXPECT_FALSE(pic.Attach(3, Pic8259::Handler{}));
  EXPECT_TRUE(pic.Attach(3, nothing));
  EXPECT_FALSE(pic.Attach(3, nothing));
  EXPECT_FALSE(pic.Raise(2));
  EXPECT_FALSE(pic.Raise(16));
  EXPECT_FALSE(pic.SetLevel(99, true));
  EXPECT_FALSE(pic.SetMasked(2, true));
  EXPECT_FALSE(pic.Detach(4));
  EXPECT_FALSE(pic.Detach(16));
  EXPECT_EQ(pic.Masks(), 0xFFFB);  // nothing refused changed a mask
  EXPECT_EQ(pic.Requests(), 0);
  EXPECT_TRUE(pic.Detach(3));
  EXPECT_TRUE(pic.Attach(3, nothing));
}

TEST_F(Pic8259Test, AttachAndDetachMaskTheLineAndDetachWorksFromWithinTheHandler) {
  pic.SetMasked(5, false);
  int calls = 0;
  ASSERT_TRUE(pic.Attach(5, [&] {
    ++calls;
    EXPECT_TRUE(pic.Detach(5));  // on the delivering thread: does not wait for itself
  }));
  EXPECT_TRUE(pic.IsMasked(5));  // a new handler starts masked
  pic.SetMasked(5, false);
  pic.Raise(5);
  pic.Deliver();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(pic.IsMasked(5));
  pic.SetMasked(5, false);
  pic.Raise(5);
  pic.Deliver();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pic.Delivered(5), 2u);
}

TEST_F(Pic8259Test, DetachOnAnotherThreadWaitsForTheRunningHandler) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> handlerDone{false};
  ASSERT_TRUE(pic.Attach(5, [&] {
    entered.set_value();
    released.wait();
    handlerDone.store(true);
  }));
  pic.SetMasked(5, false);
  pic.Raise(5);
  std::thread deliverer([&] { pic.Deliver(); });
  entered.get_future().wait();
  std::atomic<bool> detaching{false};
  bool doneWhenDetachReturned = false;
  std::thread detacher([&] {
    detaching.store(true);
    pic.Detach(5);
    doneWhenDetachReturned = handlerDone.load();
  });
  while (!detaching.load()) std::this_thread::yield();
  release.set_value();
  detacher.join();
  deliverer.join();
  EXPECT_TRUE(doneWhenDetachReturned);
}

}  // namespace
