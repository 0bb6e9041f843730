// SPDX-License-Identifier: MIT
#include "drivers/sim/lcd_module.h"

namespace sim {
namespace {

// Translates the parallel port's lines into HD44780 bus cycles, and the controller's answers back
// into port data. On each change Decode maps the host lines to RS, RW, E and data; a fall of E
// then completes a read or a write, while E and RW both high fetch the byte to drive. That byte
// stays in driven_, which Outputs and UpdatePins use. mutex_ guards the bus state and the
// controller.
constexpr std::uint8_t kUndriven = 0xFF;  // lines no one drives are pulled high

// The 4bit wiring's data-line bits.
constexpr std::uint8_t kFourBitData = 0x0F;  // D0-D3 -> DB4-DB7
constexpr std::uint8_t kFourBitRs = 0x10;
constexpr std::uint8_t kFourBitRw = 0x20;
constexpr std::uint8_t kFourBitE = 0x40;
constexpr std::uint8_t kUnconnectedLowNibble = 0x0F;  // DB0-DB3 pulled up

}  // namespace

std::optional<LcdWiring> LcdWiringNamed(const std::string& name) {
  if (name == "winamp") return LcdWiring::Winamp;
  if (name == "4bit") return LcdWiring::FourBit;
  return std::nullopt;
}

const char* LcdWiringName(LcdWiring wiring) {
  return wiring == LcdWiring::Winamp ? "winamp" : "4bit";
}

LcdModule::LcdModule(LcdGeometry geometry, LcdWiring wiring, Hd44780::Timing timing)
    : geometry_(geometry), wiring_(wiring), controller_(geometry, timing) {
  for (std::size_t i = 0; i < db_.size(); ++i) {
    db_[i] = std::make_unique<Wire>("DB" + std::to_string(i), true);
  }
}

LcdModule::Bus LcdModule::Decode(const HostLines& lines) const {
  Bus bus;
  if (wiring_ == LcdWiring::Winamp) {
    bus.e = lines.nStrobe;
    bus.rw = lines.nAutoFeed;
    bus.rs = lines.nInit;
    if (lines.dataDriven) bus.data = lines.data;
    return bus;
  }
  // With the port's data drivers off, RS, RW and E all come out high here, which the module takes
  // as a read in progress.
  const std::uint8_t data = lines.dataDriven ? lines.data : kUndriven;
  bus.rs = (data & kFourBitRs) != 0;
  bus.rw = (data & kFourBitRw) != 0;
  bus.e = (data & kFourBitE) != 0;
  if (lines.dataDriven) {
    // Port byte 0x43 (E high, RS and RW low, nibble 3) becomes 0x3F.
    bus.data = static_cast<std::uint8_t>(((data & kFourBitData) << 4) | kUnconnectedLowNibble);
  }
  return bus;
}

void LcdModule::Plugged(const HostLines& lines, ParallelConnector& connector) {
  std::lock_guard lock(mutex_);
  bus_ = Decode(lines);
  driven_.reset();
  if (bus_.e && bus_.rw) driven_ = controller_.ReadBus(bus_.rs, connector.Now());
  UpdatePins(connector.Now());
}

void LcdModule::HostLinesChanged(const HostLines& lines, ParallelConnector& connector) {
  std::lock_guard lock(mutex_);
  const DeviceTime now = connector.Now();
  const Bus before = bus_;
  bus_ = Decode(lines);
  if (before.e && !bus_.e) {
    if (before.rw) {
      controller_.EndRead(before.rs, now);
    } else {
      controller_.Write(before.rs, before.data.value_or(kUndriven), now);
    }
  }
  // Cleared and fetched again on each change, so the module stops driving once E or RW falls.
  // Between changes Outputs repeats the same byte, with the busy flag as it was at the last
  // change.
  driven_.reset();
  if (bus_.e && bus_.rw) driven_ = controller_.ReadBus(bus_.rs, now);
  UpdatePins(now);
}

DeviceLines LcdModule::Outputs() const {
  std::lock_guard lock(mutex_);
  DeviceLines out;
  // In the 4bit wiring a driven 0x80 gives 0xF0 | 0x08 = 0xF8, so the busy flag arrives on D3.
  if (driven_) {
    if (wiring_ == LcdWiring::Winamp) {
      out.data = *driven_;
    } else {
      // DB7-DB4 drive D3-D0; the port's D4-D7 are the module's inputs, pulled high.
      out.data = static_cast<std::uint8_t>(0xF0 | (*driven_ >> 4));
    }
  }
  return out;
}

void LcdModule::UpdatePins(DeviceTime now) {
  rs_.Set(now, bus_.rs);
  rw_.Set(now, bus_.rw);
  e_.Set(now, bus_.e);
  const std::uint8_t level = bus_.data ? *bus_.data : driven_.value_or(kUndriven);
  for (std::size_t i = 0; i < db_.size(); ++i) db_[i]->Set(now, ((level >> i) & 1) != 0);
}

Hd44780 LcdModule::Snapshot() const {
  std::lock_guard lock(mutex_);
  return controller_;
}

std::uint64_t LcdModule::Violations() const {
  std::lock_guard lock(mutex_);
  return controller_.Violations();
}

std::uint64_t LcdModule::Changes() const {
  std::lock_guard lock(mutex_);
  return controller_.Changes();
}

void LcdModule::SetViolationHandler(Hd44780::ViolationHandler handler) {
  std::lock_guard lock(mutex_);
  controller_.SetViolationHandler(std::move(handler));
}

// Each handle pairs self with a wire inside the module, so the module must already be held by a
// shared_ptr. No lock is needed, as the set of wires is fixed at construction.
std::vector<DevicePin> LcdModule::Pins() {
  const auto self = shared_from_this();
  std::vector<DevicePin> pins;
  for (Wire* line : {&rs_, &rw_, &e_}) pins.push_back({line->Name(), {self, line}});
  for (auto& line : db_) pins.push_back({line->Name(), {self, line.get()}});
  return pins;
}

}  // namespace sim
