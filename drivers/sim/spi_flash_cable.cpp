// SPDX-License-Identifier: MIT
#include "drivers/sim/spi_flash_cable.h"

namespace sim {
namespace {

// Connects the flash chip to a parallel port by translating data-line levels into chip pins and
// MISO into one status line. Each host change goes through Drive, which picks the bit masks for
// the wiring, feeds the chip and then calls Follow to schedule the next wake-up and publish the
// pin levels. Wake takes the same path without new pin levels. mutex_ guards the chip against the
// inspection functions.
struct Bits {
  std::uint8_t chipSelectN;
  std::uint8_t clock;
  std::uint8_t mosi;
};

constexpr Bits kRayer{0x20, 0x40, 0x80};   // D5, D6, D7
constexpr Bits kXilinx{0x04, 0x02, 0x01};  // D2, D1, D0
constexpr std::uint8_t kUndriven = 0xFF;

}  // namespace

std::optional<SpiWiring> SpiWiringNamed(const std::string& name) {
  if (name == "rayer") return SpiWiring::Rayer;
  if (name == "xilinx") return SpiWiring::Xilinx;
  return std::nullopt;
}

const char* SpiWiringName(SpiWiring wiring) {
  return wiring == SpiWiring::Rayer ? "rayer" : "xilinx";
}

// part_ is copied before chip is moved from; this holds because part_ is declared ahead of chip_.
SpiFlashCable::SpiFlashCable(SpiFlash chip, SpiWiring wiring)
    : wiring_(wiring), part_(chip.Part()), chip_(std::move(chip)) {}

void SpiFlashCable::Plugged(const HostLines& lines, ParallelConnector& connector) {
  Drive(lines, connector);
}

void SpiFlashCable::HostLinesChanged(const HostLines& lines, ParallelConnector& connector) {
  Drive(lines, connector);
}

void SpiFlashCable::Drive(const HostLines& lines, ParallelConnector& connector) {
  std::lock_guard lock(mutex_);
  const Bits bits = wiring_ == SpiWiring::Rayer ? kRayer : kXilinx;
  const std::uint8_t data = lines.dataDriven ? lines.data : kUndriven;
  chipSelectN_ = (data & bits.chipSelectN) != 0;
  clock_ = (data & bits.clock) != 0;
  mosi_ = (data & bits.mosi) != 0;
  chip_.SetPins(chipSelectN_, clock_, mosi_, connector.Now());
  Follow(connector);
}

void SpiFlashCable::Wake(ParallelConnector& connector) {
  std::lock_guard lock(mutex_);
  chip_.Advance(connector.Now());
  Follow(connector);
}

// Call with mutex_ held, after the chip has advanced. The wake-up is set or cancelled afresh each
// time, because a pin change may have started an operation or completed one.
void SpiFlashCable::Follow(ParallelConnector& connector) {
  if (const auto due = chip_.NextEvent()) {
    connector.WakeAt(*due);
  } else {
    connector.CancelWake();
  }
  const DeviceTime now = connector.Now();
  csPin_.Set(now, chipSelectN_);
  sckPin_.Set(now, clock_);
  mosiPin_.Set(now, mosi_);
  misoPin_.Set(now, chip_.Miso());
}

DeviceLines SpiFlashCable::Outputs() const {
  std::lock_guard lock(mutex_);
  DeviceLines out;
  if (wiring_ == SpiWiring::Rayer) {
    out.nAck = chip_.Miso();
  } else {
    out.select = chip_.Miso();
  }
  return out;
}

// Returns a copy, since the array may change once the lock is released.
std::vector<std::uint8_t> SpiFlashCable::Contents() const {
  std::lock_guard lock(mutex_);
  return chip_.Contents();
}

std::uint8_t SpiFlashCable::Status() const {
  std::lock_guard lock(mutex_);
  return chip_.Status();
}

std::uint64_t SpiFlashCable::Ignored() const {
  std::lock_guard lock(mutex_);
  return chip_.Ignored();
}

std::vector<DevicePin> SpiFlashCable::Pins() {
  const auto self = shared_from_this();
  std::vector<DevicePin> pins;
  // Each entry shares ownership of the cable while pointing at one of its wires, so the cable must
  // be held by a shared_ptr.
  for (Wire* line : {&csPin_, &sckPin_, &mosiPin_, &misoPin_}) {
    pins.push_back({line->Name(), {self, line}});
  }
  return pins;
}

}  // namespace sim
