// SPDX-License-Identifier: MIT
// The PC/AT's two cascaded 8259A programmable interrupt controllers.
//
// The master answers ports 0x20 (command) and 0x21 (data) and takes lines 0 to 7; the slave
// answers 0xA0 and 0xA1 and takes lines 8 to 15, its output wired to the master's input 2 (the
// cascade). Each chip has a request register (IRR), an in-service register (ISR) and a mask
// register (IMR, read and written at the data port).
//
//   command port writes: ICW1 (bit 4 set) starts the initialisation sequence; then the data
//     port takes ICW2 (vector base), ICW3 (cascade wiring; skipped in single mode) and ICW4
//     (when ICW1 asked for it). After that, data port writes are OCW1 (the mask), and command
//     port writes are OCW2 (bits 4-3 = 00: end of interrupt, priority rotation) or OCW3
//     (bits 4-3 = 01: read IRR or ISR, poll, special mask mode).
//   command port reads: IRR or ISR as OCW3 last chose (IRR after initialisation).
//   data port reads: the mask.
//
// Boot state, as a PC BIOS leaves the chips: both initialised edge-triggered in cascade mode with
// ICW4 (master vectors 0x08, slave 0x70, slave on master input 2, 8086 mode, normal end of
// interrupt), every line masked except line 2, the cascade, so that a slave line needs only its
// own mask bit cleared.
//
// Inputs. A device's interrupt output is a signal (see signal.h) connected to an input line with
// Connect(): the line then follows the signal's level, latching a request on each rising edge in
// edge mode, and the controller delivers what has become deliverable when the signal's source
// has let go of its locks (the Unlocked notice).
// Raise() and SetLevel() reach a line directly, for the port driver's simulated interrupts and
// for tests.
//
// The CPU side. The simulated PC has no processor; an interrupt is taken as follows. Whenever an
// unmasked request outranks everything in service, Deliver() performs the interrupt-acknowledge
// cycle (the request moves from IRR to ISR; for line 8 to 15 the slave is acknowledged through
// the cascade too), runs the handler attached to the line, if any, and then ends the interrupt
// with a specific EOI to every chip that holds it in service, as a PC interrupt handler does
// before it returns. A line with no handler is still acknowledged and ended, as by an
// operating system's default handler. So a request is taken at once while its line is unmasked;
// a masked line keeps one pending request in IRR (further edges collapse into it) and it is taken
// as soon as the line is unmasked.
//
// What the model simplifies:
//   - Interrupts are taken one at a time: a handler is never interrupted by a higher-priority
//     line; the next interrupt is taken after the previous one's EOI.
//   - Raise() latches a request whatever the trigger mode, as a device that holds its line
//     until the acknowledge does. In edge mode a rising level latches IRR, and IRR stays set
//     until acknowledged even if the input drops again (no spurious IRQ 7). In level mode
//     (ICW1 bit 3) IRR follows the input.
//   - The cascade input follows the slave's output as a level, whatever the master's trigger
//     mode, so a slave request withdrawn before the acknowledge causes no spurious IRQ 15.
//   - ICW3 and the ICW4 bits other than auto-EOI are stored and otherwise ignored: the wiring is
//     fixed, and special fully nested mode and buffered mode have no effect. The vector base is
//     kept for Vector() only.
//   - Poll mode (OCW3 bit 2) works on one chip: a poll of the master does not reach through the
//     cascade into the slave.
//
// Pins (signals, see signal.h), for a recorder or a probe to follow; each is set under the
// controller's lock at the device time of the change that moves it:
//   "MASK0" .. "MASK15"  the mask bits, MASKn for line n (the master's IMR for 0 to 7, the slave's
//                        for 8 to 15; MASK2 masks the cascade)
//   "MASTER_INTR", "SLAVE_INTR"  each chip's INTR output, high while it has an unmasked request
//                        that outranks everything in service; it falls at the acknowledge that
//                        takes the request. The slave's INTR is the master's input 2.
// Their observers run under the controller's lock and must not call the controller.
//
// Threads and locks. Every function may be called from any thread. The controller's state is
// guarded by one mutex, which is a leaf but for its pins' observers: the controller calls nothing
// else while holding it. So a
// device may set its interrupt line (or call Raise() and SetLevel()) while it holds its own lock,
// which keeps its edges in order; the delivery comes with the line's Unlocked notice (or Deliver())
// afterwards, with no lock of the device held, because delivering runs handlers. Handlers run with
// no controller lock held; Deliver() calls on other threads while one is running return at once and
// the running one takes their interrupts too, so interrupts stay serialised. Port writes that
// unmask a line or end an interrupt deliver what becomes deliverable before they return.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/signal.h"

