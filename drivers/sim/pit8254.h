// SPDX-License-Identifier: MIT
// The PC's 8254 programmable interval timer at ports 0x40-0x43.
//
// Three 16-bit down-counters share one input clock, the PC's 14.31818 MHz crystal divided by
// 12 (about 1,193,182 Hz). Each channel has a gate input and an output OUT:
//
//   channel 0  gate tied high; OUT drives IRQ 0 (the system timer tick)
//   channel 1  gate tied high; OUT requests DRAM refresh
//   channel 2  gate from port 0x61 bit 0; OUT feeds the speaker and reads back as 0x61 bit 5
//
//   0x40-0x42  a channel's count: writes load its count register, reads return its counting
//              element (or a latched count or status), one byte at a time per its access mode
//   0x43       control word (write only):
//                bits 7-6  channel 0-2, or 3 for the read-back command
//                bits 5-4  access: 0 counter latch command, 1 low byte, 2 high byte,
//                          3 low byte then high byte
//                bits 3-1  mode 0-5 (6 and 7 are modes 2 and 3)
//                bit 0     BCD counting (four decades) instead of binary
//              read-back command (bits 7-6 = 3): bit 5 clear latches the count, bit 4 clear
//              latches the status, bits 3-1 select channels 2, 1, 0
//   status byte: bit 7 OUT, bit 6 null count (count register not yet in the counting element),
//              bits 5-4 access, bits 3-1 mode as written, bit 0 BCD
//
// A count of 0 counts 65536 (10000 in BCD).
//
// The timer never ticks. Clock edge k falls at device time k / 1,193,181.67 s, converted in
// integer arithmetic (12 s are exactly 14,318,180 edges), so no error builds up however long the
// machine runs. Each channel keeps the edge at which its counting element was last loaded, the
// value loaded, and the gate's history since then; its count and OUT at any time are derived
// from those.
//
// OUT is asked for through narrow queries: Out(channel) now, OutHighFraction(channel, from, to)
// for a device that follows the output over time (the speaker), and NextOutEdge(channel) for a
// device that reacts to edges. Each channel's OUT is also a signal (see signal.h), OutSignal():
// its observers, any number of them, are told before and after every change of the channel's
// programming or gate, on the thread making the change, with no lock of the timer held; the
// level and the next edge follow from the channel as it is then. On the simulated PC channel 0's
// OUT reaches the interrupt controller's input 0 through an EdgeFollower, so that each rising
// edge raises IRQ 0 as on a PC, and channel 2's OUT drives the speaker.

// At power-on the channels are as a PC's BIOS leaves them after its self-test: channel 0 in
// mode 3 counting 65536 (18.2 Hz), channel 1 in mode 2 counting 18 with low-byte access (the
// refresh rate), channel 2 in mode 3 with low-then-high access and no count written, its gate
// low and OUT high.
//
// Where the model knowingly differs from a real 8254:
//   - A counting element that has not been loaded since power-on or a control word reads as
//     the value it held before (0 at power-on); a real part reads an undefined value.
//   - The read and write byte flip-flops of a channel in low-then-high access are kept apart;
//     on a real part, interleaving reads and writes of a channel is undefined.
//   - A count of 1 in mode 2 keeps OUT low, and in mode 3 keeps OUT high; both are illegal on a
//     real part and behave in its own ways there.
//   - BCD count bytes with a digit above 9 are taken at their face value and reduced modulo
//     10000.
//   - The gate is sampled at the clock edge after it changes, with no setup time; a gate change
//     takes effect from that edge on.
//   - Reading the control register (0x43) returns open bus (0xFF); a real part does not drive
//     the bus then.
//
// Threads: any thread may access the ports and call the queries; a mutex guards the channels.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/signal.h"

