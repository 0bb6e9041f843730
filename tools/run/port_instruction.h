// SPDX-License-Identifier: MIT
// The x86 port instructions a program executes itself, decoded and carried out on its behalf.
//
// A program run by `kelvara run` has no I/O permission, so each IN, OUT, INS or OUTS it executes
// raises a general-protection fault before it touches anything. The fault's handler (in the
// program's own process, or in a tracer) decodes the instruction at the faulting address with
// Decode, and Execute does what the CPU would have done: the port accesses, in order, through a
// PortBus, and the registers and memory afterwards exactly as the CPU leaves them.
//
// The forms, in 64-bit code and in 32-bit (i386 or compatibility-mode) code:
//   E4 ib  IN AL, imm8        E5 ib  IN eAX, imm8       EC  IN AL, DX       ED  IN eAX, DX
//   E6 ib  OUT imm8, AL       E7 ib  OUT imm8, eAX      EE  OUT DX, AL      EF  OUT DX, eAX
//   6C     INSB               6D     INSW/INSD          6E  OUTSB           6F  OUTSW/OUTSD
// eAX and the string forms' element are 32 bits, or 16 with an operand-size prefix (66). An
// address-size prefix (67) makes the string forms use ESI/EDI/ECX in 64-bit code and SI/DI/CX in
// 32-bit code. REP (F3, and F2, which the CPU treats alike here) repeats a string form rCX times,
// counting rCX down. INS always writes ES:rDI; OUTS reads DS:rSI or the segment an override names
// (26 2E 36 3E 64 65). rSI/rDI move by the element's width, down when EFLAGS.DF is set. Prefixes
// the CPU ignores on these forms (a segment override on IN, REP on OUT, 66 on a byte form, a REX
// prefix) are accepted and ignored.
//
// Registers the CPU writes: an 8-bit IN writes AL only and a 16-bit one AX only, keeping the rest
// of rAX; a 32-bit IN writes EAX, which in 64-bit code clears the upper half of RAX. The string
// forms write rSI or rDI and rCX in their address size only (a 32-bit address size in 64-bit code
// clears the upper half, as any 32-bit register write does; a 16-bit one keeps the upper bits).
//
// This header needs no C++ library at run time: it is compiled into the trap library, which is
// loaded into programs of both word sizes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace run {

// The instruction bytes the decoder may look at: the CPU's limit of 15.
inline constexpr std::size_t kMaxInstructionLength = 15;

enum class PortOp : std::uint8_t { kIn, kOut, kIns, kOuts };

// The segment registers, in the order of their override prefixes' Intel numbering.
enum class Segment : std::uint8_t { kEs, kCs, kSs, kDs, kFs, kGs };
inline constexpr int kSegmentCount = 6;

struct PortInstruction {
  PortOp op = PortOp::kIn;
  unsigned width = 1;          // bytes a port access moves: 1, 2 or 4
  bool immediatePort = false;  // the port is imm8, not DX
  std::uint8_t port = 0;       // imm8
  unsigned addressBits = 64;   // the string forms' register size: 64, 32 or 16
  bool repeat = false;         // F3 or F2 on a string form
  Segment source = Segment::kDs;  // OUTS's source segment
  unsigned length = 0;         // bytes, prefixes included
};

enum class DecodeResult : std::uint8_t {
  kPort,         // a port instruction: carry it out
  kNotPort,      // something else faulted: the program's own fault
};
// Every encoding of the port instructions decodes; what a caller may not be able to carry out
// is the mode the code runs in (a code segment of the program's own, from its LDT), which it
// checks before it decodes.

