// SPDX-License-Identifier: MIT
#include "drivers/sim/cmos_rtc.h"

#include <time.h>

#include <algorithm>
#include <optional>
#include <stdexcept>

namespace sim {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::sys_seconds;

constexpr std::uint8_t kOpenBus = 0xFF;
constexpr std::uint8_t kStatusAWritable = 0x7F;
// The flags in register C sit at the same bits as their enables in register B.
constexpr std::uint8_t kInterruptSources =
    CmosRtc::kPeriodicFlag | CmosRtc::kAlarmFlag | CmosRtc::kUpdateFlag;
static_assert(CmosRtc::kPeriodicFlag == CmosRtc::kPeriodicEnable &&
                  CmosRtc::kAlarmFlag == CmosRtc::kAlarmEnable &&
                  CmosRtc::kUpdateFlag == CmosRtc::kUpdateEnable,
              "the interrupt output masks register C with register B bit for bit");

// The divider chain counts a 32.768 kHz time base: one second is 32768 ticks, and one tick is
// 1e9 / 32768 = 1953125 / 64 ns.
constexpr std::int64_t kTicksPerSecond = 32768;
constexpr std::int64_t kNsPerSecond = 1'000'000'000;
constexpr std::int64_t kTickNsNumerator = 1953125;
constexpr std::int64_t kTickNsDenominator = 64;
// After the divider leaves reset the first update comes half a second later.
constexpr DeviceTime kFirstUpdateAfterReset{500'000'000};
// An alarm on hours, minutes and seconds repeats every day, so one day of updates is all a
// look back has to check.
constexpr std::int64_t kSecondsPerDay = 86400;

// Divider taps of the periodic rates: the interrupt comes every 2^shift ticks; 0 for none.
int RateShift(unsigned rate) {
  if (rate == 0 || rate > 15) return 0;
  if (rate == 1) return 7;  // as rate 8: 256 Hz
  if (rate == 2) return 8;  // as rate 9: 128 Hz
  // Rate 6 gives shift 5: one interrupt every 32 ticks, or 32768 / 32 = 1024 Hz.
  return static_cast<int>(rate) - 1;
}

struct Civil {
  sys_days date;
  std::chrono::year_month_day ymd;
  std::int64_t secondOfDay;
  int hour;
  int minute;
  int second;
};

// Breaks a count of seconds since 1970 into calendar fields. Rounding down to the day keeps
// secondOfDay in 0 to 86399 even for negative counts: -1 gives 1969-12-31 and 86399, which is
// 23:59:59.
Civil Split(std::int64_t time) {
  const sys_seconds t{seconds{time}};
  Civil c;
  c.date = floor<days>(t);
  c.ymd = std::chrono::year_month_day{c.date};
  c.secondOfDay = (t - c.date).count();
  c.hour = static_cast<int>(c.secondOfDay / 3600);
  c.minute = static_cast<int>(c.secondOfDay / 60 % 60);
  c.second = static_cast<int>(c.secondOfDay % 60);
  return c;
}

// The inverse of Split for a date and its secondOfDay.
std::int64_t Join(sys_days date, std::int64_t secondOfDay) {
  return sys_seconds{date}.time_since_epoch().count() + secondOfDay;
}

// Packs 0 to 99 as two decimal digits: 59 becomes 0x59. Larger values would spill out of the tens
// digit.
std::uint8_t Bcd(int value) {
  return static_cast<std::uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

std::chrono::system_clock::time_point CmosRtc::HostLocalTime() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t whole = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  // If the conversion fails, the time is returned without a zone offset, so the clock then starts
  // on UTC.
  if (localtime_r(&whole, &local) == nullptr) return now;
  return now + seconds{local.tm_gmtoff};
}

namespace {

// Runs while the arguments of the delegated constructor are evaluated, so a null clock is rejected
// before the member initialisers dereference it for timer_.
std::chrono::system_clock::time_point PowerOnTime(const DeviceClock* clock,
                                                  const CmosRtc::LocalTimeSource& localTime) {
  if (clock == nullptr) throw std::invalid_argument("CmosRtc: no device clock");
  if (!localTime) throw std::invalid_argument("CmosRtc: no local time source");
  return localTime();
}

}  // namespace

CmosRtc::CmosRtc(std::shared_ptr<DeviceClock> clock, const LocalTimeSource& localTime)
    : CmosRtc(clock, PowerOnTime(clock.get(), localTime)) {}

// The initialisers and the body use clock_, since the parameter has been moved from. clock_ is
// declared before timer_, so it is ready when timer_ binds to it.
CmosRtc::CmosRtc(std::shared_ptr<DeviceClock> clock,
                 std::chrono::system_clock::time_point localTime)
    : clock_(std::move(clock)), timer_(*clock_) {
  // Starting at 10:30:15.25 gives whole = 10:30:15 and fraction = 250 ms. origin_ then lies 250 ms
  // before now, and UpdatesAt reaches 1 after another 750 ms.
  const auto whole = floor<seconds>(localTime);
  const auto fraction = std::chrono::duration_cast<DeviceTime>(localTime - whole);
  const DeviceTime now = clock_->Now();
  // Line the divider up with the host's seconds, so the first update comes when the host's next
  // second begins.
  origin_ = now - fraction;
  lastSync_ = now;
  timeBase_ = whole.time_since_epoch().count();
  heldTime_ = timeBase_;
  // Written only here by the clock itself: 2024 stores 0x20. Later changes of the year leave this
  // RAM byte to the software.
  ram_[kCentury] = Bcd(static_cast<int>(Split(timeBase_).ymd.year()) / 100);
  UpdateLine();
}

// --- Time keeping. ---

std::int64_t CmosRtc::TicksAt(DeviceTime t) const {
  const std::int64_t d = std::max<std::int64_t>(0, (t - origin_).count());
  // Whole seconds and the remainder are converted separately, because multiplying the full
  // nanosecond count by 32768 would overflow 64 bits after about 78 hours.
  return d / kNsPerSecond * kTicksPerSecond + d % kNsPerSecond * kTicksPerSecond / kNsPerSecond;
}

DeviceTime CmosRtc::TickTime(std::int64_t tick) const {
  // The first nanosecond at or after the tick.
  const std::int64_t part = tick % kTicksPerSecond;
  // Rounding up keeps this consistent with TicksAt, which rounds down. Tick 1 is at 30517.58 ns:
  // at 30518 TicksAt gives 1, but at 30517 it would still give 0 and a timer set there would find
  // no new tick.
  return origin_ +
         DeviceTime{tick / kTicksPerSecond * kNsPerSecond +
                    (part * kTickNsNumerator + kTickNsDenominator - 1) / kTickNsDenominator};
}

std::int64_t CmosRtc::UpdatesAt(DeviceTime t) const {
  return std::max<std::int64_t>(0, (t - origin_).count()) / kNsPerSecond;
}

std::int64_t CmosRtc::TimeAt(DeviceTime t) const {
  // While updates run, the time follows from origin_; while they are stopped, heldTime_ is shown
  // unchanged.
  return UpdatesRunning() ? timeBase_ + UpdatesAt(t) : heldTime_;
}

void CmosRtc::SetTime(DeviceTime now, std::int64_t time) {
  // Stores the time in the form that the current registers call for. With 100 updates since
  // origin_, setting 5000 makes timeBase_ 4900. Code that starts or stops updates must therefore
  // read TimeAt before the change and call this after it.
  if (UpdatesRunning()) {
    timeBase_ = time - UpdatesAt(now);
  } else {
    heldTime_ = time;
  }
}

// Accounts the flags for device time since the last access. Every access calls it before it
// changes anything, so the span it looks at had one configuration throughout.
void CmosRtc::Sync(DeviceTime now) {
  if (now <= lastSync_) return;
  const DeviceTime from = lastSync_;
  // Moved forward even when the divider is stopped, so that the stopped span is not counted once
  // it runs again.
  lastSync_ = now;
  if (!DividerRunning()) return;
  if (const int shift = RateShift(statusA_ & kRateMask); shift != 0) {
    // A flag is due if a multiple of 2^shift was crossed. With shift 5, going from tick 31 to 32
    // changes the quotient from 0 to 1. Several crossings in one span still set the flag just
    // once.
    if ((TicksAt(now) >> shift) > (TicksAt(from) >> shift)) flags_ |= kPeriodicFlag;
  }
  // SET holds back the update and alarm flags only; the periodic flag above keeps going.
  if ((statusB_ & kSet) != 0) return;
  // Covers the updates after from, up to and including now, so an update exactly at the last
  // access is not counted twice.
  const std::int64_t first = UpdatesAt(from) + 1;
  const std::int64_t last = UpdatesAt(now);
  if (last < first) return;
  flags_ |= kUpdateFlag;
  if ((flags_ & kAlarmFlag) != 0) return;
  for (std::int64_t m = std::max(first, last - kSecondsPerDay + 1); m <= last; ++m) {
    // timeBase_ + m is the time shown once update m has happened, so a match falls on the second
    // the alarm names.
    if (AlarmMatches(timeBase_ + m)) {
      flags_ |= kAlarmFlag;
      break;
    }
  }
}

bool CmosRtc::AlarmMatches(std::int64_t time) const {
  const Civil c = Split(time);
  auto matches = [](std::uint8_t alarm, std::uint8_t value) {
    // Alarm bytes are compared in encoded form, so they must be written in the mode register B
    // selects: 7 PM in 12-hour BCD matches 0x87, in 24-hour BCD 0x19.
    return (alarm & kAlarmAny) == kAlarmAny || alarm == value;
  };
  return matches(ram_[kSecondsAlarm], Encode(c.second)) &&
         matches(ram_[kMinutesAlarm], Encode(c.minute)) &&
         matches(ram_[kHoursAlarm], EncodeHours(c.hour));
}

std::uint8_t CmosRtc::Flags() const {
  std::uint8_t c = flags_;
  // IRQF is derived and not stored, so enabling an interrupt whose flag is already set raises it
  // at once.
  if ((flags_ & statusB_ & kInterruptSources) != 0) c |= kIrqFlag;
  return c;
}

int CmosRtc::DayOfWeek(std::int64_t time) const {
  const auto weekday = std::chrono::weekday{Split(time).date}.c_encoding();  // 0 = Sunday
  return static_cast<int>((weekday + static_cast<unsigned>(dayOfWeekOffset_)) % 7) + 1;
}

// --- Register encoding. ---

std::uint8_t CmosRtc::Encode(int value) const {
  return (statusB_ & kBinary) != 0 ? static_cast<std::uint8_t>(value) : Bcd(value);
}

bool CmosRtc::Decode(std::uint8_t value, int low, int high, int& out) const {
  int v = value;
  if ((statusB_ & kBinary) == 0) {
    const int tens = value >> 4;
    const int units = value & 0x0F;
    // Rejects bytes that are not decimal digits, such as 0x5A. On failure out keeps its old value.
    if (tens > 9 || units > 9) return false;
    v = tens * 10 + units;
  }
  if (v < low || v > high) return false;
  out = v;
  return true;
}

std::uint8_t CmosRtc::EncodeHours(int hours) const {
  if ((statusB_ & k24Hour) != 0) return Encode(hours);
  // Hours 0 and 12 both show as 12, told apart by the PM bit: in BCD, 0 gives 0x12, 12 gives 0x92
  // and 13 gives 0x81.
  const int twelve = hours % 12 == 0 ? 12 : hours % 12;
  return static_cast<std::uint8_t>(Encode(twelve) | (hours >= 12 ? kPm : 0));
}

bool CmosRtc::DecodeHours(std::uint8_t value, int& out) const {
  if ((statusB_ & k24Hour) != 0) return Decode(value, 0, 23, out);
  int twelve = 0;
  if (!Decode(static_cast<std::uint8_t>(value & ~kPm), 1, 12, twelve)) return false;
  // The remainder turns 12 into 0 before PM adds 12, so 12 AM becomes 0 and 12 PM becomes 12.
  out = twelve % 12 + ((value & kPm) != 0 ? 12 : 0);
  return true;
}

// --- Registers. ---

std::uint8_t CmosRtc::ReadRegister(DeviceTime now, std::uint8_t index) {
  const auto timeRegister = [&] { return Split(TimeAt(now)); };
  switch (index) {
    case kSeconds:
      return Encode(timeRegister().second);
    case kMinutes:
      return Encode(timeRegister().minute);
    case kHours:
      return EncodeHours(timeRegister().hour);
    case kDayOfWeek:
      return Encode(DayOfWeek(TimeAt(now)));
    case kDayOfMonth:
      return Encode(static_cast<int>(static_cast<unsigned>(timeRegister().ymd.day())));
    case kMonth:
      return Encode(static_cast<int>(static_cast<unsigned>(timeRegister().ymd.month())));
    case kYear:
      return Encode(static_cast<int>(timeRegister().ymd.year()) % 100);
    case kStatusA: {
      std::uint8_t a = statusA_;
      // UIP shows in the last 2,228,000 ns of a second, that is from 997,772,000 ns past its
      // start.
      const std::int64_t intoSecond =
          std::max<std::int64_t>(0, (now - origin_).count()) % kNsPerSecond;
      if (UpdatesRunning() && intoSecond >= kNsPerSecond - kUpdateInProgressTime.count()) {
        a |= kUpdateInProgress;
      }
      return a;
    }
    case kStatusB:
      return statusB_;
    case kStatusC: {
      // The value must be taken before the flags are cleared. The caller's UpdateLine and ArmNext
      // then lower the pins and let the timer run again.
      const std::uint8_t c = Flags();
      flags_ = 0;
      return c;
    }
    case kStatusD:
      return kValidRamAndTime;
    default:
      // WriteByte masks the index to 7 bits, so it cannot run past the 128 bytes of ram_.
      return ram_[index];  // the alarm bytes and the RAM
  }
}

void CmosRtc::WriteRegister(DeviceTime now, std::uint8_t index, std::uint8_t value) {
  switch (index) {
    case kSeconds:
    case kMinutes:
    case kHours:
    case kDayOfWeek:
    case kDayOfMonth:
    case kMonth:
    case kYear:
      WriteTimeRegister(now, index, value);
      break;
    case kStatusA:
      WriteStatusA(now, value);
      break;
    case kStatusB:
      WriteStatusB(now, value);
      break;
    case kStatusC:
    case kStatusD:
      break;  // read only
    default:
      ram_[index] = value;
      break;
  }
}

void CmosRtc::WriteTimeRegister(DeviceTime now, std::uint8_t index, std::uint8_t value) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  const std::int64_t time = TimeAt(now);
  const Civil c = Split(time);
  int v = 0;
  std::optional<std::chrono::year_month_day> date;
  switch (index) {
    case kSeconds:
      // Only the difference is applied: writing 40 at 10:30:15 adds 25 seconds. No other field
      // changes, and the divider keeps its position within the second.
      if (Decode(value, 0, 59, v)) SetTime(now, time + (v - c.second));
      return;
    case kMinutes:
      if (Decode(value, 0, 59, v)) SetTime(now, time + 60 * (v - c.minute));
      return;
    case kHours:
      if (DecodeHours(value, v)) SetTime(now, time + 3600 * (v - c.hour));
      return;
    case kDayOfWeek:
      if (Decode(value, 1, 7, v)) {
        const auto weekday = std::chrono::weekday{c.date}.c_encoding();
        // Stores the distance from the calendar's weekday. If the date is a Wednesday (3) and 1 is
        // written, the offset is (0 + 7 - 3) % 7 = 4, and DayOfWeek gives (3 + 4) % 7 + 1 = 1.
        dayOfWeekOffset_ = static_cast<int>((static_cast<unsigned>(v - 1) + 7 - weekday) % 7);
      }
      return;
    case kDayOfMonth:
      if (Decode(value, 1, 31, v))
        date = c.ymd.year() / c.ymd.month() / day{static_cast<unsigned>(v)};
      break;
    case kMonth:
      if (Decode(value, 1, 12, v))
        date = c.ymd.year() / month{static_cast<unsigned>(v)} / c.ymd.day();
      break;
    case kYear:
      if (Decode(value, 0, 99, v)) {
        // Keeps the century: in 2024, writing 99 gives 2099.
        date = year{static_cast<int>(c.ymd.year()) / 100 * 100 + v} / c.ymd.month() / c.ymd.day();
      }
      break;
    default:
      return;
  }
  if (!date) return;
  // The day-of-week counter is the chip's own; a date write leaves it alone. A day the month
  // lacks rolls over into the next month.
  const int dayOfWeek = DayOfWeek(time);
  // Writing month 2 on 31 January 2023 forms 31 February, which sys_days turns into 3 March.
  const std::int64_t moved = Join(sys_days{*date}, c.secondOfDay);
  SetTime(now, moved);
  // The weekday is taken from the date after any rollover, so the offset restores the day of week
  // read before the move.
  const auto weekday = std::chrono::weekday{Split(moved).date}.c_encoding();
  dayOfWeekOffset_ = static_cast<int>((static_cast<unsigned>(dayOfWeek - 1) + 7 - weekday) % 7);
}