namespace sim {

class Pit8254 final : public PortDevice, public std::enable_shared_from_this<Pit8254> {
 public:
  static constexpr std::uint16_t kCounter0Port = 0x40;
  static constexpr std::uint16_t kCounter1Port = 0x41;
  static constexpr std::uint16_t kCounter2Port = 0x42;
  static constexpr std::uint16_t kControlPort = 0x43;
  static constexpr int kChannels = 3;
  // The channels' roles on a PC board.
  static constexpr int kSystemTimerChannel = 0;  // OUT0 to IRQ 0
  static constexpr int kSpeakerChannel = 2;      // OUT2 to the speaker, gated by port 0x61

  // The input clock: the crystal divided by the divider, exactly.
  static constexpr std::int64_t kCrystalHz = 14318180;
  static constexpr std::int64_t kClockDivider = 12;
  static constexpr double kInputClockHz = static_cast<double>(kCrystalHz) / kClockDivider;

  explicit Pit8254(std::shared_ptr<DeviceClock> clock);

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // Sets the gate input of channel (0-2) at the current device time. On a PC only channel 2's
  // gate is wired (to port 0x61 bit 0); the others stay high. Throws std::out_of_range for
  // another channel number.
  void SetGate(int channel, bool level);
  bool Gate(int channel) const;

  // OUT of channel (0-2) now. Throws std::out_of_range for another channel number.
  bool Out(int channel) const;

  // The share of [from, to) during which channel's OUT is high, from 0 to 1, with the channel
  // as it is programmed now (a device asks before each change, see OutSignal). The span is
  // weighed by time, parts of clock periods included. An empty or reversed span gives OUT's
  // level at from. Throws std::out_of_range for another channel number.
  double OutHighFraction(int channel, DeviceTime from, DeviceTime to) const;

  // Channel's OUT as it is programmed now, kept apart from the timer: a copy that answers
  // HighFraction for any span as OutHighFraction would have answered it now, whatever happens to
  // the timer later. Taking one costs a copy of the channel under the timer's lock; a device
  // that renders OUT later (the speaker) takes one before each change. Throws std::out_of_range
  // for another channel number.
  class Waveform;
  Waveform OutWaveform(int channel) const;

  // The time of the next clock edge after now at which channel's OUT changes level, with the
  // channel as it is programmed now; none when OUT stays as it is until the channel is
  // reprogrammed or its gate changes. Throws std::out_of_range for another channel number.
  std::optional<DeviceTime> NextOutEdge(int channel) const;

  // Channel's OUT as a signal, named "OUT0" to "OUT2"; it keeps the timer alive. LevelAt(t) and
  // NextEdgeAfter(t) answer for the channel as it is programmed now. Throws std::out_of_range
  // for another channel number.
  std::shared_ptr<Signal> OutSignal(int channel);
  // OUT0 and OUT2, the outputs a PC board takes off the chip (to IRQ 0 and to the speaker);
  // OUT1, the refresh request, drives nothing here. Named as on the board.
  std::vector<DevicePin> Pins() override;

  // Input clock edges from power-on up to and including device time t: floor(t * 14318180 / 12
  // / 1e9). Exact for any t.
  static std::int64_t TicksAt(DeviceTime t);
  // The device time of clock edge k, rounded up to the nanosecond: TicksAt(TickTime(k)) == k.
  static DeviceTime TickTime(std::int64_t k);

 private:
  enum class Access : std::uint8_t { Latch = 0, Low = 1, High = 2, LowHigh = 3 };

  // A stretch of OUT: from edge `from` on, either a constant level (period 0) or a periodic
  // wave that is at firstLevel for firstLen edges and at the other level for the rest of each
  // period.
  struct Piece {
    std::int64_t from;
    std::int64_t period;
    std::int64_t firstLen;
    bool firstLevel;
  };
  struct Pieces {
    std::array<Piece, 5> piece;
    int size = 0;
  };

  struct Channel {
    // Programming.
    std::uint8_t modeBits = 0;  // bits 3-1 of the control word as written
    int mode = 0;               // 0-5
    Access access = Access::LowHigh;
    bool bcd = false;
    bool gate = true;

