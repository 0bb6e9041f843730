// SPDX-License-Identifier: MIT
// Follows a computed signal edge by edge on the device clock, as a Wire.
//
// A computed signal (the timer's OUT) has edges that nothing announces: they follow from how its
// device is programmed. An input that must act at each edge, as the interrupt controller's IR0
// input latches a request on each rising edge of OUT0, follows such a signal through an
// EdgeFollower: the follower keeps one clock timer armed for the source's next edge, sets its
// output Wire to the source's level when the edge comes, and arms the timer again; each change
// of the source's programming (its Changed notice) sets the output at once and arms the timer
// anew. Its output is then an ordinary Wire for anyone to subscribe to.
//
// On a ManualClock the output changes at the edges' exact device times. On a clock that runs by
// itself it changes when the clock's thread runs the timer, a little after the edge; a source
// that changes faster than the thread can follow (a timer channel at hundreds of kilohertz)
// keeps that thread busy, and edges that pass between two runs are lost, as they would be to a
// slow sampler.
//
// Threads and locks: the follower's own mutex guards it. Under it the follower asks the source
// (taking the source's lock), sets its output (running the output's observers' BeforeChange and
// Changed) and arms its timer (the clock's queue lock); it sends Unlocked with no lock held. The
// follower keeps the clock and the source alive.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/device_timer.h"
#include "drivers/sim/signal.h"

namespace sim {

class EdgeFollower final : public SignalObserver,
                           public std::enable_shared_from_this<EdgeFollower> {
 public:
  // A follower of source whose output is named name, subscribed to source and set to its level
  // now.
  static std::shared_ptr<EdgeFollower> Follow(std::shared_ptr<DeviceClock> clock,
                                              std::shared_ptr<Signal> source, std::string name);

  // The output; it keeps the follower alive.
  std::shared_ptr<Wire> Output() { return {shared_from_this(), &output_}; }

  void Changed(const Signal& signal, DeviceTime at) override;
  void Unlocked(const Signal& signal) override;

 private:
  struct Passkey {};

 public:
  EdgeFollower(Passkey, std::shared_ptr<DeviceClock> clock, std::shared_ptr<Signal> source,
               std::string name);

 private:
  void Update();  // with mutex_ held: output to the source's level now, timer to its next edge
  void OnEdge(DeviceTimer::Ticket ticket);

  const std::shared_ptr<DeviceClock> clock_;  // first: the timer below cancels on it
  const std::shared_ptr<Signal> source_;
  std::mutex mutex_;
  Wire output_;
  DeviceTimer timer_;
};

}  // namespace sim