void CmosRtc::WriteStatusA(DeviceTime now, std::uint8_t value) {
  const std::int64_t shown = TimeAt(now);
  const bool wasRunning = DividerRunning();
  statusA_ = static_cast<std::uint8_t>(value & kStatusAWritable);
  // Only a change from stopped to running moves origin_. Rewriting the rate with the divider
  // running leaves the phase of ticks and updates alone.
  if (!wasRunning && DividerRunning()) origin_ = now - kFirstUpdateAfterReset;
  SetTime(now, shown);
}

void CmosRtc::WriteStatusB(DeviceTime now, std::uint8_t value) {
  // Read before statusB_ changes, since SET decides which field holds the time. Setting SET
  // freezes this value, and clearing it resumes from there.
  const std::int64_t shown = TimeAt(now);
  if ((value & kSet) != 0) value = static_cast<std::uint8_t>(value & ~kUpdateEnable);
  statusB_ = value;
  SetTime(now, shown);
}

// --- Interrupt output and timer. ---

void CmosRtc::UpdateLine() {
  const DeviceTime now = clock_->Now();
  // PF as Sync accounts it: set at the first periodic tick after the access that last saw it
  // clear, the tick it announced then.
  std::optional<DeviceTime> rise;
  if ((flags_ & kPeriodicFlag) != 0) {
    // A rise already announced is kept while the flag stays set, so Follow finds no change and
    // observers are not told again.
    rise = periodicFlag_.RiseAt();
    if (!rise || *rise > now) rise = now;
  } else if (const int shift = RateShift(statusA_ & kRateMask); shift != 0 && DividerRunning()) {
    rise = TickTime(((TicksAt(now) >> shift) + 1) << shift);
  }
  periodicFlag_.Follow(now, rise);
  irq_.Set(now, (Flags() & kIrqFlag) != 0);
}

