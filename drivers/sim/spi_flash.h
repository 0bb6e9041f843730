// SPDX-License-Identifier: MIT
// A 25-series SPI NOR flash chip (Winbond's W25X and W25Q parts), on device time: the chip
// itself, at its four pins. How the pins reach a parallel port is the cable's business
// (spi_flash_cable.h); where the contents live is the owner's (a store handler, below).
//
// The bus is SPI mode 0 or 3: a transaction runs from CS# falling to CS# rising; the chip takes
// MOSI on each rising edge of SCK, most significant bit first, and moves MISO on each falling
// edge, so that a byte it answers is on MISO from the falling edge after the byte that asked for
// it. MISO is high (undriven, pulled up) outside a transaction and where the chip has nothing to
// say. A transaction whose CS# rises in the middle of a byte does nothing that CS# rising would
// start (no write enable, program, erase or status write).
//
// Commands (the first byte of a transaction; A = three address bytes, high first):
//   0x9F  JEDEC ID: manufacturer (0xEF), memory type, capacity
//   0xAB  device ID after three dummy bytes, repeated
//   0x90 A  manufacturer and device ID (device first for an odd address), alternating
//   0x05  status register, read again for each byte (so a poll sees WIP fall)
//   0x01 S  write status: BP2-BP0 (bits 4-2), TB (bit 5) and bits 6-7, needs WEL
//   0x06  write enable (WEL set), 0x04 write disable (WEL clear), at CS# rising
//   0x03 A  read, from A on, wrapping at the end of the array; 0x0B A dummy: fast read
//   0x02 A data  page program: the data goes to A's 256-byte page, wrapping inside the page
//         (of more than 256 bytes the last 256 count); each bit goes from 1 to 0 only
//   0x20 A  4 KiB sector erase;  0x52 A  32 KiB block erase (the W25Q parts only);
//   0xD8 A  64 KiB block erase;  0x60 or 0xC7  chip erase. Erased bytes read 0xFF.
// Program, erase and status write need WEL, run at CS# rising (an erase only after exactly
// its address, chip erase after the command alone, program after at least one data byte),
// set WIP (status bit 0) for their time on device time, and clear WEL when done. While WIP is
// set every command but a status read is ignored, as the chip ignores it. Another command, or
// a program or erase of a protected area, is ignored too.
//
// Block protect. With BP2-BP0 at n > 0, the top (TB clear) or bottom (TB set) part of the array
// is protected: max(64 KiB, size / 64) << (n - 1) bytes, the whole array at n = 7 or once that
// reaches the size, as these parts' protection tables run. Chip erase runs only with no block
// protected.
//
// Completing. A program, erase or status write takes effect when its time is up: Advance(now)
// completes it (the owner calls Advance at each pin change and at the wake-up NextEvent names).
// Each completed program or erase hands the bytes it changed to the store handler at once, so
// that a file behind the chip holds every completed change.
//
// What the model simplifies: no power-down (0xB9), status register 2, security registers,
// suspend, or quad and dual modes; the status register's bits 7-2 start clear (a chip fresh
// from the factory) and SRP has no effect (the cable leaves WP# high); times are typical, not
// worst case, values.
//
// Threads: not locked; its owner (the cable) serialises calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/device_clock.h"

namespace sim {

struct SpiFlashTiming {
  DeviceTime pageProgram = std::chrono::microseconds(700);
  DeviceTime writeStatus = std::chrono::milliseconds(10);
  DeviceTime sectorErase = std::chrono::milliseconds(45);
  DeviceTime block32Erase = std::chrono::milliseconds(120);
  DeviceTime block64Erase = std::chrono::milliseconds(150);
  DeviceTime chipErasePerMebibyte = std::chrono::milliseconds(2000);
};

// One part: its name, identification and size.
struct SpiFlashPart {
  const char* name;
  std::uint8_t manufacturer;
  std::uint8_t memoryType;
  std::uint8_t capacity;  // the JEDEC ID's third byte
  std::uint8_t deviceId;  // as 0xAB and 0x90 give it
  std::uint32_t size;     // bytes
  bool block32Erase;      // takes 0x52
};

// The parts: W25X10, W25X20, W25X40, W25X80, W25Q80, W25Q16, W25Q32, W25Q64.
const std::vector<SpiFlashPart>& SpiFlashParts();
// The part of that name (letter case ignored), or null.
const SpiFlashPart* SpiFlashPartNamed(const std::string& name);
// The first part of that size, or null.
const SpiFlashPart* SpiFlashPartOfSize(std::uint64_t size);

class SpiFlash {
 public:
  using Timing = SpiFlashTiming;
  // Called with the bytes a completed program or erase changed, from offset on.
  using StoreHandler =
      std::function<void(std::uint32_t offset, const std::uint8_t* bytes, std::size_t count)>;

