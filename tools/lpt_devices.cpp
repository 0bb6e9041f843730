// SPDX-License-Identifier: MIT
#include "tools/lpt_devices.h"

#include <stdexcept>

#include "drivers/sim/loopback_plug.h"

namespace tool {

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
    sim::SimulatedPc* pc = context.Pc();
    if (pc == nullptr) return "attach needs the simulated PC (--machine sim)";
    if (args.empty() || args[0] != "lpt1") return kUsage;
    if (args.size() == 3 && args[1] == "printer") {
      try {
        AttachPrinter(*pc, args[2]);
      } catch (const std::runtime_error& e) {
        return e.what();
      }
      return {};
    }
    if (args.size() == 2 && args[1] == "loopback") {
      AttachLoopback(*pc);
      return {};
    }
    if (args.size() == 2 && args[1] == "none") {
      pc->Lpt1().Detach();
      return {};
    }
    return kUsage;
  };
}

}  // namespace tool
