// SPDX-License-Identifier: MIT
// The --trace output: one line on standard error per device-control request a program sends,
//   rq CODE in F1 F2 out F1 F2 ok|fail
// with the request fields and then the reply fields as they are after the call, 8 lower-case hex
// digits each, "- -" for a buffer that was not passed.
#pragma once

#include <cstdio>
#include <string>

#include "winapi/device_io.h"

namespace tool {

// Formats one request as a trace line (without the newline).
std::string FormatTraceLine(const winapi::DeviceIoControlCall& call);

// While alive, prints every DeviceIoControl call of the process to stream (standard error by
// default), a line each, flushed at once.
class RequestTrace final : public winapi::DeviceIoControlObserver {
 public:
  explicit RequestTrace(std::FILE* stream = stderr);
  ~RequestTrace() override;
  RequestTrace(const RequestTrace&) = delete;
  RequestTrace& operator=(const RequestTrace&) = delete;

  void OnDeviceIoControl(const winapi::DeviceIoControlCall& call) override;

 private:
  std::FILE* stream_;
  winapi::DeviceIoControlObserver* previous_;
};

}  // namespace tool
