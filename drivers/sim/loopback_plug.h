// SPDX-License-Identifier: MIT
// The parallel port's loopback (wrap) plug, wired as the classic port diagnostics wire it: one
// data line and the four control lines each back to a status line.
//
//   pin 2  D0         -> pin 15 nERROR      status bit 3 = D0
//   pin 1  nSTROBE    -> pin 13 SELECT      status bit 4 = not control bit 0 (STROBE)
//   pin 14 nAUTOFD    -> pin 12 PAPER-OUT   status bit 5 = not control bit 1 (AUTO-FEED)
//   pin 16 nINIT      -> pin 10 nACK        status bit 6 = control bit 2 (nINIT)
//   pin 17 nSELECTIN  -> pin 11 BUSY        status bit 7 = control bit 3 (SELECT-IN), as BUSY
//                                           is inverted on the way in too
// D1-D7 are not connected. With the port's data drivers off (control bit 5) D0 floats and its
// pull-up reads high. Since nINIT drives nACK, raising nINIT with the interrupt enabled (control
// bit 4) raises the port's interrupt: the plug checks the interrupt line too.
//
// The plug has no state beyond the lines it was last given, and no timing: its outputs follow
// the host's lines at once.
#pragma once

#include "drivers/sim/parallel_port.h"

namespace sim {

class LoopbackPlug final : public ParallelDevice {
 public:
  void HostLinesChanged(const HostLines& lines, ParallelConnector& connector) override;
  DeviceLines Outputs() const override;

 private:
  HostLines lines_;  // guarded by the port's lock, as every call is
};

}  // namespace sim
