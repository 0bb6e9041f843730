// SPDX-License-Identifier: MIT
// A 16550-compatible serial port (UART), as at COM1 (0x3F8, IRQ 4) and COM2 (0x2F8, IRQ 3).
//
// Eight registers from the base port:
//   +0  read: RBR, the received character; write: THR, the character to send.
//       With LCR bit 7 (DLAB) set: DLL, the divisor latch's low byte.
//   +1  IER: bit 0 received data available, 1 transmitter holding register empty, 2 receiver
//       line status, 3 modem status interrupts enabled. With DLAB: DLM, the divisor's high byte.
//   +2  read: IIR, the pending interrupt of highest priority (bit 0 clear when one is pending;
//       bits 3-1: 011 line status, 010 received data, 110 character time-out, 001 transmitter
//       empty, 000 modem status; bits 7-6 set while the FIFOs are on).
//       write: FCR: bit 0 FIFOs on, 1 clear receive FIFO, 2 clear transmit FIFO, bits 7-6 the
//       receive trigger level (1, 4, 8 or 14 characters); bits 1-7 count only with bit 0 set.
//   +3  LCR: bits 1-0 data bits (5 to 8), bit 2 two stop bits (1.5 with 5 data bits), bit 3
//       parity, 4 even parity, 5 stick parity, 6 break, 7 DLAB.
//   +4  MCR: bit 0 DTR, 1 RTS, 2 OUT1, 3 OUT2, 4 loopback.
//   +5  LSR: bit 0 data ready, 1 overrun, 2 parity error, 3 framing error, 4 break, 5 THR empty,
//       6 transmitter empty (THR and shift register), 7 error in the receive FIFO.
//   +6  MSR: bit 0 CTS changed, 1 DSR changed, 2 RI ended, 3 DCD changed; 4 CTS, 5 DSR, 6 RI,
//       7 DCD. Reading it clears bits 0-3.
//   +7  SCR: a scratch byte.
//
// Interrupts, in priority order, and what clears them: line status (an overrun; reading LSR),
// received data (the receive FIFO at its trigger level, one character without FIFOs; reading
// RBR below the level) or character time-out (FIFOs on, characters waiting below the level and
// none moved for four character times; reading RBR), transmitter empty (the THR or transmit FIFO
// has become empty, or IER bit 1 was written with it empty; reading IIR while it is the one
// reported, or writing THR), modem status (a change bit set in MSR; reading MSR). The UART's
// interrupt output is high while any enabled interrupt is pending; as on a PC, it reaches the
// interrupt controller only while MCR bit 3 (OUT2) is set, and OUT2 clear holds the line low.
//
// Pins (signals, see signal.h), each set at the device time of the access or timer that moves it:
//   "INTR"  the interrupt output, high while an enabled interrupt is pending
//   "OUT2"  MCR bit 3 as the chip drives its pin
//   "IRQ"   INTR gated by OUT2, as a PC's board passes it on: the line to wire to the interrupt
//           controller (COM1's to input 4, COM2's to input 3).
//   "TX", "RX"  the serial pins, bit by bit (serial_line.h): TX carries each character the
//           transmitter shifts out (it stays at mark in loopback), RX each character arriving
//           from the host's side. Computed lines, announced at each character's start under the
//           UART's lock.
//
// Timing. A character takes 1 start bit, the data bits, a parity bit if enabled and the stop
// bits, at 115200 / divisor bits per second (a divisor of 0 counts as 65536), taken from LCR and
// the divisor latch as the character starts. Writing THR with the transmitter idle moves the
// character into the shift register at once, so THR is empty again right away and the
// transmitter-empty interrupt follows the write; a character written while one is shifting waits
// in THR (or the transmit FIFO) for it to finish. A finished character goes to the host's
// transmit log, or in loopback mode to the receiver. Received characters the host injects
// arrive one per character time, back to back.
//
// Loopback (MCR bit 4): the transmitter feeds the receiver, the host's line is cut off both ways
// (characters arriving from it are lost), and the modem inputs follow the outputs: CTS = RTS,
// DSR = DTR, RI = OUT1, DCD = OUT2. Interrupts work as without loopback; the OUT2 gate still
// follows MCR bit 3 (boards differ here; some force the gate shut in loopback mode).
//
// What the model simplifies: the transfer from THR to the shift register takes no time (about
// one bit time on a real chip); no parity, framing or break errors occur, so LSR bits 2-4 and 7
// stay 0, the break bit of LCR and the DMA mode bit of FCR are stored without effect; registers
// read back at once what a write set; receive time-out is measured from the last character moved
// into or out of the FIFO. A write to THR with the transmit FIFO full (16 characters; without
// FIFOs, the THR holding a character) loses the character (without FIFOs it replaces the one in
// THR).
//
// Power-on state, as a PC BIOS leaves a port: 9600 bits per second (divisor 12), 8 data bits, no
// parity, 1 stop bit; all interrupts disabled, FIFOs off, MCR 0 (OUT2 clear), no modem inputs
// active.
//
// Threads and locks: every function may be called from any thread. The state is guarded by one
// mutex per UART. Under it the UART sets its pins (their observers' BeforeChange and Changed run
// under it, see signal.h) and takes the clock's queue lock (to schedule its timers); it sends its
// pins' Unlocked notices, where an interrupt controller delivers, after releasing it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/device_timer.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/serial_line.h"
#include "drivers/sim/signal.h"

