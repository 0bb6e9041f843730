// SPDX-License-Identifier: MIT
// The port-instruction decoder and executor of kelvara run, on a recording bus and a small
// memory: which bytes are port instructions, and the registers, memory and accesses afterwards.
#include "tools/run/port_instruction.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "tools/run/channel_client.h"
#include "tools/run/exec_target.h"

namespace {

struct Access {
  bool out;
  unsigned width;
  std::uint16_t port;
  std::uint32_t value;
  bool operator==(const Access&) const = default;
};

// Answers each read with a counter from 0x10 and records everything; refuses the access
// numbered refuseAt (0-based) when set.
class RecordingBus final : public run::PortBus {
 public:
  std::uint32_t In(unsigned width, std::uint16_t port, std::uint32_t* values,
                   std::uint32_t count) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (Refuse()) return i;
      values[i] = next++;
      accesses.push_back({false, width, port, values[i]});
    }
    return count;
  }
  std::uint32_t Out(unsigned width, std::uint16_t port, const std::uint32_t* values,
                    std::uint32_t count) override {
    for (std::uint32_t i = 0; i < count; ++i) {
      if (Refuse()) return i;
      accesses.push_back({true, width, port, values[i]});
    }
    return count;
  }
  bool Refuse() { return refuseAt >= 0 && static_cast<int>(accesses.size()) == refuseAt; }

  std::vector<Access> accesses;
  std::uint32_t next = 0x10;
  int refuseAt = -1;
};

// A byte-addressed memory with one readable and writable range.
class SmallMemory final : public run::ProgramMemory {
 public:
  SmallMemory(std::uint64_t base, std::size_t size) : base_(base), bytes_(size, 0) {}
  bool Read(std::uint64_t address, void* to, std::size_t size) override {
    if (!Inside(address, size)) return false;
    std::memcpy(to, &bytes_[address - base_], size);
    return true;
  }
  bool Write(std::uint64_t address, const void* from, std::size_t size) override {
    if (!Inside(address, size)) return false;
    std::memcpy(&bytes_[address - base_], from, size);
    return true;
  }
  std::uint8_t& At(std::uint64_t address) { return bytes_[address - base_]; }

 private:
  bool Inside(std::uint64_t address, std::size_t size) const {
    return address >= base_ && address + size <= base_ + bytes_.size();
  }
  std::uint64_t base_;
  std::vector<std::uint8_t> bytes_;
};

struct DecodeCase {
  std::vector<std::uint8_t> bytes;
  bool long64;
  run::DecodeResult result;
  run::PortOp op;
  unsigned width;
  unsigned length;
  unsigned addressBits;
  bool repeat;
};

TEST(PortInstructionTest, DecodesEveryFormAndOnlyThose) {
  using R = run::DecodeResult;
  using O = run::PortOp;
  const DecodeCase cases[] = {
      {{0xE4, 0x80}, true, R::kPort, O::kIn, 1, 2, 64, false},
      {{0xE5, 0x40}, true, R::kPort, O::kIn, 4, 2, 64, false},
      {{0x66, 0xE5, 0x40}, true, R::kPort, O::kIn, 2, 3, 64, false},
      {{0xE6, 0x80}, false, R::kPort, O::kOut, 1, 2, 32, false},
      {{0xE7, 0x80}, true, R::kPort, O::kOut, 4, 2, 64, false},
      {{0xEC}, true, R::kPort, O::kIn, 1, 1, 64, false},
      {{0x66, 0xED}, false, R::kPort, O::kIn, 2, 2, 32, false},
      {{0xEE}, true, R::kPort, O::kOut, 1, 1, 64, false},
      {{0xEF}, true, R::kPort, O::kOut, 4, 1, 64, false},
      {{0xF3, 0x6C}, true, R::kPort, O::kIns, 1, 2, 64, true},
      {{0xF3, 0x66, 0x6D}, true, R::kPort, O::kIns, 2, 3, 64, true},
      {{0x67, 0xF3, 0x6D}, true, R::kPort, O::kIns, 4, 3, 32, true},
      {{0x67, 0x6E}, false, R::kPort, O::kOuts, 1, 2, 16, false},
      {{0xF2, 0x6F}, true, R::kPort, O::kOuts, 4, 2, 64, true},
      {{0x48, 0xEC}, true, R::kPort, O::kIn, 1, 2, 64, false},       // REX ignored
      {{0xF3, 0xEC}, true, R::kPort, O::kIn, 1, 2, 64, false},       // REP on IN ignored
      {{0x64, 0x6E}, true, R::kPort, O::kOuts, 1, 2, 64, false},     // FS override
      {{0x48, 0xEC}, false, R::kNotPort, O::kIn, 0, 0, 0, false},    // DEC EAX in 32-bit code
      {{0xF0, 0xEC}, true, R::kNotPort, O::kIn, 0, 0, 0, false},     // LOCK: #UD, not #GP
      {{0xFA}, true, R::kNotPort, O::kIn, 0, 0, 0, false},           // CLI
      {{0xE4}, true, R::kNotPort, O::kIn, 0, 0, 0, false},           // imm8 missing
      {{0x66, 0x66}, true, R::kNotPort, O::kIn, 0, 0, 0, false},     // prefixes only
  };
  for (const DecodeCase& c : cases) {
    run::PortInstruction insn;
    const run::DecodeResult result = run::Decode(c.bytes.data(), c.bytes.size(), c.long64, insn);
    ASSERT_EQ(result, c.result) << "case starting " << int{c.bytes[0]} << " " << c.bytes.size();
    if (result != R::kPort) continue;
    EXPECT_EQ(insn.op, c.op);
    EXPECT_EQ(insn.width, c.width);
    EXPECT_EQ(insn.length, c.length);
    EXPECT_EQ(insn.addressBits, c.addressBits);
    EXPECT_EQ(insn.repeat, c.repeat);
  }
  // Fifteen bytes at most: a sixteenth byte's opcode is not an instruction.
  std::vector<std::uint8_t> tooLong(15, 0x66);
  tooLong.push_back(0xEC);
  run::PortInstruction insn;
  EXPECT_EQ(run::Decode(tooLong.data(), tooLong.size(), true, insn), R::kNotPort);
}

