// SPDX-License-Identifier: MIT
#include "kelvara/kelvara.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "vcl/sysutils.h"
#include "winapi/debug_output.h"
#include "winapi/device_io.h"
#include "winapi/event_waiter.h"
#include "winapi/events.h"
#include "winapi/message_box.h"
#include "winapi/modules.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"
#include "winapi/threads.h"

namespace Kelvara {

using namespace winapi;

std::atomic<HANDLE> Evn{0};
std::atomic<DWORD> dwEvnCnt{0};
std::atomic<bool> start{false};
std::atomic<THWInterrupt> CallBackProc{};

// What a wait thread needs, owned jointly by the thread and the component that started it, so
// either may go first. Members go in reverse order of declaration.
struct TWaitThread {
  explicit TWaitThread(HANDLE event) : waiter(event) {}
  EventWaiter waiter;    // on the hook's event, which it holds; a release stops it
  UniqueHandle goEvent;  // manual-reset; set once the component has recorded the thread
  bool start = false;    // copies of the slot, taken at installation
  THWInterrupt callback{};
};

namespace {

constexpr char kDevicePath1[] = "\\\\.\\kelvara.vxd";
constexpr char kDevicePrefix[] = "\\\\.\\";
constexpr char kDriverSuffix[] = "\\kelvara.vxd";
constexpr char kOpenErrorText[] = "Unable open file \"kelvara.vxd\"";
constexpr char kOpenErrorCaption[] = "Error";
static_assert(sizeof kOpenErrorText - 1 == 30);

// Speaker control.
constexpr std::uint16_t kSystemControlPort = 0x61;
constexpr std::uint8_t kSpeakerGateBits = 0x03;  // bit 0 timer 2 gate, bit 1 speaker data
constexpr std::uint16_t kTimerCommandPort = 0x43;
constexpr std::uint8_t kTimer2SquareWave = 0xB6;  // channel 2, low then high byte, mode 3, binary
constexpr std::uint16_t kTimer2DataPort = 0x42;
constexpr double kTimerClock = 1193180.0;

// The unit-wide part of construction, which runs before the base class is constructed.
vcl::TComponent* ResetUnitSlot(vcl::TComponent* owner) {
  Evn.store(0);
  dwEvnCnt.store(0);
  return owner;
}

// Rounds to the nearest integer, halfway cases to the even neighbour, whatever the
// floating-point environment's rounding mode is.
double RoundHalfEven(double q) {
  double floor = std::floor(q);
  double diff = q - floor;
  if (diff < 0.5) return floor;
  if (diff > 0.5) return floor + 1.0;
  return std::fmod(floor, 2.0) == 0.0 ? floor : floor + 1.0;
}

}  // namespace

// Field initialisers run after the base class is constructed; they are what construction
// leaves in the fields either way, and nothing can look at them before.
TKelvara::TKelvara(vcl::TComponent* AOwner) : vcl::TComponent(ResetUnitSlot(AOwner)) {}

TKelvara::~TKelvara() {
  if (FIRQSet != 0) {
    SetIRQ(false);
    // A hook recorded while the driver was closed cannot be released through the driver; its
    // thread and event are retired all the same, so no handler runs on a destroyed object.
    if (FIRQSet != 0) RetireWaitThread();
  }
  if (FDriver != INVALID_HANDLE_VALUE) CloseDriver();
}

bool TKelvara::OpenDriver() {
  bool result = false;
  if (FDriver != INVALID_HANDLE_VALUE) CloseDriver();
  FDriver.Reset(CreateFileA(kDevicePath1, 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, 0));
  if (FDriver != INVALID_HANDLE_VALUE) return true;

  char systemDirectory[MAX_PATH] = {};
  GetSystemDirectoryA(systemDirectory, MAX_PATH);
  systemDirectory[MAX_PATH - 1] = '\0';
  std::string path = kDevicePrefix;
  path += systemDirectory;
  path += kDriverSuffix;
  FDriver.Reset(CreateFileA(path.c_str(), 0, 0, nullptr, 0, 0, 0));
  if (FDriver != INVALID_HANDLE_VALUE) {
    result = true;
  } else {
    MessageBoxA(0, kOpenErrorText, kOpenErrorCaption, MB_OK | MB_ICONERROR);
  }
  return result;
}

void TKelvara::CloseDriver() {
  FDriver.Reset();
}

bool TKelvara::IsDriverOpen() const {
  return FDriver != INVALID_HANDLE_VALUE;
}

void TKelvara::ReOpen(bool Value) {
  if (Value) {
    OpenDriver();
  } else {
    CloseDriver();
  }
}

void TKelvara::Send(DWORD code, TBlock* in, TBlock* out) {
  DeviceIoControl(FDriver, code, in, in == nullptr ? 0 : kBlockSize, out,
                  out == nullptr ? 0 : kBlockSize, &FBytesReturned, nullptr);
}

// The request block is written whole, in one store: the driver reads all 8 bytes right after,
// and a load that spans a narrower store still in flight waits until that store is done.
void TKelvara::WritePort(DWORD code, std::uint16_t port, std::uint32_t value) {
  const TBlock request{port, value};
  std::memcpy(&FRequest, &request, sizeof request);
  Send(code, &FRequest, nullptr);
}

std::uint32_t TKelvara::ReadPort(DWORD code, std::uint16_t port) {
  const TBlock request{port, FRequest.Field2};
  std::memcpy(&FRequest, &request, sizeof request);
  Send(code, &FRequest, &FReply);
  return FReply.Field1;
}

void TKelvara::WriteByte(std::uint16_t port, std::uint8_t value) {
  WritePort(rqWriteByte, port, value);
}

std::uint8_t TKelvara::ReadByte(std::uint16_t port) {
  return static_cast<std::uint8_t>(ReadPort(rqReadByte, port));
}

void TKelvara::WriteWord(std::uint16_t port, std::uint16_t value) {
  WritePort(rqWriteWord, port, value);
}

std::uint16_t TKelvara::ReadWord(std::uint16_t port) {
  return static_cast<std::uint16_t>(ReadPort(rqReadWord, port));
}

void TKelvara::WriteDWord(std::uint16_t port, std::uint32_t value) {
  WritePort(rqWriteDWord, port, value);
}

std::uint32_t TKelvara::ReadDWord(std::uint16_t port) {
  return ReadPort(rqReadDWord, port);
}

DWORD IRQThreadProc(LPVOID parameter) {
  std::shared_ptr<TWaitThread> self;
  {
    std::unique_ptr<std::shared_ptr<TWaitThread>> handedOver(
        static_cast<std::shared_ptr<TWaitThread>*>(parameter));
    self = std::move(*handedOver);
  }
  WaitForSingleObject(self->goEvent, INFINITE);
  // One wait per signal; the release stops the waiter. A signal pending when the stop comes is
  // taken with it, counted and handled, and only then does the thread end.
  for (;;) {
    EventWaiter::Outcome got = self->waiter.Wait();
    if (got.signalled) {
      dwEvnCnt.fetch_add(1, std::memory_order_relaxed);
      if (self->start) {
        try {
          self->callback();
        } catch (...) {
          // A handler's failure must not end the process or the hook: it is dropped.
        }
      }
    }
    if (got.stopped || self->waiter.Stopped()) break;
  }
  return 0;
}

void TKelvara::SetIRQNum(DWORD Value) {
  if (Value < kFirstHookableIRQ || Value > kLastHookableIRQ || Value == FIRQ) return;
  if (FIRQSet != 0) SetIRQ(false);
  FIRQ = Value;
}

void TKelvara::SetIRQ(bool Value) {
  if (FDriver == INVALID_HANDLE_VALUE) return;
  FUnmasked = 0;
  if (FIRQSet != 0) {
    FRequest.Field1 = 0;
    FRequest.Field2 = 0;
  } else {
    if (!Value) return;
    HMODULE kernel = GetModuleHandleA("KERNEL32.DLL");
    if (kernel == 0) return;
    auto openVxDHandle = reinterpret_cast<OpenVxDHandleFn>(GetProcAddress(kernel, "OpenVxDHandle"));
    if (openVxDHandle == nullptr) return;
    FEvent.Reset(CreateEventA(nullptr, FALSE, TRUE, "ON_IRQ"));
    DWORD vxdHandle = openVxDHandle(FEvent);
    FRequest.Field1 = FIRQ;
    FRequest.Field2 = vxdHandle;
    start.store(FOnHardwareInterrupt.Assigned());
    CallBackProc.store(FOnHardwareInterrupt);
  }
  Send(rqSetIRQ, &FRequest, &FReply);
  FIRQSet = FReply.Field1;
  if (FIRQSet != 0) {
    Evn.store(FEvent);
    const char* refused = nullptr;
    if (!FThread.IsOpen() && !StartWaitThread(&refused)) {
      // A hook whose interrupts nobody would count is worse than none: undo it, and say why.
      FRequest.Field1 = 0;
      FRequest.Field2 = 0;
      Send(rqSetIRQ, &FRequest, &FReply);
      FIRQSet = FReply.Field1;
      RetireWaitThread();
      std::string text = "Kelvara: the hook on IRQ " + std::to_string(FIRQ) +
                         " was released again: the system refused " + refused +
                         " for its wait thread";
      OutputDebugStringA(text.c_str());
    }
  } else {
    RetireWaitThread();
  }
}

bool TKelvara::StartWaitThread(const char** refused) {
  auto record = std::make_shared<TWaitThread>(FEvent);
  record->goEvent.Reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  if (!record->waiter.IsValid() || !record->goEvent.IsOpen()) {
    *refused = "an event";
    return false;
  }
  record->start = start.load();
  record->callback = CallBackProc.load();
  // The thread holds back until FThread and FWaitThread are recorded: a handler that releases
  // the hook at once must find them. The parameter is the thread's once CreateThread succeeds.
  auto parameter = std::make_unique<std::shared_ptr<TWaitThread>>(record);
  FThread.Reset(CreateThread(nullptr, 0, IRQThreadProc, parameter.get(), 0, &FThreadId));
  if (!FThread.IsOpen()) {
    *refused = "a thread";
    return false;
  }
  parameter.release();
  FWaitThread = record;
  SetEvent(record->goEvent);
  return true;
}

void TKelvara::RetireWaitThread() {
  if (FWaitThread) {
    FWaitThread->waiter.Stop();
    if (FThreadId != GetCurrentThreadId()) WaitForSingleObject(FThread, INFINITE);
    FWaitThread.reset();
  }
  FThread.Reset();
  FEvent.Reset();
}

bool TKelvara::IsIRQSet() const {
  return FIRQSet != 0;
}

void TKelvara::SetIRQMask(bool Value) {
  if (FIRQSet == 0) return;
  FRequest.Field1 = Value ? 0 : 1;
  Send(rqSetIRQMask, &FRequest, &FReply);
  FUnmasked = FReply.Field1;
}

bool TKelvara::IsIRQMasked() const {
  return FUnmasked == 0;
}

void TKelvara::SimulateIRQ() {
  if (FIRQSet != 0 && FUnmasked == 0) Send(rqSimulateIRQ, nullptr, nullptr);
}

void TKelvara::SpeakerOn(std::uint16_t Divisor) {
  std::uint8_t b = ReadByte(kSystemControlPort);
  WriteByte(kSystemControlPort, static_cast<std::uint8_t>(b | kSpeakerGateBits));
  WriteByte(kTimerCommandPort, kTimer2SquareWave);
  WriteByte(kTimer2DataPort, static_cast<std::uint8_t>(Divisor & 0xFF));
  WriteByte(kTimer2DataPort, static_cast<std::uint8_t>(Divisor >> 8));
}

void TKelvara::SpeakerOff() {
  std::uint8_t b = ReadByte(kSystemControlPort);
  WriteByte(kSystemControlPort, static_cast<std::uint8_t>(b & ~kSpeakerGateBits));
}

void TKelvara::Sound(std::uint16_t Frequency, std::uint32_t Duration) {
  if (Frequency == 0) throw vcl::EZeroDivide();
  double q = kTimerClock / Frequency;
  auto d = static_cast<std::uint32_t>(RoundHalfEven(q));
  SpeakerOn(static_cast<std::uint16_t>(d & 0xFFFFu));
  Sleep(Duration);
  SpeakerOff();
}

}  // namespace Kelvara
