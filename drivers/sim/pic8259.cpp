// SPDX-License-Identifier: MIT
#include "drivers/sim/pic8259.h"

#include <string>
#include <tuple>

namespace sim {
namespace {

// ICW1 (command port, bit 4 set).
constexpr std::uint8_t kIcw1 = 0x10;
constexpr std::uint8_t kIcw1NeedIcw4 = 0x01;
constexpr std::uint8_t kIcw1Single = 0x02;
constexpr std::uint8_t kIcw1LevelTriggered = 0x08;
// ICW2: the vector base is the top five bits.
constexpr std::uint8_t kVectorBaseMask = 0xF8;
// ICW4.
constexpr std::uint8_t kIcw4Mode8086 = 0x01;
constexpr std::uint8_t kIcw4AutoEoi = 0x02;
// OCW3 (command port, bits 4-3 = 01).
constexpr std::uint8_t kOcw3 = 0x08;
constexpr std::uint8_t kOcw3ReadIsr = 0x01;
constexpr std::uint8_t kOcw3ReadRegister = 0x02;
constexpr std::uint8_t kOcw3Poll = 0x04;
constexpr std::uint8_t kOcw3SpecialMask = 0x20;
// This bit says that the special mask bit is meant: 0x68 turns the mode on, 0x48 turns it off, and
// 0x08 leaves it as it was.
constexpr std::uint8_t kOcw3SetSpecialMask = 0x40;
// OCW2 (command port, bits 4-3 = 00): bits 7-5 are R, SL and EOI, bits 2-0 the level.
constexpr unsigned kOcw2CommandShift = 5;
constexpr std::uint8_t kOcw2LevelMask = 0x07;
// The values equal the top three bits of the command byte: 0x20 >> 5 is 1, a non-specific EOI, and
// 0x63 >> 5 is 3, a specific EOI for level 3.
enum Ocw2Command : unsigned {
  kClearRotateInAutoEoi = 0,  // R SL EOI = 000
  kNonSpecificEoi = 1,        // 001
  kNoOperation = 2,           // 010
  kSpecificEoi = 3,           // 011
  kSetRotateInAutoEoi = 4,    // 100
  kRotateOnNonSpecificEoi = 5,
  kSetPriority = 6,
  kRotateOnSpecificEoi = 7,
};
// The poll word: bit 7 set when a request was taken, bits 2-0 its input.
constexpr std::uint8_t kPollInterrupt = 0x80;

// A storm guard: a level held high in level mode is requested again after every EOI. Deliver()
// takes at most this many interrupts per call, so such a storm cannot hang the caller; what is
// left stays requested and is taken by the next call.
constexpr int kMaxInterruptsPerDeliver = 1024;

// input must be 0 to 7; callers holding a line number of the pair pass line & 7.
constexpr std::uint8_t Bit(int input) {
  return static_cast<std::uint8_t>(1u << input);
}

}  // namespace

// --- One chip. ---

int Pic8259::Chip::Pending() const {
  // An edge input requests through its latched IRR bit, a level input for as long as it is high.
  // The mask only hides a request; the IRR bit stays and counts again once unmasked.
  auto requests = static_cast<std::uint8_t>((irr | (input & levelInputs)) & ~imr);
  if (requests == 0) return -1;
  // In special mask mode a masked line's in-service bit does not hold back other lines.
  auto blocking = specialMask ? static_cast<std::uint8_t>(isr & ~imr) : isr;
  // Scans from highest to lowest priority, starting just after lowestPriority: with 7 the order is
  // 0 to 7, with 2 it is 3, 4, 5, 6, 7, 0, 1, 2.
  for (int rank = 0; rank < 8; ++rank) {
    int in = (lowestPriority + 1 + rank) & 7;
    // Tested before the request, so an input in service holds back itself and everything below it.
    // With input 3 in service under fixed priority, a request on 5 gives -1 while one on 1 gives
    // 1.
    if ((blocking & Bit(in)) != 0) return -1;
    if ((requests & Bit(in)) != 0) return in;
  }
  return -1;
}

// Follows the same rotated order as Pending but disregards the mask, so a non-specific EOI also
// finds an input masked while in service.
int Pic8259::Chip::HighestInService() const {
  for (int rank = 0; rank < 8; ++rank) {
    int in = (lowestPriority + 1 + rank) & 7;
    if ((isr & Bit(in)) != 0) return in;
  }
  return -1;
}

// Clears the latch only; a level input still high goes on requesting. With automatic EOI no
// in-service bit is set, so nothing is held back afterwards, and the rotation that an EOI command
// could do happens here instead.
void Pic8259::Chip::Acknowledge(int in) {
  irr = static_cast<std::uint8_t>(irr & ~Bit(in));
  if (!autoEoi) {
    isr = static_cast<std::uint8_t>(isr | Bit(in));
  } else if (rotateOnAutoEoi) {
    lowestPriority = static_cast<std::uint8_t>(in);
  }
}

void Pic8259::Chip::EndOfInterrupt(int in) {
  isr = static_cast<std::uint8_t>(isr & ~Bit(in));
}

void Pic8259::Chip::Icw1(std::uint8_t value) {
  levelTriggered = (value & kIcw1LevelTriggered) != 0;
  // The cascade input stays level-sensitive even in edge mode, because SyncCascade drives only its
  // level and never latches a request for it.
  levelInputs = levelTriggered ? 0xFF : cascadeInputs;
  single = (value & kIcw1Single) != 0;
  expectIcw4 = (value & kIcw1NeedIcw4) != 0;
  // Initialisation resets the edge sense latches (an input already high must go low and high
  // again), clears the mask and the in-service register, and restores fixed priority with IRR
  // selected for reading.
  irr = 0;
  // input is deliberately absent from these resets: it records the real line levels, which is how
  // SetLevel knows that a line already high has made no new edge.
  isr = 0;
  imr = 0;
  lowestPriority = 7;
  specialMask = false;
  readIsr = false;
  poll = false;
  rotateOnAutoEoi = false;
  // When an ICW4 is announced, the old icw4 and autoEoi stay in force until DataWrite receives the
  // new one.
  if (!expectIcw4) {
    icw4 = 0;
    autoEoi = false;
  }
  nextIcw = 2;
}

// nextIcw selects what a data write means. After ICW1 0x11 the writes are ICW2, ICW3, ICW4 and
// then the mask; after 0x13 (single) ICW3 is skipped. At 0 every write sets the mask, until
// another ICW1.
void Pic8259::Chip::DataWrite(std::uint8_t value) {
  switch (nextIcw) {
    case 2:
      vectorBase = static_cast<std::uint8_t>(value & kVectorBaseMask);
      nextIcw = single ? (expectIcw4 ? 4 : 0) : 3;
      break;
    case 3:
      icw3 = value;
      nextIcw = expectIcw4 ? 4 : 0;
      break;
    case 4:
      icw4 = value;
      autoEoi = (value & kIcw4AutoEoi) != 0;
      nextIcw = 0;
      break;
    default:
      imr = value;  // OCW1
      break;
  }
}

void Pic8259::Chip::CommandWrite(std::uint8_t value) {
  // Must be tested first: bit 4 marks an ICW1 whatever bit 3 holds, and it restarts initialisation
  // even in the middle of a sequence.
  if ((value & kIcw1) != 0) return Icw1(value);
  if ((value & kOcw3) != 0) {
    if ((value & kOcw3SetSpecialMask) != 0) specialMask = (value & kOcw3SpecialMask) != 0;
    if ((value & kOcw3Poll) != 0) poll = true;
    // The choice lasts until changed: 0x0B selects the ISR for later command-port reads, 0x0A the
    // IRR.
    if ((value & kOcw3ReadRegister) != 0) readIsr = (value & kOcw3ReadIsr) != 0;
    return;
  }
  const int level = value & kOcw2LevelMask;
  switch (static_cast<unsigned>(value) >> kOcw2CommandShift) {
    case kNonSpecificEoi:
      // With nothing in service the command has no effect.
      if (int in = HighestInService(); in >= 0) EndOfInterrupt(in);
      break;
    case kSpecificEoi:
      EndOfInterrupt(level);
      break;
    case kRotateOnNonSpecificEoi:
      if (int in = HighestInService(); in >= 0) {
        EndOfInterrupt(in);
        // The input just finished drops to the bottom: after ending 3, input 4 is the highest.
        lowestPriority = static_cast<std::uint8_t>(in);
      }
      break;
    case kRotateOnSpecificEoi:
      EndOfInterrupt(level);
      lowestPriority = static_cast<std::uint8_t>(level);
      break;
    case kSetPriority:
      lowestPriority = static_cast<std::uint8_t>(level);
      break;
    case kSetRotateInAutoEoi:
      rotateOnAutoEoi = true;
      break;
    case kClearRotateInAutoEoi:
      rotateOnAutoEoi = false;
      break;
    case kNoOperation:
    default:
      break;
  }
}

// A poll stands in for the acknowledge cycle, so it takes the request as Acknowledge does and
// serves one read. Input 3 gives 0x83; no request gives 0. The caller runs SyncCascade afterwards,
// since the chip's output may have changed.
std::uint8_t Pic8259::Chip::PollWord() {
  poll = false;
  int in = Pending();
  if (in < 0) return 0;
  Acknowledge(in);
  return static_cast<std::uint8_t>(kPollInterrupt | in);
}

// --- The pair. ---

// An input line following a device's interrupt output.
class Pic8259::Input final : public SignalObserver {
 public:
  Input(Pic8259& pic, unsigned line, std::shared_ptr<Signal> source)
      : pic_(pic), line_(line), source_(std::move(source)) {}

