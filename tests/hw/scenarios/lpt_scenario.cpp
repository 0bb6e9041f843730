// SPDX-License-Identifier: MIT
#include "tests/hw/scenarios/lpt_scenario.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace scenarios {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kBlockBytes = 64;
// How long a byte may take to be acknowledged, and how long a step watches for interrupts that
// should not come.
constexpr auto kByteTimeout = std::chrono::seconds(2);
constexpr auto kQuietPeriod = std::chrono::milliseconds(150);
constexpr auto kPoll = std::chrono::microseconds(200);
// Data patterns the latch must keep: all lows, all highs, and alternate lines both ways.
constexpr std::uint8_t kDataPatterns[] = {0x00, 0xFF, 0x55, 0xAA};
// Bit 5 of the control register; while it is set the port does not drive the data lines.
constexpr std::uint8_t kControlDirectionIn = 0x20;

// The count is atomic because the sending code polls it while the component may be calling the
// handler on its wait thread.
struct Handler {
  std::atomic<unsigned> calls{0};
  void OnHardwareInterrupt() { calls.fetch_add(1); }
};

std::string Text(std::optional<std::uint64_t> value) {
  return value ? std::to_string(*value) : std::string("unknown");
}

class LptPrint {
 public:
  LptPrint(Kelvara::TKelvara& k, Report& report, LineCounter& lines)
      : k_(k), report_(report), lines_(lines) {}

  void Run() {
    Registers();
    std::vector<std::uint8_t> all = LptPolledBlock();
    const std::vector<std::uint8_t> interruptBlock = LptInterruptBlock();
    all.insert(all.end(), interruptBlock.begin(), interruptBlock.end());
    std::string hex;
    // substr(2) drops the two characters in front of the digits, so the bytes join into one plain
    // run of hex.
    for (const std::uint8_t byte : all) hex += Hex(byte, 2).substr(2);
    report_.Value("expected-hex", hex);

    Polled();
    ByInterrupt();
  }

 private:
  // The latch, the control register and the printer's idle status; no strobe is pulsed here,
  // since a strobe prints.
  void Registers() {
    k_.WriteByte(lpt1::kControl, lpt1::kControlIdle);
    const std::uint8_t control = k_.ReadByte(lpt1::kControl);
    report_.Value("control-idle", Hex(control, 2));
    // The mask leaves out bits 7 and 6, which need not read back as written: a reading of 0xCC
    // still passes, since 0xCC & 0x3F is 0x0C, the idle value.
    report_.Check("control-idle", (control & lpt1::kControlWritable) == lpt1::kControlIdle,
                  Hex(control, 2));
    std::string mismatch;
    for (const std::uint8_t pattern : kDataPatterns) {
      k_.WriteByte(lpt1::kData, pattern);
      const std::uint8_t read = k_.ReadByte(lpt1::kData);
      // Each entry starts with a space, which the substr(1) below strips from the front of the
      // reported value.
      if (read != pattern) mismatch += " " + Hex(pattern, 2) + "->" + Hex(read, 2);
    }
    report_.Value("data-readback", mismatch.empty() ? "ok" : mismatch.substr(1));
    report_.Check("data-readback", mismatch.empty(), mismatch);

    // Data lines turned round: nothing drives them, so they read as their pull-ups.
    k_.WriteByte(lpt1::kControl, lpt1::kControlIdle | kControlDirectionIn);
    report_.Value("control-direction-in", Hex(k_.ReadByte(lpt1::kControl), 2));
    report_.Value("data-direction-in", Hex(k_.ReadByte(lpt1::kData), 2));
    // Back to output before anything is printed; with the direction bit left set, the bytes
    // written later would not reach the data lines.
    k_.WriteByte(lpt1::kControl, lpt1::kControlIdle);

    const std::uint8_t status = k_.ReadByte(lpt1::kStatus);
    report_.Value("status-ready", Hex(status & lpt1::kStatusLines, 2));
    report_.Check("status-ready", (status & lpt1::kStatusNotBusy) != 0, Hex(status, 2));
  }