namespace sim {

class Uart16550 final : public PortDevice, public std::enable_shared_from_this<Uart16550> {
 public:
  static constexpr std::uint16_t kCom1Base = 0x3F8;
  static constexpr unsigned kCom1Irq = 4;
  static constexpr std::uint16_t kCom2Base = 0x2F8;
  static constexpr unsigned kCom2Irq = 3;
  static constexpr std::uint16_t kRegisterCount = 8;

  // Register offsets from the base port.
  static constexpr std::uint16_t kData = 0;             // RBR / THR; DLL with DLAB
  static constexpr std::uint16_t kInterruptEnable = 1;  // IER; DLM with DLAB
  static constexpr std::uint16_t kInterruptId = 2;      // IIR / FCR
  static constexpr std::uint16_t kLineControl = 3;
  static constexpr std::uint16_t kModemControl = 4;
  static constexpr std::uint16_t kLineStatus = 5;
  static constexpr std::uint16_t kModemStatus = 6;
  static constexpr std::uint16_t kScratch = 7;

  // IER.
  static constexpr std::uint8_t kIerReceivedData = 0x01;
  static constexpr std::uint8_t kIerTransmitterEmpty = 0x02;
  static constexpr std::uint8_t kIerLineStatus = 0x04;
  static constexpr std::uint8_t kIerModemStatus = 0x08;
  // IIR.
  static constexpr std::uint8_t kIirNoInterrupt = 0x01;
  static constexpr std::uint8_t kIirModemStatus = 0x00;
  static constexpr std::uint8_t kIirTransmitterEmpty = 0x02;
  static constexpr std::uint8_t kIirReceivedData = 0x04;
  static constexpr std::uint8_t kIirLineStatus = 0x06;
  static constexpr std::uint8_t kIirTimeout = 0x0C;
  static constexpr std::uint8_t kIirFifosEnabled = 0xC0;
  // FCR.
  static constexpr std::uint8_t kFcrEnable = 0x01;
  static constexpr std::uint8_t kFcrClearReceive = 0x02;
  static constexpr std::uint8_t kFcrClearTransmit = 0x04;
  static constexpr std::uint8_t kFcrDmaMode = 0x08;
  static constexpr std::uint8_t kFcrTrigger1 = 0x00;
  static constexpr std::uint8_t kFcrTrigger4 = 0x40;
  static constexpr std::uint8_t kFcrTrigger8 = 0x80;
  static constexpr std::uint8_t kFcrTrigger14 = 0xC0;
  // LCR.
  static constexpr std::uint8_t kLcrWordLengthMask = 0x03;
  static constexpr std::uint8_t kLcr5Bits = 0x00;
  static constexpr std::uint8_t kLcr6Bits = 0x01;
  static constexpr std::uint8_t kLcr7Bits = 0x02;
  static constexpr std::uint8_t kLcr8Bits = 0x03;
  static constexpr std::uint8_t kLcrTwoStopBits = 0x04;
  static constexpr std::uint8_t kLcrParity = 0x08;
  static constexpr std::uint8_t kLcrEvenParity = 0x10;
  static constexpr std::uint8_t kLcrStickParity = 0x20;
  static constexpr std::uint8_t kLcrBreak = 0x40;
  static constexpr std::uint8_t kLcrDlab = 0x80;
  // MCR.
  static constexpr std::uint8_t kMcrDtr = 0x01;
  static constexpr std::uint8_t kMcrRts = 0x02;
  static constexpr std::uint8_t kMcrOut1 = 0x04;
  static constexpr std::uint8_t kMcrOut2 = 0x08;
  static constexpr std::uint8_t kMcrLoopback = 0x10;
  static constexpr std::uint8_t kMcrWritable = 0x1F;
  // LSR.
  static constexpr std::uint8_t kLsrDataReady = 0x01;
  static constexpr std::uint8_t kLsrOverrun = 0x02;
  static constexpr std::uint8_t kLsrParityError = 0x04;
  static constexpr std::uint8_t kLsrFramingError = 0x08;
  static constexpr std::uint8_t kLsrBreak = 0x10;
  static constexpr std::uint8_t kLsrThrEmpty = 0x20;
  static constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;
  static constexpr std::uint8_t kLsrFifoError = 0x80;
  // MSR.
  static constexpr std::uint8_t kMsrDeltaCts = 0x01;
  static constexpr std::uint8_t kMsrDeltaDsr = 0x02;
  static constexpr std::uint8_t kMsrTrailingRi = 0x04;
  static constexpr std::uint8_t kMsrDeltaDcd = 0x08;
  static constexpr std::uint8_t kMsrCts = 0x10;
  static constexpr std::uint8_t kMsrDsr = 0x20;
  static constexpr std::uint8_t kMsrRi = 0x40;
  static constexpr std::uint8_t kMsrDcd = 0x80;
  static constexpr std::uint8_t kMsrLines = 0xF0;

