// SPDX-License-Identifier: MIT
// The program's side of the port channel (port_channel.h): what the trap library and the tracer
// use to hand a port access to `kelvara run` and wait for its answer.
//
// Everything here is async-signal-safe and needs no C++ library at run time: Ask runs in a
// SIGSEGV handler, in whatever state the interrupted thread was.
#pragma once

#include <cstdint>

#include "tools/run/port_channel.h"
#include "tools/run/port_instruction.h"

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

// The port accesses of one instruction, through the channel: what Execute (port_instruction.h)
// carries them out with, in a fault handler or a tracer. pid and tid name the asking thread;
// address is the instruction's. After a refusal, Refusal() says why.
class ChannelBus final : public PortBus {
 public:
  ChannelBus(ChannelClient& client, std::uint32_t pid, std::uint32_t tid, std::uint64_t address)
      : client_(client), pid_(pid), tid_(tid), address_(address) {}

  std::uint32_t In(unsigned width, std::uint16_t port, std::uint32_t* values,
                   std::uint32_t count) override {
    return Ask(AccessKind::kIn, width, port, values, count);
  }
  std::uint32_t Out(unsigned width, std::uint16_t port, const std::uint32_t* values,
                    std::uint32_t count) override {
    return Ask(AccessKind::kOut, width, port, const_cast<std::uint32_t*>(values), count);
  }

  const char* Refusal() const { return answer_.message; }

 private:
  std::uint32_t Ask(AccessKind kind, unsigned width, std::uint16_t port, std::uint32_t* values,
                    std::uint32_t count) {
    AccessRequest request;
    request.kind = kind;
    request.width = width;
    request.port = port;
    request.count = count;
    request.values = values;
    request.address = address_;
    client_.Ask(request, pid_, tid_, answer_);
    return answer_.result == AccessResult::kOk ? count : answer_.done;
  }

  ChannelClient& client_;
  std::uint32_t pid_;
  std::uint32_t tid_;
  std::uint64_t address_;
  AccessAnswer answer_;
};

// Parses "TOOLPID:FD:TOKEN" (decimal, decimal, hex). False when malformed.
bool ParseChannelVariable(const char* value, std::uint32_t& toolPid, std::uint32_t& fd,
                          std::uint64_t& token);

}  // namespace run