  // Only records the level. The source may send this while holding its device's lock, so running
  // handlers is left to Unlocked, where they can access the device again.
  void Changed(const Signal& signal, DeviceTime at) override {
    pic_.SetLevel(line_, signal.LevelAt(at));
  }
  void Unlocked(const Signal&) override { pic_.Deliver(); }

  const std::shared_ptr<Signal>& Source() const { return source_; }

 private:
  // A plain reference, so the Input must be unsubscribed before the controller goes; the
  // destructor does that.
  Pic8259& pic_;
  const unsigned line_;
  const std::shared_ptr<Signal> source_;
};

// cascadeInputs has to be set before the ICW1 below, which copies it into levelInputs.
Pic8259::Pic8259(std::shared_ptr<DeviceClock> clock) : clock_(std::move(clock)) {
  // The master's cascade input follows the slave's output as a level.
  master_.cascadeInputs = Bit(static_cast<int>(kCascadeLine));
  // What a PC BIOS programs at power on.
  constexpr std::uint8_t kBiosIcw1 = kIcw1 | kIcw1NeedIcw4;  // edge-triggered, cascade mode
  constexpr std::uint8_t kMasterVectors = 0x08;
  constexpr std::uint8_t kSlaveVectors = 0x70;
  // The two chips encode the wiring differently: the master takes a bit mask (1 << 2), the slave
  // the input number 2.
  constexpr std::uint8_t kMasterHasSlaveOn2 = 0x04;
  constexpr std::uint8_t kSlaveId2 = 0x02;
  for (auto [chip, vectors, wiring, mask] :
       {std::tuple{&master_, kMasterVectors, kMasterHasSlaveOn2, kBootMasterMask},
        std::tuple{&slave_, kSlaveVectors, kSlaveId2, kBootSlaveMask}}) {
    chip->CommandWrite(kBiosIcw1);
    chip->DataWrite(vectors);
    chip->DataWrite(wiring);
    chip->DataWrite(kIcw4Mode8086);
    // Works as a mask write only because the three writes before it have completed the sequence
    // and left nextIcw at 0.
    chip->DataWrite(mask);
  }
  for (unsigned line = 0; line < kLines; ++line) {
    maskPins_[line] = std::make_unique<Wire>("MASK" + std::to_string(line));
  }
  std::lock_guard lock(mutex_);
  // Sets the pins to the booted state, so the mask wires must already exist.
  UpdatePins();
}

Pic8259::~Pic8259() {
  for (const auto& input : inputs_) {
    if (input) input->Source()->Unsubscribe(input.get());
  }
}

bool Pic8259::Connect(unsigned line, std::shared_ptr<Signal> source) {
  if (!DeviceLine(line) || !source) return false;
  auto input = std::make_shared<Input>(*this, line, source);
  {
    // The slot is claimed under the lock, so of two racing calls for one line only one succeeds.
    // The lock is released before Subscribe and SetLevel, as SetLevel takes mutex_ itself.
    std::lock_guard lock(mutex_);
    if (inputs_[line]) return false;
    inputs_[line] = input;
  }
  source->Subscribe(input);
  // Picks up a source that was already high when connected; on an edge-triggered chip this latches
  // a request. If Changed has reported the same level in the meantime, SetLevel sees no second
  // edge.
  SetLevel(line, source->LevelAt(clock_->Now()));
  Deliver();
  return true;
}

// Copies the slave's output to the master's input 2 and refreshes the pins. It must run, with
// mutex_ held, after every change to either chip, or the master would miss a slave request or keep
// seeing one already taken.
void Pic8259::SyncCascade() {
  const auto cascade = Bit(static_cast<int>(kCascadeLine));
  if (slave_.Pending() >= 0) {
    master_.input = static_cast<std::uint8_t>(master_.input | cascade);
  } else {
    master_.input = static_cast<std::uint8_t>(master_.input & ~cascade);
  }
  UpdatePins();
}

void Pic8259::UpdatePins() {
  const DeviceTime now = clock_->Now();
  // Bits 0-7 are the master's masks and 8-15 the slave's, so bit 0 of the slave's mask shows on
  // MASK8.
  const unsigned masks = master_.imr | (static_cast<unsigned>(slave_.imr) << 8);
  for (unsigned line = 0; line < kLines; ++line)
    maskPins_[line]->Set(now, ((masks >> line) & 1) != 0);
  slaveIntr_.Set(now, slave_.Pending() >= 0);
  masterIntr_.Set(now, master_.Pending() >= 0);
}

std::uint8_t Pic8259::ReadByte(std::uint16_t port) {
  std::lock_guard lock(mutex_);
  Chip& chip = (port == kMasterCommand || port == kMasterData) ? master_ : slave_;
  std::uint8_t value;
  // A pending poll answers the next read of either of the chip's ports, ahead of the mask and the
  // register choice.
  if (chip.poll) {
    value = chip.PollWord();
    SyncCascade();
  } else if (port == kMasterData || port == kSlaveData) {
    value = chip.imr;
  } else if (chip.readIsr) {
    value = chip.isr;
  } else {
    // Level inputs have no latch, so their current level is merged in.
    value = static_cast<std::uint8_t>(chip.irr | (chip.input & chip.levelInputs));
  }
  return value;
}

void Pic8259::WriteByte(std::uint16_t port, std::uint8_t value) {
  {
    std::lock_guard lock(mutex_);
    Chip& chip = (port == kMasterCommand || port == kMasterData) ? master_ : slave_;
    if (port == kMasterData || port == kSlaveData) {
      chip.DataWrite(value);
    } else {
      chip.CommandWrite(value);
    }
    SyncCascade();
  }
  // A write can unmask, end or re-rank interrupts, so one may now be due. It runs after the block
  // because Deliver locks mutex_ itself.
  Deliver();
}

bool Pic8259::Raise(unsigned line) {
  if (!DeviceLine(line)) return false;
  std::lock_guard lock(mutex_);
  Chip& chip = ChipOf(line);
  // Latches a request without touching the input level, so it works whether the line is high or
  // low. Nothing is delivered here; the next Deliver takes it.
  chip.irr = static_cast<std::uint8_t>(chip.irr | Bit(static_cast<int>(line & 7)));
  SyncCascade();
  return true;
}

bool Pic8259::SetLevel(unsigned line, bool high) {
  if (!DeviceLine(line)) return false;
  std::lock_guard lock(mutex_);
  Chip& chip = ChipOf(line);
  const auto bit = Bit(static_cast<int>(line & 7));
  const bool wasHigh = (chip.input & bit) != 0;
  if (high) {
    chip.input = static_cast<std::uint8_t>(chip.input | bit);
    // Only a change from low to high latches, so repeated high calls make one request. The latch
    // outlives the falling edge: a short pulse is still delivered later.
    if (!wasHigh && !chip.levelTriggered) chip.irr = static_cast<std::uint8_t>(chip.irr | bit);
  } else {
    chip.input = static_cast<std::uint8_t>(chip.input & ~bit);
  }
  SyncCascade();
  return true;
}

// Takes the highest request of the pair and returns its line, 0 to 15, or -1 for none. Needs
// mutex_ held.
int Pic8259::AcknowledgeNext() {
  SyncCascade();
  const int in = master_.Pending();
  if (in < 0) return -1;
  master_.Acknowledge(in);
  if (in != static_cast<int>(kCascadeLine)) {
    UpdatePins();
    return in;
  }
  // The cascade: the slave puts out the vector of its own highest request. Input 2 follows
  // the slave's output, so it has one.
  const int slaveIn = slave_.Pending();
  // Takes back the master's acknowledge, so that input 2 is not left in service blocking lower
  // lines.
  if (slaveIn < 0) {
    master_.EndOfInterrupt(in);
    SyncCascade();
    return -1;
  }
  slave_.Acknowledge(slaveIn);
  SyncCascade();
  return 8 + slaveIn;
}

// Ends the named line rather than the highest one. A slave line occupies a bit in both chips, so
// both are cleared; a bit that a handler's own EOI already cleared is unaffected.
void Pic8259::EndOfInterrupt(int line) {
  if (line >= 8) {
    slave_.EndOfInterrupt(line - 8);
    master_.EndOfInterrupt(static_cast<int>(kCascadeLine));
  } else {
    master_.EndOfInterrupt(line);
  }
  SyncCascade();
}

// One thread at a time runs the loop. A handler that causes another Deliver returns at once from
// the inner call, so handlers do not nest and the outer loop takes the new request. Because of
// noexcept, an exception leaving a handler ends the program.
void Pic8259::Deliver() noexcept {
  std::unique_lock lock(mutex_);
  if (delivering_) return;  // the delivering thread looks again after each interrupt
  delivering_ = true;
  deliveringThread_ = std::this_thread::get_id();
  for (int taken = 0; taken < kMaxInterruptsPerDeliver; ++taken) {
    const int line = AcknowledgeNext();
    if (line < 0) break;
    const auto index = static_cast<std::size_t>(line);
    // Counted and ended even when the line has no handler.
    ++delivered_[index];
    // The copied pointer keeps the handler alive if Detach empties the slot while it runs.
    if (std::shared_ptr<const Handler> handler = handlers_[index]) {
      runningLine_ = line;
      // Handlers run unlocked, so they may access the ports, raise lines or detach themselves;
      // each of those takes mutex_.
      lock.unlock();
      (*handler)();
      handler.reset();  // drop the handler's captures outside the lock too
      lock.lock();
      // Cleared under the lock before the notice, so a waiting Detach wakes to find the line idle.
      runningLine_ = -1;
      handlerDone_.notify_all();
    }
    EndOfInterrupt(line);
  }
  delivering_ = false;
}

bool Pic8259::Attach(unsigned line, Handler handler) {
  if (!DeviceLine(line) || !handler) return false;
  std::lock_guard lock(mutex_);
  auto& slot = handlers_[line];
  if (slot) return false;
  slot = std::make_shared<const Handler>(std::move(handler));
  Chip& chip = ChipOf(line);
  // A newly attached line starts masked; nothing reaches the handler until SetMasked or a mask
  // write opens it.
  chip.imr = static_cast<std::uint8_t>(chip.imr | Bit(static_cast<int>(line & 7)));
  SyncCascade();
  return true;
}

bool Pic8259::Detach(unsigned line) {
  if (line >= kLines) return false;
  std::unique_lock lock(mutex_);
  if (!handlers_[line]) return false;
  // Emptied before the wait, so no further run can start once the current one ends.
  handlers_[line].reset();
  Chip& chip = ChipOf(line);
  chip.imr = static_cast<std::uint8_t>(chip.imr | Bit(static_cast<int>(line & 7)));
  SyncCascade();
  // A handler detaching its own line would otherwise wait for itself to finish. delivering_ is
  // checked too, because deliveringThread_ keeps its old value between deliveries.
  const bool onDeliveringThread = delivering_ && deliveringThread_ == std::this_thread::get_id();
  if (!onDeliveringThread) {
    // wait releases mutex_, which the delivering thread needs to finish. On return from here the
    // handler is no longer running, so the caller may destroy what it uses.
    handlerDone_.wait(lock, [&] { return runningLine_ != static_cast<int>(line); });
  }
  return true;
}

bool Pic8259::SetMasked(unsigned line, bool masked) {
  if (!DeviceLine(line)) return false;
  {
    std::lock_guard lock(mutex_);
    Chip& chip = ChipOf(line);
    const auto bit = Bit(static_cast<int>(line & 7));
    // Changes the mask only: a request latched while masked is kept, and unmasking lets the
    // Deliver below take it.
    chip.imr = static_cast<std::uint8_t>(masked ? (chip.imr | bit) : (chip.imr & ~bit));
    SyncCascade();
  }
  Deliver();
  return true;
}

bool Pic8259::IsMasked(unsigned line) const {
  // A line that cannot carry a device reports as masked.
  if (!DeviceLine(line)) return true;
  std::lock_guard lock(mutex_);
  return (ChipOf(line).imr & Bit(static_cast<int>(line & 7))) != 0;
}

std::uint16_t Pic8259::Requests() const {
  std::lock_guard lock(mutex_);
  auto m = static_cast<unsigned>(master_.irr | (master_.input & master_.levelInputs));
  auto s = static_cast<unsigned>(slave_.irr | (slave_.input & slave_.levelInputs));
  return static_cast<std::uint16_t>(m | (s << 8));
}

std::uint16_t Pic8259::InService() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint16_t>(master_.isr | (static_cast<unsigned>(slave_.isr) << 8));
}

