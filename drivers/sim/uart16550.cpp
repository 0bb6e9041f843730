// SPDX-License-Identifier: MIT
#include "drivers/sim/uart16550.h"

#include <array>

namespace sim {
namespace {

// Emulates a serial port's registers, FIFOs, interrupts and character timing on device time.
// Written characters pass from txFifo_ through the shift register to the host's transmitted_
// queue, or back to the receiver in loopback; host bytes wait in wire_ and arrive one character
// time apart. Port accesses, timer callbacks and host calls share state under mutex_. Those that
// can change an interrupt call UpdateLine before releasing it and NotifyPinsUnlocked afterwards.
constexpr std::uint8_t kOpenBus = 0xFF;
constexpr std::uint8_t kIerWritable = 0x0F;
constexpr unsigned kFcrTriggerShift = 6;
constexpr std::array<std::size_t, 4> kTriggerLevels{1, 4, 8, 14};
// The receive time-out waits this many character times.
constexpr std::int64_t kTimeoutCharacters = 4;
constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

}  // namespace

// The timers are given *clock_ and not the parameter, which has already been moved from.
Uart16550::Uart16550(std::shared_ptr<DeviceClock> clock, std::uint16_t base)
    : clock_(std::move(clock)),
      base_(base),
      txTimer_(*clock_),
      arrivalTimer_(*clock_),
      timeoutTimer_(*clock_) {}

Uart16550::~Uart16550() = default;

// --- Port accesses. ---

std::uint8_t Uart16550::ReadByte(std::uint16_t port) {
  // A port below the base wraps to a large offset and fails the range test too: with base 0x3F8,
  // port 0x3F7 gives 0xFFFF.
  const auto offset = static_cast<std::uint16_t>(port - base_);
  if (offset >= kRegisterCount) return kOpenBus;
  std::uint8_t value;
  {
    std::lock_guard lock(mutex_);
    value = ReadRegister(offset);
    UpdateLine();
  }
  NotifyPinsUnlocked();
  return value;
}

void Uart16550::WriteByte(std::uint16_t port, std::uint8_t value) {
  const auto offset = static_cast<std::uint16_t>(port - base_);
  if (offset >= kRegisterCount) return;
  {
    std::lock_guard lock(mutex_);
    WriteRegister(offset, value);
    UpdateLine();
  }
  NotifyPinsUnlocked();
}

std::uint8_t Uart16550::ReadRegister(std::uint16_t offset) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) return static_cast<std::uint8_t>(divisor_ & 0xFF);
      if (!rxFifo_.empty()) {
        // rbr_ keeps the last character, so reading an empty receiver repeats it. Taking a
        // character also drops a pending time-out and starts a new wait if more are queued.
        rbr_ = rxFifo_.front();
        rxFifo_.pop_front();
        timeoutPending_ = false;
        RestartTimeout();
      }
      return rbr_;
    case kInterruptEnable:
      return dlab ? static_cast<std::uint8_t>(divisor_ >> 8) : ier_;
    case kInterruptId: {
      // Computed before the clear below, which would otherwise change the ID this read returns.
      std::uint8_t id = InterruptId();
      // Reading IIR while it reports the transmitter-empty interrupt is what clears it.
      if (HighestSource() == Source::TransmitterEmpty) thrEmptyPending_ = false;
      return id;
    }
    case kLineControl:
      return lcr_;
    case kModemControl:
      return mcr_;
    case kLineStatus: {
      std::uint8_t lsr = LineStatus();
      // Reading the status clears the overrun flag, and with it the line status interrupt.
      overrun_ = false;
      return lsr;
    }
    case kModemStatus: {
      auto msr = static_cast<std::uint8_t>(modemLines_ | modemDeltas_);
      modemDeltas_ = 0;
      return msr;
    }
    case kScratch:
    default:
      return scratch_;
  }
}

void Uart16550::WriteRegister(std::uint16_t offset, std::uint8_t value) {
  const bool dlab = (lcr_ & kLcrDlab) != 0;
  switch (offset) {
    case kData:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0xFF00) | value);
      } else {
        WriteThr(value);
      }
      break;
    case kInterruptEnable:
      if (dlab) {
        divisor_ = static_cast<std::uint16_t>((divisor_ & 0x00FF) | (value << 8));
        break;
      }
      ier_ = static_cast<std::uint8_t>(value & kIerWritable);
      // Enabling the transmitter-empty interrupt with THR empty raises it at once.
      if ((ier_ & kIerTransmitterEmpty) != 0 && txFifo_.empty()) thrEmptyPending_ = true;
      break;
    case kInterruptId:
      WriteFcr(value);
      break;
    case kLineControl:
      lcr_ = value;
      break;
    case kModemControl:
      mcr_ = static_cast<std::uint8_t>(value & kMcrWritable);
      // The write may have switched loopback or changed an output that loopback feeds back, and
      // either can move the modem lines.
      UpdateModemLines();
      break;
    case kScratch:
      scratch_ = value;
      break;
    case kLineStatus:  // factory test registers on some parts; writes do nothing here
    case kModemStatus:
    default:
      break;
  }
}

