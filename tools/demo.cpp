/*
 * Plays a fixed console script on the simulated PC, echoing each command before it runs so that
 * its trace and result follow it. Comment lines are echoed but not run. A failed command doesn't
 * end the script; it makes the exit status 1.
 */
#include "tools/demo.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "tools/console.h"
#include "tools/machine.h"
#include "tools/trace.h"

namespace tool {
namespace {

constexpr char kScript[] = R"(# Open the port driver: the simulated PC answers \\.\kelvara.vxd.
OpenDriver
IsDriverOpen
# The system control port: bits 0-1 as written, bit 4 the refresh toggle.
ReadByte 0x61
# The POST diagnostic latch keeps the last byte written.
WriteByte 0x80 0x55
ReadByte 0x80
# Wider reads of 8-bit devices are split into bytes; open bus reads as all ones.
ReadWord 0x80
ReadDWord 0x300
CloseDriver
# With the driver closed the request fails and the read returns the last reply.
ReadByte 0x80
)";

}  // namespace

int RunDemo() {
  Machine machine("sim");
  std::cout.flush();
  RequestTrace trace(stdout);
  Console console(std::cout, std::cerr);
  std::istringstream script(kScript);
  int status = 0;
  int number = 0;
  for (std::string line; std::getline(script, line);) {
    ++number;
    if (line.empty()) continue;
    std::cout << (line[0] == '#' ? "" : "> ") << line << std::endl;
    if (line[0] != '#' && !console.RunLine(line, number)) status = 1;
    std::cout.flush();
  }
  return status;
}

}  // namespace tool