std::uint16_t Pic8259::Masks() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::uint16_t>(master_.imr | (static_cast<unsigned>(slave_.imr) << 8));
}

std::uint8_t Pic8259::Vector(unsigned line) const {
  if (line >= kLines) return 0;
  std::lock_guard lock(mutex_);
  return static_cast<std::uint8_t>(ChipOf(line).vectorBase | (line & 7));
}

std::shared_ptr<Signal> Pic8259::MaskPin(unsigned line) {
  if (line >= kLines) return nullptr;
  // Shares ownership of the whole controller while pointing at one wire, so a held pin keeps the
  // controller alive.
  return {shared_from_this(), maskPins_[line].get()};
}

std::vector<DevicePin> Pic8259::Pins() {
  std::vector<DevicePin> pins;
  {
    // Guards inputs_, which Connect may be filling; the mask wires are made once in the
    // constructor and need no lock.
    std::lock_guard lock(mutex_);
    for (unsigned line = 0; line < kLines; ++line) {
      if (inputs_[line]) {
        pins.push_back(
            {"IRQ" + std::to_string(line), inputs_[line]->Source(), DevicePin::Naming::Board});
      }
    }
  }
  for (unsigned line = 0; line < kLines; ++line) {
    std::shared_ptr<Signal> mask = MaskPin(line);
    // Braced initialisers are evaluated left to right, so the name is read before mask is moved
    // from.
    pins.push_back({mask->Name(), std::move(mask), DevicePin::Naming::Board});
  }
  for (std::shared_ptr<Signal> intr : {MasterIntr(), SlaveIntr()}) {
    pins.push_back({intr->Name(), std::move(intr), DevicePin::Naming::Board});
  }
  return pins;
}

std::uint64_t Pic8259::Delivered(unsigned line) const {
  if (line >= kLines) return 0;
  std::lock_guard lock(mutex_);
  return delivered_[line];
}

}  // namespace sim
