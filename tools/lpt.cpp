// SPDX-License-Identifier: MIT
#include "tools/lpt.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "tools/numbers.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

// The handler polls the status register at most this often for BUSY to fall (a port may
// interrupt as the strobe ends, before the printer is ready).
constexpr int kHandlerPolls = 1'000'000;
constexpr int kYieldsPerSleep = 64;
constexpr std::uint8_t kDataPatterns[] = {0x00, 0xFF, 0x55, 0xAA};
constexpr std::uint8_t kD0 = 0x01;

bool Ready(Kelvara::TKelvara& k) {
  return (k.ReadByte(lpt1::kStatus) & lpt1::kStatusNotBusy) != 0;
}

void Strobe(Kelvara::TKelvara& k, std::uint8_t byte, std::uint8_t control) {
  k.WriteByte(lpt1::kData, byte);
  k.WriteByte(lpt1::kControl, control | lpt1::kControlStrobe);
  k.WriteByte(lpt1::kControl, control);
}

bool Stopped(const LptWait& wait) {
  return wait.stop && wait.stop();
}

// Waits for the device, idling, until done() or patience runs out or a stop; returns done().
template <class Done>
bool WaitUntil(const LptWait& wait, Done done) {
  for (std::uint64_t looks = 0; !done(); ++looks) {
    if (looks >= wait.patience || Stopped(wait)) return false;
    wait.idle();
  }
  return true;
}

// Waits for the wait thread to call the handler calls() > seen, idling, for at most the
// handler time-out of the host's time, or until a stop; returns whether it did.
template <class Calls>
bool WaitForCall(const LptWait& wait, Calls calls, unsigned seen) {
  const auto deadline = std::chrono::steady_clock::now() + wait.handlerTimeout;
  while (calls() <= seen) {
    if (std::chrono::steady_clock::now() >= deadline || Stopped(wait)) return false;
    wait.idle();
  }
  return true;
}

// The handler of PrintByInterrupt: each call while a byte is on its way is that byte's
// acknowledge, and sends the next.
class InterruptSender {
 public:
  InterruptSender(Kelvara::TKelvara& k, std::span<const std::uint8_t> bytes)
      : k_(k), bytes_(bytes) {}

  void OnInterrupt() {
    std::lock_guard lock(mutex_);
    ++calls_;
    if (!armed_ || acknowledged_ == sent_) return;  // the event's first signal, or a stray one
    ++acknowledged_;
    if (sent_ < bytes_.size()) {
      int polls = 0;
      while (!Ready(k_) && ++polls < kHandlerPolls) std::this_thread::yield();
      if (polls == kHandlerPolls) {
        problem_ = "the printer stayed busy after its acknowledge";
        return;
      }
      Strobe(k_, bytes_[sent_++], kEnabled);
    }
  }

  // Sends the first byte; the handler sends the rest.
  void Start(const LptWait& wait) {
    std::lock_guard lock(mutex_);
    armed_ = true;
    if (bytes_.empty()) return;
    if (!WaitUntil(wait, [&] { return Ready(k_); })) {
      problem_ = "the printer stayed busy";
      return;
    }
    Strobe(k_, bytes_[sent_++], kEnabled);
  }

  unsigned Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool Done() {
    std::lock_guard lock(mutex_);
    return !problem_.empty() || acknowledged_ == bytes_.size();
  }
  LptPrintResult Result() {
    std::lock_guard lock(mutex_);
    return {sent_, static_cast<unsigned>(acknowledged_), problem_};
  }

  static constexpr std::uint8_t kEnabled = lpt1::kControlIdle | lpt1::kControlIrqEnable;

 private:
  Kelvara::TKelvara& k_;
  const std::span<const std::uint8_t> bytes_;
  std::mutex mutex_;
  bool armed_ = false;
  unsigned calls_ = 0;
  std::size_t sent_ = 0;
  std::size_t acknowledged_ = 0;
  std::string problem_;
};

// Counts handler calls.
struct CallCounter {
  std::atomic<unsigned> calls{0};
  void Hit() { calls.fetch_add(1); }
};

}  // namespace

LptWait HostWait(std::function<bool()> stop) {
  auto looks = std::make_shared<unsigned>(0);
  return {[looks] {
            if (++*looks % kYieldsPerSleep == 0) {
              winapi::Sleep(0);
            } else {
              std::this_thread::yield();
            }
          },
          std::move(stop)};
}

LptPrintResult PrintPolled(Kelvara::TKelvara& k, std::span<const std::uint8_t> bytes,
                           const LptWait& wait) {
  LptPrintResult result;
  k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
  for (const std::uint8_t byte : bytes) {
    if (!WaitUntil(wait, [&] { return Ready(k); })) {
      result.problem = Stopped(wait) ? "stopped" : "the printer stayed busy";
      return result;
    }
    Strobe(k, byte, lpt1::kControlIdle);
    ++result.sent;
  }
  if (!WaitUntil(wait, [&] { return Ready(k); })) {
    result.problem = Stopped(wait) ? "stopped" : "the printer stayed busy after the last byte";
  }
  return result;
}

