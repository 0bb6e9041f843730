// SPDX-License-Identifier: MIT
// The simulated PC: a port bus with the PC's standard devices, on a device clock, wired as a
// PC's board wires them.
//
// Build one with SimulatedPc::Builder; tests make a fresh one per test on a ManualClock,
// programs use the default RealTimeClock:
//
//   auto clock = std::make_shared<sim::ManualClock>();
//   auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
//
// Devices now on the bus, by the names Devices() lists them under:
//   pic     0x20-0x21, 0xA0-0xA1  the two cascaded interrupt controllers (Pic8259)
//   pit     0x40-0x43             programmable interval timer (Pit8254)
//   port61  0x61                  system control port B (SystemControlPort); the speaker
//                                 (Speaker) is not on the bus: it follows the port's bit 1 and
//                                 the timer's channel 2
//   rtc     0x70-0x71             CMOS real-time clock (CmosRtc)
//   post    0x80                  POST diagnostic latch (DiagnosticLatch)
//   pci     0xCF8-0xCFF           PCI configuration mechanism #1 with the host bridge
//                                 (PciHostBridge)
//   com2    0x2F8-0x2FF           COM2, a 16550 UART (Uart16550)
//   com1    0x3F8-0x3FF           COM1, a 16550 UART (Uart16550)
//   lpt1    0x378-0x37F           LPT1, a parallel port (ParallelPort), nothing attached
// Every other port is open bus: it reads as all ones and ignores writes.
//
// The board's wires (signals, see signal.h):
//   timer OUT0 -> interrupt controller input 0 (through an EdgeFollower: each rising edge of the
//                 system timer's output raises IRQ 0)
//   port61 GATE2 -> timer channel 2's gate;  port61 SPEAKER_DATA and timer OUT2 -> the speaker,
//                 and through an AND gate to SPEAKER, the level at the speaker (SpeakerLine());
//                 timer OUT2 -> port61 bit 5
//   com2 IRQ -> input 3;  com1 IRQ -> input 4;  lpt1 IRQ -> input 7;  rtc IRQ -> input 8
// A device added with Builder::AddDevice claims its ports over these and connects its own lines.
// What a recorder or a probe finds at each device is Pins(record): the device's own pins
// (PortDevice::Pins), with the board's lines beside them, so that a new device is followed as the
// standard ones are.
//
// Interrupts: the port driver attaches the handlers that signal a program's event (see
// sim_driver.h). Locks, outermost first: a driver instance's lock, a device's own lock (a
// UART's, the real-time clock's, the system control port's), the edge follower's, the speaker's,
// the timer's, the interrupt controller's lock, the device clock's queue lock. No lock is held
// while a timer callback or an interrupt handler runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "drivers/sim/and_gate.h"
#include "drivers/sim/cmos_rtc.h"
#include "drivers/sim/device_clock.h"
#include "drivers/sim/diagnostic_latch.h"
#include "drivers/sim/driver_activity.h"
#include "drivers/sim/edge_follower.h"
#include "drivers/sim/parallel_port.h"
#include "drivers/sim/pci_host_bridge.h"
#include "drivers/sim/pic8259.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/port_bus.h"
#include "drivers/sim/signal.h"
#include "drivers/sim/speaker.h"
#include "drivers/sim/system_control_port.h"
#include "drivers/sim/uart16550.h"

namespace sim {

// Ports first..last, inclusive.
struct PortRange {
  std::uint16_t first;
  std::uint16_t last;
};

// A device's interrupt output and the controller input it is wired to.
struct InterruptLine {
  unsigned line;
  std::shared_ptr<Signal> source;
};

// One device on the machine, as it was added.
struct DeviceRecord {
  std::string name;
  std::shared_ptr<PortDevice> device;
  std::vector<PortRange> ports;
  std::vector<InterruptLine> lines;
};

class SimulatedPc {
 public:
  class Builder {
   public:
    // The clock the devices run on; a RealTimeClock when none is given. Throws
    // std::logic_error once Clock() has fixed the clock.
    Builder& WithClock(std::shared_ptr<DeviceClock> clock);
    // Where the real-time clock takes the local time from at power on; the host's local time
    // when none is given. An empty source counts as none.
    Builder& WithLocalTime(CmosRtc::LocalTimeSource localTime);