namespace sim {

class Pic8259 final : public PortDevice, public std::enable_shared_from_this<Pic8259> {
 public:
  static constexpr std::uint16_t kMasterCommand = 0x20;
  static constexpr std::uint16_t kMasterData = 0x21;
  static constexpr std::uint16_t kSlaveCommand = 0xA0;
  static constexpr std::uint16_t kSlaveData = 0xA1;

  static constexpr unsigned kLines = 16;
  static constexpr unsigned kCascadeLine = 2;

  // Boot masks (bit n = line n of that chip).
  static constexpr std::uint8_t kBootMasterMask = 0xFB;
  static constexpr std::uint8_t kBootSlaveMask = 0xFF;

  // What runs when an interrupt of a line is taken. It runs on the thread that called
  // Deliver() (directly, or through a port access or a device timer), with no controller lock
  // held. It may access ports, raise lines and detach itself; it must not wait for a thread that
  // is detaching its line, and must not throw (the process ends if one does).
  using Handler = std::function<void()>;

  // A pair of controllers as the BIOS leaves them, their inputs timed on clock.
  explicit Pic8259(std::shared_ptr<DeviceClock> clock);
  ~Pic8259() override;

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // --- Device side. ---

  // Connects source, a device's interrupt output, to input line: the line takes source's level
  // now and follows it from then on, and each Unlocked notice of source delivers. source must be a
  // line that announces each change of its level, as a Wire does; follow a computed signal
  // through an EdgeFollower. The controller keeps source alive. Returns false, changing
  // nothing, for a line Raise() refuses, a null source, or a line already connected.
  bool Connect(unsigned line, std::shared_ptr<Signal> source);

  // These only latch; call Deliver() afterwards, holding no lock of yours.

  // An edge on line: latches one request in IRR (a second edge before the acknowledge adds
  // nothing). Returns false, changing nothing, for line 2 (the cascade; a PC's bus routes its
  // IRQ 2 pin to line 9) and lines from 16 up.
  bool Raise(unsigned line);

  // Drives line's input level. In edge mode a rising level latches a request; in level mode
  // IRR follows the level. Same bad-line rule as Raise().
  bool SetLevel(unsigned line, bool high);

  // Takes every interrupt that is deliverable now, as described above, and returns when none is
  // left or when another thread is already delivering (that thread takes them).
  void Deliver() noexcept;

  // --- Driver side. ---

  // Attaches handler to line and masks the line, so that its owner chooses when interrupts
  // start. One handler per line: returns false, changing nothing, when the line has one already,
  // when handler is empty, or for a line Raise() refuses.
  bool Attach(unsigned line, Handler handler);

  // Removes line's handler and masks the line. If the handler is running on another thread,
  // waits until it has returned, so it does not run after Detach() returns (called from within
  // the handler itself, it does not wait). Returns false when line has no handler.
  bool Detach(unsigned line);

  // Sets or clears line's mask bit, as an OCW1 write to the chip's data port would; then
  // delivers a request the unmask makes deliverable (so call it holding no device lock).
  // Returns false for a line Raise() refuses; line 2 is refused too, since masking the cascade
  // is a port-level decision.
  bool SetMasked(unsigned line, bool masked);

