// SPDX-License-Identifier: MIT
#include "drivers/sim/vcd_recorder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

constexpr const char* kTopScope = "pc";
constexpr const char* kDriverScope = "driver";

}  // namespace

// Passes one line's notices to the recorder; holds it weakly, so that a recorder that has gone
// away is simply not told.
class VcdRecorder::Probe final : public SignalObserver {
 public:
  // line is an index into lines_. It stays valid because lines_ is complete before the first probe
  // subscribes, and Stop empties it only with stopped_ set.
  Probe(std::weak_ptr<VcdRecorder> recorder, std::size_t line)
      : recorder_(std::move(recorder)), line_(line) {}

  void BeforeChange(const Signal&, DeviceTime at) override {
    if (auto recorder = recorder_.lock()) recorder->OnBefore(line_, at);
  }
  void Changed(const Signal&, DeviceTime at) override {
    if (auto recorder = recorder_.lock()) recorder->OnChanged(line_, at);
  }

 private:
  const std::weak_ptr<VcdRecorder> recorder_;
  const std::size_t line_;
};

// Passes the driver's activity to the recorder, held weakly.
class VcdRecorder::DriverProbe final : public DriverActivity::Observer {
 public:
  explicit DriverProbe(std::weak_ptr<VcdRecorder> recorder) : recorder_(std::move(recorder)) {}

  void Requested(DeviceTime at, const DriverActivity::Request& request) override {
    if (auto recorder = recorder_.lock()) recorder->OnRequest(at, request);
  }
  void EventLevel(DeviceTime at, bool signalled) override {
    if (auto recorder = recorder_.lock()) recorder->OnEventLevel(at, signalled);
  }
  void EventConsumed(DeviceTime at, bool signalled) override {
    if (auto recorder = recorder_.lock()) recorder->OnEventConsumed(at, signalled);
  }

 private:
  const std::weak_ptr<VcdRecorder> recorder_;
};

VcdRecorder::VcdRecorder(Passkey, std::shared_ptr<SimulatedPc> pc, std::string path)
    : pc_(std::move(pc)), path_(std::move(path)) {}

std::shared_ptr<VcdRecorder> VcdRecorder::Start(std::shared_ptr<SimulatedPc> pc,
                                                const std::string& path,
                                                const VcdWriter::Header& header) {
  if (!pc) throw std::invalid_argument("VCD recorder: no simulated PC");
  auto recorder = std::make_shared<VcdRecorder>(Passkey{}, std::move(pc), path);
  errno = 0;
  recorder->file_.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
  if (!recorder->file_) {
    const int error = errno;
    throw std::runtime_error("cannot write the VCD file " + path +
                             (error != 0 ? std::string(": ") + std::strerror(error) : ""));
  }
  recorder->Declare(header);
  // Outside the recorder's lock: the driver's hub tells its observers under its own.
  recorder->driverProbe_ = std::make_shared<DriverProbe>(recorder);
  recorder->pc_->Activity()->Subscribe(recorder->driverProbe_);
  return recorder;
}

VcdRecorder::~VcdRecorder() {
  Stop();
}

void VcdRecorder::AddLine(std::shared_ptr<Signal> signal, const std::string& name) {
  const VcdWriter::VariableId id = writer_->AddScalar(name);
  const bool computed = signal->Computed();
  lines_.push_back({std::move(signal), id, computed, DeviceTime{0}, false, nullptr});
}