    // The clock the machine will run on, for building devices to add: the one given, or a
    // RealTimeClock made now.
    std::shared_ptr<DeviceClock> Clock();

    // Adds a device under name (a short name, unique on the machine): it claims ports (over the
    // standard devices' ports), and each of lines connects a signal of the device to an input
    // of the interrupt controller. The device must run on Clock(). Build() throws
    // std::invalid_argument when a line is one the controller does not take from devices or is
    // taken already, or when the name is empty or taken.
    Builder& AddDevice(std::string name, std::shared_ptr<PortDevice> device,
                       std::vector<PortRange> ports, std::vector<InterruptLine> lines = {});

    std::shared_ptr<SimulatedPc> Build();

   private:
    std::shared_ptr<DeviceClock> clock_;
    CmosRtc::LocalTimeSource localTime_;
    std::vector<DeviceRecord> added_;
  };

  SimulatedPc(const SimulatedPc&) = delete;
  SimulatedPc& operator=(const SimulatedPc&) = delete;
  ~SimulatedPc();

  DeviceClock& Clock() { return *clock_; }
  PortBus& Bus() { return bus_; }

  Pit8254& Pit() { return *pit_; }
  sim::Speaker& Speaker() { return *speaker_; }
  SystemControlPort& ControlPort() { return *controlPort_; }
  DiagnosticLatch& Diagnostic() { return *diagnostic_; }
  Pic8259& Pic() { return *pic_; }
  Uart16550& Com1() { return *com1_; }
  Uart16550& Com2() { return *com2_; }
  CmosRtc& Rtc() { return *rtc_; }
  PciHostBridge& Pci() { return *pci_; }
  ParallelPort& Lpt1() { return *lpt1_; }
  // SPEAKER: timer OUT2 AND port61 SPEAKER_DATA, the level that reaches the speaker cone, as the
  // board's gate makes it (a computed signal).
  std::shared_ptr<Signal> SpeakerLine() const { return speakerLine_; }
  // Where the PC's port driver reports its requests and its hooked events (driver_activity.h).
  const std::shared_ptr<DriverActivity>& Activity() const { return activity_; }

  // Every device on the bus, standard ones first, in the order they were added.
  const std::vector<DeviceRecord>& Devices() const { return devices_; }
  // The device added under name, or null.
  std::shared_ptr<PortDevice> Device(const std::string& name) const;
  // The lines to be seen at record's device, in order: the pins the device publishes, or, for a
  // device that publishes none, the signals of the interrupt lines it was added with (named as
  // the signals are, qualified with the device's name); then the board's lines made at the
  // device (SPEAKER, beside port61's SPEAKER_DATA). Empty for a device with neither.
  std::vector<DevicePin> Pins(const DeviceRecord& record) const;

 private:
  explicit SimulatedPc(std::shared_ptr<DeviceClock> clock);
  void Add(DeviceRecord record);

  // The clock comes first: devices run timers on it, so it must outlive them.
  std::shared_ptr<DeviceClock> clock_;
  PortBus bus_;
  std::shared_ptr<Pic8259> pic_;
  std::shared_ptr<Pit8254> pit_;
  std::shared_ptr<sim::Speaker> speaker_;
  std::shared_ptr<SystemControlPort> controlPort_;
  std::shared_ptr<AndGate> speakerLine_;
  std::shared_ptr<DiagnosticLatch> diagnostic_;
  std::shared_ptr<Uart16550> com1_;
  std::shared_ptr<Uart16550> com2_;
  std::shared_ptr<CmosRtc> rtc_;
  std::shared_ptr<PciHostBridge> pci_;
  std::shared_ptr<ParallelPort> lpt1_;
  std::shared_ptr<EdgeFollower> timer0Irq_;
  std::shared_ptr<DriverActivity> activity_;
  std::vector<std::shared_ptr<SignalObserver>> wiring_;  // the board's wires between devices
  std::vector<DeviceRecord> devices_;
};

}  // namespace sim