// When the transmitter is idle the character goes straight on to the shift register, so THR is
// empty again before this returns. With FIFOs on, a character written to a full FIFO is dropped.
void Uart16550::WriteThr(std::uint8_t value) {
  thrEmptyPending_ = false;
  UpdateLine();  // the write drops the line, so the empty THR that follows is a new edge
  if (txFifo_.size() < Capacity()) {
    txFifo_.push_back(value);
  } else if (!fifoEnabled_) {
    txFifo_.back() = value;  // without FIFOs a second write replaces the waiting character
  }
  if (!shifting_) StartTransmit();
}

void Uart16550::WriteFcr(std::uint8_t value) {
  const bool enable = (value & kFcrEnable) != 0;
  if (enable != fifoEnabled_) {
    // Switching the FIFOs on or off empties both.
    ClearReceiveFifo();
    ClearTransmitFifo();
    fifoEnabled_ = enable;
  }
  // With the FIFOs off the remaining bits are ignored and rxTrigger_ keeps its earlier value.
  if (!enable) return;
  if ((value & kFcrClearReceive) != 0) ClearReceiveFifo();
  if ((value & kFcrClearTransmit) != 0) ClearTransmitFifo();
  // The top two bits index the table: 0xC1 >> 6 = 3 selects 14 characters.
  rxTrigger_ = kTriggerLevels[static_cast<unsigned>(value) >> kFcrTriggerShift];
}

void Uart16550::ClearTransmitFifo() {
  // The character in the shift register still goes out.
  if (txFifo_.empty()) return;
  txFifo_.clear();
  // Emptying THR this way counts as a transmitter-empty event. An already empty FIFO returned
  // above, so it raises no second one.
  thrEmptyPending_ = true;
}

void Uart16550::ClearReceiveFifo() {
  rxFifo_.clear();
  timeoutPending_ = false;
  timeoutTimer_.Disarm();
}

// --- Transmitter and receiver. ---

DeviceTime Uart16550::CharTime() const {
  const int dataBits = 5 + (lcr_ & kLcrWordLengthMask);
  const int parityBits = (lcr_ & kLcrParity) != 0 ? 1 : 0;
  int stopHalfBits = 2;
  if ((lcr_ & kLcrTwoStopBits) != 0) stopHalfBits = dataBits == 5 ? 3 : 4;
  const std::int64_t halfBits = 2 * (1 + dataBits + parityBits) + stopHalfBits;
  // A divisor of 0 counts as 65536, which also keeps the character time from being zero.
  const std::int64_t divisor = divisor_ == 0 ? 65536 : divisor_;
  const std::int64_t halfBitRate = 2 * static_cast<std::int64_t>(kBaseBitRate);
  // Adding half the denominator rounds to the nearest nanosecond.
  return DeviceTime{(halfBits * divisor * kNanosecondsPerSecond + halfBitRate / 2) / halfBitRate};
}

std::uint8_t Uart16550::DataMask() const {
  // Seven data bits give (1 << 7) - 1 = 0x7F.
  return static_cast<std::uint8_t>((1u << (5 + (lcr_ & kLcrWordLengthMask))) - 1);
}

template <typename Fn>
void Uart16550::ArmTimer(DeviceTimer& timer, DeviceTime at, Fn onFire) {
  // The callback holds a weak reference, so an armed timer does not keep the port alive and a late
  // callback does nothing once it is gone. This needs the port to be owned by a shared_ptr.
  timer.Arm(at, [weak = weak_from_this(), onFire](DeviceTimer::Ticket ticket) {
    if (auto self = weak.lock()) ((*self).*onFire)(ticket);
  });
}

