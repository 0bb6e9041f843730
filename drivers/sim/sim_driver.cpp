// SPDX-License-Identifier: MIT
#include "drivers/sim/sim_driver.h"

#include <cstring>
#include <mutex>

#include "kelvara/driver_protocol.h"
#include "winapi/events.h"

namespace sim {
namespace {

using winapi::DWORD;

// Reply field 1 of a hook request that put a hook in place, and of a mask request that left the
// line unmasked.
constexpr DWORD kYes = 1;
// Field 1 of a mask request.
constexpr DWORD kMaskLine = 0;
constexpr DWORD kUnmaskLine = 1;

class SimulatedPcFile final : public winapi::DeviceFile {
 public:
  explicit SimulatedPcFile(std::shared_ptr<SimulatedPc> pc) : pc_(std::move(pc)) {}
  ~SimulatedPcFile() override { Close(); }

  void Close() override {
    std::lock_guard lock(mutex_);
    Release();
  }

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD& bytesReturned) override {
    const bool answered = Answer(code, in, inSize, out, outSize, bytesReturned);
    DriverActivity& activity = *pc_->Activity();
    if (activity.Observed()) {
      // The value written, or the one read or replied; a failed request shows what it asked.
      Kelvara::TBlock request{};
      if (in != nullptr && inSize == sizeof request) std::memcpy(&request, in, sizeof request);
      DWORD value = request.Field2;
      if (answered && out != nullptr && bytesReturned == sizeof(Kelvara::TBlock)) {
        Kelvara::TBlock reply{};
        std::memcpy(&reply, out, sizeof reply);
        value = reply.Field1;
      }
      activity.Requested({code, request.Field1, value});
    }
    return answered;
  }

 private:
  bool Answer(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
              DWORD& bytesReturned) {
    if (!Kelvara::RequestSizesMatch(code, inSize, outSize)) return false;
    if ((inSize != 0 && in == nullptr) || (outSize != 0 && out == nullptr)) return false;
    Kelvara::TBlock request{};
    if (inSize != 0) std::memcpy(&request, in, sizeof request);
    auto port = static_cast<std::uint16_t>(request.Field1);
    switch (code) {
      case Kelvara::rqSetIRQ:
        return Reply(SetIRQ(request), out, bytesReturned);
      case Kelvara::rqSetIRQMask: {
        if (request.Field1 != kMaskLine && request.Field1 != kUnmaskLine) return false;
        return Reply(SetIRQMask(request.Field1 == kUnmaskLine), out, bytesReturned);
      }
      case Kelvara::rqSimulateIRQ:
        SimulateIRQ();
        break;
      case Kelvara::rqReadByte:
        return Reply(pc_->Bus().Read(port, Width::Byte), out, bytesReturned);
      case Kelvara::rqReadWord:
        return Reply(pc_->Bus().Read(port, Width::Word), out, bytesReturned);
      case Kelvara::rqReadDWord:
        return Reply(pc_->Bus().Read(port, Width::DWord), out, bytesReturned);
      case Kelvara::rqWriteByte:
        pc_->Bus().Write(port, Width::Byte, request.Field2 & 0xFFu);
        break;
      case Kelvara::rqWriteWord:
        pc_->Bus().Write(port, Width::Word, request.Field2 & 0xFFFFu);
        break;
      case Kelvara::rqWriteDWord:
        pc_->Bus().Write(port, Width::DWord, request.Field2);
        break;
      default:
        return false;
    }
    bytesReturned = 0;
    return true;
  }

  // {IRQ, driver-side event}: hooks the line; {0, 0}: releases. A hook request replaces the
  // instance's hook, so the reply always tells whether the instance is hooked afterwards.
  DWORD SetIRQ(const Kelvara::TBlock& request) {
    std::lock_guard lock(mutex_);
    Release();
    if (request.Field1 == 0 && request.Field2 == 0) return 0;
    if (!Kelvara::IsHookableIRQ(request.Field1)) return 0;
    std::shared_ptr<winapi::DriverEvent> event = winapi::ResolveVxDHandle(request.Field2);
    if (!event) return 0;
    const auto line = static_cast<unsigned>(request.Field1);
    // Attaching masks the line: a new hook starts masked. A line another instance has hooked
    // is refused here.
    if (!pc_->Pic().Attach(line,
                           [event, activity = pc_->Activity()] { activity->Signal(*event); })) {
      return 0;
    }
    hookedLine_ = line;
    hookedEvent_ = event;
    pc_->Activity()->Hooked(event);
    return kYes;
  }

  DWORD SetIRQMask(bool unmask) {
    std::lock_guard lock(mutex_);
    if (!Hooked()) return 0;
    pc_->Pic().SetMasked(hookedLine_, !unmask);
    return pc_->Pic().IsMasked(hookedLine_) ? 0 : kYes;
  }

  void SimulateIRQ() {
    std::lock_guard lock(mutex_);
    if (!Hooked()) return;
    pc_->Pic().Raise(hookedLine_);
    pc_->Pic().Deliver();
  }

  // Called with mutex_ held. Detaching masks the line and waits for a signal in progress, so
  // the event is not signalled once the release has returned.
  void Release() {
    if (!Hooked()) return;
    pc_->Pic().Detach(hookedLine_);
    pc_->Activity()->Released(hookedEvent_.get());
    hookedLine_ = kNoLine;
    hookedEvent_.reset();
  }

  bool Hooked() const { return hookedLine_ != kNoLine; }

  static bool Reply(std::uint32_t value, void* out, DWORD& bytesReturned) {
    const Kelvara::TBlock reply{value, 0};
    std::memcpy(out, &reply, sizeof reply);
    bytesReturned = sizeof reply;
    return true;
  }

  static constexpr unsigned kNoLine = 0;

  std::shared_ptr<SimulatedPc> pc_;
  // Serialises the instance's interrupt requests. Lock order: this, then the interrupt
  // controller's lock. Interrupt handlers never take it (they only signal the event), so holding
  // it while the controller delivers or waits for a handler cannot deadlock.
  std::mutex mutex_;
  unsigned hookedLine_ = kNoLine;                     // guarded by mutex_
  std::shared_ptr<winapi::DriverEvent> hookedEvent_;  // guarded by mutex_
};

}  // namespace

SimulatedPcDriver::SimulatedPcDriver(std::shared_ptr<SimulatedPc> pc) : pc_(std::move(pc)) {}

std::unique_ptr<winapi::DeviceFile> SimulatedPcDriver::Open(DWORD, DWORD) {
  return std::make_unique<SimulatedPcFile>(pc_);
}

}  // namespace sim