// Decodes the instruction at bytes (available of them readable, at most 15 looked at). long64:
// the code runs in 64-bit mode; otherwise 32-bit protected mode.
constexpr DecodeResult Decode(const std::uint8_t* bytes, std::size_t available, bool long64,
                              PortInstruction& out) {
  PortInstruction insn;
  insn.addressBits = long64 ? 64 : 32;
  bool operandSize = false;
  std::size_t at = 0;
  const std::size_t limit = available < kMaxInstructionLength ? available : kMaxInstructionLength;
  for (;;) {
    if (at >= limit) return DecodeResult::kNotPort;
    const std::uint8_t b = bytes[at];
    if (b == 0x66) {
      operandSize = true;
    } else if (b == 0x67) {
      insn.addressBits = long64 ? 32 : 16;
    } else if (b == 0xF2 || b == 0xF3) {
      insn.repeat = true;
    } else if (b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || b == 0x64 || b == 0x65) {
      // 26 ES, 2E CS, 36 SS, 3E DS, 64 FS, 65 GS; the last one given counts.
      insn.source = b == 0x26   ? Segment::kEs
                    : b == 0x2E ? Segment::kCs
                    : b == 0x36 ? Segment::kSs
                    : b == 0x3E ? Segment::kDs
                    : b == 0x64 ? Segment::kFs
                                : Segment::kGs;
    } else if (b == 0xF0) {
      return DecodeResult::kNotPort;  // LOCK on these forms is an invalid opcode, not a #GP
    } else if (long64 && (b & 0xF0) == 0x40) {
      // A REX prefix: no effect on these forms (REX.W does not widen a port access). A REX
      // that a legacy prefix follows is ignored by the CPU too, so it is simply skipped.
    } else {
      break;
    }
    ++at;
  }
  const std::uint8_t opcode = bytes[at];
  ++at;
  switch (opcode) {
    case 0xE4: case 0xE5: case 0xE6: case 0xE7:
      if (at >= limit) return DecodeResult::kNotPort;
      insn.immediatePort = true;
      insn.port = bytes[at];
      ++at;
      insn.op = (opcode & 0x02) != 0 ? PortOp::kOut : PortOp::kIn;
      break;
    case 0xEC: case 0xED: case 0xEE: case 0xEF:
      insn.op = (opcode & 0x02) != 0 ? PortOp::kOut : PortOp::kIn;
      break;
    case 0x6C: case 0x6D:
      insn.op = PortOp::kIns;
      break;
    case 0x6E: case 0x6F:
      insn.op = PortOp::kOuts;
      break;
    default:
      return DecodeResult::kNotPort;
  }
  insn.width = (opcode & 0x01) == 0 ? 1 : operandSize ? 2 : 4;
  if (insn.op == PortOp::kIn || insn.op == PortOp::kOut) insn.repeat = false;
  insn.length = static_cast<unsigned>(at);
  out = insn;
  return DecodeResult::kPort;
}

// The registers an instruction reads or writes, as the CPU holds them. In 32-bit code only the
// low halves count, and the upper ones are kept as they are.
struct Registers {
  std::uint64_t rax = 0, rcx = 0, rdx = 0, rsi = 0, rdi = 0, rip = 0;
  std::uint64_t flags = 0;
  bool long64 = true;
  std::uint64_t segmentBase[kSegmentCount] = {};  // linear base of each segment
};

inline constexpr std::uint64_t kDirectionFlag = 1u << 10;  // EFLAGS.DF

// What carries out the port accesses: `count` accesses of `width` bytes to one port, in order.
// values holds what is written, or receives what is read (the low `width` bytes of each). Returns
// how many accesses were done; fewer than count when the machine refused one (the rest are not
// made).
class PortBus {
 public:
  virtual std::uint32_t In(unsigned width, std::uint16_t port, std::uint32_t* values,
                           std::uint32_t count) = 0;
  virtual std::uint32_t Out(unsigned width, std::uint16_t port, const std::uint32_t* values,
                            std::uint32_t count) = 0;

 protected:
  ~PortBus() = default;
};

// The program's memory, at linear addresses: false when a part of [address, address + size) is
// not readable (Read) or writable (Write), and then nothing is written.
class ProgramMemory {
 public:
  virtual bool Read(std::uint64_t address, void* to, std::size_t size) = 0;
  virtual bool Write(std::uint64_t address, const void* from, std::size_t size) = 0;

 protected:
  ~ProgramMemory() = default;
};

enum class ExecuteResult : std::uint8_t {
  kDone,          // carried out; rip is past the instruction
  kRefused,       // the machine refused an access; registers show the accesses done before it
  kMemoryFault,   // a string form's memory was not there; registers show the elements done
};

namespace detail {

constexpr std::uint64_t AddressMask(unsigned bits) {
  return bits == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
}

// Writes value into reg in an address or operand size of bits, as the CPU writes registers.
constexpr void WriteSized(std::uint64_t& reg, std::uint64_t value, unsigned bits, bool long64) {
  if (bits == 64) {
    reg = value;
  } else if (bits == 32) {
    // In 64-bit code a 32-bit write clears the upper half; in 32-bit code the upper half is
    // not the program's to see, and is kept.
    reg = long64 ? (value & 0xFFFFFFFFu) : ((reg & ~std::uint64_t{0xFFFFFFFFu}) | (value & 0xFFFFFFFFu));
  } else {
    const std::uint64_t mask = AddressMask(bits);
    reg = (reg & ~mask) | (value & mask);
  }
}

}  // namespace detail

