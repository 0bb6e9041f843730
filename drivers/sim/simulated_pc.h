// The simulated PC: a port bus with the PC's standard devices, on a device clock.
//
// Build one with SimulatedPc::Builder; tests make a fresh one per test on a ManualClock,
// programs use the default RealTimeClock:
//
//   auto clock = std::make_shared<sim::ManualClock>();
//   auto pc = sim::SimulatedPc::Builder().WithClock(clock).Build();
//
// Devices now on the bus:
//   0x40-0x43  programmable interval timer (Pit8254)
//   0x61       system control port B (SystemControlPort), driving the timer's channel 2 gate
//              and the speaker (Speaker), which follows the timer's channel 2
//   0x80       POST diagnostic latch (DiagnosticLatch)
// Every other port is open bus: it reads as all ones and ignores writes.
#pragma once

#include <memory>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/diagnostic_latch.h"
#include "drivers/sim/pit8254.h"
#include "drivers/sim/port_bus.h"
#include "drivers/sim/speaker.h"
#include "drivers/sim/system_control_port.h"

namespace sim {

class SimulatedPc {
 public:
  class Builder {
   public:
    // The clock the devices run on; a RealTimeClock when none is given.
    Builder& WithClock(std::shared_ptr<DeviceClock> clock);
    std::shared_ptr<SimulatedPc> Build();

   private:
    std::shared_ptr<DeviceClock> clock_;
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

 private:
  explicit SimulatedPc(std::shared_ptr<DeviceClock> clock);

  std::shared_ptr<DeviceClock> clock_;
  PortBus bus_;
  std::shared_ptr<Pit8254> pit_;
  std::shared_ptr<sim::Speaker> speaker_;
  std::shared_ptr<SystemControlPort> controlPort_;
  std::shared_ptr<DiagnosticLatch> diagnostic_;
};

}  // namespace sim
