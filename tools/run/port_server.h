// SPDX-License-Identifier: MIT
// The tool's side of the port channel (port_channel.h): a thread that answers every trapped
// port access of the program `kelvara run` runs, on the run's machine, through the component.
//
// The server owns the channel (an anonymous memory file the program's processes map) and one
// TKelvara, opened on the server's thread and used only there: the accesses of all the
// program's processes and threads go through it one request at a time, in the order they came,
// as the CPU's accesses of one bus would. With a trace, each access's request is printed as
// --trace prints requests, with the process and the instruction's address before it:
//   pid P at 0xADDR rq CODE in F1 F2 out F1 F2 ok|fail
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "tools/run/port_channel.h"

namespace run {

class PortServer {
 public:
  // Creates the channel. Throws std::runtime_error when it cannot.
  PortServer();
  ~PortServer();  // stops serving
  PortServer(const PortServer&) = delete;
  PortServer& operator=(const PortServer&) = delete;

  // The environment variable's value that leads the program's processes to the channel.
  std::string Variable() const;
  // The channel's descriptor, inherited by the program.
  int Descriptor() const { return fd_; }

  // Opens the component on the installed driver and starts answering, on a thread of its own,
  // tracing to trace when it is not null. Returns false, with why in problem, when the driver
  // does not open; the program's accesses are then refused with that reason.
  bool Start(std::FILE* trace, std::string& problem);
  // Stops answering (accesses asked afterwards are refused) and closes the component.
  void Stop();

  // Accesses made so far, for the end-of-run summary.
  std::uint64_t Accesses() const { return accesses_.load(std::memory_order_relaxed); }

 private:
  class Worker;

  int fd_ = -1;
  ChannelMemory* memory_ = nullptr;
  std::uint64_t token_ = 0;
  std::atomic<std::uint64_t> accesses_{0};
  std::unique_ptr<Worker> worker_;
};

}  // namespace run