  // Whether line's own mask bit is set (for 8 to 15 the cascade's bit is not considered). True
  // for a line Raise() refuses.
  bool IsMasked(unsigned line) const;

  // --- Inspection, for tests and diagnostics. Bit n stands for line n. ---
  std::uint16_t Requests() const;   // both IRRs (bit 2 is the slave's output)
  std::uint16_t InService() const;  // both ISRs
  std::uint16_t Masks() const;      // both IMRs
  // The vector the CPU would get for line: the chip's ICW2 base plus the line's input number.
  std::uint8_t Vector(unsigned line) const;
  // Interrupts of line taken so far (with or without a handler); 0 for a line out of range.
  std::uint64_t Delivered(unsigned line) const;

  // --- Pins; each keeps the controller alive. ---
  // Line's mask bit ("MASK4"), or null for a line from 16 up.
  std::shared_ptr<Signal> MaskPin(unsigned line);
  std::shared_ptr<Signal> MasterIntr() { return {shared_from_this(), &masterIntr_}; }
  std::shared_ptr<Signal> SlaveIntr() { return {shared_from_this(), &slaveIntr_}; }
  // The inputs connected so far, by line ("IRQ4", each the signal its device drives), then the
  // mask bits and the two INTR outputs, all named as on the board.
  std::vector<DevicePin> Pins() override;

 private:
  struct Chip {
    std::uint8_t irr = 0;
    std::uint8_t isr = 0;
    std::uint8_t imr = 0xFF;
    std::uint8_t input = 0;          // input levels
    std::uint8_t cascadeInputs = 0;  // inputs that follow a slave's output as a level
    std::uint8_t levelInputs = 0;    // inputs whose level is a request (all in level mode)
    std::uint8_t vectorBase = 0;
    std::uint8_t icw3 = 0;
    std::uint8_t icw4 = 0;
    std::uint8_t lowestPriority = 7;  // rotation: line lowestPriority+1 ranks highest
    bool expectIcw4 = false;
    bool single = false;
    bool levelTriggered = false;
    bool autoEoi = false;
    bool rotateOnAutoEoi = false;
    bool specialMask = false;
    bool readIsr = false;
    bool poll = false;
    int nextIcw = 0;  // 0 when initialised; 2, 3 or 4 while the sequence expects that ICW

    int Pending() const;  // input number of the request that would be raised, or -1
    int HighestInService() const;
    void Acknowledge(int input);
    void EndOfInterrupt(int input);
    void Icw1(std::uint8_t value);
    void DataWrite(std::uint8_t value);
    void CommandWrite(std::uint8_t value);
    std::uint8_t PollWord();
  };

  class Input;

  static bool DeviceLine(unsigned line) { return line < kLines && line != kCascadeLine; }
  Chip& ChipOf(unsigned line) { return line < 8 ? master_ : slave_; }
  const Chip& ChipOf(unsigned line) const { return line < 8 ? master_ : slave_; }
  void SyncCascade();  // and the pins
  void UpdatePins();
  int AcknowledgeNext();  // line taken, or -1
  void EndOfInterrupt(int line);

  const std::shared_ptr<DeviceClock> clock_;
  std::array<std::shared_ptr<Input>, kLines> inputs_{};  // set by Connect, guarded by mutex_
  mutable std::mutex mutex_;
  std::condition_variable handlerDone_;
  Chip master_;
  Chip slave_;
  std::array<std::shared_ptr<const Handler>, kLines> handlers_{};
  std::array<std::uint64_t, kLines> delivered_{};
  bool delivering_ = false;
  std::thread::id deliveringThread_;
  int runningLine_ = -1;                                // line whose handler is running, or -1
  std::array<std::unique_ptr<Wire>, kLines> maskPins_;  // set under mutex_
  Wire masterIntr_{"MASTER_INTR"};
  Wire slaveIntr_{"SLAVE_INTR"};
};

}  // namespace sim
