// SPDX-License-Identifier: MIT
// A PC parallel port (IEEE 1284 compatibility mode, as on a PS/2-style bidirectional port), as
// at LPT1 (0x378, IRQ 7) and LPT2 (0x278, IRQ 5), with a device on its connector.
// The simulated PC has LPT1; a program adds LPT2 with the builder:
//   auto lpt2 = std::make_shared<ParallelPort>(builder.Clock(), ParallelPort::kLpt2Base);
//   builder.AddDevice("lpt2", lpt2, {{kLpt2Base, kLpt2Base + kDecodedPorts - 1}},
//                     {{ParallelPort::kLpt2Irq, lpt2->IrqLine()}});
//
// Three registers from the base port (the port decodes eight, as an ISA card does; +3 to +7
// read as all ones and ignore writes):
//   +0  data: a write latches D0-D7 onto pins 2-9. A read gives the latch while the port drives
//       the lines, and the lines themselves (the device's, or all ones when nothing drives them)
//       while control bit 5 has turned the port's drivers off.
//   +1  status (read only): the device's lines, two of them inverted on the way in:
//         bit 7 not BUSY (pin 11, inverted)   bit 6 nACK (pin 10)   bit 5 PAPER-OUT (pin 12)
//         bit 4 SELECT (pin 13)               bit 3 nERROR (pin 15) bits 2-0 read as 1.
//   +2  control: bits 3-0 drive four lines, three of them inverted on the way out:
//         bit 0 STROBE (1 pulls nSTROBE, pin 1, low)     bit 1 AUTO-FEED (1 pulls nAUTOFD, pin 14,
//         low)   bit 2 nINIT (pin 16, not inverted: 0 pulls it low and resets a printer)
//         bit 3 SELECT-IN (1 pulls nSELECTIN, pin 17, low)
//       bit 4 interrupt enable, bit 5 direction (1: the data drivers are off, so the data
//       register reads the device's lines), bits 7-6 unused, read as 1.
//
// Interrupt. With bit 4 set, the rising edge of nACK, the end of the device's acknowledge pulse,
// raises the port's interrupt line, the pin "IRQ" (a signal, see signal.h; wired to IRQ 7 for
// LPT1), once; a falling edge, or an edge while bit 4 is clear, raises nothing. The line falls
// again when nACK next falls or bit 4 is cleared. The port counts every interrupt it raised
// (Interrupts()).
//
// Pins (signals, see signal.h): every line of the connector at its level on the pin, set under
// the port's lock at the device time of the access, timer or device call that moves it:
//   "D0" .. "D7"  the data lines (the port's latch while it drives them, else the device's, or
//                 high where nothing drives them)
//   "nSTROBE", "nAUTOFD", "nINIT", "nSELECTIN"  the lines the port drives
//   "BUSY", "nACK", "PAPER_OUT", "SELECT", "nERROR"  the lines the device drives (pulled high)
//
// The connector. A ParallelDevice attached to the port sees the lines the port drives
// (HostLines) and drives the lines the port reads (DeviceLines). An input no device drives is
// pulled high, so with nothing attached the status register reads 0x7F (BUSY low, nACK,
// PAPER-OUT, SELECT and nERROR high), the reading of an empty port. Devices of this library:
// ParallelPrinter (parallel_printer.h) and LoopbackPlug (loopback_plug.h); an application may
// implement its own.
//
// What the model simplifies: the control lines are push-pull, so control bits 3-0 read back as
// written whatever a device does (an IBM adapter's open-collector lines read the pins); nothing
// drives the lines with a delay, and a port access takes no device time, so a strobe pulse is as
// long as the program makes it on device time; the port raises its interrupt on nACK's rising
// edge only (the IBM adapter drove IRQ 7 from nACK's level through a buffer enabled by bit 4, so
// setting bit 4 with nACK high could itself look like an edge); there are no EPP or ECP modes.
// Power-on state: data 0x00, control 0x0C (nINIT high, SELECT-IN asserted), as a BIOS leaves a
// port once it has initialised the printer.
//
// Threads and locks: every function may be called from any thread. The port's state and its
// device are guarded by one mutex per port: every call into the device is made with it held, so
// a device needs no lock of its own for what only those calls touch. Under it the port sets its
// pins (whose observers' BeforeChange and Changed run under it) and takes the clock's
// queue lock (to schedule a device's wake-up); it sends the pin's Unlocked notice, where an
// interrupt controller delivers, with no lock held.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/device_timer.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/signal.h"

