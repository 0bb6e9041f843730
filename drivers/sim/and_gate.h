// SPDX-License-Identifier: MIT
// A two-input AND gate on the board, as a computed signal: high while both its inputs are.
//
// The PC's speaker is driven this way: the timer's OUT2 and port 0x61's SPEAKER_DATA bit meet in
// a gate on the board, and its output is the level at the speaker cone. One input may be a
// computed signal (the timer's output) and the other, the enable, must be a line its source sets
// (a Wire): the gate's edges are then its input's edges while the enable is high, and none while
// it is low, so the gate answers NextEdgeAfter without searching.
//
// Notices: the gate follows both inputs as a derived signal (Signal::SubscribeDerived), after
// their other observers, and passes on every notice of either (BeforeChange, Changed, Unlocked)
// as its own, on the thread and under the locks its input's notice came with; a notice that does
// not move the output is passed on too, as "look again" (signal.h). The gate keeps both inputs,
// and so their devices, alive; it takes no lock of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "drivers/sim/signal.h"

namespace sim {

class AndGate final : public Signal {
 public:
  // A gate named name over input and enable. Throws std::invalid_argument when either is null or
  // the enable is computed.
  static std::shared_ptr<AndGate> Join(std::string name, std::shared_ptr<Signal> input,
                                       std::shared_ptr<Signal> enable);

  bool LevelAt(DeviceTime t) const override;
  std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const override;

 private:
  class Follower;

  AndGate(std::string name, std::shared_ptr<Signal> input, std::shared_ptr<Signal> enable);

  const std::shared_ptr<Signal> input_;
  const std::shared_ptr<Signal> enable_;
  std::shared_ptr<Follower> follower_;  // the inputs hold it weakly
};

}  // namespace sim
