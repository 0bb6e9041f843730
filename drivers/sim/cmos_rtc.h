// SPDX-License-Identifier: MIT
// The PC/AT's CMOS real-time clock (an MC146818-compatible part) at ports 0x70 and 0x71.
//
// Port 0x70 (write only; reads as all ones) takes the register index in bits 6-0 and, in bit 7,
// the NMI disable of the PC's NMI gate. Port 0x71 reads and writes the register indexed:
//   0x00 seconds   0x01 seconds alarm   0x02 minutes   0x03 minutes alarm
//   0x04 hours     0x05 hours alarm     0x06 day of week (1 = Sunday)
//   0x07 day of month   0x08 month   0x09 year (two digits)
//   0x0A register A: bit 7 UIP, update in progress (read only); bits 6-4 the divider (010 runs
//        the clock; any other value stops it, and going back to 010 restarts it with the first
//        update half a second later); bits 3-0 the periodic rate: 0 none, 1 and 2 give 256 and
//        128 Hz, 3 to 15 give 32768 >> (rate - 1) Hz, that is 8192 Hz down to 2 Hz.
//   0x0B register B: bit 7 SET (stops updates so the time can be set; setting it clears UIE),
//        6 PIE periodic, 5 AIE alarm, 4 UIE update-ended interrupt enable, 3 SQWE, 2 DM
//        (1 binary, 0 BCD), 1 24-hour mode (0: 12-hour, bit 7 of the hours marks PM), 0 DSE.
//   0x0C register C (read only; reading clears it): bit 7 IRQF (a flag below is set and its
//        interrupt enabled), 6 PF periodic, 5 AF alarm, 4 UF update ended. The flags are set
//        whether or not their interrupts are enabled.
//   0x0D register D (read only): bit 7 VRT, valid RAM and time, always 1.
//   0x0E-0x7F battery-backed RAM, read and written freely (0x32 holds the century, in BCD, as a
//        PC BIOS keeps it).
// An alarm byte with bits 7-6 both set matches any value.
//
// The interrupt output, the pin "IRQ" (a signal, see signal.h; on a PC wired to line 8 of the
// interrupt controller), is high while IRQF is set: an
// edge-triggered controller sees one interrupt each time IRQF goes from 0 to 1, so a handler must
// read register C for the next one, as on a PC. Periodic interrupts come at their real rate,
// up to 8192 per second of device time, each from one clock timer; no timer runs while nothing
// could raise the line (no interrupt enabled, or IRQF already set).
//
// The periodic-interrupt flag, the pin "PF" (register C bit 6), is a computed line: it rises at
// the divider tick that sets the flag, whether or not its interrupt is enabled and so whether or
// not a timer runs then, and falls at the read of register C that clears it. It answers from one
// atomic, so that it may be asked under any lock, and announces its changes under the clock's
// lock.
//
// Time. The date and time are local time, as a PC keeps them. The clock reads the host's local
// time once, when it is made, and from then on counts device time: on a ManualClock it advances
// only as the clock does. The update cycle happens on each whole second of that time; UIP is set
// for the 2228 us before each update (the 244 us warning plus the update itself), and the new
// time shows once UIP clears.
//
// What the model simplifies: the time is kept as a count of seconds and shown in the mode
// register B selects when it is read, so switching DM or 24/12 converts the time at once (the
// chip would keep the stored bytes and need them rewritten); a written value that is not valid in
// the current mode (a BCD digit above 9, minutes above 59, an hour of 0 in 12-hour mode) is
// ignored; a day of month the month does not have rolls over into the next month; the day of week
// counts on its own as on the chip, and is kept across date writes; the century is not counted by
// the clock (the year register wraps within its century); DSE, SQWE and the NMI disable are
// stored without effect; divider values other than 010 do not select other crystals.
//
// Threads and locks: every function may be called from any thread. The state is guarded by one
// mutex. Under it the clock sets its pin (its observers' BeforeChange and Changed run under it)
// and takes the clock's queue lock (to schedule its timer); it sends the pin's Unlocked notice,
// where an interrupt controller delivers, after releasing it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drivers/sim/device_clock.h"
#include "drivers/sim/device_timer.h"
#include "drivers/sim/port_device.h"
#include "drivers/sim/signal.h"

