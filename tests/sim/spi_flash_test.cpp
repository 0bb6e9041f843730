// SPDX-License-Identifier: MIT
// The SPI flash on a parallel-port cable, bit-banged through the port's registers as flashrom's
// rayer_spi programmer does it, on a clock the test steps; and its image file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "drivers/sim/flash_image_file.h"
#include "drivers/sim/spi_flash_cable.h"

namespace {

using namespace std::chrono_literals;
using P = sim::ParallelPort;
using F = sim::SpiFlash;
using Bytes = std::vector<std::uint8_t>;

// Checks a simulated SPI flash chip from the outside, by toggling the data lines of a simulated
// parallel port and reading the answer from a status bit. Bench joins a manual clock, a port and a
// cable holding the chip, and turns command bytes into single edges on the lines. Bench itself
// doesn't advance the clock, so transfers cost no device time and a test can step to the exact
// microsecond at which a program or erase ends. The later tests put a chip backed by an image file
// on the same cable and compare the file's bytes with what was programmed.
constexpr std::uint16_t kData = P::kLpt1Base + P::kData;
constexpr std::uint16_t kStatus = P::kLpt1Base + P::kStatus;
// CS# is active low: the chip is selected while this bit is 0, so writing kCs alone deselects it
// with the clock low.
constexpr std::uint8_t kCs = 0x20, kSck = 0x40, kMosi = 0x80;  // rayer: D5, D6, D7
constexpr std::uint8_t kMiso = 0x40;                           // status bit 6, nACK

// Returns the table's own entry rather than a copy, which lets tests compare lookups by address.
const sim::SpiFlashPart& Part(const char* name) {
  const sim::SpiFlashPart* part = sim::SpiFlashPartNamed(name);
  EXPECT_NE(part, nullptr) << name;
  return *part;
}

// The i / 256 term makes neighbouring 256-byte pages differ: byte 0 is 0x00, while byte 256 is
// 1792 + 1, which is 0x01 in eight bits. The pattern repeats every 64 KiB, so each multiple of
// 0x10000 holds 0x00, and an erased 0xFF stands out there.
Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// A cable with a chip on LPT1 and a program driving it bit by bit.
struct Bench {
  // Without contents the chip is filled with Pattern at the part's full size.
  explicit Bench(const char* name = "W25X40", std::optional<Bytes> contents = std::nullopt) {
    sim::SpiFlash chip(Part(name), contents ? *contents : Pattern(Part(name).size));
    // The handler captures this, so a Bench must stay where it was built; copying or moving it
    // would leave the handler pointing at the old object. It notes only the range of each store,
    // not the bytes.
    chip.SetStoreHandler([this](std::uint32_t offset, const std::uint8_t*, std::size_t count) {
      stored.emplace_back(offset, count);
    });
    cable = std::make_shared<sim::SpiFlashCable>(std::move(chip));
    // Comes before Attach so that the port already holds CS# high when the cable is connected.
    port->WriteByte(kData, kCs);  // deselected, clock low
    port->Attach(cable);
  }
  // Remembers the lines in latch, since Transfer changes CS# relative to their last state.
  void Out(std::uint8_t lines) {
    latch = lines;
    port->WriteByte(kData, lines);
  }
  // One transaction; whole is false to raise CS# after the last byte's first four bits.
  Bytes Transfer(const Bytes& out, std::size_t in = 0, bool whole = true) {
    // Pulling CS# low starts the transaction; the other lines keep their level.
    Out(latch & static_cast<std::uint8_t>(~kCs));
    Bytes got;
    Bytes all = out;
    // Reading needs clocks too, so the answer bytes are clocked with zeros on MOSI.
    all.resize(out.size() + in, 0x00);
    for (std::size_t n = 0; n < all.size(); ++n) {
      std::uint8_t value = 0;
      // For a cut transfer the last byte stops after bits 7 to 4, leaving the chip with half a
      // byte when CS# rises.
      const int last = (!whole && n + 1 == all.size()) ? 4 : 0;
      for (int bit = 7; bit >= last; --bit) {
        const std::uint8_t mosi = ((all[n] >> bit) & 1) ? kMosi : 0;
        Out(static_cast<std::uint8_t>(mosi));         // clock low, data set
        Out(static_cast<std::uint8_t>(mosi | kSck));  // rising edge: the chip samples
        // Bits arrive most significant first. MISO is read while the clock is high, because the
        // chip changes it on the falling edge.
        value =
            static_cast<std::uint8_t>((value << 1) | ((port->ReadByte(kStatus) & kMiso) ? 1 : 0));
      }
      // Lowers the clock with CS# still low, so the chip moves on to its next output bit and the
      // transaction stays open.
      Out(0);
      if (n >= out.size()) got.push_back(value);
    }
    // Raising CS# ends the transaction; programs and erases start here, provided the last byte was
    // complete.
    Out(kCs);
    return got;
  }
  void Command(std::uint8_t command) { Transfer({command}); }
  std::uint8_t Status() { return Transfer({F::kReadStatus}, 1)[0]; }
  // The address goes out as three bytes, highest first: 0x12345 becomes 0x01, 0x23, 0x45. Bits
  // above 24 are dropped.
  Bytes Read(std::uint32_t address, std::size_t count) {
    return Transfer({F::kRead, static_cast<std::uint8_t>(address >> 16),
                     static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)},
                    count);
  }
  void Addressed(std::uint8_t command, std::uint32_t address, Bytes data = {}) {
    Bytes out{command, static_cast<std::uint8_t>(address >> 16),
              static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    out.insert(out.end(), data.begin(), data.end());
    Transfer(out);
  }

  // Must stay declared before port, whose initializer uses it; members are initialized in
  // declaration order.
  std::shared_ptr<sim::ManualClock> clock = std::make_shared<sim::ManualClock>();
  std::shared_ptr<P> port = std::make_shared<P>(clock, P::kLpt1Base);
  std::shared_ptr<sim::SpiFlashCable> cable;
  // Offset and length of each store the chip reported, oldest first.
  std::vector<std::pair<std::uint32_t, std::size_t>> stored;
  std::uint8_t latch = kCs;
};

struct IdCase {
  const char* name;
  Bytes jedec;
  std::uint8_t device;
  std::uint32_t size;
};

TEST(SpiFlashTest, EachPartAnswersItsIdsAndReadsItsArray) {
  // In these rows the third JEDEC byte is the base-two logarithm of the size, and the device ID is
  // one less: 0x13 is 19, 2 to the 19th is 512 KiB, and the device ID is 0x12.
  const IdCase cases[] = {
      {"W25X10", {0xEF, 0x30, 0x11}, 0x10, 128 << 10},
      {"W25X20", {0xEF, 0x30, 0x12}, 0x11, 256 << 10},
      {"W25X40", {0xEF, 0x30, 0x13}, 0x12, 512 << 10},
      {"W25X80", {0xEF, 0x30, 0x14}, 0x13, 1 << 20},
      {"W25Q80", {0xEF, 0x40, 0x14}, 0x13, 1 << 20},
      {"W25Q16", {0xEF, 0x40, 0x15}, 0x14, 2 << 20},
      {"W25Q32", {0xEF, 0x40, 0x16}, 0x15, 4 << 20},
      {"W25Q64", {0xEF, 0x40, 0x17}, 0x16, 8 << 20},
  };
  for (const IdCase& c : cases) {
    Bench bench(c.name);
    EXPECT_EQ(Part(c.name).size, c.size) << c.name;
    EXPECT_EQ(bench.Transfer({F::kJedecId}, 3), c.jedec) << c.name;
    EXPECT_EQ(bench.Transfer({F::kReleaseDeviceId, 0, 0, 0}, 2), (Bytes{c.device, c.device}))
        << c.name;
    EXPECT_EQ(bench.Transfer({F::kManufacturerDeviceId, 0, 0, 0}, 2), (Bytes{0xEF, c.device}))
        << c.name;
    // The lowest address bit picks which of the two IDs comes first.
    EXPECT_EQ(bench.Transfer({F::kManufacturerDeviceId, 0, 0, 1}, 2), (Bytes{c.device, 0xEF}))
        << c.name;
    // Reads run on past the end of the array into its start.
    const Bytes pattern = Pattern(c.size);
    // Every size here is a multiple of 64 KiB, so the expected bytes are 0xF1, 0xF8, then 0x00,
    // 0x07 from the start.
    EXPECT_EQ(bench.Read(c.size - 2, 4),
              (Bytes{pattern[c.size - 2], pattern[c.size - 1], pattern[0], pattern[1]}))
        << c.name;
    // The fifth byte is a dummy the chip must skip; its nonzero value would show up if it were
    // taken for address or data.
    EXPECT_EQ(bench.Transfer({F::kFastRead, 0, 0x01, 0x00, 0xA5}, 2),
              (Bytes{pattern[256], pattern[257]}))
        << c.name;
  }
  // Lookup ignores case and yields the same entry. By size, 256 KiB belongs to one listed part,
  // whereas 1 MiB is shared by two.
  EXPECT_EQ(sim::SpiFlashPartNamed("w25q32"), &Part("W25Q32"));
  EXPECT_EQ(sim::SpiFlashPartNamed("W25Q128"), nullptr);
  EXPECT_EQ(sim::SpiFlashPartOfSize(256 << 10), &Part("W25X20"));
  EXPECT_EQ(sim::SpiFlashPartOfSize(300000), nullptr);
}

TEST(SpiFlashTest, ThePortPublishesTheCablesPinsBeforeItsInterruptLine) {
  Bench bench;
  std::vector<std::string> names;
  for (const sim::DevicePin& pin : bench.port->Pins()) names.push_back(pin.name);
  // Has to be an ASSERT: the iterator and index arithmetic below needs at least five names.
  ASSERT_GE(names.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
            (std::vector<std::string>{"nCS", "SCK", "MOSI", "MISO", "IRQ"}));
  // MISO follows the chip: high while deselected, the ID's first bit after the command.
  const auto miso = bench.port->Pins()[names.size() - 2].signal;
  EXPECT_TRUE(miso->LevelAt(bench.clock->Now()));
  bench.Out(0);
  for (int bit = 7; bit >= 0; --bit) {
    const std::uint8_t mosi = ((F::kJedecId >> bit) & 1) ? kMosi : std::uint8_t{0};
    bench.Out(mosi);
    bench.Out(static_cast<std::uint8_t>(mosi | kSck));
  }
  bench.Out(0);  // the falling edge puts 0xEF's top bit, a 1, on MISO; the next a 1 too
  bench.Out(kSck);
  bench.Out(0);
  bench.Out(kSck);
  bench.Out(0);
  bench.Out(kSck);
  bench.Out(0);  // 0xEF's third bit is 1, its fourth (after this edge) 0
  // An idle MISO is high, so only a low level proves that the pin follows the chip. 0xEF is 1110
  // 1111, hence the fourth falling edge is the first to show a 0.
  EXPECT_FALSE(miso->LevelAt(bench.clock->Now()));
  bench.port->Detach();
  names.clear();
  for (const sim::DevicePin& pin : bench.port->Pins()) names.push_back(pin.name);
  EXPECT_EQ(names.back(), "IRQ");
  EXPECT_EQ(std::count(names.begin(), names.end(), "nCS"), 0);
}

TEST(SpiFlashTest, PageProgramWrapsInsideThePageClearsBitsOnlyAndHoldsWipForItsTime) {
  Bench bench("W25X40", Bytes(512 << 10, 0xF0));
  bench.Command(F::kWriteEnable);
  EXPECT_EQ(bench.Status(), F::kStatusWriteEnable);
  // The low nibble is all ones over cells holding 0xF0. Programming can only clear bits, so
  // data[1], 0x1F, must leave 0x10 and not 0x1F.
  Bytes data(20);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<std::uint8_t>(0x0F | (i << 4));
  bench.Addressed(F::kPageProgram, 0x1F8, data);  // 8 bytes to 0x1F8-0x1FF, 12 wrap to 0x100
  EXPECT_EQ(bench.Status(), F::kStatusBusy | F::kStatusWriteEnable);
  // Busy: everything but a status read is ignored.
  EXPECT_EQ(bench.Transfer({F::kJedecId}, 3), (Bytes{0xFF, 0xFF, 0xFF}));
  bench.Command(F::kWriteDisable);
  // Taken before the polling below: the ID read and the write disable count as ignored, status
  // reads don't.
  const auto ignoredBefore = bench.cable->Ignored();
  bench.clock->Advance(699us);
  EXPECT_EQ(bench.Status() & F::kStatusBusy, F::kStatusBusy);
  bench.clock->Advance(1us);
  EXPECT_EQ(bench.Status(), 0x00) << "done: WIP and WEL clear";
  EXPECT_EQ(ignoredBefore, 2u);
  ASSERT_EQ(bench.stored.size(), 1u);
  // The store covers the whole page, not just the 20 bytes sent.
  EXPECT_EQ(bench.stored[0], (std::pair<std::uint32_t, std::size_t>{0x100, 256}));
  const Bytes page = bench.Read(0x100, 256);
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint8_t want = 0xF0;
    // Offset 0xF8 takes data[0]; after the wrap, offset 0 takes data[8], 0x8F, and so reads 0x80.
    if (i >= 0xF8) want &= data[i - 0xF8];
    if (i < 12) want &= data[i + 8];
    ASSERT_EQ(page[i], want) << "offset " << i;
  }
}