bool CmosRtc::FlagPin::LevelAt(DeviceTime t) const {
  const std::int64_t rise = rise_.load(std::memory_order_acquire);
  // The level follows from the time asked about, so the pin goes high at rise_ without anyone
  // storing a new value then.
  return rise != kNever && t.count() >= rise;
}

std::optional<DeviceTime> CmosRtc::FlagPin::NextEdgeAfter(DeviceTime t) const {
  const std::int64_t rise = rise_.load(std::memory_order_acquire);
  // An edge exactly at t does not count as after it. The fall is not predicted, since it depends
  // on a register access.
  if (rise == kNever || rise <= t.count()) return std::nullopt;
  return DeviceTime{rise};
}

std::optional<DeviceTime> CmosRtc::FlagPin::RiseAt() const {
  const std::int64_t rise = rise_.load(std::memory_order_acquire);
  if (rise == kNever) return std::nullopt;
  return DeviceTime{rise};
}

void CmosRtc::FlagPin::Follow(DeviceTime now, std::optional<DeviceTime> rise) {
  const std::int64_t next = rise ? rise->count() : kNever;
  // A relaxed load is enough because writers hold the clock's mutex_. An unchanged moment sends no
  // notices.
  if (next == rise_.load(std::memory_order_relaxed)) return;
  // Must precede the store, so that observers can still see the old course of the line;
  // NotifyChanged follows once the new one is in place.
  NotifyBefore(now);
  rise_.store(next, std::memory_order_release);
  NotifyChanged(now);
}