namespace sim {

// The lines the port drives, as pin levels (true is high). Active-low lines carry an n.
struct HostLines {
  std::uint8_t data = 0;   // D0-D7, pins 2-9; meaningful while dataDriven
  bool dataDriven = true;  // false while control bit 5 has turned the data drivers off
  bool nStrobe = true;     // pin 1
  bool nAutoFeed = true;   // pin 14
  bool nInit = true;       // pin 16
  bool nSelectIn = false;  // pin 17

  bool operator==(const HostLines&) const = default;
};

// The lines a device drives, as pin levels. The defaults are those of lines nobody drives: all
// pulled high, and the data lines left to the port.
struct DeviceLines {
  bool busy = true;                  // pin 11
  bool nAck = true;                  // pin 10
  bool paperOut = true;              // pin 12
  bool select = true;                // pin 13
  bool nError = true;                // pin 15
  std::optional<std::uint8_t> data;  // D0-D7 when the device drives them

  bool operator==(const DeviceLines&) const = default;
};

// What a device may do while the port calls it: read device time and ask to be woken.
class ParallelConnector {
 public:
  virtual DeviceTime Now() const = 0;
  // Asks for one Wake call at device time at (at once, if it has passed), replacing a wake-up
  // asked for earlier; CancelWake forgets it.
  virtual void WakeAt(DeviceTime at) = 0;
  virtual void CancelWake() = 0;

 protected:
  ~ParallelConnector() = default;
};

// A device on the port's connector. The port calls it with its lock held, on whichever thread
// made the port access or runs the clock's timers, one call at a time. A device must not call
// the port from within these calls (the lock is not recursive); the connector it is handed is
// valid for the duration of the call only.
class ParallelDevice {
 public:
  virtual ~ParallelDevice() = default;

  // The device has been plugged in (lines are the host's lines as they are now), or the host's
  // lines have changed to lines. After each call the port reads Outputs() again.
  virtual void Plugged(const HostLines& lines, ParallelConnector& connector) {
    HostLinesChanged(lines, connector);
  }
  virtual void HostLinesChanged(const HostLines& lines, ParallelConnector& connector) = 0;
  // A wake-up asked for with WakeAt has come. After it the port reads Outputs() again.
  virtual void Wake(ParallelConnector& connector) { (void)connector; }
  // The device has been unplugged; a wake-up it asked for will not come.
  virtual void Unplugged() {}

  // The lines the device drives now.
  virtual DeviceLines Outputs() const = 0;

  // The device's own pins worth seeing (see port_device.h), named so that they stay apart
  // from the port's ("RS", "nCS"); the port publishes them after its own. None by default. Any
  // thread may ask; the port asks without its lock held.
  virtual std::vector<DevicePin> Pins() { return {}; }
};

class ParallelPort final : public PortDevice, public std::enable_shared_from_this<ParallelPort> {
 public:
  static constexpr std::uint16_t kLpt1Base = 0x378;
  static constexpr unsigned kLpt1Irq = 7;
  static constexpr std::uint16_t kLpt2Base = 0x278;
  static constexpr unsigned kLpt2Irq = 5;
  static constexpr std::uint16_t kDecodedPorts = 8;  // base..base+7

  // Register offsets from the base port.
  static constexpr std::uint16_t kData = 0;
  static constexpr std::uint16_t kStatus = 1;
  static constexpr std::uint16_t kControl = 2;

