// SPDX-License-Identifier: MIT
// What the driver targets share: the head of each request their inputs decode, and the checks
// every request's output must pass whichever driver answered it.
//
// A request's head is
//   byte 0       the code: below 0xF0 it is taken modulo 12 (the protocol's codes and a few
//                around them); otherwise the next four bytes are the code, little-endian
//   byte 1, 2    input and output lengths, modulo 17 (0 to 16)
//   byte 3       flags: bit 0 no input buffer, bit 1 no output buffer, bit 3 field 2 of the
//                input is the driver-side handle of an event (so that a hook request can
//                succeed); each target gives the other bits a meaning of its own
// followed by the input buffer's first bytes, as many as the target reads (ReadRequestInput),
// and whatever else the target reads for the request.
//
// The output buffer holds the largest length a head asks for and a guard after it that nothing
// may write, all of it filled with kUntouched before the request goes: a request that fails
// leaves all of it untouched; one that succeeds reports exactly its code's output length and
// writes nothing beyond it.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "input_reader.h"
#include "winapi/types.h"

namespace fuzz {

constexpr std::size_t kMaxRequests = 64;
constexpr std::size_t kBufferSize = 16;  // the largest length a head asks for
constexpr std::size_t kGuard = 16;       // bytes after the output that nothing may write
constexpr std::uint8_t kUntouched = 0xA5;

constexpr std::uint8_t kNoInput = 0x01;
constexpr std::uint8_t kNoOutput = 0x02;
constexpr std::uint8_t kEventInField2 = 0x08;

struct RequestHead {
  winapi::DWORD code;
  winapi::DWORD inSize;
  winapi::DWORD outSize;
  std::uint8_t flags;
};

inline RequestHead ReadRequestHead(InputReader& input) {
  constexpr winapi::DWORD kCodeModulus = 12;
  constexpr std::uint8_t kRawCode = 0xF0;
  constexpr winapi::DWORD kLengthModulus = kBufferSize + 1;
  RequestHead head{};
  const std::uint8_t codeByte = input.Byte();
  head.code = codeByte < kRawCode ? codeByte % kCodeModulus : input.Word32();
  head.inSize = input.Byte() % kLengthModulus;
  head.outSize = input.Byte() % kLengthModulus;
  head.flags = input.Byte();
  return head;
}

using InputBuffer = std::array<std::uint8_t, kBufferSize>;

// Reads the input buffer that follows a head: its first inputBytes bytes (the rest are zero),
// then, when flags ask for it, vxdEvent, an event's driver-side handle, over field 2.
inline InputBuffer ReadRequestInput(InputReader& input, std::size_t inputBytes, std::uint8_t flags,
                                    winapi::DWORD vxdEvent) {
  constexpr std::size_t kField2 = 4;
  InputBuffer in{};
  for (std::size_t i = 0; i < inputBytes && i < in.size(); ++i) in[i] = input.Byte();
  if ((flags & kEventInField2) != 0) std::memcpy(in.data() + kField2, &vxdEvent, sizeof vxdEvent);
  return in;
}

using OutputBuffer = std::array<std::uint8_t, kBufferSize + kGuard>;

inline OutputBuffer UntouchedOutput() {
  OutputBuffer out;
  out.fill(kUntouched);
  return out;
}

inline bool Untouched(const std::uint8_t* from, const std::uint8_t* to) {
  return std::all_of(from, to, [](std::uint8_t b) { return b == kUntouched; });
}

// The checks on one request's output: ok is whether it succeeded, returned the length it
// reported, wantOut its code's output length (0 for a code the protocol does not define).
inline void CheckOutput(const OutputBuffer& out, bool ok, winapi::DWORD returned,
                        winapi::DWORD wantOut) {
  if (!ok) {
    FUZZ_CHECK(Untouched(out.data(), out.data() + out.size()),
               "a failed request wrote to the output buffer");
    return;
  }
  FUZZ_CHECK(returned == wantOut, "a request reported another length than its code's");
  FUZZ_CHECK(Untouched(out.data() + wantOut, out.data() + out.size()),
             "a request wrote beyond its code's output length");
}

}  // namespace fuzz