  // Waits, reading the status register, until BUSY has fallen.
  bool WaitReady() {
    // A false return means BUSY was still up after two seconds. The callers count that and carry
    // on, so one stuck byte does not end the block.
    const auto deadline = Clock::now() + kByteTimeout;
    while ((k_.ReadByte(lpt1::kStatus) & lpt1::kStatusNotBusy) == 0) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::yield();
    }
    return true;
  }

  // One byte with the compatibility-mode handshake: data, then the strobe pulse.
  void Strobe(std::uint8_t byte, std::uint8_t control) {
    // The data must be on the lines before the strobe, which tells the printer to take it. Both
    // control writes carry the caller's other bits: with interrupts enabled they are 0x1D and then
    // 0x1C, so the pulse does not switch the interrupt off.
    k_.WriteByte(lpt1::kData, byte);
    k_.WriteByte(lpt1::kControl, control | lpt1::kControlStrobe);
    k_.WriteByte(lpt1::kControl, control);
  }

  void Polled() {
    unsigned timedOut = 0;
    for (const std::uint8_t byte : LptPolledBlock()) {
      if (!WaitReady()) ++timedOut;
      Strobe(byte, lpt1::kControlIdle);
    }
    // The loop waits before each byte, so the last one needs a wait of its own. A dead printer
    // therefore gives 65 timeouts for 64 bytes.
    if (!WaitReady()) ++timedOut;
    report_.Value("polled-bytes", LptPolledBlock().size());
    report_.Value("polled-timeouts", timedOut);
    report_.Check("polled", timedOut == 0, std::to_string(timedOut) + " bytes never ready");
  }

  template <class Predicate>
  static bool WaitFor(Predicate done, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
      if (Clock::now() >= deadline) return false;
      std::this_thread::sleep_for(kPoll);
    }
    return true;
  }

  // Empty when either reading is unknown, so that an unknown count is not mistaken for no
  // interrupts.
  std::optional<std::uint64_t> LineDelta(std::optional<std::uint64_t> mark) {
    auto now = lines_.Count(lpt1::kIrq);
    if (!now || !mark) return std::nullopt;
    return *now - *mark;
  }

  void ByInterrupt() {
    // Idle plus the interrupt enable bit, 0x0C | 0x10 = 0x1C; every strobe in this part keeps it.
    constexpr std::uint8_t kEnabled = lpt1::kControlIdle | lpt1::kControlIrqEnable;
    k_.WriteByte(lpt1::kControl, kEnabled);
    k_.SetIRQNum(lpt1::kIrq);
    k_.SetOnHardwareInterrupt(
        Kelvara::THWInterrupt::Bind<&Handler::OnHardwareInterrupt>(&handler_));
    k_.SetIRQ(true);
    report_.Value("installed", k_.IsIRQSet() ? 1 : 0);
    if (!report_.Check("installed", k_.IsIRQSet())) return;
    // The event starts signalled: one handler call before any interrupt.
    WaitFor([&] { return handler_.calls >= 1; }, kByteTimeout);
    k_.SetIRQMask(false);
    report_.Check("unmasked", !k_.IsIRQMasked());

    // Enabling the interrupt is no acknowledge: nothing comes.
    std::this_thread::sleep_for(kQuietPeriod);
    unsigned mark = handler_.calls;
    // Takes off the one call made for the initially signalled event: with the count at 1, the
    // value reported is 0.
    report_.Value("enable-handler-calls", mark - 1);
    const auto lineMark = lines_.Count(lpt1::kIrq);

    unsigned missed = 0;
    unsigned timedOut = 0;
    for (const std::uint8_t byte : LptInterruptBlock()) {
      if (!WaitReady()) ++timedOut;
      // Read before the strobe, because the interrupt may arrive before Strobe returns; a later
      // reading could already include it, and the wait would then run to its timeout.
      const unsigned before = handler_.calls;
      Strobe(byte, kEnabled);
      if (!WaitFor([&] { return handler_.calls > before; }, kByteTimeout)) ++missed;
    }
    if (!WaitReady()) ++timedOut;
    // Gives late or surplus interrupts time to show in the totals below.
    std::this_thread::sleep_for(kQuietPeriod);
    const unsigned calls = handler_.calls - mark;
    const auto lines = LineDelta(lineMark);
    report_.Value("irq-bytes", LptInterruptBlock().size());
    report_.Value("irq-handler-calls", calls);
    report_.Value("irq-line-delta", Text(lines));
    report_.Value("irq-timeouts", timedOut);
    report_.Check("irq-each-byte", missed == 0 && timedOut == 0,
                  std::to_string(missed) + " bytes without an interrupt, " +
                      std::to_string(timedOut) + " never ready");
    // With a known line count it must be exactly 64; an unknown one passes, leaving the handler
    // check above to decide.
    report_.Check("irq-line", !lines || *lines == LptInterruptBlock().size(), Text(lines));

    // Interrupts off again; then the hook goes.
    mark = handler_.calls;
    k_.WriteByte(lpt1::kControl, lpt1::kControlIdle);
    std::this_thread::sleep_for(kQuietPeriod);
    report_.Value("disable-handler-calls", handler_.calls - mark);
    k_.ReadByte(lpt1::kStatus);
    k_.SetIRQ(false);
    report_.Check("released", !k_.IsIRQSet());
  }

  Kelvara::TKelvara& k_;
  Report& report_;
  LineCounter& lines_;
  // The component holds a pointer to this while the hook is installed, so the object must outlive
  // the hook.
  Handler handler_;
};

}  // namespace

std::vector<std::uint8_t> LptPolledBlock() {
  // Every line high and low somewhere: a multiplicative walk over the byte values.
  std::vector<std::uint8_t> block;
  for (std::size_t i = 0; i < kBlockBytes; ++i) {
    // Starts 11, 48, 85 and wraps at 256, so i = 7 gives 270 & 0xFF = 14. As 37 is odd, the 64
    // values are all different until the ends are replaced below.
    block.push_back(static_cast<std::uint8_t>((i * 37 + 11) & 0xFF));
  }
  // The ends are fixed to all lows and all highs, replacing 0x0B and 0x26.
  block.front() = 0x00;
  block.back() = 0xFF;
  return block;
}

std::vector<std::uint8_t> LptInterruptBlock() {
  std::vector<std::uint8_t> block;
  const std::string text = "Printed by interrupt on LPT1.\r\n";
  while (block.size() < kBlockBytes) {
    for (const char c : text) {
      // The text is 31 bytes long, so the block holds it twice and then its first two characters,
      // "Pr"; this stops the third pass at 64.
      if (block.size() == kBlockBytes) break;
      block.push_back(static_cast<std::uint8_t>(c));
    }
  }
  return block;
}

void RunLptPrint(Kelvara::TKelvara& k, Report& report, LineCounter& lines) {
  LptPrint(k, report, lines).Run();
}

}  // namespace scenarios
