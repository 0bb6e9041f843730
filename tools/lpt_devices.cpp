#include "tools/lpt_devices.h"

#include <stdexcept>

#include "drivers/sim/loopback_plug.h"
#include "tools/arguments.h"

namespace tool {
namespace {

constexpr char kSpecs[] = "none, printer:FILE or loopback";

// The spec's name and what follows its first colon (empty without one).
std::pair<std::string, std::string> SplitSpec(const std::string& spec) {
  const auto colon = spec.find(':');
  if (colon == std::string::npos) return {spec, {}};
  return {spec.substr(0, colon), spec.substr(colon + 1)};
}

// The console's words for a device (after "lpt1") as a spec.
std::string WordsToSpec(const std::vector<std::string>& words) {
  std::string spec = words.empty() ? std::string() : words[0];
  for (std::size_t i = 1; i < words.size(); ++i) spec += ":" + words[i];
  return spec;
}

}  // namespace

LptDeviceSpec ParseLptDevice(const std::string& spec) {
  const auto [name, rest] = SplitSpec(spec);
  const bool hasRest = spec.find(':') != std::string::npos;
  LptDeviceSpec parsed;
  if (name == "none" && !hasRest) {
    parsed.kind = LptDeviceSpec::Kind::None;
  } else if (name == "loopback" && !hasRest) {
    parsed.kind = LptDeviceSpec::Kind::Loopback;
  } else if (name == "printer") {
    if (rest.empty()) throw UsageError("bad device '" + spec + "': a printer needs printer:FILE");
    parsed.kind = LptDeviceSpec::Kind::Printer;
    parsed.file = rest;
  } else {
    throw UsageError("unknown device '" + spec + "': expects " + kSpecs);
  }
  return parsed;
}

void AttachLptDevice(RunContext& context, const LptDeviceSpec& spec) {
  sim::SimulatedPc* pc = context.Pc();
  if (pc == nullptr) throw UsageError("--lpt1 attaches a simulated device: use --machine sim");
  switch (spec.kind) {
    case LptDeviceSpec::Kind::None:
      pc->Lpt1().Detach();
      break;
    case LptDeviceSpec::Kind::Printer:
      AttachPrinter(*pc, spec.file);
      break;
    case LptDeviceSpec::Kind::Loopback:
      AttachLoopback(*pc);
      break;
  }
}

std::shared_ptr<sim::ParallelPrinter> AttachPrinter(sim::SimulatedPc& pc, const std::string& path) {
  std::string error;
  auto printer = sim::ParallelPrinter::Create(path, error);
  if (!printer) throw std::runtime_error(error);
  pc.Lpt1().Attach(printer);
  return printer;
}

void AttachLoopback(sim::SimulatedPc& pc) {
  pc.Lpt1().Attach(std::make_shared<sim::LoopbackPlug>());
}

Console::Action AttachCommand(RunContext& context) {
  return [&context](const std::vector<std::string>& args) -> std::string {
    static const char kUsage[] = "expects lpt1 printer FILE, lpt1 loopback or lpt1 none";
    if (context.Pc() == nullptr) return "attach needs the simulated PC (--machine sim)";
    if (args.empty() || args[0] != "lpt1") return kUsage;
    const std::vector<std::string> words(args.begin() + 1, args.end());
    // A file name is one word: a colon inside it belongs to the name.
    if (words.size() == 2 && words[0] == "printer") {
      try {
        AttachPrinter(*context.Pc(), words[1]);
      } catch (const std::runtime_error& e) {
        return e.what();
      }
      return {};
    }
    try {
      AttachLptDevice(context, ParseLptDevice(WordsToSpec(words)));
    } catch (const UsageError&) {
      return kUsage;
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  };
}

}  // namespace tool