// How many elements a string instruction moves through the bus at once: what one request to
// the machine carries.
inline constexpr std::uint32_t kStringBatch = 256;

// Carries out insn, decoded at regs.rip, on regs, through bus and memory.
inline ExecuteResult Execute(const PortInstruction& insn, Registers& regs, PortBus& bus,
                             ProgramMemory& memory) {
  const std::uint16_t port = insn.immediatePort ? insn.port : static_cast<std::uint16_t>(regs.rdx);
  const std::uint64_t widthMask = insn.width == 4 ? 0xFFFFFFFFu : insn.width == 2 ? 0xFFFFu : 0xFFu;
  const std::uint64_t ripMask = regs.long64 ? ~std::uint64_t{0} : 0xFFFFFFFFu;
  if (insn.op == PortOp::kIn || insn.op == PortOp::kOut) {
    std::uint32_t value = static_cast<std::uint32_t>(regs.rax & widthMask);
    const std::uint32_t done =
        insn.op == PortOp::kIn ? bus.In(insn.width, port, &value, 1) : bus.Out(insn.width, port, &value, 1);
    if (done != 1) return ExecuteResult::kRefused;
    if (insn.op == PortOp::kIn) {
      if (insn.width == 4) {
        detail::WriteSized(regs.rax, value, 32, regs.long64);
      } else {
        regs.rax = (regs.rax & ~widthMask) | (value & widthMask);
      }
    }
    regs.rip = (regs.rip + insn.length) & ripMask;
    return ExecuteResult::kDone;
  }

  const unsigned bits = insn.addressBits;
  const std::uint64_t mask = detail::AddressMask(bits);
  std::uint64_t remaining = insn.repeat ? (regs.rcx & mask) : 1;
  const bool down = (regs.flags & kDirectionFlag) != 0;
  std::uint64_t& indexReg = insn.op == PortOp::kIns ? regs.rdi : regs.rsi;
  const std::uint64_t base =
      insn.op == PortOp::kIns ? regs.segmentBase[static_cast<int>(Segment::kEs)]
                              : regs.segmentBase[static_cast<int>(insn.source)];
  std::uint32_t values[kStringBatch];
  while (remaining > 0) {
    const std::uint32_t batch =
        remaining < kStringBatch ? static_cast<std::uint32_t>(remaining) : kStringBatch;
    // The elements' offsets, in the order the CPU visits them; each wraps in the address size.
    std::uint32_t done = 0;
    ExecuteResult stop = ExecuteResult::kDone;
    if (insn.op == PortOp::kOuts) {
      std::uint32_t ready = 0;
      for (; ready < batch; ++ready) {
        const std::uint64_t offset =
            (indexReg + (down ? -std::uint64_t{1} : 1) * std::uint64_t{ready} * insn.width) & mask;
        std::uint32_t element = 0;
        if (!memory.Read(base + offset, &element, insn.width)) {
          stop = ExecuteResult::kMemoryFault;
          break;
        }
        values[ready] = element;
      }
      done = ready == 0 ? 0 : bus.Out(insn.width, port, values, ready);
      if (done < ready) stop = ExecuteResult::kRefused;
    } else {
      // The destination must take every element before the ports are read: the CPU faults on
      // the write before it reads the port of an element it cannot store.
      std::uint32_t writable = 0;
      for (; writable < batch; ++writable) {
        const std::uint64_t offset =
            (indexReg + (down ? -std::uint64_t{1} : 1) * std::uint64_t{writable} * insn.width) & mask;
        std::uint32_t element = 0;
        if (!memory.Read(base + offset, &element, insn.width) ||
            !memory.Write(base + offset, &element, insn.width)) {
          stop = ExecuteResult::kMemoryFault;
          break;
        }
      }
      done = writable == 0 ? 0 : bus.In(insn.width, port, values, writable);
      if (done < writable) stop = ExecuteResult::kRefused;
      for (std::uint32_t i = 0; i < done; ++i) {
        const std::uint64_t offset =
            (indexReg + (down ? -std::uint64_t{1} : 1) * std::uint64_t{i} * insn.width) & mask;
        memory.Write(base + offset, &values[i], insn.width);
      }
    }
    const std::uint64_t step = std::uint64_t{done} * insn.width;
    detail::WriteSized(indexReg, down ? indexReg - step : indexReg + step, bits, regs.long64);
    remaining -= done;
    if (insn.repeat) detail::WriteSized(regs.rcx, remaining, bits, regs.long64);
    if (stop != ExecuteResult::kDone) return stop;
  }
  regs.rip = (regs.rip + insn.length) & ripMask;
  return ExecuteResult::kDone;
}

}  // namespace run
