// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/hw/guest/guest.h"

namespace {

// Runs one guest command per process, chosen by the first argument, and turns its result into the
// exit status. Most commands return a count of failures, which goes through Capped; costs-ratio,
// exit and finish hand back their own value unchanged. An unknown or incomplete command line ends
// here with 2, the same status as two failures, so the text on stderr tells them apart.
int Usage() {
  std::fprintf(stderr,
               "usage: kelvara-guest no-module|ports|sound|module|user-driver|lpt|lpt-held\n"
               "       kelvara-guest irq|costs [LABEL]\n"
               "       kelvara-guest costs-ratio\n"
               "       kelvara-guest lifecycle MODULE.ko\n"
               "       kelvara-guest hostile|health PART\n"
               "       kelvara-guest exit CODE\n"
               "       kelvara-guest finish FAILED\n");
  return 2;
}

// An exit status keeps only its low 8 bits, so 256 failures would read as 0, success. Here 256
// becomes 100 and 3 stays 3.
int Capped(int failures) {
  return failures > 100 ? 100 : failures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* command = argv[1];
  if (std::strcmp(command, "no-module") == 0) return Capped(guest::NoModule());
  if (std::strcmp(command, "ports") == 0) return Capped(guest::Ports());
  if (std::strcmp(command, "sound") == 0) return Capped(guest::Sound());
  if (std::strcmp(command, "lpt") == 0) return Capped(guest::Lpt());
  if (std::strcmp(command, "lpt-held") == 0) return Capped(guest::LptHeld());
  const char* label = argc >= 3 ? argv[2] : nullptr;
  if (std::strcmp(command, "irq") == 0) return Capped(guest::Irq(label));
  if (std::strcmp(command, "module") == 0) return Capped(guest::ModuleChecks());
  if (std::strcmp(command, "user-driver") == 0) return Capped(guest::UserDriver());
  if (std::strcmp(command, "costs") == 0) return Capped(guest::Costs(label));
  if (std::strcmp(command, "costs-ratio") == 0) return guest::CostsRatio();
  // From here on a command needs exactly one argument: without it no later name matches either,
  // and control falls through to Usage.
  if (std::strcmp(command, "lifecycle") == 0 && argc == 3) return Capped(guest::Lifecycle(argv[2]));
  if (std::strcmp(command, "hostile") == 0 && argc == 3) return Capped(guest::Hostile(argv[2]));
  if (std::strcmp(command, "health") == 0 && argc == 3) return Capped(guest::Health(argv[2]));
  if (std::strcmp(command, "exit") == 0 && argc == 3) return guest::Exit(std::atoi(argv[2]));
  if (std::strcmp(command, "finish") == 0 && argc == 3) return guest::Finish(std::atoi(argv[2]));
  return Usage();
}