void VcdRecorder::Declare(const VcdWriter::Header& header) {
  SimulatedPc& pc = *pc_;
  // Asked before mutex_ is taken: a device may take its own lock to list its pins, and it holds
  // that lock while it tells the recorder of a change.
  std::vector<std::vector<DevicePin>> devicePins;
  for (const DeviceRecord& record : pc.Devices()) devicePins.push_back(pc.Pins(record));

  std::lock_guard lock(mutex_);
  writer_.emplace(file_, header);
  VcdWriter& writer = *writer_;

  writer.BeginScope(kTopScope);
  for (std::size_t device = 0; device < devicePins.size(); ++device) {
    const DeviceRecord& record = pc.Devices()[device];
    const std::vector<DevicePin>& pins = devicePins[device];
    if (pins.empty()) continue;
    writer.BeginScope(record.name);
    for (const DevicePin& pin : pins) {
      // Qualified with the device's name, viewers that flatten the scopes (PulseView, sigrok)
      // still tell COM1's TX from COM2's.
      const std::string name =
          pin.naming == DevicePin::Naming::Board ? pin.name : record.name + "_" + pin.name;
      AddLine(pin.signal, name);
    }
    writer.EndScope();
  }
  writer.BeginScope(kDriverScope);
  driver_ = DriverVariables{writer.AddEvent("request"),          writer.AddReal("request_code"),
                            writer.AddReal("request_port"),      writer.AddReal("request_value"),
                            writer.AddScalar("event_signalled"), writer.AddEvent("event_consumed")};
  writer.Change(DeviceTime{0}, driver_->signalled, pc.Activity()->EventSignalled());
  writer.EndScope();
  writer.EndScope();

  // Follow the lines before reading their levels, so that no change falls between; a notice
  // that comes meanwhile waits for mutex_ and is written at the start time or later.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    lines_[i].probe = std::make_shared<Probe>(weak_from_this(), i);
    lines_[i].signal->Subscribe(lines_[i].probe);
  }
  const DeviceTime start = pc.Clock().Now();
  for (Line& line : lines_) {
    line.level = line.signal->LevelAt(start);
    line.derivedUpTo = start;
    writer.Change(start, line.id, line.level);
  }
  writer.EndDefinitions(start);
  writer.Flush();
}

// Timestamps in a VCD file may not run backwards. A report for 60 ms that is applied when the file
// stands at 70 ms is written at 70 ms.
DeviceTime VcdRecorder::Clamp(DeviceTime at) const {
  return std::max(at, writer_->Time());
}

void VcdRecorder::Write(std::size_t index, DeviceTime at, bool level) {
  Line& line = lines_[index];
  line.level = level;
  writer_->Change(at, line.id, level);
}

// The heap's order: the earliest time on top, then the earliest heard.
bool VcdRecorder::HeldLater(const Held& x, const Held& y) {
  // The standard heap functions keep the greatest element in front, so ordering by "later" brings
  // the earliest there. Of two reports at 5 ms with orders 7 and 8, 7 comes out first; without
  // order the heap could swap them.
  return x.at != y.at ? x.at > y.at : x.order > y.order;
}

void VcdRecorder::Hold(Held held) {
  // Stamped here under the lock, so the 0 that callers pass does not count.
  held.order = heardOrder_++;
  held_.push_back(held);
  std::push_heap(held_.begin(), held_.end(), HeldLater);
}

void VcdRecorder::Heard(DeviceTime at) {
  newest_ = std::max(newest_, at);
  if (newest_ > kReorderWindow) WriteUpTo(newest_ - kReorderWindow);
}

void VcdRecorder::WriteUpTo(DeviceTime upTo) {
  // Merge the computed lines' edges and what was heard, in time order; at one time the derived
  // edges first, as they follow from what came before.
  for (;;) {
    std::optional<std::size_t> first;
    DeviceTime firstEdge{};
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      Line& line = lines_[i];
      if (!line.computed || line.derivedUpTo >= upTo) continue;
      const std::optional<DeviceTime> edge = line.signal->NextEdgeAfter(line.derivedUpTo);
      if (!edge || *edge > upTo) {
        line.derivedUpTo = upTo;
        continue;
      }
      if (!first || *edge < firstEdge) {
        first = i;
        firstEdge = *edge;
      }
    }
    const bool heldDue = !held_.empty() && held_.front().at <= upTo;
    if (first && (!heldDue || firstEdge <= held_.front().at)) {
      Line& line = lines_[*first];
      line.derivedUpTo = firstEdge;
      Write(*first, Clamp(firstEdge), line.signal->LevelAt(firstEdge));
      continue;
    }
    if (!heldDue) return;
    std::pop_heap(held_.begin(), held_.end(), HeldLater);
    const Held next = held_.back();
    held_.pop_back();
    Apply(next);
  }
}

// Holds the edges after derivedUpTo and up to upTo instead of writing them, since upTo may lie
// beyond the horizon. From 10 to 20 ms with edges at 13, 18 and 23 ms, it holds 13 and 18 and
// leaves derivedUpTo at 20. Each level is read now, while the line still answers for the
// programming that made the edge.
void VcdRecorder::DeriveLine(std::size_t index, DeviceTime upTo) {
  Line& line = lines_[index];
  while (line.derivedUpTo < upTo) {
    const std::optional<DeviceTime> edge = line.signal->NextEdgeAfter(line.derivedUpTo);
    if (!edge || *edge > upTo) {
      line.derivedUpTo = upTo;
      return;
    }
    line.derivedUpTo = *edge;
    Hold({*edge, 0, Held::Kind::kLine, index, line.signal->LevelAt(*edge), {}});
  }
}

