// SPDX-License-Identifier: MIT
// The program's side of the port channel (port_channel.h): what the trap library and the tracer
// use to hand a port access to `kelvara run` and wait for its answer.
//
// Everything here is async-signal-safe and needs no C++ library at run time: Ask runs in a
// SIGSEGV handler, in whatever state the interrupted thread was.
#pragma once

#include <cstdint>

#include "tools/run/port_channel.h"

namespace run {

class ChannelClient {
 public:
  // Maps the channel the environment variable names (value: its text, "TOOLPID:FD:TOKEN").
  // Returns false, with why in problem (a static text), when value is malformed or the channel
  // cannot be mapped or is not the tool's.
  bool Attach(const char* value, const char** problem);
  bool Attached() const { return memory_ != nullptr; }

  // Makes request's accesses on the tool's machine and waits for the answer. pid and tid name
  // the asking thread (for the trace, and for freeing its slot if it dies).
  void Ask(const AccessRequest& request, std::uint32_t pid, std::uint32_t tid,
           AccessAnswer& answer);

 private:
  Slot& ClaimSlot(std::uint32_t tid);

  ChannelMemory* memory_ = nullptr;
};

// Parses "TOOLPID:FD:TOKEN" (decimal, decimal, hex). False when malformed.
bool ParseChannelVariable(const char* value, std::uint32_t& toolPid, std::uint32_t& fd,
                          std::uint64_t& token);

}  // namespace run