// One erase command and its expected effect; time runs from the rise of CS# to the end of the
// erase.
struct EraseCase {
  const char* part;
  std::uint8_t command;
  std::uint32_t address;
  std::uint32_t first, length;  // what is erased; length 0: the command is ignored
  sim::DeviceTime time;
};

TEST(SpiFlashTest, ErasesClearTheirAlignedRangeAfterTheirTime) {
  // The address may lie anywhere in the block, as its low bits are dropped: 0x12345 falls in the 4
  // KiB sector at 0x12000, and 0x1ABCDE in the 32 KiB block at 0x1A8000.
  const EraseCase cases[] = {
      {"W25X40", F::kSectorErase, 0x12345, 0x12000, 4 << 10, 45ms},
      {"W25Q16", F::kBlock32Erase, 0x1ABCDE, 0x1A8000, 32 << 10, 120ms},
      {"W25X40", F::kBlock32Erase, 0x12345, 0, 0, 0ms},  // the W25X parts have no 32 KiB erase
      {"W25X40", F::kBlock64Erase, 0x7FFFF, 0x70000, 64 << 10, 150ms},
      {"W25X10", F::kChipErase, 0, 0, 128 << 10, 250ms},
      {"W25X10", F::kChipEraseAlternative, 0, 0, 128 << 10, 250ms},
  };
  for (const EraseCase& c : cases) {
    Bench bench(c.part);
    const Bytes before = bench.cable->Contents();
    bench.Command(F::kWriteEnable);
    // Chip erases are a lone command byte; the others carry an address.
    if (c.command == F::kChipErase || c.command == F::kChipEraseAlternative) {
      bench.Command(c.command);
    } else {
      bench.Addressed(c.command, c.address);
    }
    // A command the part doesn't know starts nothing and leaves the write enable set.
    if (c.length == 0) {
      EXPECT_EQ(bench.Status(), F::kStatusWriteEnable) << c.part << " " << int{c.command};
      continue;
    }
    bench.clock->Advance(c.time - 1us);
    EXPECT_EQ(bench.Status() & F::kStatusBusy, F::kStatusBusy) << int{c.command};
    bench.clock->Advance(1us);
    EXPECT_EQ(bench.Status(), 0) << int{c.command};
    const Bytes after = bench.cable->Contents();
    for (std::size_t i = 0; i < after.size(); ++i) {
      const bool erased = i >= c.first && i < c.first + c.length;
      ASSERT_EQ(after[i], erased ? 0xFF : before[i]) << int{c.command} << " at " << i;
    }
    // Exactly one store is expected, covering just the erased range.
    EXPECT_EQ(bench.stored, (decltype(bench.stored){{c.first, c.length}})) << int{c.command};
  }
}

