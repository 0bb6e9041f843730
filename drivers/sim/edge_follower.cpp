// SPDX-License-Identifier: MIT
#include "drivers/sim/edge_follower.h"

namespace sim {

std::shared_ptr<EdgeFollower> EdgeFollower::Follow(std::shared_ptr<DeviceClock> clock,
                                                   std::shared_ptr<Signal> source,
                                                   std::string name) {
  auto follower = std::make_shared<EdgeFollower>(Passkey{}, std::move(clock), std::move(source),
                                                 std::move(name));
  // Subscribing comes before the first Update, so a change of the source in between still reaches
  // Changed.
  follower->source_->Subscribe(follower);
  {
    std::lock_guard lock(follower->mutex_);
    // Not done in the constructor: weak_from_this() yields an empty pointer until make_shared has
    // finished.
    follower->Update();
  }
  return follower;
}

EdgeFollower::EdgeFollower(Passkey, std::shared_ptr<DeviceClock> clock,
                           std::shared_ptr<Signal> source, std::string name)
    : clock_(std::move(clock)),
      source_(std::move(source)),
      output_(std::move(name)),
      timer_(*clock_) {}

void EdgeFollower::Update() {
  // One reading serves both level and next edge, so an edge passing meanwhile is still armed and
  // runs late.
  const DeviceTime now = clock_->Now();
  output_.Set(now, source_->LevelAt(now));
  if (std::optional<DeviceTime> edge = source_->NextEdgeAfter(now)) {
    timer_.Arm(*edge, [weak = weak_from_this()](DeviceTimer::Ticket ticket) {
      if (auto self = weak.lock()) self->OnEdge(ticket);
    });
  } else {
    timer_.Disarm();
  }
}

void EdgeFollower::Changed(const Signal&, DeviceTime) {
  std::lock_guard lock(mutex_);
  Update();
}

// Changed leaves the output's notice to this call, as mutex_ is held there.
void EdgeFollower::Unlocked(const Signal&) {
  output_.NotifyUnlocked();
}

void EdgeFollower::OnEdge(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    // Stale if Changed re-armed first: ticket 1 fails once disarming and arming have moved the
    // slot to 3.
    if (!timer_.Claim(ticket)) return;
    Update();
  }
  output_.NotifyUnlocked();
}

}  // namespace sim
