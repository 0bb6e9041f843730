// SPDX-License-Identifier: MIT
#include "drivers/sim/spi_flash.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace sim {
namespace {

// Simulates a serial flash chip as a state machine fed with pin levels and device time. SetPins
// shifts bits in on rising clock edges; each finished byte goes to TakeByte, which records
// command, address and data, and then Response picks the byte that falling edges shift out. End
// judges write commands when CS# rises: an accepted program, erase or status write becomes the
// pending operation_, and Advance applies it once its time is up. SetPins runs Advance before it
// looks at the pins, so a transaction sees the chip as of now.
constexpr std::uint8_t kWinbond = 0xEF;
constexpr std::uint8_t kW25X = 0x30;  // the JEDEC ID's memory type
constexpr std::uint8_t kW25Q = 0x40;
constexpr std::uint8_t kErased = 0xFF;
constexpr std::uint8_t kIdle = 0xFF;  // what MISO carries when the chip has nothing to say
constexpr std::uint32_t kKiB = 1024;
constexpr std::uint32_t kMiB = 1024 * kKiB;
constexpr std::uint32_t kProtectUnitMinimum = 64 * kKiB;
constexpr std::uint32_t kProtectUnitsPerArray = 64;
constexpr unsigned kProtectAll = 7;
constexpr unsigned kBlockProtectShift = 2;
constexpr unsigned kAddressBytes = 3;

// Commands whose effect waits for CS# to rise. End returns early for any other command, so one
// missing here would neither run nor be counted as ignored.
bool IsWriteCommand(std::uint8_t command) {
  switch (command) {
    case SpiFlash::kWriteEnable:
    case SpiFlash::kWriteDisable:
    case SpiFlash::kWriteStatus:
    case SpiFlash::kPageProgram:
    case SpiFlash::kSectorErase:
    case SpiFlash::kBlock32Erase:
    case SpiFlash::kBlock64Erase:
    case SpiFlash::kChipErase:
    case SpiFlash::kChipEraseAlternative:
      return true;
    default:
      return false;
  }
}

// Commands whose next three bytes TakeByte shifts into address_. The 0xAB command is left out
// because Response skips its dummy bytes by count.
bool HasAddress(std::uint8_t command) {
  switch (command) {
    case SpiFlash::kRead:
    case SpiFlash::kFastRead:
    case SpiFlash::kPageProgram:
    case SpiFlash::kSectorErase:
    case SpiFlash::kBlock32Erase:
    case SpiFlash::kBlock64Erase:
    case SpiFlash::kManufacturerDeviceId:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<SpiFlashPart>& SpiFlashParts() {
  static const std::vector<SpiFlashPart> kParts = {
      {"W25X10", kWinbond, kW25X, 0x11, 0x10, 128 * kKiB, false},
      {"W25X20", kWinbond, kW25X, 0x12, 0x11, 256 * kKiB, false},
      {"W25X40", kWinbond, kW25X, 0x13, 0x12, 512 * kKiB, false},
      {"W25X80", kWinbond, kW25X, 0x14, 0x13, 1 * kMiB, false},
      {"W25Q80", kWinbond, kW25Q, 0x14, 0x13, 1 * kMiB, true},
      {"W25Q16", kWinbond, kW25Q, 0x15, 0x14, 2 * kMiB, true},
      {"W25Q32", kWinbond, kW25Q, 0x16, 0x15, 4 * kMiB, true},
      {"W25Q64", kWinbond, kW25Q, 0x17, 0x16, 8 * kMiB, true},
  };
  return kParts;
}

const SpiFlashPart* SpiFlashPartNamed(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const SpiFlashPart& part : SpiFlashParts()) {
    if (upper == part.name) return &part;
  }
  return nullptr;
}

// Table order decides between parts of equal size: 1 MiB gives the W25X80, which lacks the 32 KiB
// erase, not the W25Q80.
const SpiFlashPart* SpiFlashPartOfSize(std::uint64_t size) {
  for (const SpiFlashPart& part : SpiFlashParts()) {
    if (part.size == size) return &part;
  }
  return nullptr;
}

SpiFlash::SpiFlash(const SpiFlashPart& part, std::vector<std::uint8_t> contents, Timing timing)
    : part_(part), timing_(timing), memory_(std::move(contents)) {
  // Addresses wrap at part_.size and index memory_ without a further check, so the two sizes must
  // agree.
  if (memory_.size() != part_.size) {
    throw std::invalid_argument(std::string("a ") + part_.name + " holds " +
                                std::to_string(part_.size) + " bytes, not " +
                                std::to_string(memory_.size()));
  }
}

// The busy bit is derived from operation_ instead of being stored, so the two cannot disagree.
std::uint8_t SpiFlash::Status() const {
  return static_cast<std::uint8_t>(status_ | (operation_ ? kStatusBusy : 0));
}

// On the 8 MiB part the unit is max(64 KiB, 128 KiB) = 128 KiB; a field value of 3 gives 128 KiB
// << 2 = 512 KiB, so with the bottom bit clear the range is 0x780000 to 0x800000.
std::pair<std::uint32_t, std::uint32_t> SpiFlash::Protected() const {
  const unsigned bp = (status_ & kStatusBlockProtect) >> kBlockProtectShift;
  if (bp == 0) return {0, 0};
  const std::uint32_t unit = std::max(kProtectUnitMinimum, part_.size / kProtectUnitsPerArray);
  // On a small part the shift can pass the array: 128 KiB at value 3 asks for 256 KiB and is cut
  // to 128 KiB, which keeps the subtraction below from wrapping.
  const std::uint64_t length =
      bp == kProtectAll ? part_.size
                        : std::min<std::uint64_t>(part_.size, std::uint64_t{unit} << (bp - 1));
  const auto protectedLength = static_cast<std::uint32_t>(length);
  if ((status_ & kStatusBottom) != 0) return {0, protectedLength};
  return {part_.size - protectedLength, part_.size};
}

bool SpiFlash::Overlaps(std::uint32_t offset, std::uint32_t length) const {
  const auto [first, end] = Protected();
  return first < end && offset < end && offset + length > first;
}

std::optional<DeviceTime> SpiFlash::NextEvent() const {
  if (!operation_) return std::nullopt;
  return operation_->done;
}

void SpiFlash::SetPins(bool chipSelectN, bool clock, bool mosi, DeviceTime now) {
  Advance(now);
  if (chipSelectN) {
    if (selected_) End(now);
    selected_ = false;
    deselectedOnce_ = true;
    miso_ = true;
    clock_ = clock;
    return;
  }
  if (!selected_) {
    // A transaction starts at CS# falling; the chip wants CS# high once after power on.
    if (!deselectedOnce_) {
      clock_ = clock;
      return;
    }
    selected_ = true;
    // A clock change in the same call as CS# falling is stored as a level but not taken as an
    // edge, so the first bit needs a later rising edge.
    Begin();
    clock_ = clock;
    return;
  }
  const bool rising = !clock_ && clock;
  const bool falling = clock_ && !clock;
  clock_ = clock;
  if (rising) {
    shiftIn_ = static_cast<std::uint8_t>((shiftIn_ << 1) | (mosi ? 1 : 0));
    if (++bitsIn_ == 8) {
      bitsIn_ = 0;
      TakeByte(shiftIn_);
      // Must follow TakeByte, since the answer depends on the byte just counted. The next falling
      // edge puts its top bit on MISO.
      shiftOut_ = Response();
      bitsOut_ = 0;
    }
  } else if (falling) {
    if (bitsOut_ < 8) {
      miso_ = ((shiftOut_ >> (7 - bitsOut_)) & 1) != 0;
      ++bitsOut_;
    } else {
      miso_ = true;
    }
  }
}

void SpiFlash::Begin() {
  ignoring_ = false;
  bitsIn_ = 0;
  shiftIn_ = 0;
  bytesIn_ = 0;
  command_ = 0;
  address_ = 0;
  pageBytes_ = 0;
  shiftOut_ = kIdle;
  // Eight bits out means nothing is left to send, so MISO stays high until a whole byte has loaded
  // an answer.
  bitsOut_ = 8;
}

void SpiFlash::TakeByte(std::uint8_t byte) {
  const std::uint32_t index = bytesIn_++;
  if (index == 0) {
    command_ = byte;
    // Busy, the chip answers nothing but a status read.
    if (operation_ && byte != kReadStatus) ignoring_ = true;
    return;
  }
  if (ignoring_) return;
  if (HasAddress(command_) && index <= kAddressBytes) {
    // Reducing at each byte equals reducing once at the end because the table's sizes are powers
    // of two: on a 1 MiB part 0x123456 becomes 0x23456.
    address_ = ((address_ << 8) | byte) % part_.size;
    return;
  }
  // Further data bytes are not stored. newStatus_ survives from one transaction to the next, so
  // End must see at least two bytes before it uses the value.
  if (command_ == kWriteStatus && index == 1) {
    newStatus_ = byte;
  } else if (command_ == kPageProgram) {
    // Positions the host does not send stay 0xFF, which leaves their cells unchanged when Advance
    // ANDs the page into memory.
    if (pageBytes_ == 0) page_.assign(kPageSize, kErased);
    // Inside the page the address wraps: byte k goes to the page's (start + k) mod 256.
    page_[(address_ + pageBytes_) % kPageSize] = byte;
    ++pageBytes_;
  }
}

std::uint8_t SpiFlash::Response() {
  if (ignoring_) return kIdle;
  const std::uint32_t n = bytesIn_;  // bytes taken so far
  switch (command_) {
    case kReadStatus:
      return Status();
    case kJedecId:
      return n == 1   ? part_.manufacturer
             : n == 2 ? part_.memoryType
             : n == 3 ? part_.capacity
                      : kIdle;
    case kReleaseDeviceId:
      return n > kAddressBytes ? part_.deviceId : kIdle;
    case kManufacturerDeviceId:
      if (n <= kAddressBytes) return kIdle;
      // The first answer comes at n = 4, where the second term is 0: an even address gives the
      // manufacturer, an odd one the device ID, and each further byte flips the choice.
      return (((address_ & 1) ^ ((n - kAddressBytes - 1) & 1)) != 0) ? part_.deviceId
                                                                     : part_.manufacturer;
    case kRead:
    case kFastRead: {
      // The count includes the command, so a plain read answers from n = 4 and a fast read, after
      // its dummy byte, from n = 5.
      const std::uint32_t first = command_ == kRead ? kAddressBytes : kAddressBytes + 1;
      if (n <= first) return kIdle;
      const std::uint8_t value = memory_[address_];
      address_ = (address_ + 1) % part_.size;
      return value;
    }
    default:
      return kIdle;
  }
}

void SpiFlash::End(DeviceTime now) {
  if (bytesIn_ == 0) return;
  if (ignoring_) {
    ++ignored_;
    return;
  }
  if (!IsWriteCommand(command_)) return;
  // bitsIn_ returns to 0 after each eighth bit, so another value means CS# rose inside a byte.
  const bool whole = bitsIn_ == 0;
  const bool enabled = (status_ & kStatusWriteEnable) != 0;
  auto erase = [&](std::uint32_t size, DeviceTime time) {
    // Rounds down to the start of the unit: 0x12345 with a 4 KiB sector gives 0x12000.
    const std::uint32_t offset = address_ / size * size;
    if (!whole || bytesIn_ != 1 + kAddressBytes || !enabled || Overlaps(offset, size)) return false;
    Start({command_, offset, size, {}, 0, now + time});
    return true;
  };
  bool done = false;
  switch (command_) {
    case kWriteEnable:
      if (whole) status_ |= kStatusWriteEnable;
      done = whole;
      break;
    case kWriteDisable:
      if (whole) status_ &= static_cast<std::uint8_t>(~kStatusWriteEnable);
      done = whole;
      break;
    case kWriteStatus:
      if (whole && bytesIn_ >= 2 && enabled) {
        Start({command_, 0, 0, {}, newStatus_, now + timing_.writeStatus});
        done = true;
      }
      break;
    case kPageProgram: {
      const std::uint32_t page = address_ / kPageSize * kPageSize;
      if (whole && pageBytes_ > 0 && enabled && !Overlaps(page, kPageSize)) {
        Start({command_, page, kPageSize, page_, 0, now + timing_.pageProgram});
        done = true;
      }
      break;
    }
    case kSectorErase:
      done = erase(kSectorSize, timing_.sectorErase);
      break;
    case kBlock32Erase:
      done = part_.block32Erase && erase(kBlock32Size, timing_.block32Erase);
      break;
    case kBlock64Erase:
      done = erase(kBlock64Size, timing_.block64Erase);
      break;
    case kChipErase:
    case kChipEraseAlternative: {
      const auto [first, end] = Protected();
      if (whole && bytesIn_ == 1 && enabled && first == end) {
        // At 2000 ms per MiB a 128 KiB part takes 250 ms. Multiplying first matters, as size /
        // kMiB alone would be 0 below 1 MiB.
        const DeviceTime time{timing_.chipErasePerMebibyte.count() * part_.size / kMiB};
        Start({command_, 0, part_.size, {}, 0, now + time});
        done = true;
      }
      break;
    }
    default:
      break;
  }
  if (!done) ++ignored_;
}

void SpiFlash::Advance(DeviceTime now) {
  if (!operation_ || now < operation_->done) return;
  // Moved out and cleared before the store handler runs, so Status no longer reads busy there.
  const Operation op = std::move(*operation_);
  operation_.reset();
  status_ &= static_cast<std::uint8_t>(~kStatusWriteEnable);
  if (op.command == kWriteStatus) {
    // Bits 0 and 1 of the written value are masked off, so a status write cannot set WEL. The
    // array is unchanged, hence the return before the store handler.
    status_ =
        static_cast<std::uint8_t>((status_ & ~kStatusWritable) | (op.status & kStatusWritable));
    return;
  }
  if (op.command == kPageProgram) {
    // Programming only clears bits: a 1 in the page buffer leaves the cell as it is.
    for (std::uint32_t i = 0; i < kPageSize; ++i) memory_[op.offset + i] &= op.page[i];
  } else {
    std::fill_n(memory_.begin() + op.offset, op.length, kErased);
  }
  if (store_) store_(op.offset, memory_.data() + op.offset, op.length);
}

}  // namespace sim
