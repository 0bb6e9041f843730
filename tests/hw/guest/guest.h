// SPDX-License-Identifier: MIT
// The test program that runs inside the emulated PC, as root, from the initramfs's init.
//
//   kelvara-guest no-module        before the module is loaded: the choice and the message
//   kelvara-guest ports            port I/O through the component and the kernel driver
//   kelvara-guest sound            Sound at 440 Hz and 1000 Hz (the host measures the WAV)
//   kelvara-guest irq [LABEL]      the component's hook on COM2's IRQ 3
//   kelvara-guest module           the module's checks of what user space sends it
//   kelvara-guest user-driver      the ioperm driver, its /dev/port way, and refusals
//   kelvara-guest costs [LABEL]    what one operation costs, each way
//   kelvara-guest lpt              printing through LPT1, polled and by interrupt on IRQ 7
//   kelvara-guest lpt-held         the module and LPT1 while the kernel's parport drivers hold it
//   kelvara-guest lifecycle KO     unloading with a hook held, and loading KO again
//   kelvara-guest hostile PART     one part of the hostile user's attack (hostile.cpp)
//   kelvara-guest health PART      after PART: every free line hooks and delivers, ports answer
//   kelvara-guest exit CODE        ends the emulator through isa-debug-exit
//   kelvara-guest finish FAILED    raises the lockdown, checks the refusals, and exits with 0
//                                  when FAILED (the commands that failed before) is 0 and the
//                                  lockdown checks passed, else 1
//
// Each command prints its results as report lines (tests/hw/scenarios/report.h) and exits
// with the number of failed checks (at most 100). A LABEL names the run in its report
// ("irq-cpu1"), for a command run more than once (on each processor, say).
#pragma once

#include <string>

namespace guest {

int NoModule();
int Ports();
int Sound();
int Irq(const char* label);
int ModuleChecks();
int UserDriver();
int Costs(const char* label);
// The component's and the driver's read over a bare ioctl, in this process: one line of figures
// for Costs, which runs it in fresh processes.
int CostsRatio();
int Lpt();
int LptHeld();
int Lifecycle(const char* modulePath);
int Hostile(const char* part);
int Health(const char* part);
int Exit(int code);
int Finish(int failedCommands);

// The report name of command with an optional label: "irq" or "irq-cpu1".
std::string Labelled(const char* command, const char* label);

}  // namespace guest
