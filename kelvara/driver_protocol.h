// SPDX-License-Identifier: MIT
// The port driver protocol: request codes and the 8-byte blocks every request carries.
//
// A request is one synchronous device-control call on the open driver handle. Each code has a
// fixed input and output length, 8 bytes or none; a driver answers a call with any other
// lengths with a failure and touches nothing.
//
//   code  request          input                                   output
//   1     rqSetIRQ         {IRQ, driver-side event} / {0, 0}       8: {hooked (not 0) or 0, -}
//   3     rqSetIRQMask     {1 unmask / 0 mask, -}                  8: {0 when masked after, -}
//   4     rqSimulateIRQ    none                                    none
//   5     rqReadByte       {port, -}                               8: {value in low 8 bits, -}
//   6     rqWriteByte      {port, value}                           none
//   7     rqReadWord       {port, -}                               8: {value in low 16 bits, -}
//   8     rqWriteWord      {port, value}                           none
//   9     rqReadDWord      {port, -}                               8: {value, -}
//   10    rqWriteDWord     {port, value}                           none
//
// Fields are unsigned 32-bit little-endian; ports and narrow values are widened with zeros.
// A hook request names a line from kFirstHookableIRQ to kLastHookableIRQ (3 to 15).
//
// The table kRequests below is the one definition of the codes, their lengths and the port
// access each makes, and the hookable lines are defined here once. The component sends from
// them, every driver checks against them, and the kernel module's ioctl numbers and lines
// (drivers/linux/kelvara_ioctl.h) are checked against them at compile time. This header is the
// header-only target kelvara::protocol; it needs nothing but the standard library.
#pragma once

#include <array>
#include <cstdint>

namespace Kelvara {

using RequestCode = std::uint32_t;

constexpr RequestCode rqSetIRQ = 1;
constexpr RequestCode rqSetIRQMask = 3;
constexpr RequestCode rqSimulateIRQ = 4;
constexpr RequestCode rqReadByte = 5;
constexpr RequestCode rqWriteByte = 6;
constexpr RequestCode rqReadWord = 7;
constexpr RequestCode rqWriteWord = 8;
constexpr RequestCode rqReadDWord = 9;
constexpr RequestCode rqWriteDWord = 10;

// A request or reply block: two unsigned 32-bit fields, 8 bytes.
struct TBlock {
  std::uint32_t Field1;
  std::uint32_t Field2;
  friend bool operator==(const TBlock&, const TBlock&) = default;
};
static_assert(sizeof(TBlock) == 8, "a block is two 32-bit fields with no padding: 8 bytes");

constexpr std::uint32_t kBlockSize = sizeof(TBlock);

// The driver's file name, opened as \\.\kelvara.vxd or from the system directory.
inline constexpr char kDriverFileName[] = "kelvara.vxd";

// The interrupt lines a hook request may name, inclusive. Lines 0 and 1 belong to the system
// timer and the keyboard, and line 2 is the cascade of the second interrupt controller (a
// device's IRQ 2 pin reaches line 9).
constexpr std::uint32_t kFirstHookableIRQ = 3;
constexpr std::uint32_t kLastHookableIRQ = 15;

constexpr bool IsHookableIRQ(std::uint32_t line) {
  return line >= kFirstHookableIRQ && line <= kLastHookableIRQ;
}

// What a request does to a port: nothing (an interrupt request), or a read or a write.
enum class PortDirection : std::uint8_t { None, Read, Write };

// One request of the protocol: its code, its exact input and output lengths, and for a port
// request the access width in bytes (1, 2 or 4; 0 for the others) and its direction.
struct Request {
  RequestCode code;
  std::uint32_t inSize;
  std::uint32_t outSize;
  unsigned width;
  PortDirection direction;
};

inline constexpr std::array<Request, 9> kRequests{{
    {rqSetIRQ, kBlockSize, kBlockSize, 0, PortDirection::None},
    {rqSetIRQMask, kBlockSize, kBlockSize, 0, PortDirection::None},
    {rqSimulateIRQ, 0, 0, 0, PortDirection::None},
    {rqReadByte, kBlockSize, kBlockSize, 1, PortDirection::Read},
    {rqWriteByte, kBlockSize, 0, 1, PortDirection::Write},
    {rqReadWord, kBlockSize, kBlockSize, 2, PortDirection::Read},
    {rqWriteWord, kBlockSize, 0, 2, PortDirection::Write},
    {rqReadDWord, kBlockSize, kBlockSize, 4, PortDirection::Read},
    {rqWriteDWord, kBlockSize, 0, 4, PortDirection::Write},
}};

// The highest code of the table; codes index kRequestIndex directly.
constexpr RequestCode kHighestRequestCode = [] {
  RequestCode highest = 0;
  for (const Request& request : kRequests)
    highest = request.code > highest ? request.code : highest;
  return highest;
}();

namespace protocol_detail {
// Position of each code's entry in kRequests, or kRequests.size() for a code the protocol
// leaves unassigned: one indexed load per look-up on the request path.
constexpr std::array<std::uint8_t, kHighestRequestCode + 1> kRequestIndex = [] {
  std::array<std::uint8_t, kHighestRequestCode + 1> index{};
  for (auto& slot : index) slot = static_cast<std::uint8_t>(kRequests.size());
  for (std::size_t i = 0; i < kRequests.size(); ++i)
    index[kRequests[i].code] = static_cast<std::uint8_t>(i);
  return index;
}();
}  // namespace protocol_detail

// The table's entry of code, or null for a code the protocol does not define.
constexpr const Request* FindRequest(RequestCode code) {
  if (code > kHighestRequestCode) return nullptr;
  const std::uint8_t at = protocol_detail::kRequestIndex[code];
  return at < kRequests.size() ? &kRequests[at] : nullptr;
}

// Input and output lengths of a request code; false for a code the protocol does not define.
constexpr bool RequestSizes(RequestCode code, std::uint32_t& inSize, std::uint32_t& outSize) {
  const Request* request = FindRequest(code);
  if (request == nullptr) return false;
  inSize = request->inSize;
  outSize = request->outSize;
  return true;
}

// True when code is a request of the protocol and inSize and outSize are exactly its lengths:
// the check every driver makes before it looks at a request.
constexpr bool RequestSizesMatch(RequestCode code, std::uint32_t inSize, std::uint32_t outSize) {
  const Request* request = FindRequest(code);
  return request != nullptr && inSize == request->inSize && outSize == request->outSize;
}

namespace protocol_detail {
// The table is consistent: codes are distinct, blocks are whole, every port request has a
// width and a direction, and only a read answers with a block among the port requests.
constexpr bool TableIsConsistent() {
  for (std::size_t i = 0; i < kRequests.size(); ++i) {
    const Request& r = kRequests[i];
    if (FindRequest(r.code) != &kRequests[i]) return false;
    if ((r.inSize != 0 && r.inSize != kBlockSize) || (r.outSize != 0 && r.outSize != kBlockSize))
      return false;
    const bool port = r.width != 0;
    if (port != (r.direction != PortDirection::None)) return false;
    if (port && (r.width != 1 && r.width != 2 && r.width != 4)) return false;
    if (port &&
        (r.inSize != kBlockSize || (r.outSize != 0) != (r.direction == PortDirection::Read)))
      return false;
  }
  return true;
}
}  // namespace protocol_detail

static_assert(protocol_detail::TableIsConsistent(),
              "every driver sizes its checks and its port accesses from this table, and the "
              "component its requests: an inconsistent entry would mislead them all alike");

}  // namespace Kelvara