void VcdRecorder::Apply(const Held& held) {
  const DeviceTime at = Clamp(held.at);
  switch (held.kind) {
    case Held::Kind::kLine:
      Write(held.line, at, held.level);
      break;
    case Held::Kind::kRequest:
      // The event and its three values share one timestamp, so the values can be read where the
      // event fires.
      writer_->Trigger(at, driver_->request);
      writer_->ChangeReal(at, driver_->code, held.request.code);
      writer_->ChangeReal(at, driver_->port, held.request.field1);
      writer_->ChangeReal(at, driver_->value, held.request.value);
      break;
    case Held::Kind::kEventLevel:
      writer_->Change(at, driver_->signalled, held.level);
      break;
    case Held::Kind::kEventConsumed:
      writer_->Trigger(at, driver_->consumed);
      writer_->Change(at, driver_->signalled, held.level);
      break;
  }
}

void VcdRecorder::OnBefore(std::size_t index, DeviceTime at) {
  std::lock_guard lock(mutex_);
  // stopped_ is tested first because lines_ is empty after Stop. A line that is not computed needs
  // nothing here, as its new level comes with Changed.
  if (stopped_ || !lines_[index].computed) return;
  try {
    Heard(at);
    // The line still answers as before: its edges up to the change are the old programming's.
    DeriveLine(index, at);
  } catch (const std::exception&) {
    // The exception must not escape into the device that is changing its line; it is remembered
    // for Stop's result.
    failed_ = true;
  }
}

void VcdRecorder::OnChanged(std::size_t index, DeviceTime at) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  try {
    Heard(at);
    Line& line = lines_[index];
    if (line.computed) {
      DeriveLine(index, at);
      if (line.derivedUpTo > at) {
        // Reported after its edges past the change were derived from the old programming: the
        // ones not yet written go, and the new programming's follow from the change.
        std::erase_if(held_, [&](const Held& h) {
          return h.kind == Held::Kind::kLine && h.line == index && h.at > at;
        });
        std::make_heap(held_.begin(), held_.end(), HeldLater);
      }
      line.derivedUpTo = std::max(at, writer_->Time());
    }
    Hold({at, 0, Held::Kind::kLine, index, line.signal->LevelAt(at), {}});
  } catch (const std::exception&) {
    failed_ = true;
  }
  CheckFile();
}

void VcdRecorder::Record(Held held) {
  std::lock_guard lock(mutex_);
  if (stopped_ || !driver_) return;
  try {
    Heard(held.at);
    Hold(held);
  } catch (const std::exception&) {
    failed_ = true;
  }
  CheckFile();
}

void VcdRecorder::OnRequest(DeviceTime at, const DriverActivity::Request& request) {
  Record({at, 0, Held::Kind::kRequest, 0, false, request});
}

void VcdRecorder::OnEventLevel(DeviceTime at, bool signalled) {
  Record({at, 0, Held::Kind::kEventLevel, 0, signalled, {}});
}

void VcdRecorder::OnEventConsumed(DeviceTime at, bool signalled) {
  Record({at, 0, Held::Kind::kEventConsumed, 0, signalled, {}});
}

void VcdRecorder::CheckFile() {
  if (file_) return;
  if (error_ == 0) error_ = errno;
  failed_ = true;
}

std::string VcdRecorder::Problem() const {
  std::lock_guard lock(mutex_);
  if (!failed_) return {};
  return error_ != 0 ? std::strerror(error_) : "a write to the file failed";
}

bool VcdRecorder::Stop() {
  std::vector<Line> lines;
  {
    std::lock_guard lock(mutex_);
    if (stopped_) return !failed_;
    stopped_ = true;
    if (!writer_) return false;  // the file never opened: nothing was declared or followed
    try {
      const DeviceTime end = Clamp(std::max(pc_->Clock().Now(), newest_));
      WriteUpTo(end);
      writer_->AdvanceTo(end);
      writer_->Close();
    } catch (const std::exception&) {
      failed_ = true;
    }
    CheckFile();
    errno = 0;
    file_.close();
    CheckFile();
    lines.swap(lines_);
  }
  for (const Line& line : lines) line.signal->Unsubscribe(line.probe.get());
  if (driverProbe_) pc_->Activity()->Unsubscribe(driverProbe_.get());
  return !failed_;
}

}  // namespace sim
