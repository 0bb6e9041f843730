// SPDX-License-Identifier: MIT
// A bit-banging SPI cable on a parallel port with a 25-series flash chip (spi_flash.h) in its
// socket, wired as flashrom's rayer_spi programmer drives it:
//
//   rayer (RayeR SPIPGM, the default)        xilinx (Xilinx Parallel Cable III, DLC5)
//   pin 7   D5    -> CS#                     pin 4   D2      -> CS#
//   pin 8   D6    -> SCK                     pin 3   D1      -> SCK
//   pin 9   D7    -> MOSI                    pin 2   D0      -> MOSI
//   pin 10  nACK  <- MISO (status bit 6)     pin 13  SELECT  <- MISO (status bit 4)
// Every other line is left alone: the cable drives nothing else and its other status lines are
// pulled high. With the port's data drivers off the chip's inputs float high (CS# high: no
// transaction).
//
// The cable asks the port to wake it when a program or erase is due to finish, so that the
// chip completes it (and its store handler writes it through) on time even when the program
// stops looking.
//
// Pins (signals, see signal.h), set under the port's lock at the device time of the change:
// "nCS" (the chip's CS#), "SCK", "MOSI", "MISO", the levels at the chip. The port publishes them
// with its own (a recording names them lpt1_nCS ...), so that sigrok's spi decoder reads the
// commands a program sent.
//
// Threads: the port calls the cable with its lock held; the inspection functions and Pins may
// be called from any thread (the cable's own lock, taken inside the port's, guards the chip).
// The chip's store handler runs under both locks.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/parallel_port.h"
#include "drivers/sim/signal.h"
#include "drivers/sim/spi_flash.h"

namespace sim {

enum class SpiWiring { Rayer, Xilinx };

// "rayer" or "xilinx"; none for another name.
std::optional<SpiWiring> SpiWiringNamed(const std::string& name);
const char* SpiWiringName(SpiWiring wiring);

class SpiFlashCable final : public ParallelDevice,
                            public std::enable_shared_from_this<SpiFlashCable> {
 public:
  SpiFlashCable(SpiFlash chip, SpiWiring wiring = SpiWiring::Rayer);

  void Plugged(const HostLines& lines, ParallelConnector& connector) override;
  void HostLinesChanged(const HostLines& lines, ParallelConnector& connector) override;
  void Wake(ParallelConnector& connector) override;
  DeviceLines Outputs() const override;

  SpiWiring Wiring() const { return wiring_; }
  const SpiFlashPart& Part() const { return part_; }
  // The chip's array, status register and ignored transactions as they are now.
  std::vector<std::uint8_t> Contents() const;
  std::uint8_t Status() const;
  std::uint64_t Ignored() const;

  // nCS, SCK, MOSI, MISO; they keep the cable alive.
  std::vector<DevicePin> Pins() override;

 private:
  void Drive(const HostLines& lines, ParallelConnector& connector);
  void Follow(ParallelConnector& connector);  // asks for the next wake-up, sets the pins

  const SpiWiring wiring_;
  const SpiFlashPart part_;
  mutable std::mutex mutex_;
  SpiFlash chip_;
  bool chipSelectN_ = true;
  bool clock_ = true;
  bool mosi_ = true;
  Wire csPin_{"nCS", true};
  Wire sckPin_{"SCK", true};
  Wire mosiPin_{"MOSI", true};
  Wire misoPin_{"MISO", true};
};

}  // namespace sim