    // The count register and byte sequencing.
    std::uint32_t countRegister = 0;  // 1..modulus once a count is written
    bool countWritten = false;        // a whole count since the last control word
    bool writeHigh = false;           // low-then-high access: the next write is the high byte
    std::uint8_t writeLow = 0;
    bool readHigh = false;  // low-then-high access: the next read is the high byte
    bool countLatched = false;
    std::uint16_t countLatch = 0;
    bool statusLatched = false;
    std::uint8_t statusLatch = 0;
    std::int64_t nullUntil = 0;  // null count reads 1 up to this edge

    // The counting element. Before loadTick, and while not running, it holds heldCount and
    // OUT holds heldOut.
    bool running = false;
    std::int64_t loadTick = 0;
    std::uint32_t loadValue = 1;  // 1..modulus
    bool startHigh = true;        // mode 3: the level of the half that starts at loadTick
    bool paused = false;          // modes 0 and 4: gate low since pauseTick
    std::int64_t pauseTick = 0;
    std::uint32_t heldCount = 0;
    bool heldOut = true;

    // Modes 2 and 3: a count written while counting, taking over at pendingTick.
    bool pending = false;
    std::int64_t pendingTick = 0;
    std::uint32_t pendingValue = 1;
    bool pendingHigh = true;
  };

  class ChannelOut;

  static void CheckChannel(int channel);
  static double HighFraction(const Channel& c, DeviceTime from, DeviceTime to);
  static std::uint32_t Modulus(const Channel& c) { return c.bcd ? 10000u : 65536u; }
  static Pieces OutPieces(const Channel& c);
  static bool LevelAt(const Channel& c, std::int64_t k);
  static std::int64_t HighTicks(const Channel& c, std::int64_t k0, std::int64_t k1);
  static std::uint32_t CountAt(const Channel& c, std::int64_t k);
  static std::uint16_t Encode(const Channel& c, std::uint32_t value);
  static std::uint32_t Decode(const Channel& c, std::uint16_t raw);
  static std::uint8_t Status(const Channel& c, std::int64_t k);

  // Modes 2 and 3: the count written while counting becomes the running one once tick k has
  // reached its pendingTick.
  static void TakePendingCount(Channel& c, std::int64_t k);
  static void Hold(Channel& c, std::int64_t k);
  static void Start(Channel& c, std::uint32_t count, std::int64_t loadTick);
  static void WriteCount(Channel& c, std::uint8_t value, std::int64_t k);
  static void LoadCount(Channel& c, std::uint32_t count, std::int64_t k);
  static std::uint8_t ReadCount(Channel& c, std::int64_t k);
  void ControlWord(std::uint8_t value, std::int64_t k);
  void ReadBack(std::uint8_t value, std::int64_t k);
  bool LevelAtTime(int channel, DeviceTime t) const;
  std::optional<DeviceTime> NextEdgeAfter(int channel, DeviceTime t) const;
  void SetGateLocked(int channel, bool level);
  void NotifyBefore(int channel);
  void NotifyChanged(int channel);

  class ChannelOut final : public Signal {
   public:
    ChannelOut(const Pit8254& timer, int channel);
    bool LevelAt(DeviceTime t) const override { return timer_.LevelAtTime(channel_, t); }
    std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const override {
      return timer_.NextEdgeAfter(channel_, t);
    }
    void Before(DeviceTime at) const { NotifyBefore(at); }
    void After(DeviceTime at) const {
      NotifyChanged(at);
      NotifyUnlocked();
    }

   private:
    const Pit8254& timer_;
    const int channel_;
  };

  std::shared_ptr<DeviceClock> clock_;
  mutable std::mutex mutex_;
  std::array<Channel, kChannels> channels_;  // guarded by mutex_
  std::array<ChannelOut, kChannels> outs_;
};

// A channel's OUT, copied (see OutWaveform). Copyable; a default one is OUT held high.
class Pit8254::Waveform {
 public:
  double HighFraction(DeviceTime from, DeviceTime to) const;

 private:
  friend class Pit8254;
  Channel channel_;
};

}  // namespace sim