namespace sim {

class CmosRtc final : public PortDevice, public std::enable_shared_from_this<CmosRtc> {
 public:
  static constexpr std::uint16_t kIndexPort = 0x70;
  static constexpr std::uint16_t kDataPort = 0x71;
  static constexpr unsigned kIrq = 8;
  static constexpr std::uint8_t kNmiDisable = 0x80;
  static constexpr std::uint8_t kIndexMask = 0x7F;

  // Registers.
  static constexpr std::uint8_t kSeconds = 0x00;
  static constexpr std::uint8_t kSecondsAlarm = 0x01;
  static constexpr std::uint8_t kMinutes = 0x02;
  static constexpr std::uint8_t kMinutesAlarm = 0x03;
  static constexpr std::uint8_t kHours = 0x04;
  static constexpr std::uint8_t kHoursAlarm = 0x05;
  static constexpr std::uint8_t kDayOfWeek = 0x06;
  static constexpr std::uint8_t kDayOfMonth = 0x07;
  static constexpr std::uint8_t kMonth = 0x08;
  static constexpr std::uint8_t kYear = 0x09;
  static constexpr std::uint8_t kStatusA = 0x0A;
  static constexpr std::uint8_t kStatusB = 0x0B;
  static constexpr std::uint8_t kStatusC = 0x0C;
  static constexpr std::uint8_t kStatusD = 0x0D;
  static constexpr std::uint8_t kRamFirst = 0x0E;
  static constexpr std::uint8_t kCentury = 0x32;
  static constexpr std::uint8_t kRamLast = 0x7F;

  // Register A.
  static constexpr std::uint8_t kUpdateInProgress = 0x80;
  static constexpr std::uint8_t kDividerMask = 0x70;
  static constexpr std::uint8_t kDividerNormal = 0x20;  // 32.768 kHz time base, running
  static constexpr std::uint8_t kDividerReset = 0x60;
  static constexpr std::uint8_t kRateMask = 0x0F;
  // Register B.
  static constexpr std::uint8_t kSet = 0x80;
  static constexpr std::uint8_t kPeriodicEnable = 0x40;
  static constexpr std::uint8_t kAlarmEnable = 0x20;
  static constexpr std::uint8_t kUpdateEnable = 0x10;
  static constexpr std::uint8_t kSquareWaveEnable = 0x08;
  static constexpr std::uint8_t kBinary = 0x04;
  static constexpr std::uint8_t k24Hour = 0x02;
  static constexpr std::uint8_t kDaylightSaving = 0x01;
  // Register C.
  static constexpr std::uint8_t kIrqFlag = 0x80;
  static constexpr std::uint8_t kPeriodicFlag = 0x40;
  static constexpr std::uint8_t kAlarmFlag = 0x20;
  static constexpr std::uint8_t kUpdateFlag = 0x10;
  // Register D.
  static constexpr std::uint8_t kValidRamAndTime = 0x80;
  // Time and alarm bytes.
  static constexpr std::uint8_t kPm = 0x80;
  static constexpr std::uint8_t kAlarmAny = 0xC0;

  // Register A and B as a PC BIOS leaves them: divider running, 1024 Hz periodic rate; 24-hour
  // BCD, no interrupts enabled.
  static constexpr std::uint8_t kBootStatusA = kDividerNormal | 0x06;
  static constexpr std::uint8_t kBootStatusB = k24Hour;

  static constexpr DeviceTime kUpdateInProgressTime{2'228'000};

  // The local wall-clock time, as a system_clock time point whose UTC calendar fields are the
  // local ones (so 10:30 local time reads as 10:30 whatever the host's zone).
  using LocalTimeSource = std::function<std::chrono::system_clock::time_point()>;

  // The host's local time (its zone offset applied to system_clock::now()).
  static std::chrono::system_clock::time_point HostLocalTime();

  // A clock running on clock, starting from localTime() as read now. Throws
  // std::invalid_argument for a null clock or an empty source.
  explicit CmosRtc(std::shared_ptr<DeviceClock> clock,
                   const LocalTimeSource& localTime = &HostLocalTime);

  std::uint8_t ReadByte(std::uint16_t port) override;
  void WriteByte(std::uint16_t port, std::uint8_t value) override;

  // --- Inspection. ---

  // Whether the last index write set the NMI disable bit.
  bool NmiDisabled() const;
  // The date and time the clock holds now, in the form LocalTimeSource uses, to the second.
  std::chrono::sys_seconds Now() const;
  // Time between periodic interrupts at rate (register A bits 3-0); 0 for rate 0 or above 15.
  static DeviceTime PeriodicInterval(unsigned rate);

