// The simulated PC: a port bus with the PC's standard devices, on a device clock.
//
// Build one with SimulatedPc::Builder; tests make a fresh one per test on a ManualClock,
// programs use the default RealTimeClock:
//
//   auto clock = std::make_shared<sim::ManualClock>();
//   auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
//
// Devices now on the bus:
//   0x20-0x21, 0xA0-0xA1  the two cascaded interrupt controllers (Pic8259)
//   0x40-0x43             programmable interval timer (Pit8254)
//   0x61                  system control port B (SystemControlPort), driving the timer's
//                         channel 2 gate and the speaker (Speaker), which follows channel 2
//   0x70-0x71             CMOS real-time clock on IRQ 8 (CmosRtc)
//   0x80                  POST diagnostic latch (DiagnosticLatch)
//   0xCF8-0xCFF           PCI configuration mechanism #1 with the host bridge (PciHostBridge)
//   0x2F8-0x2FF           COM2, a 16550 UART on IRQ 3 (Uart16550)
//   0x3F8-0x3FF           COM1, a 16550 UART on IRQ 4 (Uart16550)
//   0x378-0x37F           LPT1, a parallel port on IRQ 7 (ParallelPort), nothing attached
// Every other port is open bus: it reads as all ones and ignores writes.
//
// Interrupts: COM1, COM2 and the clock drive their lines of Pic(); the port driver attaches the
// handlers that signal a program's event (see sim_driver.h). Locks, outermost first: a driver
// instance's lock, a device's own lock (a UART's, the real-time clock's), the interrupt
// controller's lock, the device clock's queue lock. No lock is held while a timer callback or an
// interrupt handler runs.
#pragma once

#include <memory>

#include "drivers/sim/cmos_rtc.h"
#include "drivers/sim/device_clock.h"
#include "drivers/sim/diagnostic_latch.h"
#include "drivers/sim/parallel_port.h"
#include "drivers/sim/pci_host_bridge.h"
#include "drivers/sim/pic8259.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/port_bus.h"
#include "drivers/sim/speaker.h"
#include "drivers/sim/system_control_port.h"
#include "drivers/sim/uart16550.h"

namespace sim {

class SimulatedPc {
 public:
  class Builder {
   public:
    // The clock the devices run on; a RealTimeClock when none is given.
    Builder& WithClock(std::shared_ptr<DeviceClock> clock);
    // Where the real-time clock takes the local time from at power on; the host's local time
    // when none is given. An empty source counts as none.
    Builder& WithLocalTime(CmosRtc::LocalTimeSource localTime);
    std::shared_ptr<SimulatedPc> Build();

   private:
    std::shared_ptr<DeviceClock> clock_;
    CmosRtc::LocalTimeSource localTime_;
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

 private:
  SimulatedPc(std::shared_ptr<DeviceClock> clock, const CmosRtc::LocalTimeSource& localTime);

  // The clock comes first: devices run timers on it, so it must outlive them.
  std::shared_ptr<DeviceClock> clock_;
  PortBus bus_;
  std::shared_ptr<Pit8254> pit_;
  std::shared_ptr<sim::Speaker> speaker_;
  std::shared_ptr<SystemControlPort> controlPort_;
  std::shared_ptr<DiagnosticLatch> diagnostic_;
  std::shared_ptr<Pic8259> pic_;
  std::shared_ptr<Uart16550> com1_;
  std::shared_ptr<Uart16550> com2_;
  std::shared_ptr<CmosRtc> rtc_;
  std::shared_ptr<PciHostBridge> pci_;
  std::shared_ptr<ParallelPort> lpt1_;
};

}  // namespace sim