// Arms the timer for the next moment a flag whose interrupt is enabled gets set. While IRQF is
// set nothing could raise the line again before register C is read, so no timer runs then.
void CmosRtc::ArmNext(DeviceTime now) {
  std::optional<DeviceTime> next;
  if ((Flags() & kIrqFlag) == 0 && DividerRunning()) {
    const int shift = RateShift(statusA_ & kRateMask);
    if ((statusB_ & kPeriodicEnable) != 0 && shift != 0) {
      // Finds the next multiple of 2^shift: with shift 5 at tick 70, 70 >> 5 is 2, so the timer
      // goes to tick 3 << 5 = 96.
      next = TickTime(((TicksAt(now) >> shift) + 1) << shift);
    }
    // An alarm can only match at an update, so enabling it wakes the timer every second and leaves
    // the comparison to Sync.
    if ((statusB_ & (kAlarmEnable | kUpdateEnable)) != 0 && (statusB_ & kSet) == 0) {
      const DeviceTime update = origin_ + DeviceTime{(UpdatesAt(now) + 1) * kNsPerSecond};
      next = next ? std::min(*next, update) : update;
    }
  }
  if (!next) {
    timer_.Disarm();
    return;
  }
  // Register accesses between two events usually find the same target and leave the timer as it
  // is.
  if (timer_.Armed() && timer_.At() == *next) return;
  // The weak pointer keeps a pending timer from holding the clock alive. It needs an owning
  // shared_ptr, which does not exist yet during construction, so the constructor must not call
  // this method.
  timer_.Arm(*next, [weak = weak_from_this()](DeviceTimer::Ticket ticket) {
    if (auto self = weak.lock()) self->OnTimer(ticket);
  });
}

