#include "tools/run_context.h"

#include <CLI/CLI.hpp>

namespace tool {
namespace {

std::optional<StopSignals> MaybeSignals(const RunNeeds& needs) {
  if (!needs.stopSignals && !needs.speaker) return std::nullopt;
  return std::make_optional<StopSignals>();
}

}  // namespace

void AddRunOptions(CLI::App& app, RunOptions& options) {
  app.add_flag("--trace", options.trace, "print every device-control request on standard error");
  app.add_option("--machine", options.machine,
                 "the machine to drive: sim (the simulated PC, default), hw (this PC's ports) "
                 "or none (no driver)")
      ->check(CLI::IsMember({"sim", "hw", "none"}));
}

RunContext::RunContext(const RunOptions& options, RunNeeds needs)
    : options_(options),
      signals_(MaybeSignals(needs)),
      machine_(options_.machine),
      trace_(options_.trace ? std::make_optional<RequestTrace>() : std::nullopt),
      speaker_(needs.speaker, machine_.HasDriver()) {
  // Should a step throw, the members built so far unwind in reverse order as usual.
  SetUp();
}

void RunContext::Attach(std::shared_ptr<void> thing) {
  attachments_.items.push_back(std::move(thing));
}

void RunContext::SetUp() {
  // Per-run options that act on the machine go here, before the command's own steps.
  for (const SetUpStep& step : options_.setUp) step(*this);
}

}  // namespace tool
