#include "tools/irq_command.h"

#include <CLI/CLI.hpp>
#include <atomic>
#include <iostream>
#include <memory>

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
      k.WriteByte(port(kIer), kIerThre);
      k.SetIRQMask(false);
      for (unsigned i = 0; i < o.bytes && WaitForTransmitter(k, base, kLsrThre, context); ++i) {
        k.WriteByte(port(kThr), static_cast<std::uint8_t>('A' + i % 26));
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
      k.SetIRQMask(false);
      winapi::Sleep(o.forMs);
      k.SetIRQMask(true);
      k.WriteByte(kCmosIndex, kRegB);
      k.WriteByte(kCmosData, b);
      driven = static_cast<unsigned>(static_cast<unsigned long long>(o.rtcHz) * o.forMs / 1000);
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
  std::cout << "IRQ " << o.line << ": " << driven << " interrupts driven, " << handler.calls.load()
            << " handler calls, " << Kelvara::dwEvnCnt.load() << " counted events"
            << " (the event starts signalled: one call comes before any interrupt)\n";
  return context.Status(kExitOk);
}

void AddIrqCommand(CommandLine& line) {
  struct Arguments {
    std::string line;
    IrqOptions irq;
  };
  auto args = std::make_shared<Arguments>();
  RunOptions& run = line.run;
  int& status = line.status;
  IrqOptions& irq = args->irq;
  auto* command = line.app.add_subcommand("irq", "hook a line, drive an interrupt source, count");
  command->add_option("LINE", args->line, "the IRQ line, 3 to 15")->required();
  command->add_option("--uart", irq.uart, "drive COM1's or COM2's transmitter: com1|com2");
  command->add_option("--bytes", irq.bytes, "bytes to send through the UART");
  command->add_option("--rtc", irq.rtcHz, "CMOS clock periodic interrupt rate, 2 to 8192 Hz");
  command->add_option("--for", irq.forMs, "how long the clock runs, in milliseconds");
  command->add_option("--simulate", irq.simulate, "simulated interrupts to ask for");
  command->callback([args, &run, &status] {
    IrqOptions& o = args->irq;
    o.line = static_cast<unsigned>(Argument(args->line, 0xFFFFFFFF, "line"));
    if (o.line < 3 || o.line > 15) throw UsageError("the line must be 3 to 15");
    if (auto problem = CheckIrqOptions(o); !problem.empty()) throw UsageError(problem);
    status = RunIrq(run, o);
  });
}

}  // namespace tool
