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
#pragma once

#include <cstdint>

#include "winapi/types.h"

namespace Kelvara {

constexpr winapi::DWORD rqSetIRQ = 1;
constexpr winapi::DWORD rqSetIRQMask = 3;
constexpr winapi::DWORD rqSimulateIRQ = 4;
constexpr winapi::DWORD rqReadByte = 5;
constexpr winapi::DWORD rqWriteByte = 6;
constexpr winapi::DWORD rqReadWord = 7;
constexpr winapi::DWORD rqWriteWord = 8;
constexpr winapi::DWORD rqReadDWord = 9;
constexpr winapi::DWORD rqWriteDWord = 10;

// A request or reply block: two unsigned 32-bit fields, 8 bytes.
struct TBlock {
  winapi::DWORD Field1;
  winapi::DWORD Field2;
  friend bool operator==(const TBlock&, const TBlock&) = default;
};
static_assert(sizeof(TBlock) == 8);

constexpr winapi::DWORD kBlockSize = sizeof(TBlock);

// The driver's file name, opened as \\.\kelvara.vxd or from the system directory.
inline constexpr char kDriverFileName[] = "kelvara.vxd";

// Input and output lengths of a request code; false for a code the protocol does not define.
constexpr bool RequestSizes(winapi::DWORD code, winapi::DWORD& inSize, winapi::DWORD& outSize) {
  switch (code) {
    case rqSetIRQ:
    case rqSetIRQMask:
    case rqReadByte:
    case rqReadWord:
    case rqReadDWord:
      inSize = kBlockSize;
      outSize = kBlockSize;
      return true;
    case rqWriteByte:
    case rqWriteWord:
    case rqWriteDWord:
      inSize = kBlockSize;
      outSize = 0;
      return true;
    case rqSimulateIRQ:
      inSize = 0;
      outSize = 0;
      return true;
    default:
      return false;
  }
}

// True when code is a request of the protocol and inSize and outSize are exactly its lengths:
// the check every driver makes before it looks at a request.
constexpr bool RequestSizesMatch(winapi::DWORD code, winapi::DWORD inSize, winapi::DWORD outSize) {
  winapi::DWORD wantIn = 0;
  winapi::DWORD wantOut = 0;
  return RequestSizes(code, wantIn, wantOut) && inSize == wantIn && outSize == wantOut;
}

}  // namespace Kelvara