run::Registers At(std::uint64_t rip, bool long64 = true) {
  run::Registers regs;
  regs.rip = rip;
  regs.long64 = long64;
  return regs;
}

run::PortInstruction DecodeOrFail(std::vector<std::uint8_t> bytes, bool long64) {
  run::PortInstruction insn;
  EXPECT_EQ(run::Decode(bytes.data(), bytes.size(), long64, insn), run::DecodeResult::kPort);
  return insn;
}

TEST(PortInstructionTest, InWritesOnlyTheWidthAndOutSendsIt) {
  RecordingBus bus;
  SmallMemory memory(0, 0);
  run::Registers regs = At(0x1000);
  regs.rax = 0x1122334455667788;
  regs.rdx = 0xFFFF03F8;
  ASSERT_EQ(run::Execute(DecodeOrFail({0xEC}, true), regs, bus, memory), run::ExecuteResult::kDone);
  EXPECT_EQ(regs.rax, 0x1122334455667710u);  // AL only
  EXPECT_EQ(regs.rip, 0x1001u);
  run::Execute(DecodeOrFail({0x66, 0xED}, true), regs, bus, memory);
  EXPECT_EQ(regs.rax, 0x1122334455660011u);  // AX only
  run::Execute(DecodeOrFail({0xED}, true), regs, bus, memory);
  EXPECT_EQ(regs.rax, 0x12u);  // EAX, upper half cleared in 64-bit code
  run::Registers regs32 = At(0xFFFFFFFE, false);
  regs32.rax = 0xAAAAAAAA00000000 | 0x5A;
  run::Execute(DecodeOrFail({0xE6, 0x80}, false), regs32, bus, memory);
  EXPECT_EQ(regs32.rip, 0u);  // EIP wraps in 32-bit code
  run::Execute(DecodeOrFail({0xE5, 0x80}, false), regs32, bus, memory);
  EXPECT_EQ(regs32.rax, 0xAAAAAAAA00000013u);  // 32-bit code keeps what it cannot see
  const std::vector<Access> want = {{false, 1, 0x3F8, 0x10}, {false, 2, 0x3F8, 0x11},
                                    {false, 4, 0x3F8, 0x12}, {true, 1, 0x80, 0x5A},
                                    {false, 4, 0x80, 0x13}};
  EXPECT_EQ(bus.accesses, want);
}

TEST(PortInstructionTest, StringFormsMoveIndexAndCountAsTheCpuDoes) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint64_t index, count, flags;
    std::uint64_t wantIndex, wantCount;
    unsigned wantAccesses;
  };
  const std::uint64_t df = run::kDirectionFlag;
  const Case cases[] = {
      {{0xF3, 0x6C}, 0x2000, 600, 0, 0x2000 + 600, 0, 600},             // two batches and a part
      {{0xF3, 0x6D}, 0x2100, 3, df, 0x2100 - 12, 0, 3},                 // down, dwords
      {{0x6C}, 0x2000, 7, 0, 0x2001, 7, 1},                             // no REP: rCX untouched
      {{0xF3, 0x6C}, 0x2000, 0, 0, 0x2000, 0, 0},                       // a zero count
      {{0x67, 0xF3, 0x6C}, 0xDEAD000000002000, 0xFFFFFFFF00000002, 0,   // 32-bit addressing
       0x2002, 0, 2},
  };
  for (const Case& c : cases) {
    RecordingBus bus;
    SmallMemory memory(0x1000, 0x2000);
    run::Registers regs = At(0x400000);
    regs.rdi = c.index;
    regs.rcx = c.count;
    regs.flags = c.flags;
    const run::PortInstruction insn = DecodeOrFail(c.bytes, true);
    ASSERT_EQ(run::Execute(insn, regs, bus, memory), run::ExecuteResult::kDone);
    EXPECT_EQ(regs.rdi, c.wantIndex);
    EXPECT_EQ(regs.rcx, c.wantCount);
    EXPECT_EQ(bus.accesses.size(), c.wantAccesses);
    EXPECT_EQ(regs.rip, 0x400000u + insn.length);
  }
  // In 16-bit addressing (32-bit code with 67), SI wraps inside 64 KiB and keeps ESI's top.
  RecordingBus bus;
  SmallMemory memory(0x10000, 0x10000);
  memory.At(0x1FFFF) = 0xAB;
  memory.At(0x10000) = 0xCD;
  run::Registers regs = At(0x1000, false);
  regs.rsi = 0x0001FFFF;
  regs.rcx = 0x00050002;
  regs.segmentBase[static_cast<int>(run::Segment::kDs)] = 0x10000;
  regs.segmentBase[static_cast<int>(run::Segment::kFs)] = 0x0;
  ASSERT_EQ(run::Execute(DecodeOrFail({0x67, 0xF3, 0x6E}, false), regs, bus, memory),
            run::ExecuteResult::kDone);
  EXPECT_EQ(regs.rsi, 0x00010001u);
  EXPECT_EQ(regs.rcx, 0x00050000u);
  ASSERT_EQ(bus.accesses.size(), 2u);
  EXPECT_EQ(bus.accesses[0].value, 0xABu);
  EXPECT_EQ(bus.accesses[1].value, 0xCDu);
}