// Call with mutex_ held, txFifo_ not empty and nothing shifting. The end time is fixed here, so a
// new divisor or line setting affects the next character's duration, not this one's.
void Uart16550::StartTransmit() {
  shiftRegister_ = static_cast<std::uint8_t>(txFifo_.front() & DataMask());
  txFifo_.pop_front();
  shifting_ = true;
  if (!Loopback()) txLine_.StartCharacter(clock_->Now(), shiftRegister_, lcr_, divisor_);
  // THR empties when its last character moves to the shift register, so the interrupt comes a
  // character time before the transmitter is idle.
  if (txFifo_.empty()) thrEmptyPending_ = true;
  ArmTimer(txTimer_, clock_->Now() + CharTime(), &Uart16550::OnTransmitDone);
}

void Uart16550::OnTransmitDone(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    // A ticket that Claim turns down must leave the state untouched, or a character could be
    // finished twice.
    if (!txTimer_.Claim(ticket)) return;
    shifting_ = false;
    if (Loopback()) {
      AcceptCharacter(shiftRegister_);
    } else {
      // When the host does not collect its output, the oldest character is discarded to make room.
      if (transmitted_.size() == kHostBufferLimit) transmitted_.pop_front();
      transmitted_.push_back(shiftRegister_);
    }
    if (!txFifo_.empty()) StartTransmit();
    UpdateLine();
  }
  NotifyPinsUnlocked();
}

void Uart16550::StartArrival() {
  rxLine_.StartCharacter(clock_->Now(), wire_.front(), lcr_, divisor_);
  ArmTimer(arrivalTimer_, clock_->Now() + CharTime(), &Uart16550::OnArrival);
}

void Uart16550::OnArrival(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    if (!arrivalTimer_.Claim(ticket)) return;
    // A character stays at the front of wire_ until it has fully arrived. Receive relies on this:
    // an empty wire_ means no arrival is running.
    const std::uint8_t value = wire_.front();
    wire_.pop_front();
    if (!Loopback()) AcceptCharacter(value);  // in loopback the line is cut off
    if (!wire_.empty()) StartArrival();
    UpdateLine();
  }
  NotifyPinsUnlocked();
}

void Uart16550::AcceptCharacter(std::uint8_t value) {
  value = static_cast<std::uint8_t>(value & DataMask());
  if (rxFifo_.size() < Capacity()) {
    rxFifo_.push_back(value);
  } else {
    overrun_ = true;
    // Without FIFOs the new character overwrites RBR; with them the one in the shift register
    // is lost and the FIFO keeps what it holds.
    if (!fifoEnabled_) rxFifo_.back() = value;
  }
  // Runs after an overrun as well, so the time-out is measured from the latest character whether
  // or not it was kept.
  timeoutPending_ = false;
  RestartTimeout();
}

// Call after each change to the receive FIFO. The wait applies with FIFOs on and characters left
// unread; otherwise the timer is stopped.
void Uart16550::RestartTimeout() {
  if (!fifoEnabled_ || rxFifo_.empty()) {
    timeoutTimer_.Disarm();
    return;
  }
  ArmTimer(timeoutTimer_, clock_->Now() + kTimeoutCharacters * CharTime(), &Uart16550::OnTimeout);
}

void Uart16550::OnTimeout(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    if (!timeoutTimer_.Claim(ticket)) return;
    if (fifoEnabled_ && !rxFifo_.empty()) timeoutPending_ = true;
    UpdateLine();
  }
  NotifyPinsUnlocked();
}

// --- Status and interrupts. ---

std::uint8_t Uart16550::LineStatus() const {
  std::uint8_t lsr = 0;
  if (!rxFifo_.empty()) lsr |= kLsrDataReady;
  if (overrun_) lsr |= kLsrOverrun;
  if (txFifo_.empty()) lsr |= kLsrThrEmpty;
  if (txFifo_.empty() && !shifting_) lsr |= kLsrTransmitterEmpty;
  return lsr;
}

// Tests the sources in falling priority. The enable bits are applied here and not where events are
// recorded, so a masked event shows up once its interrupt is enabled. Characters below the trigger
// level raise nothing until the time-out does.
Uart16550::Source Uart16550::HighestSource() const {
  if ((ier_ & kIerLineStatus) != 0 && overrun_) return Source::LineStatus;
  if ((ier_ & kIerReceivedData) != 0) {
    if (!rxFifo_.empty() && rxFifo_.size() >= Trigger()) return Source::ReceivedData;
    if (timeoutPending_) return Source::Timeout;
  }
  if ((ier_ & kIerTransmitterEmpty) != 0 && thrEmptyPending_) return Source::TransmitterEmpty;
  if ((ier_ & kIerModemStatus) != 0 && modemDeltas_ != 0) return Source::ModemStatus;
  return Source::None;
}