void CmosRtc::OnTimer(DeviceTimer::Ticket ticket) {
  {
    std::lock_guard lock(mutex_);
    if (!timer_.Claim(ticket)) return;
    const DeviceTime now = clock_->Now();
    Sync(now);
    UpdateLine();
    ArmNext(now);
  }
  irq_.NotifyUnlocked();
}

// --- Ports. ---

std::uint8_t CmosRtc::ReadByte(std::uint16_t port) {
  if (port != kDataPort) return kOpenBus;  // the index port is write only
  std::lock_guard lock(mutex_);
  const DeviceTime now = clock_->Now();
  Sync(now);
  const std::uint8_t value = ReadRegister(now, index_);
  UpdateLine();  // reading register C can only lower the line, so nothing to deliver
  ArmNext(now);
  return value;
}

void CmosRtc::WriteByte(std::uint16_t port, std::uint8_t value) {
  if (port == kIndexPort) {
    std::lock_guard lock(mutex_);
    index_ = static_cast<std::uint8_t>(value & kIndexMask);
    nmiDisabled_ = (value & kNmiDisable) != 0;
    return;
  }
  if (port != kDataPort) return;
  {
    std::lock_guard lock(mutex_);
    const DeviceTime now = clock_->Now();
    Sync(now);
    WriteRegister(now, index_, value);
    UpdateLine();
    ArmNext(now);
  }
  irq_.NotifyUnlocked();
}

