// SPDX-License-Identifier: MIT
// Reads and writes ports through TKelvara on the simulated PC.
#include <cstdio>
#include <memory>

#include "drivers/sim/sim_driver.h"
#include "kelvara/kelvara.h"

int main() {
  // Stand the simulated PC in for the port driver.
  auto pc = sim::SimulatedPc::Builder().Build();
  winapi::InstallDriver("kelvara.vxd", std::make_shared<sim::SimulatedPcDriver>(pc));

  Kelvara::TKelvara k(nullptr);
  if (!k.OpenDriver()) return 1;  // the message box has said why
  k.WriteByte(0x80, 0x42);        // POST diagnostic latch
  std::printf("0x80 reads 0x%02x\n", k.ReadByte(0x80));
  std::printf("0x61 reads 0x%02x\n", k.ReadByte(0x61));
  return k.ReadByte(0x80) == 0x42 ? 0 : 1;
}