  static constexpr std::uint32_t kBaseBitRate = 115200;  // bits per second at divisor 1
  static constexpr std::uint16_t kBootDivisor = 12;      // 9600 bits per second
  static constexpr std::size_t kFifoSize = 16;
  // The host's logs hold at most this many characters: the transmit log drops its oldest,
  // the line into the receiver refuses more (see Receive).
  static constexpr std::size_t kHostBufferLimit = 65536;

  // A UART with its registers at base..base+7, running on clock.
  Uart16550(std::shared_ptr<DeviceClock> clock, std::uint16_t base);
  ~Uart16550() override;

  // Register accesses; ports outside base..base+7 read as all ones and ignore writes.
  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // --- Host side: the far end of the serial line. ---

  // Takes every character that has finished transmitting since the last call, oldest first
  // (only the data bits LCR selected, the others 0).
  std::vector<std::uint8_t> TakeTransmitted();

  // Puts bytes on the line towards the receiver; they arrive one per character time after those
  // already on their way. Returns how many were taken: the line holds at most kHostBufferLimit
  // bytes not yet arrived, and refuses the rest.
  std::size_t Receive(std::span<const std::uint8_t> bytes);

  // Sets the modem inputs from the far end: MSR bits 4-7 (kMsrCts, kMsrDsr, kMsrRi, kMsrDcd);
  // other bits are ignored. Changes show in MSR's change bits unless loopback is on.
  void SetModemInputs(std::uint8_t lines);

  // --- Inspection. ---

  // The time one character takes with the current line control and divisor.
  DeviceTime CharacterTime() const;
  // The UART's interrupt output, before the OUT2 gate.
  bool InterruptPending() const;
  std::uint16_t Base() const { return base_; }

