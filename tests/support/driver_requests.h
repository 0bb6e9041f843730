// SPDX-License-Identifier: MIT
// Requests sent to a driver by hand, as the component sends them or as it never would: for the
// tests of a driver's request checks.
//
// The reply block starts as kUntouchedReply and the byte count as kUntouchedCount, so that a
// test sees whether the driver wrote either.
#pragma once

#include <gtest/gtest.h>

#include <span>

#include "kelvara/driver_protocol.h"
#include "winapi/device_io.h"

namespace testing_support {

constexpr Kelvara::TBlock kUntouchedReply{0xAAAA, 0xBBBB};
constexpr winapi::DWORD kUntouchedCount = 0x5555;

// Sends code with its own lengths, passing no buffer for a length of 0; returned gets the byte
// count and reply, when given, the reply block. Returns whether the request succeeded.
inline bool SendRequest(winapi::HANDLE handle, winapi::DWORD code, Kelvara::TBlock in,
                        winapi::DWORD& returned, Kelvara::TBlock* reply = nullptr) {
  winapi::DWORD inSize = 0;
  winapi::DWORD outSize = 0;
  Kelvara::RequestSizes(code, inSize, outSize);
  Kelvara::TBlock out = kUntouchedReply;
  returned = kUntouchedCount;
  const bool ok =
      winapi::DeviceIoControl(handle, code, inSize ? &in : nullptr, inSize,
                              outSize ? &out : nullptr, outSize, &returned, nullptr) != 0;
  if (reply) *reply = out;
  return ok;
}

// A request a driver must refuse, with the lengths it is sent with.
struct BadRequest {
  const char* name;
  winapi::DWORD code;
  winapi::DWORD inSize;
  winapi::DWORD outSize;
  Kelvara::TBlock in;
};

// Expects each request to fail and to leave the reply block and the byte count as they were.
// Both buffers are two blocks long, so that a length above a block's stays inside them.
inline void ExpectRefused(winapi::HANDLE handle, std::span<const BadRequest> requests) {
  for (const BadRequest& c : requests) {
    SCOPED_TRACE(c.name);
    Kelvara::TBlock in[2] = {c.in, c.in};
    Kelvara::TBlock out[2] = {kUntouchedReply, kUntouchedReply};
    winapi::DWORD returned = kUntouchedCount;
    EXPECT_EQ(winapi::DeviceIoControl(handle, c.code, c.inSize ? in : nullptr, c.inSize,
                                      c.outSize ? out : nullptr, c.outSize, &returned, nullptr),
              winapi::FALSE);
    EXPECT_EQ(out[0], kUntouchedReply);
    EXPECT_EQ(returned, kUntouchedCount);
  }
}

}  // namespace testing_support