// --- Inspection. ---

bool CmosRtc::NmiDisabled() const {
  std::lock_guard lock(mutex_);
  return nmiDisabled_;
}

std::vector<DevicePin> CmosRtc::Pins() {
  std::vector<DevicePin> pins;
  for (std::shared_ptr<Signal> pin : {PeriodicFlag(), IrqLine()}) {
    pins.push_back({pin->Name(), std::move(pin)});
  }
  return pins;
}

std::chrono::sys_seconds CmosRtc::Now() const {
  std::lock_guard lock(mutex_);
  // Reads the time without calling Sync, so inspecting the clock does not set flags or move its
  // pins.
  return sys_seconds{seconds{TimeAt(clock_->Now())}};
}

DeviceTime CmosRtc::PeriodicInterval(unsigned rate) {
  const int shift = RateShift(rate);
  if (shift == 0) return DeviceTime{0};
  const std::int64_t ticks = std::int64_t{1} << shift;
  // Rounds to the nearest nanosecond: rate 6 is 32 ticks or 976562.5 ns, returned as 976563.
  // Adding it up repeatedly drifts from the real interrupts, which TickTime places from the tick
  // count.
  return DeviceTime{(ticks * kTickNsNumerator + kTickNsDenominator / 2) / kTickNsDenominator};
}

}  // namespace sim
