// SPDX-License-Identifier: MIT
// kelvara lpt print FILE --printer OUT [--irq] and kelvara lpt loopback: LPT1 (lpt.h).
//
// On the simulated PC, print attaches a printer writing to OUT and loopback the loopback plug;
// on --machine hw they drive whatever is plugged into this PC's LPT1, and print takes no
// --printer.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "tools/arguments.h"
#include "tools/commands.h"
#include "tools/lpt.h"
#include "tools/lpt_devices.h"

namespace tool {
namespace {

struct PrintArguments {
  std::string file;
  std::string printer;
  bool irq = false;
};

// Reads the whole file into memory, byte for byte, or throws std::runtime_error naming the path
// and the reason.
std::vector<std::uint8_t> ReadInput(const std::string& path) {
  std::error_code ignored;
  // Opening a folder as a stream can succeed and fail only on the first read, so it is refused by
  // name here. An error from this check counts as "not a folder" and leaves the open below to
  // report it.
  if (std::filesystem::is_directory(path, ignored)) {
    throw std::runtime_error("cannot read '" + path + "': it is a folder");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
  // A read that fails midway (an I/O error) throws from the stream buffer; say it as the rest.
  try {
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (!in.bad()) return bytes;
  } catch (const std::exception&) {
  }
  throw std::runtime_error("cannot read '" + path + "': " + std::strerror(errno));
}

// Checks the options and reads the whole file before the port is touched, so a wrong option or an
// unreadable file sends nothing. Success needs an empty problem from the print procedure and, with
// a simulated printer, a flushed output file and a byte count equal to the file's.
int Print(RunOptions run, const PrintArguments& args) {
  if (run.machine == "sim" && args.printer.empty()) {
    throw UsageError("lpt print needs --printer OUT on the simulated PC");
  }
  if (run.machine == "hw" && !args.printer.empty()) {
    throw UsageError("--printer attaches a simulated printer: it needs --machine sim");
  }
  const std::vector<std::uint8_t> bytes = ReadInput(args.file);
  // The outer pointer is a cell shared with the set-up function below, which puts the attached
  // printer into it. The inner one stays null when no printer is attached, and the report then
  // leaves the printer out.
  auto printer = std::make_shared<std::shared_ptr<sim::ParallelPrinter>>();
  if (!args.printer.empty()) {
    run.setUp.push_back([printer, path = args.printer](RunContext& context) {
      if (context.Pc() != nullptr) *printer = AttachPrinter(*context.Pc(), path);
    });
  }
  RunContext context(run, {.stopSignals = true});
  LptPrintResult result;
  {
    // The components live only in this block, so they are destroyed before the results are
    // reported and the printer is flushed, while context outlives them.
    Kelvara::TKelvara k(nullptr);
    if (!k.OpenDriver()) return kExitFailed;
    const LptWait wait = HostWait([&context] { return context.StopRequested(); });
    if (args.irq) {
      // The interrupt handler sends through this second component on the wait thread while this
      // thread goes on using k.
      Kelvara::TKelvara sender(nullptr);
      if (!sender.OpenDriver()) return kExitFailed;
      result = PrintByInterrupt(k, sender, bytes, wait);
    } else {
      result = PrintPolled(k, bytes, wait);
    }
  }
  std::cout << "LPT1: " << result.sent << " of " << bytes.size() << " bytes sent "
            << (args.irq
                    ? "by interrupt on IRQ 7, " + std::to_string(result.interrupts) + " interrupts"
                    : std::string("polled"));
  bool ok = result.problem.empty();
  if (*printer) {
    std::string error;
    const auto taken = (*printer)->BytesPrinted();
    std::cout << "; the printer took " << taken << " bytes into " << args.printer;
    // A failed flush ends the command at once, so a problem from the printing itself is not
    // printed then.
    if (!(*printer)->Flush(error)) {
      std::cout << "\n";
      std::cerr << "kelvara: " << error << "\n";
      return kExitFailed;
    }
    // Bytes strobed out need not all have been taken: with 5 bytes sent and 4 taken, the run fails
    // here. An earlier problem is kept rather than replaced by this one.
    if (ok && taken != bytes.size()) {
      result.problem = "the printer took " + std::to_string(taken) + " bytes, not " +
                       std::to_string(bytes.size());
      ok = false;
    }
  }
  std::cout << "\n";
  if (!ok) std::cerr << "kelvara: lpt print: " << result.problem << "\n";
  return context.Status(ok ? kExitOk : kExitFailed);
}

// Passes only when every line does. RunLoopback returns seven lines whether or not the interrupt
// could be hooked, so one bad line prints "6 of 7" and fails the command.
int Loopback(RunOptions run) {
  run.setUp.push_back([](RunContext& context) {
    if (context.Pc() != nullptr) AttachLoopback(*context.Pc());
  });
  RunContext context(run, {.stopSignals = true});
  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return kExitFailed;
  const auto lines = RunLoopback(k, HostWait([&context] { return context.StopRequested(); }));
  std::size_t passed = 0;
  for (const LoopbackLine& line : lines) {
    std::cout << (line.ok ? "PASS " : "FAIL ") << line.name << ": " << line.detail << "\n";
    if (line.ok) ++passed;
  }
  std::cout << "loopback: " << passed << " of " << lines.size() << " lines pass\n";
  return context.Status(passed == lines.size() ? kExitOk : kExitFailed);
}

}  // namespace

// The callbacks run while the command line is parsed, after this function has returned. They hold
// references to line's run and status, so line must outlive the parsing. Print and Loopback take
// run by value, so the set-up functions they add stay in their own copies.
void AddLptCommand(CommandLine& line) {
  RunOptions& run = line.run;
  int& status = line.status;
  auto* lpt = line.app.add_subcommand("lpt", "print through LPT1, or test it with a loopback plug");
  lpt->require_subcommand(1);
  lpt->footer("Examples: kelvara lpt print hello.txt --printer out.txt --irq\n"
              "          kelvara lpt loopback");

  // The options store into these fields during parsing; the copy of the pointer in the print
  // callback keeps them alive until then.
  auto args = std::make_shared<PrintArguments>();
  auto* print = lpt->add_subcommand(
      "print", "send FILE through LPT1 with the strobe handshake; report bytes and interrupts");
  print->add_option("FILE", args->file, "the file to print")->required();
  // Not marked as required, because whether it is needed depends on the machine: Print demands it
  // on sim and refuses it on hw.
  print
      ->add_option("--printer", args->printer,
                   "attach a printer to the simulated LPT1 that writes what it takes to OUT")
      ->type_name("OUT");
  print->add_flag("--irq", args->irq,
                  "send each byte as an interrupt on IRQ 7 acknowledges the one before");
  print->footer("Example: kelvara lpt print hello.txt --printer out.txt --irq");
  print->callback([args, &run, &status] { status = Print(run, *args); });

  auto* loopback = lpt->add_subcommand(
      "loopback", "test LPT1's lines through a loopback plug (attached on the simulated PC)");
  loopback->footer("Example: kelvara lpt loopback");
  loopback->callback([&run, &status] { status = Loopback(run); });
}

}  // namespace tool
