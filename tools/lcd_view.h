// SPDX-License-Identifier: MIT
// What a person sees of the character display on the simulated LPT1 (lcd_module.h) while a
// command runs, and after:
//   --lcd-out FILE  FILE holds the display's rows, one a line, as UTF-8; it is replaced
//                   atomically (a new file renamed over it) whenever the display has changed,
//                   looked at every kPollInterval, so that `watch cat FILE` follows it
//   live            on a terminal, the rows drawn in a frame on standard error, redrawn in place
//                   as they change
//   --lcd-png FILE  a picture of the display (lcd_picture.h) as the run left it
// and, at the end of the run, on standard error, how many accesses came while the controller
// was busy (timing violations) when any did; with --trace each one as it happens:
//   lcd: busy: instruction 0x01 17.000 us early at 12.345678 ms
// The view follows whichever display is on LPT1 at the time, so that a display the console
// attaches is followed as one --lpt1 put there.
//
// Threads: a thread of the view's own polls the display; the view is made and destroyed on
// the command's thread (destruction stops the thread, writes the files a last time and
// prints the summary).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "drivers/sim/lcd_module.h"
#include "drivers/sim/simulated_pc.h"

namespace tool {

struct LcdViewOptions {
  std::string outPath;  // --lcd-out, or empty
  std::string pngPath;  // --lcd-png, or empty
  bool live = false;    // draw on standard error (a terminal)
  bool trace = false;   // print each violation
};

class LcdView {
 public:
  static constexpr std::chrono::milliseconds kPollInterval{50};

  // Starts following pc's LPT1. Throws std::runtime_error when --lcd-out's or --lcd-png's file
  // cannot be written (both are written once at the start).
  LcdView(std::shared_ptr<sim::SimulatedPc> pc, LcdViewOptions options);
  ~LcdView();
  LcdView(const LcdView&) = delete;
  LcdView& operator=(const LcdView&) = delete;

  // Puts display on LPT1 and follows it (its violations counted and, with trace, printed).
  void Attach(const std::shared_ptr<sim::LcdModule>& display);

 private:
  std::shared_ptr<sim::LcdModule> Current() const;
  void Run();
  // Looks at the display; writes and draws it if it changed (always when last).
  void Look(bool last);

  const std::shared_ptr<sim::SimulatedPc> pc_;
  const LcdViewOptions options_;
  // Displays attached, for the summary (a console may attach several).
  std::vector<std::shared_ptr<sim::LcdModule>> attached_;
  mutable std::mutex mutex_;  // guards attached_ and the thread's stop flag
  std::condition_variable wake_;
  bool stop_ = false;
  // The view thread's own (and, after it has stopped, the destructor's).
  const sim::LcdModule* shown_ = nullptr;
  std::uint64_t shownChanges_ = 0;
  unsigned drawnLines_ = 0;
  bool outFailed_ = false;
  std::thread thread_;
};

// Writes text to path atomically: to a new file beside it, renamed over it. Returns false with
// the reason in error.
bool ReplaceFile(const std::string& path, const std::string& text, std::string& error);

}  // namespace tool
