// SPDX-License-Identifier: MIT
#include "tools/trace.h"

#include <cstdio>
#include <cstring>

#include "kelvara/driver_protocol.h"

namespace tool {
namespace {

// A buffer too short for a whole block is shown like a null one, so nothing is read past its end.
void AppendBlock(std::string& line, const void* buffer, winapi::DWORD size) {
  if (buffer == nullptr || size < Kelvara::kBlockSize) {
    line += " - -";
    return;
  }
  Kelvara::TBlock block;
  // Copying avoids assuming that the caller's buffer is aligned for a TBlock.
  std::memcpy(&block, buffer, sizeof block);
  char text[24];
  std::snprintf(text, sizeof text, " %08x %08x", block.Field1, block.Field2);
  line += text;
}

}  // namespace

// The code is printed in decimal, as in "rq 5 in 00000001 00000002 out - - ok".
std::string FormatTraceLine(const winapi::DeviceIoControlCall& call) {
  std::string line = "rq " + std::to_string(call.code) + " in";
  AppendBlock(line, call.in, call.inSize);
  line += " out";
  AppendBlock(line, call.out, call.outSize);
  line += call.result ? " ok" : " fail";
  return line;
}

RequestTrace::RequestTrace(std::FILE* stream)
    : stream_(stream), previous_(winapi::SetDeviceIoControlObserver(this)) {}

// Puts back the observer found at construction, so nested traces must end in reverse order.
RequestTrace::~RequestTrace() {
  winapi::SetDeviceIoControlObserver(previous_);
}

void RequestTrace::OnDeviceIoControl(const winapi::DeviceIoControlCall& call) {
  std::string line = FormatTraceLine(call) + "\n";
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
  // Passes the call on, so an observer installed earlier keeps seeing requests.
  if (previous_ != nullptr) previous_->OnDeviceIoControl(call);
}

}  // namespace tool
