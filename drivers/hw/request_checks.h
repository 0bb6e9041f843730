// SPDX-License-Identifier: MIT
// Checks every hardware port driver makes before a request reaches the hardware.
//
// A request is answered only with the input and output lengths of its code, a port that is a
// 16-bit number, and, for a write, a value that fits the width of the access. The component
// never sends anything else; a caller that does gets a failed request, not a truncated access.
// Lengths, widths and directions come from the protocol table (kelvara/driver_protocol.h).
#pragma once

#include <cstdint>

#include "kelvara/driver_protocol.h"

namespace hw {

constexpr std::uint32_t kHighestPort = 0xFFFF;

// A port request: its width in bytes and whether it writes.
struct PortAccess {
  unsigned width;
  bool write;
};

// The port access of a table entry; width 0 for a request that is not a port request.
constexpr PortAccess PortAccessOf(const Kelvara::Request& request) {
  return {request.width, request.direction == Kelvara::PortDirection::Write};
}

// The port access a request code asks for; width 0 for a code that is not a port request.
constexpr PortAccess PortAccessOf(Kelvara::RequestCode code) {
  const Kelvara::Request* request = Kelvara::FindRequest(code);
  return request != nullptr ? PortAccessOf(*request) : PortAccess{0, false};
}

// True when the block's port is a 16-bit number and, for a write, its value fits the width.
constexpr bool PortBlockValid(const Kelvara::TBlock& block, PortAccess access) {
  if (block.Field1 > kHighestPort) return false;
  if (!access.write || access.width == 4) return true;
  return block.Field2 < (std::uint32_t{1} << (8 * access.width));
}

}  // namespace hw
