// SPDX-License-Identifier: MIT
// An HD44780 character display module (hd44780.h) on a parallel port, in one of the two wirings
// hobby displays use (as lcdproc's hd44780 driver names them):
//
//   winamp (8-bit)                          4bit (4-bit, all on the data lines)
//   pins 2-9  D0-D7      -> DB0-DB7         pins 2-5  D0-D3  -> DB4-DB7
//   pin 1     nSTROBE    -> E               pin 6     D4     -> RS
//   pin 14    nAUTOFD    -> RW              pin 7     D5     -> RW
//   pin 16    nINIT      -> RS              pin 8     D6     -> E
//                                           (pin 9 D7 is a second display's E: not connected)
// The control lines reach the module at their pin levels, so a program sets control bit 0 to
// pull E low (nSTROBE is inverted on the way out), clears bit 1 to raise RW, and sets bit 2 to
// raise RS. In the 4bit wiring DB0-DB3 are not connected and read high (the controller's
// pull-ups), which is what the 8-bit function sets of the reset sequence find there. The module
// drives nothing back but DB0-DB7 during a read (winamp: RW high, E high, and the port's data
// drivers turned off with control bit 5); its status lines are left pulled high. A line that no
// one drives reads high, at the module as at the port.
//
// Edges. The module takes a write on E's falling edge with the data, RS and RW as they were
// while E was high (the hold time after the edge is not met by a port write that drops E and
// changes data at once, so the byte held during the pulse is the one that counts). Plugged in,
// the module takes the lines as they are: an E already high is no edge.
//
// Pins (signals, see signal.h), set under the port's lock at the device time of the change:
// "RS", "RW", "E", "DB0" .. "DB7", the levels at the module's connector. The port publishes
// them with its own (a recording names them lpt1_RS ...).
//
// Threads: the port calls the module with its lock held; Snapshot, Violations, Changes and Pins
// may be called from any thread. The module's own lock, taken inside the port's, guards the
// controller; the violation handler runs under both.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/hd44780.h"
#include "drivers/sim/parallel_port.h"
#include "drivers/sim/signal.h"

namespace sim {

enum class LcdWiring { Winamp, FourBit };

// "winamp" or "4bit"; none for another name.
std::optional<LcdWiring> LcdWiringNamed(const std::string& name);
const char* LcdWiringName(LcdWiring wiring);

class LcdModule final : public ParallelDevice, public std::enable_shared_from_this<LcdModule> {
 public:
  LcdModule(LcdGeometry geometry, LcdWiring wiring, Hd44780::Timing timing = {});

  void Plugged(const HostLines& lines, ParallelConnector& connector) override;
  void HostLinesChanged(const HostLines& lines, ParallelConnector& connector) override;
  DeviceLines Outputs() const override;

  // A copy of the controller as it is now.
  Hd44780 Snapshot() const;
  std::uint64_t Violations() const;
  std::uint64_t Changes() const;
  // Called, under the port's lock, for each access that came while the controller was busy.
  void SetViolationHandler(Hd44780::ViolationHandler handler);

  LcdWiring Wiring() const { return wiring_; }
  const LcdGeometry& Geometry() const { return geometry_; }
  // RS, RW, E, DB0 .. DB7; they keep the module alive.
  std::vector<DevicePin> Pins() override;

 private:
  // The module's inputs as the wiring gives them.
  struct Bus {
    bool rs = false;
    bool rw = false;
    bool e = false;
    std::optional<std::uint8_t> data;  // DB7-DB0 as the host drives them, if it does
  };
  Bus Decode(const HostLines& lines) const;
  void UpdatePins(DeviceTime now);

  const LcdGeometry geometry_;
  const LcdWiring wiring_;
  mutable std::mutex mutex_;
  Hd44780 controller_;
  Bus bus_;
  std::optional<std::uint8_t> driven_;  // what the controller drives on DB7-DB0 in a read
  Wire rs_{"RS", true};
  Wire rw_{"RW", true};
  Wire e_{"E", true};
  std::array<std::unique_ptr<Wire>, 8> db_;
};

}  // namespace sim
