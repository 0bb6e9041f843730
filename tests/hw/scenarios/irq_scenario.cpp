// SPDX-License-Identifier: MIT
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/hw/scenarios/pc_ports.h"
#include "tests/hw/scenarios/scenarios.h"

namespace scenarios {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kBytes = 8;  // N: bytes written one at a time, and in one burst
// How long a step waits for an interrupt that should come, and how long it watches for one
// that should not.
constexpr auto kDeliveryTimeout = std::chrono::seconds(2);
constexpr auto kQuietPeriod = std::chrono::milliseconds(150);
constexpr auto kSettle = std::chrono::milliseconds(30);

// The handler: counts its calls and keeps the time of the last one.
struct Handler {
  std::atomic<unsigned> calls{0};
  std::atomic<Clock::rep> lastCall{0};
  void OnHardwareInterrupt() {
    lastCall.store(Clock::now().time_since_epoch().count());
    calls.fetch_add(1);
  }
};

template <class Predicate>
bool WaitFor(Predicate done, Clock::duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

std::string Text(std::optional<std::uint64_t> value) {
  return value ? std::to_string(*value) : std::string("unknown");
}

class ComponentIrq {
 public:
  ComponentIrq(Kelvara::TKelvara& k, Report& report, LineCounter& lines, IrqOptions options)
      : k_(k), report_(report), lines_(lines), options_(options) {}

  void Run() {
    ProgramUart();
    k_.SetIRQNum(com2::kIrq);
    k_.SetOnHardwareInterrupt(
        Kelvara::THWInterrupt::Bind<&Handler::OnHardwareInterrupt>(&handler_));
    k_.SetIRQ(true);
    report_.Value("installed", k_.IsIRQSet() ? 1 : 0);
    report_.Check("installed", k_.IsIRQSet());
    report_.Check("masked-after-install", k_.IsIRQMasked());
    if (!k_.IsIRQSet()) return;

    // The event is created signalled: one count and one handler call before any interrupt.
    // dwEvnCnt goes up before the handler is called: wait for both.
    WaitFor([&] { return Kelvara::dwEvnCnt.load() >= 1 && handler_.calls >= 1; }, kDeliveryTimeout);
    report_.Value("count-after-install", Kelvara::dwEvnCnt.load());
    report_.Value("handler-calls-after-install", handler_.calls.load());
    report_.Check(
        "first-wait-at-once", Kelvara::dwEvnCnt.load() == 1 && handler_.calls == 1,
        std::to_string(Kelvara::dwEvnCnt.load()) + " " + std::to_string(handler_.calls.load()));

    // Enabling the UART's transmitter-empty interrupt with the buffer empty raises the line at
    // once, while the new hook is still masked: the interrupt is held.
    Mark();
    k_.WriteByte(com2::kInterruptEnable, com2::kIerThre);
    std::this_thread::sleep_for(kQuietPeriod);
    Step("held-while-masked", 0, 0);
    k_.SetIRQMask(false);
    report_.Check("unmasked", !k_.IsIRQMasked());
    AwaitCount(1);
    Step("unmask-delivers-held", 1, 1);

    Paced();
    Burst();
    MaskSimulateUnmask();

    k_.SetIRQ(false);
    report_.Check("released", !k_.IsIRQSet());
    Mark();
    Send('r');
    std::this_thread::sleep_for(kQuietPeriod);
    Step("after-release", 0, 0);

    k_.WriteByte(com2::kInterruptEnable, 0);
    k_.WriteByte(com2::kModemControl, 0);
  }

 private:
  // 115200 8N1 with the FIFO off, so each byte written empties the one-byte buffer by itself;
  // OUT2 connects the UART's interrupt output to the line. No interrupt is enabled yet.
  void ProgramUart() {
    k_.WriteByte(com2::kInterruptEnable, 0);
    k_.WriteByte(com2::kLineControl, com2::kLcrDlab);
    k_.WriteByte(com2::kData, com2::kDivisor115200 & 0xFF);
    k_.WriteByte(com2::kInterruptEnable, com2::kDivisor115200 >> 8);
    k_.WriteByte(com2::kLineControl, com2::kLcr8N1);
    k_.WriteByte(com2::kInterruptId, com2::kFcrFifoOff);
    k_.WriteByte(com2::kModemControl, com2::kMcrDtrRtsOut2);
  }

  // Writes a byte once the transmit buffer is empty; false if it does not empty in time.
  bool Send(std::uint8_t byte) {
    bool empty = WaitFor([&] { return (k_.ReadByte(com2::kLineStatus) & com2::kLsrThre) != 0; },
                         kDeliveryTimeout);
    k_.WriteByte(com2::kData, byte);
    return empty;
  }

  // Each byte written, once transmitted, empties the buffer again: one interrupt per byte.
  // Waiting for each before writing the next sees every one.
  void Paced() {
    Mark();
    Clock::duration total{};
    unsigned seen = 0;
    for (unsigned i = 0; i < kBytes; ++i) {
      unsigned before = handler_.calls;
      auto written = Clock::now();
      Send(static_cast<std::uint8_t>('a' + i));
      if (!WaitFor([&] { return handler_.calls > before; }, kDeliveryTimeout)) break;
      total += Clock::duration(handler_.lastCall.load()) - written.time_since_epoch();
      ++seen;
    }
    Step("paced", kBytes, kBytes);
    if (seen != 0) {
      auto micros = std::chrono::duration_cast<std::chrono::microseconds>(total / seen).count();
      report_.Value("paced-round-trip-us", static_cast<std::uint64_t>(micros));
    }
  }

  // Written back to back, the bytes still give one interrupt each, but the wait thread may
  // see several signals as one: the count goes up by 1 to N.
  void Burst() {
    Mark();
    bool sent = true;
    for (unsigned i = 0; i < kBytes; ++i) sent = Send(static_cast<std::uint8_t>('A' + i)) && sent;
    report_.Check("burst-sent", sent);
    if (LineDelta()) {
      WaitFor([&] { return LineDelta().value_or(0) >= kBytes; }, kDeliveryTimeout);
    }
    AwaitCount(1);
    std::this_thread::sleep_for(kQuietPeriod);
    auto lines = LineDelta();
    auto counted = CountDelta();
    report_.Value("burst-line-delta", Text(lines));
    report_.Value("burst-count-delta", counted);
    report_.Check(
        "burst-line",
        !lines || (options_.exactBurstLines ? *lines == kBytes : *lines >= 1 && *lines <= kBytes),
        Text(lines));
    report_.Check("burst-count", counted >= 1 && counted <= kBytes, std::to_string(counted));
  }

  // Masked, the line holds what comes: a byte's interrupt, and a simulated one, which fires the
  // line as its device would (the component simulates only on a line that counts as masked).
  // A masked line keeps one pending request, so the two are taken as one at the unmask.
  void MaskSimulateUnmask() {
    k_.SetIRQMask(true);
    report_.Check("masked", k_.IsIRQMasked());
    Mark();
    Send('m');
    std::this_thread::sleep_for(kQuietPeriod);
    Step("masked-byte", 0, 0);

    Mark();
    k_.SimulateIRQ();
    std::this_thread::sleep_for(kQuietPeriod);
    Step("simulated-while-masked", 0, 0);

    Mark();
    k_.SetIRQMask(false);
    report_.Check("unmasked-again", !k_.IsIRQMasked());
    AwaitCount(1);
    std::this_thread::sleep_for(kQuietPeriod);
    Step("unmask-takes-byte-and-simulation-as-one", 1, 1);

    // A simulation alone, held and then taken.
    k_.SetIRQMask(true);
    Mark();
    k_.SimulateIRQ();
    std::this_thread::sleep_for(kQuietPeriod);
    Step("simulated-alone-while-masked", 0, 0);
    Mark();
    k_.SetIRQMask(false);
    AwaitCount(1);
    std::this_thread::sleep_for(kQuietPeriod);
    Step("unmask-takes-simulation", 1, options_.simulationsOnTheLine ? 1 : 0);
  }

  // Starts a step once the count has stopped moving, so that a late wake-up of the wait thread
  // for the step before is not taken for this one's.
  void Mark() {
    auto deadline = Clock::now() + kDeliveryTimeout;
    for (auto seen = Kelvara::dwEvnCnt.load(); Clock::now() < deadline;) {
      std::this_thread::sleep_for(kSettle);
      auto now = Kelvara::dwEvnCnt.load();
      if (now == seen) break;
      seen = now;
    }
    markCount_ = Kelvara::dwEvnCnt.load();
    markLines_ = lines_.Count(com2::kIrq);
  }
  std::uint64_t CountDelta() const { return Kelvara::dwEvnCnt.load() - markCount_; }
  std::optional<std::uint64_t> LineDelta() {
    auto now = lines_.Count(com2::kIrq);
    if (!now || !markLines_) return std::nullopt;
    return *now - *markLines_;
  }
  void AwaitCount(std::uint64_t delta) {
    WaitFor([&] { return CountDelta() >= delta; }, kDeliveryTimeout);
  }

  // Reports the count and line deltas since Mark and checks them against what is expected;
  // an unknown line count passes on the count alone.
  void Step(const std::string& name, std::uint64_t count, std::uint64_t line) {
    std::uint64_t counted = CountDelta();
    auto lines = LineDelta();
    report_.Value(name + "-count-delta", counted);
    report_.Value(name + "-line-delta", Text(lines));
    report_.Check(name, counted == count && (!lines || *lines == line),
                  "count " + std::to_string(counted) + " line " + Text(lines));
  }

  Kelvara::TKelvara& k_;
  Report& report_;
  LineCounter& lines_;
  const IrqOptions options_;
  Handler handler_;
  std::uint64_t markCount_ = 0;
  std::optional<std::uint64_t> markLines_;
};

}  // namespace

void RunComponentIrq(Kelvara::TKelvara& k, Report& report, LineCounter& lines, IrqOptions options) {
  ComponentIrq(k, report, lines, options).Run();
}

}  // namespace scenarios
