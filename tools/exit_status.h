// SPDX-License-Identifier: MIT
// The tool's exit statuses, the one place they are defined. Scripts read them:
//   0         the command did what it was asked
//   1         it could not: the driver did not open, a hook failed, a file could not be
//             written, a console line failed
//   2         a usage error: an unknown command or option, a bad or out-of-range argument
//   128 + N   stopped by signal N (130 for SIGINT, 143 for SIGTERM), after the speaker was
//             switched off and any recording finished
#pragma once

namespace tool {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitSignalBase = 128;

// The status of a command stopped by signal.
constexpr int ExitForSignal(int signal) {
  return kExitSignalBase + signal;
}

}  // namespace tool
