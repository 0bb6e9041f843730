// SPDX-License-Identifier: MIT
// A printer on a parallel port: takes bytes with the compatibility-mode handshake and writes
// them to a file.
//
// The handshake, on device time:
//   1. The host puts a byte on D0-D7 and pulses nSTROBE low. On the falling edge the printer
//      raises BUSY.
//   2. On the rising edge it takes the byte from the data lines (so they must hold it for the
//      whole pulse) and appends it to its file. A pulse shorter than Timing::strobeMinimum is a
//      glitch: the byte is not taken and BUSY falls again.
//   3. Timing::busy after the rising edge the printer pulls nACK low for Timing::ack; as nACK
//      rises again BUSY falls, and the printer is ready for the next byte. nACK's rising edge is
//      what raises the port's interrupt.
// A strobe while BUSY is high is ignored (counted in Overruns()): a program must wait for BUSY
// to fall. nINIT held low resets the printer: a byte in progress is abandoned (it has already
// been written) and BUSY stays high until nINIT rises. The printer is always on line, selected
// and has paper: SELECT high, PAPER-OUT low, nERROR high. It ignores nAUTOFD and nSELECTIN and
// never drives the data lines.
//
// What the model simplifies: a real printer raises BUSY some hundred nanoseconds after the
// strobe's edge and lets it fall somewhere within the acknowledge pulse; here BUSY follows the
// edges at once and falls with nACK's rising edge. The default strobe minimum is 0 (every pulse
// counts), since on a real PC the bus's own I/O time makes any two port writes at least a
// microsecond apart, and a port access on the simulated PC takes no device time.
//
// Threads: the port calls the printer with the port's lock held. BytesPrinted(), Overruns(),
// ShortStrobes() and Flush() may be called from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "drivers/sim/parallel_port.h"

namespace sim {

// A printer's handshake timings, on device time.
struct PrinterTiming {
  DeviceTime strobeMinimum{0};                     // shorter strobe pulses are glitches
  DeviceTime busy = std::chrono::microseconds(5);  // from the strobe's end to nACK falling
  DeviceTime ack = std::chrono::microseconds(5);   // the acknowledge pulse
};

class ParallelPrinter final : public ParallelDevice {
 public:
  using Timing = PrinterTiming;

  // A printer writing to the file at path, which it creates or truncates. Returns null and says
  // why in error when the file cannot be opened for writing.
  static std::shared_ptr<ParallelPrinter> Create(const std::string& path, std::string& error,
                                                 Timing timing = {});
  ~ParallelPrinter() override;  // closes the file

  // Plugged in, the printer takes the lines as they are: a strobe already low is no edge.
  void Plugged(const HostLines& lines, ParallelConnector& connector) override;
  void HostLinesChanged(const HostLines& lines, ParallelConnector& connector) override;
  void Wake(ParallelConnector& connector) override;
  DeviceLines Outputs() const override;

  // Bytes taken so far.
  std::uint64_t BytesPrinted() const { return printed_.load(); }
  // Strobes that came while BUSY was high, and pulses too short to count.
  std::uint64_t Overruns() const { return overruns_.load(); }
  std::uint64_t ShortStrobes() const { return shortStrobes_.load(); }
  // Writes what the file's buffer holds. Returns false, with the reason in error, when a write
  // to the file has failed (then or earlier: bytes that could not be written are lost).
  bool Flush(std::string& error);

  const Timing& Timings() const { return timing_; }

 private:
  enum class State { Ready, Strobed, Printing, Acknowledging, Initialising };

  struct Passkey {};

 public:
  ParallelPrinter(Passkey, std::FILE* file, std::string path, Timing timing);

 private:
  void Take(std::uint8_t byte);

  const Timing timing_;
  const std::string path_;
  // The port's lock guards the handshake state; fileMutex_ the file, which Flush reaches from
  // other threads.
  State state_ = State::Ready;
  HostLines lines_;
  DeviceTime strobeStart_{0};
  std::mutex fileMutex_;
  std::FILE* file_;
  bool writeFailed_ = false;
  std::atomic<std::uint64_t> printed_{0};
  std::atomic<std::uint64_t> overruns_{0};
  std::atomic<std::uint64_t> shortStrobes_{0};
};

}  // namespace sim