TEST(SpiFlashTest, WritesWithoutWelOrCutMidByteAreIgnored) {
  Bench bench;
  const Bytes before = bench.cable->Contents();
  bench.Addressed(F::kSectorErase, 0);  // no write enable
  bench.Command(F::kWriteEnable);
  bench.Transfer({F::kSectorErase, 0, 0x10, 0x00}, 0, false);  // CS# rises mid-byte
  bench.Transfer({F::kWriteDisable}, 0, false);                // half a command is no command
  EXPECT_EQ(bench.Status(), F::kStatusWriteEnable) << "the cut write disable left WEL alone";
  // Longer than any erase time tested above, so an erase started by mistake would have finished
  // and changed the array.
  bench.clock->Advance(1s);
  EXPECT_EQ(bench.cable->Contents(), before);
  // The two refused erases count; the half-sent write disable doesn't.
  EXPECT_EQ(bench.cable->Ignored(), 2u);
}

// The protected range is half open, so equal bounds mean that nothing is protected.
struct ProtectCase {
  std::uint8_t status;        // written with 0x01
  std::uint32_t protectFrom;  // W25X40 (512 KiB): the first protected byte, or the end
  std::uint32_t protectTo;
};

TEST(SpiFlashTest, BlockProtectKeepsItsRangeFromProgramAndErase) {
  // BP sits in bits 2 to 4 and TB in bit 5. The range is 64 KiB doubled BP - 1 times: 0x0C gives
  // BP=3, 256 KiB.
  const ProtectCase cases[] = {
      {0x04, 0x70000, 0x80000},  // BP=1: the top 64 KiB
      {0x0C, 0x40000, 0x80000},  // BP=3: the top half
      {0x24, 0x00000, 0x10000},  // BP=1 with TB: the bottom 64 KiB
      {0x10, 0x00000, 0x80000},  // BP=4: everything
      {0x00, 0x80000, 0x80000},  // nothing
  };
  for (const ProtectCase& c : cases) {
    Bench bench;
    bench.Command(F::kWriteEnable);
    bench.Transfer({F::kWriteStatus, c.status});
    // Lets the status write finish; the next line then expects the busy and write enable bits to
    // be clear.
    bench.clock->Advance(10ms);
    ASSERT_EQ(bench.Status(), c.status);
    for (std::uint32_t sector = 0; sector < (512u << 10); sector += 0x10000) {
      bench.Command(F::kWriteEnable);
      bench.Addressed(F::kSectorErase, sector);
      // The erase must be over before the read: a busy chip answers 0xFF, which would look like an
      // erased sector.
      bench.clock->Advance(45ms);
      const bool inside = sector >= c.protectFrom && sector < c.protectTo;
      EXPECT_EQ(bench.Read(sector, 1)[0] == 0xFF, !inside) << int{c.status} << " at " << sector;
    }
    bench.Command(F::kWriteEnable);
    bench.Command(F::kChipErase);
    // Protecting even one block is enough to refuse the chip erase.
    EXPECT_EQ((bench.Status() & F::kStatusBusy) != 0, c.status == 0) << int{c.status};
  }
}

class FlashImageFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID keeps test processes running at the same time out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("flash." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string Make(const char* name, const Bytes& bytes,
                   std::filesystem::perms perms = std::filesystem::perms::owner_read |
                                                  std::filesystem::perms::owner_write) {
    const auto path = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before its permissions change, which may make it read-only.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::filesystem::permissions(path, perms);
    return path;
  }
  static Bytes Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::filesystem::path dir;
};

TEST_F(FlashImageFileTest, RefusesWhatCannotHoldTheChipsWrites) {
  struct Case {
    std::string path;
    std::string part;
    std::string error;
  };
  // An empty part name leaves the choice to the file's size. Each error is matched as a fragment
  // of the full message.
  const Case cases[] = {
      {Make("ro.bin", Bytes(128 << 10), std::filesystem::perms::owner_read), "", "is read-only"},
      {Make("odd.bin", Bytes(1000)), "", "holds 1000 bytes, the size of no flash chip"},
      {Make("small.bin", Bytes(128 << 10)), "W25Q64", "not the W25Q64's 8388608"},
      {Make("x.bin", Bytes(128 << 10)), "W25Q999", "unknown flash chip 'W25Q999'"},
      {(dir / "missing.bin").string(), "", "cannot open flash image"},
      {dir.string(), "", "Is a directory"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(sim::FlashImageFile::Open(c.path, c.part, error), nullptr) << c.path;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST_F(FlashImageFileTest, EachCompletedProgramIsInTheFileAtOnce) {
  const std::string path = Make("image.bin", Bytes(128 << 10, 0xFF));
  std::string error;
  auto image = sim::FlashImageFile::Open(path, "", error);
  ASSERT_NE(image, nullptr) << error;
  EXPECT_STREQ(image->Part().name, "W25X10");
  Bench bench("W25X10");
  // Replaces the cable Bench built, so stores now go to the image and no longer to bench.stored.
  // The image is declared before bench and therefore outlives it.
  bench.cable = std::make_shared<sim::SpiFlashCable>(image->Chip());
  bench.port->Attach(bench.cable);
  bench.Out(kCs);
  bench.Command(F::kWriteEnable);
  bench.Addressed(F::kPageProgram, 0x300, {0x12, 0x34});
  // The program has started but its time hasn't passed, so the file must still hold the erased
  // value.
  EXPECT_EQ(Contents(path)[0x300], 0xFF) << "not before the program is done";
  bench.clock->Advance(1ms);          // the cable's wake-up completes it: nobody polls
  const Bytes file = Contents(path);  // the file still open: written through, not at close
  EXPECT_EQ(file[0x300], 0x12);
  EXPECT_EQ(file[0x301], 0x34);
  EXPECT_EQ(file[0x302], 0xFF);
  EXPECT_EQ(image->Writes(), 1u);
  EXPECT_EQ(image->Error(), "");
}

}  // namespace
