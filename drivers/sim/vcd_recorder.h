// SPDX-License-Identifier: MIT
// Records the simulated PC's wires to a Value Change Dump file (see vcd_writer.h), so that a run
// opens in GTKWave, PulseView or sigrok as a logic analyser's capture would.
//
//   auto recorder = sim::VcdRecorder::Start(pc, "run.vcd", {date, "kelvara 1.0.0", "irq 4"});
//   ... run ...
//   recorder->Stop();  // or let it go: the destructor stops it
//
// What is recorded: under a top scope "pc", one scope per device that has lines to show, named
// as Devices() names it, with the lines SimulatedPc::Pins gives for it (the pins the device
// publishes, see port_device.h, and the board's beside them), in that order. A pin is named as
// published, qualified with the device's name ("com1_TX") unless it is named as on the board;
// a computed signal is written edge by edge. The recorder knows no device: one added with
// SimulatedPc::Builder::AddDevice is recorded as the standard ones are. On the standard PC:
//   pic     IRQ0 .. IRQ15: each controller input a device drives, as the line the device drives;
//           MASK0 .. MASK15: the mask bits of lines 0 to 15 (the master's IMR, then the slave's);
//           MASTER_INTR, SLAVE_INTR: each chip's INTR output (the slave's is the master's input 2)
//   pit     OUT0, OUT2: the timer channels' outputs; IRQ0 is OUT0 as its edges reach the pic
//   port61  GATE2, SPEAKER_DATA (bits 0 and 1 of port 0x61), SPEAKER: OUT2 AND SPEAKER_DATA, the
//           level that reaches the speaker cone
//   com1, com2  com1_INTR, com1_OUT2, com1_IRQ, and the serial pins com1_TX and com1_RX bit by
//           bit (see uart16550.h); likewise com2_...
//   rtc     rtc_PF: the periodic-interrupt flag, register C bit 6 (see cmos_rtc.h), and rtc_IRQ
//   lpt1    the connector's pins at their levels there (see parallel_port.h): lpt1_D0 ..
//           lpt1_D7, lpt1_nSTROBE, lpt1_nAUTOFD, lpt1_nINIT, lpt1_nSELECTIN, lpt1_BUSY,
//           lpt1_nACK, lpt1_PAPER_OUT, lpt1_SELECT, lpt1_nERROR; and lpt1_IRQ
//   every device added with the builder: the pins it publishes, or, when it publishes none, the
//           interrupt lines it drives, with its own name (lpt2_D0 ...)
//   driver  what the PC's port driver does (driver_activity.h): request, an event that fires at
//           each request it answers, with request_code, request_port (field 1 of the request
//           block) and request_value (the value written, read or replied) as reals, which
//           sigrok, taking no vectors, skips while it still reads the wires; event_signalled,
//           high while a hooked event is signalled; event_consumed, an event that fires at each
//           wait that takes its signal. Two interrupts that merge in the event show as two
//           pulses on the line, one rise of event_signalled and one event_consumed.
// A device's pins carry its name, so that names stay unique where a viewer flattens the scopes;
// the board's own chips' pins (pic, pit, port61) are unique as they are.
//
// Timing. Timestamps are device time in nanoseconds from the clock's power on. A line a device
// sets is written at the device time it was set; a computed line (the timer's outputs, the
// serial pins) is written edge by edge, its edges derived from the device as it is programmed.
// On a clock that runs by itself, the threads that report changes (the clock's, the program's,
// the wait thread) read the device time and then report, and a thread preempted in between
// reports late: another thread's later change may already have been heard. So the recorder
// holds what it hears for kReorderWindow of device time before writing it, writes it in device
// time order, and derives a computed line's edges only up to that horizon (or up to a change of
// its own programming, with the old programming), so that a change reported late within the
// window still lands at its own time and the edges after it follow the new programming. What
// is held is bounded by the changes of the window, so memory stays flat; Stop writes the rest
// up to the clock's time. A report later than the window is written at the time last written.
// The dump starts at the device time Start is called (the "point in device time" it records
// from), with every line's level then.
//
// Threads and locks: notices may come from any thread, under the lock of the device that sets
// the line (see signal.h). One mutex of the recorder guards the writer; under it the recorder
// asks computed lines for their edges (taking the timer's lock), which a device's lock may
// precede; Start asks the devices for their pins before it takes it. Stop may be called from
// any thread, more than once.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/signal.h"
#include "drivers/sim/simulated_pc.h"
#include "drivers/sim/vcd_writer.h"

