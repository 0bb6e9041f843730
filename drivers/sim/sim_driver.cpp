#include "drivers/sim/sim_driver.h"

#include <cstring>

#include "kelvara/driver_protocol.h"

namespace sim {
namespace {

using winapi::DWORD;

class SimulatedPcFile final : public winapi::DeviceFile {
 public:
  explicit SimulatedPcFile(std::shared_ptr<SimulatedPc> pc) : pc_(std::move(pc)) {}

  bool Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize,
               DWORD& bytesReturned) override {
    DWORD wantIn = 0;
    DWORD wantOut = 0;
    if (!Kelvara::RequestSizes(code, wantIn, wantOut)) return false;
    if (inSize != wantIn || outSize != wantOut) return false;
    Kelvara::TBlock request{};
    if (inSize != 0) std::memcpy(&request, in, sizeof request);
    auto port = static_cast<std::uint16_t>(request.Field1);
    switch (code) {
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

 private:
  static bool Reply(std::uint32_t value, void* out, DWORD& bytesReturned) {
    const Kelvara::TBlock reply{value, 0};
    std::memcpy(out, &reply, sizeof reply);
    bytesReturned = sizeof reply;
    return true;
  }

  std::shared_ptr<SimulatedPc> pc_;
};

}  // namespace

SimulatedPcDriver::SimulatedPcDriver(std::shared_ptr<SimulatedPc> pc) : pc_(std::move(pc)) {}

std::unique_ptr<winapi::DeviceFile> SimulatedPcDriver::Open(DWORD, DWORD) {
  return std::make_unique<SimulatedPcFile>(pc_);
}

}  // namespace sim
