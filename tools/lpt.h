// SPDX-License-Identifier: MIT
// The parallel port procedures of the tool's lpt command and console: printing through LPT1
// with the compatibility-mode handshake, polled or by interrupt, and the loopback plug's test.
// They drive the port through the component only, so they run on any machine; on the simulated
// PC the tool attaches the printer or the plug first (lpt_devices.h).
//
// Waiting. A procedure that waits calls LptWait::idle between looks, and gives up when
// LptWait::stop says so. Waiting for the printer (BUSY to fall) gives up after
// LptWait::patience looks; waiting for the handler, which runs on the component's wait thread,
// gives up after LptWait::handlerTimeout of the host's time without a call. The tool's idle
// lets the host run other threads; a test's moves its device clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "kelvara/kelvara.h"

namespace tool {

namespace lpt1 {
constexpr std::uint16_t kBase = 0x378;
constexpr unsigned kIrq = 7;
constexpr std::uint16_t kData = kBase + 0;
constexpr std::uint16_t kStatus = kBase + 1;
constexpr std::uint16_t kControl = kBase + 2;
// Status register: bit 7 not BUSY, 6 nACK, 5 PAPER-OUT, 4 SELECT, 3 nERROR.
constexpr std::uint8_t kStatusNotBusy = 0x80;
constexpr std::uint8_t kStatusAck = 0x40;
constexpr std::uint8_t kStatusPaperOut = 0x20;
constexpr std::uint8_t kStatusSelect = 0x10;
constexpr std::uint8_t kStatusError = 0x08;
// Control register: bit 0 STROBE, 1 AUTO-FEED, 2 nINIT, 3 SELECT-IN, 4 interrupt enable.
constexpr std::uint8_t kControlStrobe = 0x01;
constexpr std::uint8_t kControlAutoFeed = 0x02;
constexpr std::uint8_t kControlInit = 0x04;
constexpr std::uint8_t kControlSelectIn = 0x08;
constexpr std::uint8_t kControlIrqEnable = 0x10;
constexpr std::uint8_t kControlIdle = kControlInit | kControlSelectIn;  // printer selected
}  // namespace lpt1

struct LptWait {
  std::function<void()> idle;
  std::function<bool()> stop;  // may be empty: never stop
  std::uint64_t patience = 2'000'000;
  std::chrono::milliseconds handlerTimeout{5000};
};

// Idles the way the tool does: yields, and sleeps for a moment every so often.
LptWait HostWait(std::function<bool()> stop);

struct LptPrintResult {
  std::size_t sent = 0;     // bytes strobed out
  unsigned interrupts = 0;  // handler calls for the printer's acknowledges (by interrupt only)
  std::string problem;      // empty when every byte went out
};

// Sends bytes through LPT1 on k's open driver, each once BUSY has fallen.
LptPrintResult PrintPolled(Kelvara::TKelvara& k, std::span<const std::uint8_t> bytes,
                           const LptWait& wait);

// Sends bytes through LPT1 by interrupt: hooks IRQ 7 on k, enables the port's interrupt, sends
// the first byte, and lets the handler send each next one as the printer acknowledges the one
// before, with sender, a second component with its driver open (the handler runs on the wait
// thread while this thread still uses k). Releases the hook and disables the port's interrupt
// before it returns.
LptPrintResult PrintByInterrupt(Kelvara::TKelvara& k, Kelvara::TKelvara& sender,
                                std::span<const std::uint8_t> bytes, const LptWait& wait);

// One line of the loopback plug's test.
struct LoopbackLine {
  std::string name;  // "D0 -> nERROR"
  bool ok = false;
  std::string detail;  // what was read
};

// The loopback plug's test (loopback_plug.h's wiring) on LPT1: the data latch, D0 and each
// control line through its status line, both levels, and the interrupt that nACK's rising edge
// raises, counted by a hook on IRQ 7. Leaves the port idle.
std::vector<LoopbackLine> RunLoopback(Kelvara::TKelvara& k, const LptWait& wait);

}  // namespace tool