  // --- Pins; each keeps the UART alive. ---
  std::shared_ptr<Signal> Interrupt() { return {shared_from_this(), &intr_}; }
  std::shared_ptr<Signal> Out2() { return {shared_from_this(), &out2_}; }
  std::shared_ptr<Signal> IrqLine() { return {shared_from_this(), &irq_}; }
  std::shared_ptr<Signal> Tx() { return {shared_from_this(), &txLine_}; }
  std::shared_ptr<Signal> Rx() { return {shared_from_this(), &rxLine_}; }
  // INTR, OUT2, TX, RX, then IRQ.
  std::vector<DevicePin> Pins() override;

 private:
  enum class Source { None, ModemStatus, TransmitterEmpty, Timeout, ReceivedData, LineStatus };

  // All of these run with mutex_ held.
  Source HighestSource() const;
  std::uint8_t InterruptId() const;
  std::uint8_t LineStatus() const;
  std::uint8_t DataMask() const;
  DeviceTime CharTime() const;
  std::size_t Capacity() const { return fifoEnabled_ ? kFifoSize : 1; }
  std::size_t Trigger() const { return fifoEnabled_ ? rxTrigger_ : 1; }
  bool Loopback() const { return (mcr_ & kMcrLoopback) != 0; }
  void WriteRegister(std::uint16_t offset, std::uint8_t value);
  std::uint8_t ReadRegister(std::uint16_t offset);
  void WriteThr(std::uint8_t value);
  void WriteFcr(std::uint8_t value);
  void ClearTransmitFifo();
  void ClearReceiveFifo();
  void StartTransmit();
  void StartArrival();
  void AcceptCharacter(std::uint8_t value);
  void RestartTimeout();
  void UpdateModemLines();
  void UpdateLine();
  void NotifyPinsUnlocked() const;  // without mutex_
  template <typename Fn>
  void ArmTimer(DeviceTimer& timer, DeviceTime at, Fn onFire);

  // Timer callbacks: lock, claim, act.
  void OnTransmitDone(DeviceTimer::Ticket ticket);
  void OnArrival(DeviceTimer::Ticket ticket);
  void OnTimeout(DeviceTimer::Ticket ticket);

  const std::shared_ptr<DeviceClock> clock_;  // first: the timers below cancel on it
  const std::uint16_t base_;

  mutable std::mutex mutex_;
  std::uint8_t ier_ = 0;
  std::uint8_t lcr_ = kLcr8Bits;
  std::uint8_t mcr_ = 0;
  std::uint8_t scratch_ = 0;
  std::uint16_t divisor_ = kBootDivisor;
  bool fifoEnabled_ = false;
  std::size_t rxTrigger_ = 1;
  std::uint8_t rbr_ = 0;  // the last character read, which RBR shows again when empty
  std::deque<std::uint8_t> rxFifo_;
  std::deque<std::uint8_t> txFifo_;
  bool shifting_ = false;
  std::uint8_t shiftRegister_ = 0;
  bool overrun_ = false;
  bool thrEmptyPending_ = false;
  bool timeoutPending_ = false;
  std::uint8_t modemInputs_ = 0;  // from the host
  std::uint8_t modemLines_ = 0;   // MSR bits 4-7 as the UART sees them now
  std::uint8_t modemDeltas_ = 0;  // MSR bits 0-3
  Wire intr_{"INTR"};
  Wire out2_{"OUT2"};
  Wire irq_{"IRQ"};
  SerialLine txLine_{"TX", kBaseBitRate};
  SerialLine rxLine_{"RX", kBaseBitRate};
  std::deque<std::uint8_t> transmitted_;
  std::deque<std::uint8_t> wire_;  // host bytes not yet arrived; the front one is arriving
  DeviceTimer txTimer_;
  DeviceTimer arrivalTimer_;
  DeviceTimer timeoutTimer_;
};

}  // namespace sim
