// SPDX-License-Identifier: MIT
#include "drivers/sim/and_gate.h"

#include <stdexcept>

namespace sim {

// Passes the inputs' notices on as the gate's. It holds the gate weakly: a notice still under
// way while the gate goes away finds nothing to tell.
class AndGate::Follower final : public SignalObserver {
 public:
  explicit Follower(std::weak_ptr<AndGate> gate) : gate_(std::move(gate)) {}

  void BeforeChange(const Signal&, DeviceTime at) override {
    if (auto gate = gate_.lock()) gate->NotifyBefore(at);
  }
  void Changed(const Signal&, DeviceTime at) override {
    if (auto gate = gate_.lock()) gate->NotifyChanged(at);
  }
  void Unlocked(const Signal&) override {
    if (auto gate = gate_.lock()) gate->NotifyUnlocked();
  }

 private:
  const std::weak_ptr<AndGate> gate_;
};

AndGate::AndGate(std::string name, std::shared_ptr<Signal> input, std::shared_ptr<Signal> enable)
    : Signal(std::move(name), Kind::Computed),
      input_(std::move(input)),
      enable_(std::move(enable)) {}

std::shared_ptr<AndGate> AndGate::Join(std::string name, std::shared_ptr<Signal> input,
                                       std::shared_ptr<Signal> enable) {
  if (!input || !enable) throw std::invalid_argument("AndGate: an input is null");
  if (enable->Computed()) throw std::invalid_argument("AndGate: the enable must be a set line");
  std::shared_ptr<AndGate> gate(new AndGate(std::move(name), std::move(input), std::move(enable)));
  gate->follower_ = std::make_shared<Follower>(gate);
  gate->input_->SubscribeDerived(gate->follower_);
  gate->enable_->SubscribeDerived(gate->follower_);
  return gate;
}

bool AndGate::LevelAt(DeviceTime t) const {
  return enable_->LevelAt(t) && input_->LevelAt(t);
}

std::optional<DeviceTime> AndGate::NextEdgeAfter(DeviceTime t) const {
  // The enable has no edge ahead of it: low, it holds the output low until it is set again.
  if (!enable_->LevelAt(t)) return std::nullopt;
  return input_->NextEdgeAfter(t);
}

}  // namespace sim