  // Status register.
  static constexpr std::uint8_t kStatusNotBusy = 0x80;
  static constexpr std::uint8_t kStatusAck = 0x40;  // the nACK line's level
  static constexpr std::uint8_t kStatusPaperOut = 0x20;
  static constexpr std::uint8_t kStatusSelect = 0x10;
  static constexpr std::uint8_t kStatusError = 0x08;  // the nERROR line's level
  static constexpr std::uint8_t kStatusReserved = 0x07;
  static constexpr std::uint8_t kStatusLines = 0xF8;

  // Control register.
  static constexpr std::uint8_t kControlStrobe = 0x01;
  static constexpr std::uint8_t kControlAutoFeed = 0x02;
  static constexpr std::uint8_t kControlInit = 0x04;  // the nINIT line's level
  static constexpr std::uint8_t kControlSelectIn = 0x08;
  static constexpr std::uint8_t kControlIrqEnable = 0x10;
  static constexpr std::uint8_t kControlDirection = 0x20;  // 1: data lines in
  static constexpr std::uint8_t kControlUnused = 0xC0;

  static constexpr std::uint8_t kPowerOnData = 0x00;
  static constexpr std::uint8_t kPowerOnControl = kControlInit | kControlSelectIn;

  // A port with its registers at base..base+2, running on clock.
  ParallelPort(std::shared_ptr<DeviceClock> clock, std::uint16_t base);
  ~ParallelPort() override;

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // --- The connector. ---

  // Plugs device into the connector, unplugging the one there (null leaves it empty).
  void Attach(std::shared_ptr<ParallelDevice> device);
  void Detach() { Attach(nullptr); }
  std::shared_ptr<ParallelDevice> Attached() const;
  // Reads the device's lines again. A device whose lines change for a reason of its own outside
  // the port's calls (an application's device, a printer running out of paper) has its owner
  // call this; call it holding no lock the device's calls take.
  void Refresh();

  // --- Inspection. ---

  HostLines Lines() const { return Locked(hostLines_); }
  DeviceLines DeviceSide() const { return Locked(deviceLines_); }
  std::uint64_t Interrupts() const { return Locked(interrupts_); }
  std::uint16_t Base() const { return base_; }
  // The interrupt pin; it keeps the port alive.
  std::shared_ptr<Signal> IrqLine() { return {shared_from_this(), &irq_}; }
  // The connector's pins, D0 to D7, then the port's lines, then the device's, as listed above,
  // then the pins of the device attached now (a recorder started later sees a later device),
  // and last the interrupt pin; they keep the port alive.
  std::vector<DevicePin> Pins() override;

 private:
  class Connector;

  template <typename T>
  T Locked(const T& field) const {
    std::lock_guard lock(mutex_);
    return field;
  }

  // These run with mutex_ held.
  HostLines DrivenLines() const;
  void UpdatePins();
  std::uint8_t Status() const;
  void HostChanged();
  void ReadDevice();
  void OnWake(DeviceTimer::Ticket ticket);

  const std::shared_ptr<DeviceClock> clock_;  // first: the wake-up timer cancels on it
  const std::uint16_t base_;

  mutable std::mutex mutex_;
  std::uint8_t data_ = kPowerOnData;
  std::uint8_t control_ = kPowerOnControl;  // bits 5-0
  std::shared_ptr<ParallelDevice> device_;
  DeviceLines deviceLines_;
  HostLines hostLines_;
  std::uint64_t interrupts_ = 0;
  Wire irq_{"IRQ"};
  std::array<std::unique_ptr<Wire>, 8> dataPins_;
  Wire nStrobe_{"nSTROBE"};
  Wire nAutoFeed_{"nAUTOFD"};
  Wire nInit_{"nINIT"};
  Wire nSelectIn_{"nSELECTIN"};
  Wire busy_{"BUSY"};
  Wire nAck_{"nACK"};
  Wire paperOut_{"PAPER_OUT"};
  Wire select_{"SELECT"};
  Wire nError_{"nERROR"};
  DeviceTimer wake_;
};

}  // namespace sim
