// SPDX-License-Identifier: MIT
#include "drivers/sim/parallel_printer.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {

// The file is opened before the object is made, so a constructed printer holds an open stream and
// Take and Flush use file_ without a null check.
std::shared_ptr<ParallelPrinter> ParallelPrinter::Create(const std::string& path,
                                                         std::string& error, Timing timing) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = "cannot open " + path + " for writing: " + std::strerror(errno);
    return nullptr;
  }
  return std::make_shared<ParallelPrinter>(Passkey{}, file, path, timing);
}

ParallelPrinter::ParallelPrinter(Passkey, std::FILE* file, std::string path, Timing timing)
    : timing_(timing), path_(std::move(path)), file_(file) {}

ParallelPrinter::~ParallelPrinter() {
  std::fclose(file_);
}

void ParallelPrinter::Plugged(const HostLines& lines, ParallelConnector& connector) {
  (void)connector;
  lines_ = lines;
  state_ = lines.nInit ? State::Ready : State::Initialising;
}

void ParallelPrinter::HostLinesChanged(const HostLines& lines, ParallelConnector& connector) {
  const HostLines before = lines_;
  lines_ = lines;
  if (!lines.nInit) {
    // Drops the wake-up of the abandoned byte. Further changes while nINIT stays low skip this,
    // since nothing was asked for since the reset.
    if (state_ != State::Initialising) connector.CancelWake();
    state_ = State::Initialising;
    return;
  }
  // There is no return here, so a strobe that falls in the same change in which nINIT rises still
  // starts a byte.
  if (state_ == State::Initialising) state_ = State::Ready;  // nINIT has risen

  const bool strobeFell = before.nStrobe && !lines.nStrobe;
  const bool strobeRose = !before.nStrobe && lines.nStrobe;
  if (strobeFell) {
    if (state_ == State::Ready) {
      state_ = State::Strobed;
      strobeStart_ = connector.Now();
    } else {
      ++overruns_;
    }
  } else if (strobeRose && state_ == State::Strobed) {
    const DeviceTime now = connector.Now();
    // With a minimum of 0 no pulse counts as short. A short one asks for no wake-up, so no
    // acknowledge pulse follows it.
    if (now - strobeStart_ < timing_.strobeMinimum) {
      ++shortStrobes_;
      state_ = State::Ready;
      return;
    }
    // Undriven data lines are pulled high.
    Take(lines.dataDriven ? lines.data : std::uint8_t{0xFF});
    state_ = State::Printing;
    connector.WakeAt(now + timing_.busy);
  }
}

// With the default timings and a strobe ending at t, nACK falls at t + 5 us, then rises at t + 10
// us together with BUSY falling.
void ParallelPrinter::Wake(ParallelConnector& connector) {
  if (state_ == State::Printing) {
    state_ = State::Acknowledging;
    connector.WakeAt(connector.Now() + timing_.ack);
  } else if (state_ == State::Acknowledging) {
    state_ = State::Ready;
  }
}

DeviceLines ParallelPrinter::Outputs() const {
  DeviceLines out;
  out.busy = state_ != State::Ready;
  out.nAck = state_ != State::Acknowledging;
  out.paperOut = false;
  out.select = true;
  out.nError = true;
  return out;
}

bool ParallelPrinter::Flush(std::string& error) {
  std::lock_guard lock(fileMutex_);
  // writeFailed_ is never cleared, so a failed fputc in Take is still reported by every later
  // Flush.
  if (std::fflush(file_) != 0) writeFailed_ = true;
  if (writeFailed_) {
    error = "writing " + path_ + " failed: bytes were lost";
    return false;
  }
  return true;
}

void ParallelPrinter::Take(std::uint8_t byte) {
  {
    std::lock_guard lock(fileMutex_);
    if (std::fputc(byte, file_) == EOF) writeFailed_ = true;
  }
  // Counts bytes taken, including one that fputc could not store.
  ++printed_;
}

}  // namespace sim
