// SPDX-License-Identifier: MIT
#include "tools/irq_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>

#include "drivers/sim/signal.h"
#include "drivers/sim/simulated_pc.h"
#include "kelvara/kelvara.h"
#include "tools/arguments.h"
#include "tools/commands.h"
#include "winapi/sleep.h"

namespace tool {
namespace {

// 16550 UART registers, as offsets from the port base.
constexpr std::uint16_t kThr = 0, kDll = 0, kIer = 1, kDlm = 1, kFcr = 2, kLcr = 3, kMcr = 4,
                        kLsr = 5;
constexpr std::uint8_t kLcrDlab = 0x80, kLcr8N1 = 0x03;
constexpr std::uint8_t kMcrDtrRtsOut2 = 0x0B;  // OUT2 gates the UART's interrupt onto the bus
constexpr std::uint8_t kIerThre = 0x02;
constexpr std::uint8_t kLsrThre = 0x20, kLsrTemt = 0x40;
constexpr std::uint16_t kCom1 = 0x3F8, kCom2 = 0x2F8;
// The PC's lines for the sources the command drives.
constexpr unsigned kCom1Irq = 4, kCom2Irq = 3, kRtcIrq = 8;
constexpr unsigned kMinLine = Kelvara::kFirstHookableIRQ, kMaxLine = Kelvara::kLastHookableIRQ;

// CMOS clock: index and data ports, registers A to C.
constexpr std::uint16_t kCmosIndex = 0x70, kCmosData = 0x71;
constexpr std::uint8_t kRegA = 0x0A, kRegB = 0x0B, kRegC = 0x0C;
constexpr std::uint8_t kPie = 0x40;  // register A bits 0-3 select the rate

// How long the command lets interrupts drain after its source has stopped.
constexpr winapi::DWORD kSettleMs = 100;
// Polls of the line status register before a transmitter is taken as stuck.
constexpr int kMaxStatusPolls = 1000000;

unsigned RateSelect(unsigned hz) {
  for (unsigned rate = 3; rate <= 15; ++rate) {
    if ((32768u >> (rate - 1)) == hz) return rate;
  }
  return 0;
}

// Counts handler calls; with an acknowledging component, also reads the CMOS clock's register
// C, which a periodic-interrupt handler must do before the clock can interrupt again. The
// handler has a component of its own: the main thread's component is in use meanwhile.
class CountingHandler {
 public:
  void Hit() {
    calls.fetch_add(1);
    if (ack != nullptr) {
      ack->WriteByte(kCmosIndex, kRegC);
      ack->ReadByte(kCmosData);
    }
  }
  std::atomic<unsigned> calls{0};
  Kelvara::TKelvara* ack = nullptr;
};

// "1 interrupt", "2 interrupts".
std::string Count(unsigned long long n, const char* noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// The line the source interrupts on, or 0 for --simulate (any line).
unsigned SourceLine(const IrqOptions& o) {
  if (!o.uart.empty()) return o.uart == "com1" ? kCom1Irq : kCom2Irq;
  if (o.rtcHz != 0) return kRtcIrq;
  return 0;
}

const char* SourceName(const IrqOptions& o) {
  if (!o.uart.empty()) return o.uart == "com1" ? "COM1" : "COM2";
  return "the CMOS clock";
}

// What the command drove: interrupts, and whether the figure is a count of them (the simulated
// PC's device line, the bytes a UART sent, the simulated interrupts asked for) or follows from
// how long the clock ran (on real hardware, where no one counts the clock's interrupts).
struct Driven {
  unsigned long long interrupts = 0;
  bool counted = true;
};

// The report after the figures: what the handler calls were for. The hook's event starts
// signalled, so the wait thread's first wait ends before any interrupt: one call is for that
// signal, the others for interrupts. An auto-reset event holds one signal, so an interrupt that
// comes while the event is still signalled (the initial signal too) merges with that signal:
// one call for both.
// reached: the interrupts driven on the hooked line. A figure that follows from time may be one
// off either way; a difference of one is then not remarked on.
std::string CallsNote(unsigned long long reached, bool counted, unsigned long long calls) {
  if (calls == 0) return " (the wait thread never waited)";
  const unsigned long long forInterrupts = calls - 1;
  std::string note = " (1 for the event's initial signal, " + std::to_string(forInterrupts) +
                     " for interrupts";
  const unsigned long long slack = counted ? 0 : 1;
  if (forInterrupts + slack < reached) {
    const unsigned long long merged = reached - forInterrupts;
    note += ": " + Count(merged, "interrupt") +
            " came while the event was still signalled, merging with that signal";
  } else if (forInterrupts > reached + slack) {
    note += ": " + std::to_string(forInterrupts - reached) +
            " more than were driven on the line, which another source shares";
  }
  return note + ")";
}

// Counts the rises of a simulated device's interrupt output while it lives: the interrupts the
// device raised.
class RiseCounter {
 public:
  explicit RiseCounter(const std::shared_ptr<sim::Signal>& line)
      : line_(line), observer_(std::make_shared<sim::SignalHandlers>(
                         [rises = rises_](const sim::Signal& signal, sim::DeviceTime at) {
                           if (signal.LevelAt(at)) rises->fetch_add(1);
                         })) {
    line_->Subscribe(observer_);
  }
  ~RiseCounter() { line_->Unsubscribe(observer_.get()); }
  RiseCounter(const RiseCounter&) = delete;
  RiseCounter& operator=(const RiseCounter&) = delete;

  unsigned long long Rises() const { return rises_->load(); }

 private:
  std::shared_ptr<std::atomic<unsigned long long>> rises_ =
      std::make_shared<std::atomic<unsigned long long>>(0);
  std::shared_ptr<sim::Signal> line_;
  std::shared_ptr<sim::SignalHandlers> observer_;
};

// The source's interrupt output on the simulated PC, or null on another machine or for
// --simulate (the driver's own interrupts, on no device's line).
std::shared_ptr<sim::Signal> SourceOutput(const IrqOptions& o, sim::SimulatedPc* pc) {
  if (pc == nullptr) return nullptr;
  if (!o.uart.empty()) return o.uart == "com1" ? pc->Com1().IrqLine() : pc->Com2().IrqLine();
  if (o.rtcHz != 0) return pc->Rtc().IrqLine();
  return nullptr;
}

bool WaitForTransmitter(Kelvara::TKelvara& k, std::uint16_t base, std::uint8_t bits,
                        const RunContext& context) {
  for (int i = 0; i < kMaxStatusPolls && !context.StopRequested(); ++i) {
    if ((k.ReadByte(static_cast<std::uint16_t>(base + kLsr)) & bits) == bits) return true;
    if (i % 64 == 63) winapi::Sleep(0);
  }
  return false;
}

}  // namespace

std::string CheckIrqOptions(const IrqOptions& o) {
  int sources = (o.uart.empty() ? 0 : 1) + (o.rtcHz != 0 ? 1 : 0) + (o.simulate != 0 ? 1 : 0);
  if (sources != 1) return "give exactly one source: --uart com1|com2, --rtc HZ or --simulate N";
  if (!o.uart.empty() && o.uart != "com1" && o.uart != "com2") {
    return "--uart takes com1 or com2";
  }
  if (!o.uart.empty() && o.bytes == 0) return "--uart needs --bytes N (1 or more)";
  if (o.rtcHz != 0 && RateSelect(o.rtcHz) == 0) {
    return "--rtc takes a power of two from 2 to 8192 Hz";
  }
  if (o.rtcHz != 0 && o.forMs == 0) return "--rtc needs --for MS (1 or more)";
  return {};
}

int RunIrq(const RunOptions& run, const IrqOptions& o) {
  RunContext context(run, {.stopSignals = true});
  CountingHandler handler;
  unsigned driven = 0;
  std::optional<RiseCounter> rises;
  if (auto output = SourceOutput(o, context.Pc())) rises.emplace(output);
  {
    Kelvara::TKelvara k(nullptr);
    Kelvara::TKelvara ack(nullptr);
    if (!k.OpenDriver()) return kExitFailed;
    k.SetIRQNum(o.line);
    if (o.rtcHz != 0) {
      if (!ack.OpenDriver()) return kExitFailed;
      handler.ack = &ack;
    }
    k.SetOnHardwareInterrupt(Kelvara::THWInterrupt::Bind<&CountingHandler::Hit>(&handler));
    k.SetIRQ(true);
    if (!k.IsIRQSet()) {
      std::cerr << "kelvara: the driver did not hook IRQ " << o.line << "\n";
      return kExitFailed;
    }
    if (!o.uart.empty()) {
      auto base = o.uart == "com1" ? kCom1 : kCom2;
      auto port = [base](std::uint16_t offset) {
        return static_cast<std::uint16_t>(base + offset);
      };
      k.WriteByte(port(kLcr), kLcrDlab);
      k.WriteByte(port(kDll), 1);  // 115200 baud
      k.WriteByte(port(kDlm), 0);
      k.WriteByte(port(kLcr), kLcr8N1);
      k.WriteByte(port(kFcr), 0);  // no FIFO: one transmitter-empty interrupt per byte
      k.WriteByte(port(kMcr), kMcrDtrRtsOut2);
      k.SetIRQMask(false);
      // One interrupt a byte: each says the transmitter took the byte and THR is free for the
      // next. The transmitter interrupt is enabled after the first byte went into the shift
      // register; enabled with THR empty before it, it would interrupt once more, for no byte.
      for (unsigned i = 0; i < o.bytes && WaitForTransmitter(k, base, kLsrThre, context); ++i) {
        k.WriteByte(port(kThr), static_cast<std::uint8_t>('A' + i % 26));
        if (i == 0) k.WriteByte(port(kIer), kIerThre);
        ++driven;
      }
      WaitForTransmitter(k, base, kLsrThre | kLsrTemt, context);
      winapi::Sleep(kSettleMs);
      k.SetIRQMask(true);
      k.WriteByte(port(kIer), 0);
      k.WriteByte(port(kMcr), 0);
    } else if (o.rtcHz != 0) {
      k.WriteByte(kCmosIndex, kRegA);
      std::uint8_t a = k.ReadByte(kCmosData);
      k.WriteByte(kCmosIndex, kRegA);
      k.WriteByte(kCmosData, static_cast<std::uint8_t>((a & 0xF0u) | RateSelect(o.rtcHz)));
      k.WriteByte(kCmosIndex, kRegB);
      std::uint8_t b = k.ReadByte(kCmosData);
      k.WriteByte(kCmosIndex, kRegB);
      k.WriteByte(kCmosData, static_cast<std::uint8_t>(b | kPie));
      k.WriteByte(kCmosIndex, kRegC);
      k.ReadByte(kCmosData);
      // The clock interrupts as long as the line is open, a stop signal cutting the time short:
      // what was driven follows from the time it really ran.
      auto opened = std::chrono::steady_clock::now();
      k.SetIRQMask(false);
      winapi::Sleep(o.forMs);
      k.SetIRQMask(true);
      auto ran = std::chrono::steady_clock::now() - opened;
      k.WriteByte(kCmosIndex, kRegB);
      k.WriteByte(kCmosData, b);
      driven = static_cast<unsigned>(
          std::chrono::duration_cast<std::chrono::microseconds>(ran).count() * o.rtcHz /
          std::chrono::microseconds(std::chrono::seconds(1)).count());
    } else {
      for (unsigned i = 0; i < o.simulate && !context.StopRequested(); ++i) {
        // A simulated interrupt is asked for on the masked line and arrives when it is unmasked.
        k.SimulateIRQ();
        k.SetIRQMask(false);
        winapi::Sleep(1);
        k.SetIRQMask(true);
        ++driven;
      }
      winapi::Sleep(kSettleMs);
    }
    k.SetIRQ(false);
  }
  // On the simulated PC the device's line says how many interrupts it raised; elsewhere the
  // UART's bytes and the simulated interrupts are counts, the clock's interrupts follow from the
  // time its line was open.
  Driven what{driven, o.rtcHz == 0};
  if (rises) what = {rises->Rises(), true};
  rises.reset();
  // Interrupts driven on the hooked line: those driven; a source on another line, none.
  const unsigned source = SourceLine(o);
  const unsigned long long reached = source != 0 && source != o.line ? 0 : what.interrupts;
  const unsigned long long calls = handler.calls.load();
  const unsigned long long counted = Kelvara::dwEvnCnt.load();
  std::cout << "IRQ " << o.line << ": " << (what.counted ? "" : "about ")
            << Count(what.interrupts, "interrupt") << " driven"
            << (reached != what.interrupts ? " on IRQ " + std::to_string(source) : "") << ", "
            << Count(calls, "handler call") << CallsNote(reached, what.counted, calls) << ", "
            << Count(counted, "counted event")
            << (counted == calls ? ", one a handler call" : ", waits of the event that ended")
            << "\n";
  if (context.StopRequested()) {
    std::cerr << "kelvara: stopped by SIG" << sigabbrev_np(context.StopSignal())
              << "; the counts are those until then\n";
  }
  return context.Status(kExitOk);
}

void AddIrqCommand(CommandLine& line) {
  struct Arguments {
    std::string line, bytes, rtcHz, forMs, simulate;
    IrqOptions irq;
  };
  constexpr std::uint64_t kMaxCount = 0xFFFFFFFF;
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  auto* command = line.app.add_subcommand("irq", "hook a line, drive an interrupt source, count");
  command->add_option("LINE", args->line, "the IRQ line, " + RangeText(kMinLine, kMaxLine))
      ->type_name("NUMBER")
      ->required();
  command
      ->add_option("--uart", args->irq.uart,
                   "drive COM1's (IRQ 4) or COM2's (IRQ 3) transmitter, one interrupt a byte")
      ->type_name("com1|com2");
  command
      ->add_option("--bytes", args->bytes,
                   "bytes to send through the UART, " + RangeText(1, kMaxCount))
      ->type_name("NUMBER");
  command
      ->add_option("--rtc", args->rtcHz,
                   "the CMOS clock's (IRQ 8) periodic interrupt rate in Hz, a power of two from 2 "
                   "to 8192")
      ->type_name("HZ");
  command
      ->add_option("--for", args->forMs,
                   "how long the clock runs, in milliseconds, " + RangeText(1, kMaxCount))
      ->type_name("MS");
  command
      ->add_option("--simulate", args->simulate,
                   "simulated interrupts to ask for, " + RangeText(1, kMaxCount))
      ->type_name("NUMBER");
  command->footer(
      "Give exactly one source. The report gives the interrupts the source drove, the handler "
      "calls (one for the hook's event, which starts signalled, the others for interrupts; an "
      "interrupt that comes while the event is still signalled merges with the one before) and "
      "the events the unit counted.\n"
      "Examples: kelvara irq 4 --uart com1 --bytes 10\n"
      "          kelvara irq 8 --rtc 1024 --for 500\n"
      "          kelvara irq 5 --simulate 3");
  command->callback([args, &run, &status] {
    IrqOptions& o = args->irq;
    o.line = static_cast<unsigned>(Argument(args->line, kMinLine, kMaxLine, "LINE"));
    auto optional = [](const std::string& text, const char* what) {
      return text.empty() ? 0u : static_cast<unsigned>(Argument(text, 1, kMaxCount, what));
    };
    o.bytes = optional(args->bytes, "--bytes");
    o.forMs = optional(args->forMs, "--for");
    o.simulate = optional(args->simulate, "--simulate");
    o.rtcHz =
        args->rtcHz.empty() ? 0u : static_cast<unsigned>(Argument(args->rtcHz, 2, 8192, "--rtc"));
    if (auto problem = CheckIrqOptions(o); !problem.empty()) throw UsageError(problem);
    if (unsigned source = SourceLine(o); source != 0 && source != o.line) {
      std::cerr << "kelvara: warning: " << SourceName(o) << " interrupts on IRQ " << source
                << ", not IRQ " << o.line << ": only the first, signalled wait will be counted\n";
    }
    status = RunIrq(run, o);
  });
}

}  // namespace tool