LptPrintResult PrintByInterrupt(Kelvara::TKelvara& k, Kelvara::TKelvara& sender,
                                std::span<const std::uint8_t> bytes, const LptWait& wait) {
  InterruptSender handler(sender, bytes);
  k.WriteByte(lpt1::kControl, InterruptSender::kEnabled);
  k.SetIRQNum(lpt1::kIrq);
  k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&InterruptSender::OnInterrupt>(&handler));
  k.SetIRQ(true);
  LptPrintResult result;
  if (!k.IsIRQSet()) {
    k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
    result.problem = "the driver did not hook IRQ 7";
    return result;
  }
  // The event starts signalled: the first call comes before any interrupt.
  auto calls = [&handler] { return handler.Calls(); };
  WaitForCall(wait, calls, 0);
  k.SetIRQMask(false);
  handler.Start(wait);
  for (;;) {
    const unsigned seen = handler.Calls();
    if (handler.Done() || !WaitForCall(wait, calls, seen)) break;
  }
  k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
  k.SetIRQ(false);  // waits for a handler call in progress
  result = handler.Result();
  if (result.problem.empty() && result.interrupts != bytes.size()) {
    result.problem =
        Stopped(wait) ? "stopped" : "no interrupt for byte " + std::to_string(result.interrupts);
  }
  return result;
}

std::vector<LoopbackLine> RunLoopback(Kelvara::TKelvara& k, const LptWait& wait) {
  std::vector<LoopbackLine> lines;
  auto status = [&k] { return k.ReadByte(lpt1::kStatus); };

  std::string latch;
  for (const std::uint8_t pattern : kDataPatterns) {
    k.WriteByte(lpt1::kData, pattern);
    const std::uint8_t read = k.ReadByte(lpt1::kData);
    if (read != pattern) latch += " wrote " + Hex(pattern, 2) + " read " + Hex(read, 2);
  }
  lines.push_back({"data latch D0-D7", latch.empty(), latch.empty() ? "reads back" : latch});

  // One line: the status bit read with the output at each level, against the wiring's levels.
  auto check = [&](const char* name, std::uint8_t bit, auto drive, bool invertedPair) {
    drive(true);
    const bool whenHigh = (status() & bit) != 0;
    drive(false);
    const bool whenLow = (status() & bit) != 0;
    const bool ok = whenHigh != whenLow && whenHigh != invertedPair;
    lines.push_back(
        {name, ok,
         std::string("status bit ") + (whenHigh ? "1" : "0") + " then " + (whenLow ? "1" : "0")});
  };
  k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
  check(
      "D0 -> nERROR", lpt1::kStatusError,
      [&](bool set) { k.WriteByte(lpt1::kData, set ? kD0 : 0); }, false);
  auto control = [&](std::uint8_t bit) {
    return [&k, bit](bool set) {
      k.WriteByte(lpt1::kControl, static_cast<std::uint8_t>(set ? (lpt1::kControlIdle | bit)
                                                                : (lpt1::kControlIdle & ~bit)));
    };
  };
  // STROBE and AUTO-FEED are inverted on the way out and not on the way in; nINIT is not
  // inverted at all; SELECT-IN and BUSY are both inverted.
  check("nSTROBE -> SELECT", lpt1::kStatusSelect, control(lpt1::kControlStrobe), true);
  check("nAUTOFD -> PAPER-OUT", lpt1::kStatusPaperOut, control(lpt1::kControlAutoFeed), true);
  check("nINIT -> nACK", lpt1::kStatusAck, control(lpt1::kControlInit), false);
  check("nSELECTIN -> BUSY", lpt1::kStatusNotBusy, control(lpt1::kControlSelectIn), false);

  // nINIT drives nACK: its rising edge with the interrupt enabled is one interrupt.
  CallCounter counter;
  k.WriteByte(lpt1::kControl, lpt1::kControlSelectIn | lpt1::kControlIrqEnable);  // nACK low
  k.SetIRQNum(lpt1::kIrq);
  k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&CallCounter::Hit>(&counter));
  k.SetIRQ(true);
  if (!k.IsIRQSet()) {
    lines.push_back({"nACK -> IRQ 7", false, "the driver did not hook IRQ 7"});
  } else {
    auto calls = [&counter] { return counter.calls.load(); };
    WaitForCall(wait, calls, 0);  // the event's first signal
    k.SetIRQMask(false);
    k.WriteByte(lpt1::kControl, lpt1::kControlIdle | lpt1::kControlIrqEnable);  // nACK rises
    const bool came = WaitForCall(wait, calls, 1);
    k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
    k.SetIRQ(false);
    lines.push_back({"nACK -> IRQ 7", came,
                     came ? "one interrupt on nACK's rising edge" : "no interrupt came"});
  }
  k.WriteByte(lpt1::kControl, lpt1::kControlIdle);
  k.WriteByte(lpt1::kData, 0);
  return lines;
}

}  // namespace tool
