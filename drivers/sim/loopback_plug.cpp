// SPDX-License-Identifier: MIT
#include "drivers/sim/loopback_plug.h"

namespace sim {
namespace {

// Feeds D0 and the control lines back as status lines: HostLinesChanged stores the latest lines,
// and Outputs derives the status from them on each call.
constexpr std::uint8_t kD0 = 0x01;

}  // namespace

void LoopbackPlug::HostLinesChanged(const HostLines& lines, ParallelConnector& connector) {
  (void)connector;
  lines_ = lines;
}

DeviceLines LoopbackPlug::Outputs() const {
  DeviceLines out;
  out.nError = !lines_.dataDriven || (lines_.data & kD0) != 0;
  out.select = lines_.nStrobe;
  out.paperOut = lines_.nAutoFeed;
  out.nAck = lines_.nInit;
  out.busy = lines_.nSelectIn;
  return out;
}

}  // namespace sim