std::uint8_t Uart16550::InterruptId() const {
  std::uint8_t id = kIirNoInterrupt;
  switch (HighestSource()) {
    case Source::LineStatus:
      id = kIirLineStatus;
      break;
    case Source::ReceivedData:
      id = kIirReceivedData;
      break;
    case Source::Timeout:
      id = kIirTimeout;
      break;
    case Source::TransmitterEmpty:
      id = kIirTransmitterEmpty;
      break;
    case Source::ModemStatus:
      id = kIirModemStatus;
      break;
    case Source::None:
      break;
  }
  if (fifoEnabled_) id |= kIirFifosEnabled;
  return id;
}

// In loopback the lines come from the modem control outputs instead of modemInputs_. Changes are
// ORed into modemDeltas_ and stay there until the modem status is read, even if a line moves back.
// RI is recorded on its fall alone.
void Uart16550::UpdateModemLines() {
  std::uint8_t lines = modemInputs_;
  if (Loopback()) {
    lines = 0;
    if ((mcr_ & kMcrRts) != 0) lines |= kMsrCts;
    if ((mcr_ & kMcrDtr) != 0) lines |= kMsrDsr;
    if ((mcr_ & kMcrOut1) != 0) lines |= kMsrRi;
    if ((mcr_ & kMcrOut2) != 0) lines |= kMsrDcd;
  }
  const auto changed = static_cast<std::uint8_t>(lines ^ modemLines_);
  if ((changed & kMsrCts) != 0) modemDeltas_ |= kMsrDeltaCts;
  if ((changed & kMsrDsr) != 0) modemDeltas_ |= kMsrDeltaDsr;
  if ((changed & kMsrRi) != 0 && (lines & kMsrRi) == 0) modemDeltas_ |= kMsrTrailingRi;
  if ((changed & kMsrDcd) != 0) modemDeltas_ |= kMsrDeltaDcd;
  modemLines_ = lines;
}

// Call with mutex_ held after a change that can affect an interrupt. intr_ shows the pending state
// by itself, while irq_ also needs OUT2, so clearing OUT2 drops irq_ and leaves intr_ high.
void Uart16550::UpdateLine() {
  const DeviceTime now = clock_->Now();
  const bool pending = HighestSource() != Source::None;
  const bool out2 = (mcr_ & kMcrOut2) != 0;
  intr_.Set(now, pending);
  out2_.Set(now, out2);
  irq_.Set(now, pending && out2);
}

void Uart16550::NotifyPinsUnlocked() const {
  intr_.NotifyUnlocked();
  out2_.NotifyUnlocked();
  irq_.NotifyUnlocked();
}

// --- Pins. ---

std::vector<DevicePin> Uart16550::Pins() {
  std::vector<DevicePin> pins;
  for (std::shared_ptr<Signal> pin : {Interrupt(), Out2(), Tx(), Rx(), IrqLine()}) {
    // Braced initialisers are evaluated left to right, so the name is read before pin is moved
    // from.
    pins.push_back({pin->Name(), std::move(pin)});
  }
  return pins;
}

// --- Host side. ---

std::vector<std::uint8_t> Uart16550::TakeTransmitted() {
  std::lock_guard lock(mutex_);
  std::vector<std::uint8_t> out(transmitted_.begin(), transmitted_.end());
  transmitted_.clear();
  return out;
}

std::size_t Uart16550::Receive(std::span<const std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  // Cannot wrap, because at most room bytes are added below. Bytes beyond it are left to the
  // caller, who learns the accepted count from the result.
  const std::size_t room = kHostBufferLimit - wire_.size();
  const std::size_t taken = bytes.size() < room ? bytes.size() : room;
  const bool idle = wire_.empty();
  wire_.insert(wire_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(taken));
  // If wire_ already held bytes, OnArrival carries on to the new ones; starting here again would
  // re-arm the timer in mid-character.
  if (idle && !wire_.empty()) StartArrival();
  return taken;
}

void Uart16550::SetModemInputs(std::uint8_t lines) {
  {
    std::lock_guard lock(mutex_);
    // Stored even in loopback, where it has no effect until loopback is switched off and
    // UpdateModemLines reads it again.
    modemInputs_ = static_cast<std::uint8_t>(lines & kMsrLines);
    UpdateModemLines();
    UpdateLine();
  }
  NotifyPinsUnlocked();
}

DeviceTime Uart16550::CharacterTime() const {
  std::lock_guard lock(mutex_);
  return CharTime();
}

bool Uart16550::InterruptPending() const {
  std::lock_guard lock(mutex_);
  return HighestSource() != Source::None;
}

}  // namespace sim
