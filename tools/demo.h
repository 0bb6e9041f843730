// SPDX-License-Identifier: MIT
// The tool's demo: a console script run on the simulated PC with every request traced, showing
// the component at work.
#pragma once

namespace tool {

// Runs the demo, writing to standard output and the trace to standard error. Returns the exit
// status.
int RunDemo();

}  // namespace tool