TEST(PortInstructionTest, StopsWhereTheMachineOrTheMemoryStops) {
  // A refusal in the middle of a REP INS: the elements before it stored and counted.
  {
    RecordingBus bus;
    bus.refuseAt = 3;
    SmallMemory memory(0x1000, 0x100);
    run::Registers regs = At(0x5000);
    regs.rdi = 0x1000;
    regs.rcx = 10;
    EXPECT_EQ(run::Execute(DecodeOrFail({0xF3, 0x6C}, true), regs, bus, memory),
              run::ExecuteResult::kRefused);
    EXPECT_EQ(regs.rdi, 0x1003u);
    EXPECT_EQ(regs.rcx, 7u);
    EXPECT_EQ(regs.rip, 0x5000u);  // not past the instruction
    EXPECT_EQ(memory.At(0x1002), 0x12);
    EXPECT_EQ(memory.At(0x1003), 0);
  }
  // A REP OUTS whose source runs off the memory: what was there is sent, then the fault.
  {
    RecordingBus bus;
    SmallMemory memory(0x1000, 0x10);
    run::Registers regs = At(0x5000);
    regs.rsi = 0x100C;
    regs.rcx = 8;
    EXPECT_EQ(run::Execute(DecodeOrFail({0xF3, 0x6E}, true), regs, bus, memory),
              run::ExecuteResult::kMemoryFault);
    EXPECT_EQ(bus.accesses.size(), 4u);
    EXPECT_EQ(regs.rsi, 0x1010u);
    EXPECT_EQ(regs.rcx, 4u);
  }
  // A REP INS whose destination is not there reads no port for it.
  {
    RecordingBus bus;
    SmallMemory memory(0x1000, 0x10);
    run::Registers regs = At(0x5000);
    regs.rdi = 0x100E;
    regs.rcx = 4;
    EXPECT_EQ(run::Execute(DecodeOrFail({0xF3, 0x66, 0x6D}, true), regs, bus, memory),
              run::ExecuteResult::kMemoryFault);
    EXPECT_EQ(bus.accesses.size(), 1u);
    EXPECT_EQ(regs.rcx, 3u);
  }
}

TEST(PortChannelTest, ParsesOnlyWellFormedChannelVariables) {
  std::uint32_t pid = 0, fd = 0;
  std::uint64_t token = 0;
  EXPECT_TRUE(run::ParseChannelVariable("123:4:abcdef0123456789", pid, fd, token));
  EXPECT_EQ(pid, 123u);
  EXPECT_EQ(fd, 4u);
  EXPECT_EQ(token, 0xabcdef0123456789u);
  for (const char* bad : {"", "123", "123:4", "123:4:", ":4:ab", "123:x:ab", "123:4:ABC",
                          "123:4:abcdef01234567890", "99999999999:4:ab", "1:2:3:4"}) {
    EXPECT_FALSE(run::ParseChannelVariable(bad, pid, fd, token)) << bad;
  }
  EXPECT_FALSE(run::ParseChannelVariable(nullptr, pid, fd, token));
}

TEST(PortChannelTest, FindsThePlatformLibraryInAPreloadList) {
  char path[256];
  ASSERT_TRUE(run::PlatformLibrary("/opt/k/run/$PLATFORM/libt.so:/other.so", "i686", path, sizeof path));
  EXPECT_STREQ(path, "/opt/k/run/i686/libt.so");
  ASSERT_TRUE(run::PlatformLibrary("/a.so /b/$PLATFORM/t.so", "x86_64", path, sizeof path));
  EXPECT_STREQ(path, "/b/x86_64/t.so");
  EXPECT_FALSE(run::PlatformLibrary("/a.so", "i686", path, sizeof path));
  EXPECT_FALSE(run::PlatformLibrary("/b/$PLATFORM/t.so", "x86_64", path, 8));
}

}  // namespace