  // The interrupt output; it keeps the clock alive.
  std::shared_ptr<Signal> IrqLine() { return {shared_from_this(), &irq_}; }
  // The periodic-interrupt flag; it keeps the clock alive.
  std::shared_ptr<Signal> PeriodicFlag() { return {shared_from_this(), &periodicFlag_}; }
  // PF, then IRQ.
  std::vector<DevicePin> Pins() override;

 private:
  CmosRtc(std::shared_ptr<DeviceClock> clock, std::chrono::system_clock::time_point localTime);

  // A flag that rises by itself at a device time known in advance and falls only when an access
  // clears it. One writer (under the clock's lock); any reader.
  class FlagPin final : public Signal {
   public:
    explicit FlagPin(std::string name) : Signal(std::move(name), Kind::Computed) {}
    bool LevelAt(DeviceTime t) const override;
    std::optional<DeviceTime> NextEdgeAfter(DeviceTime t) const override;
    // When the flag rises or rose, if it does.
    std::optional<DeviceTime> RiseAt() const;
    // From now on the flag rises (or rose) at rise, or never; observers are told at now when
    // that differs from before.
    void Follow(DeviceTime now, std::optional<DeviceTime> rise);

   private:
    static constexpr std::int64_t kNever = INT64_MAX;
    std::atomic<std::int64_t> rise_{kNever};
  };

  // All of these run with mutex_ held; now is the device time of the access.
  bool DividerRunning() const { return (statusA_ & kDividerMask) == kDividerNormal; }
  bool UpdatesRunning() const { return DividerRunning() && (statusB_ & kSet) == 0; }
  std::int64_t TicksAt(DeviceTime t) const;  // 32.768 kHz divider ticks since origin_
  DeviceTime TickTime(std::int64_t tick) const;
  std::int64_t UpdatesAt(DeviceTime t) const;  // whole seconds since origin_
  std::int64_t TimeAt(DeviceTime t) const;     // the seconds count the registers show
  void SetTime(DeviceTime now, std::int64_t seconds);
  void Sync(DeviceTime now);
  bool AlarmMatches(std::int64_t seconds) const;
  std::uint8_t Flags() const;  // register C as it reads now
  std::uint8_t ReadRegister(DeviceTime now, std::uint8_t index);
  void WriteRegister(DeviceTime now, std::uint8_t index, std::uint8_t value);
  void WriteTimeRegister(DeviceTime now, std::uint8_t index, std::uint8_t value);
  void WriteStatusA(DeviceTime now, std::uint8_t value);
  void WriteStatusB(DeviceTime now, std::uint8_t value);
  std::uint8_t Encode(int value) const;
  bool Decode(std::uint8_t value, int low, int high, int& out) const;
  std::uint8_t EncodeHours(int hours) const;
  bool DecodeHours(std::uint8_t value, int& out) const;
  int DayOfWeek(std::int64_t seconds) const;  // 1 = Sunday
  void UpdateLine();                          // and the PF pin
  void ArmNext(DeviceTime now);
  void OnTimer(DeviceTimer::Ticket ticket);

  const std::shared_ptr<DeviceClock> clock_;  // first: the timer below cancels on it

  mutable std::mutex mutex_;
  std::uint8_t index_ = 0;
  bool nmiDisabled_ = false;
  std::uint8_t statusA_ = kBootStatusA;
  std::uint8_t statusB_ = kBootStatusB;
  std::uint8_t flags_ = 0;               // PF, AF, UF
  std::array<std::uint8_t, 128> ram_{};  // alarm bytes at their indexes, RAM from 0x0E
  DeviceTime origin_{0};       // where the divider chain counts from; updates on whole seconds
  std::int64_t timeBase_ = 0;  // shown time = timeBase_ + UpdatesAt(now), while updating
  std::int64_t heldTime_ = 0;  // shown time while updates are stopped
  int dayOfWeekOffset_ = 0;    // the day-of-week counter's distance from the date's weekday
  DeviceTime lastSync_{0};     // flags are accounted up to here
  Wire irq_{"IRQ"};
  FlagPin periodicFlag_{"PF"};
  DeviceTimer timer_;
};

}  // namespace sim