  // Commands.
  static constexpr std::uint8_t kWriteStatus = 0x01;
  static constexpr std::uint8_t kPageProgram = 0x02;
  static constexpr std::uint8_t kRead = 0x03;
  static constexpr std::uint8_t kWriteDisable = 0x04;
  static constexpr std::uint8_t kReadStatus = 0x05;
  static constexpr std::uint8_t kWriteEnable = 0x06;
  static constexpr std::uint8_t kFastRead = 0x0B;
  static constexpr std::uint8_t kSectorErase = 0x20;
  static constexpr std::uint8_t kBlock32Erase = 0x52;
  static constexpr std::uint8_t kChipErase = 0x60;
  static constexpr std::uint8_t kManufacturerDeviceId = 0x90;
  static constexpr std::uint8_t kJedecId = 0x9F;
  static constexpr std::uint8_t kReleaseDeviceId = 0xAB;
  static constexpr std::uint8_t kChipEraseAlternative = 0xC7;
  static constexpr std::uint8_t kBlock64Erase = 0xD8;

  // Status register bits.
  static constexpr std::uint8_t kStatusBusy = 0x01;          // WIP
  static constexpr std::uint8_t kStatusWriteEnable = 0x02;   // WEL
  static constexpr std::uint8_t kStatusBlockProtect = 0x1C;  // BP2-BP0
  static constexpr std::uint8_t kStatusBottom = 0x20;        // TB
  static constexpr std::uint8_t kStatusWritable = 0xFC;      // what a status write sets

  static constexpr std::uint32_t kPageSize = 256;
  static constexpr std::uint32_t kSectorSize = 4 * 1024;
  static constexpr std::uint32_t kBlock32Size = 32 * 1024;
  static constexpr std::uint32_t kBlock64Size = 64 * 1024;

  // A chip of part holding contents, which must be part.size bytes (std::invalid_argument
  // otherwise).
  SpiFlash(const SpiFlashPart& part, std::vector<std::uint8_t> contents, Timing timing = {});

  void SetStoreHandler(StoreHandler handler) { store_ = std::move(handler); }

  // The pins' levels at device time now (CS# is active low). Completes a finished operation
  // first.
  void SetPins(bool chipSelectN, bool clock, bool mosi, DeviceTime now);
  // MISO's level.
  bool Miso() const { return miso_; }
  // Completes the program, erase or status write in progress if its time has come.
  void Advance(DeviceTime now);
  // When the operation in progress ends, if one is.
  std::optional<DeviceTime> NextEvent() const;

  const SpiFlashPart& Part() const { return part_; }
  const std::vector<std::uint8_t>& Contents() const { return memory_; }
  std::uint8_t Status() const;
  // Transactions ignored: while busy, without WEL, protected, or cut off mid-byte.
  std::uint64_t Ignored() const { return ignored_; }
  // The protected range [first, end); empty when nothing is protected.
  std::pair<std::uint32_t, std::uint32_t> Protected() const;

 private:
  struct Operation {
    std::uint8_t command;
    std::uint32_t offset;
    std::uint32_t length;
    std::vector<std::uint8_t> page;  // a program's page buffer
    std::uint8_t status;             // a status write's value
    DeviceTime done;
  };

  void Begin();
  void TakeByte(std::uint8_t byte);
  void End(DeviceTime now);
  std::uint8_t Response();  // the byte to shift out next
  void Start(Operation operation) { operation_ = std::move(operation); }
  bool Overlaps(std::uint32_t offset, std::uint32_t length) const;

  const SpiFlashPart part_;
  const Timing timing_;
  std::vector<std::uint8_t> memory_;
  StoreHandler store_;
  std::uint8_t status_ = 0;  // bits 7-2 and WEL; WIP follows operation_
  std::optional<Operation> operation_;

  // The transaction in progress.
  bool deselectedOnce_ = false;  // CS# has been high since power on
  bool selected_ = false;
  bool clock_ = false;
  bool ignoring_ = false;
  unsigned bitsIn_ = 0;
  std::uint8_t shiftIn_ = 0;
  std::uint32_t bytesIn_ = 0;
  std::uint8_t command_ = 0;
  std::uint32_t address_ = 0;
  std::uint8_t newStatus_ = 0;
  std::vector<std::uint8_t> page_;
  std::uint32_t pageBytes_ = 0;
  std::uint8_t shiftOut_ = 0xFF;
  unsigned bitsOut_ = 8;  // bits of shiftOut_ already on MISO
  bool miso_ = true;
  std::uint64_t ignored_ = 0;
};

}  // namespace sim