namespace sim {

class VcdRecorder final : public std::enable_shared_from_this<VcdRecorder> {
 public:
  // Opens path (created or truncated) and starts recording pc's lines. Throws
  // std::runtime_error naming the path and the reason when the file cannot be opened for
  // writing.
  static std::shared_ptr<VcdRecorder> Start(std::shared_ptr<SimulatedPc> pc,
                                            const std::string& path,
                                            const VcdWriter::Header& header);
  ~VcdRecorder();

  VcdRecorder(const VcdRecorder&) = delete;
  VcdRecorder& operator=(const VcdRecorder&) = delete;

  // Writes the computed lines' edges up to the clock's time now, stops following the lines and
  // closes the file. Later notices are ignored. Returns false when a write to the file failed at
  // any point of the recording (a full disk), true otherwise.
  bool Stop();
  // Why the recording failed, as strerror gives it ("No space left on device"), once Stop has
  // returned false; empty while nothing failed.
  std::string Problem() const;

  const std::string& Path() const { return path_; }

 private:
  struct Passkey {};
  class Probe;
  class DriverProbe;

 public:
  VcdRecorder(Passkey, std::shared_ptr<SimulatedPc> pc, std::string path);

 private:
  struct Line {
    std::shared_ptr<Signal> signal;
    VcdWriter::VariableId id;
    bool computed;           // its edges are derived, not announced
    DeviceTime derivedUpTo;  // computed: edges up to here are written
    bool level;              // the level last written
    std::shared_ptr<Probe> probe;
  };

  void Declare(const VcdWriter::Header& header);
  void AddLine(std::shared_ptr<Signal> signal, const std::string& name);
  // What the recorder has heard and not yet written, in device time order (a min-heap on at,
  // then the order heard).
  struct Held {
    enum class Kind { kLine, kRequest, kEventLevel, kEventConsumed };
    DeviceTime at;
    std::uint64_t order;
    Kind kind;
    std::size_t line;                 // kLine
    bool level;                       // kLine, kEventLevel, kEventConsumed
    DriverActivity::Request request;  // kRequest
  };

  static bool HeldLater(const Held& x, const Held& y);

  // With mutex_ held.
  void Hold(Held held);
  void Heard(DeviceTime at);                           // moves the horizon and writes what is due
  void WriteUpTo(DeviceTime upTo);                     // writes all up to upTo, derived edges too
  void DeriveLine(std::size_t line, DeviceTime upTo);  // one computed line's edges, held
  void Apply(const Held& held);
  void Write(std::size_t line, DeviceTime at, bool level);
  void OnBefore(std::size_t line, DeviceTime at);
  void OnChanged(std::size_t line, DeviceTime at);
  void OnRequest(DeviceTime at, const DriverActivity::Request& request);
  void OnEventLevel(DeviceTime at, bool signalled);
  void OnEventConsumed(DeviceTime at, bool signalled);
  // With mutex_ held: notes a failed write of the file, with the reason the first one gave.
  void CheckFile();
  // Holds held, reported at held.at, with mutex_ held, unless stopped.
  void Record(Held held);
  DeviceTime Clamp(DeviceTime at) const;

  const std::shared_ptr<SimulatedPc> pc_;
  const std::string path_;
  mutable std::mutex mutex_;
  std::ofstream file_;
  std::optional<VcdWriter> writer_;
  std::vector<Line> lines_;
  struct DriverVariables {
    VcdWriter::VariableId request, code, port, value, signalled, consumed;
  };
  std::optional<DriverVariables> driver_;
  std::shared_ptr<DriverProbe> driverProbe_;
  std::vector<Held> held_;
  std::uint64_t heardOrder_ = 0;
  DeviceTime newest_{0};  // the latest device time a report carried
  bool stopped_ = false;
  bool failed_ = false;
  int error_ = 0;  // errno of the first failed write, 0 when unknown

 public:
  // How long the recorder holds a report before writing it: far longer than a thread is
  // normally preempted between reading the time and reporting.
  static constexpr DeviceTime kReorderWindow = std::chrono::milliseconds(50);
};

}  // namespace sim
