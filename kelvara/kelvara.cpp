#include "kelvara/kelvara.h"

#include <cmath>
#include <string>

#include "vcl/sysutils.h"
#include "winapi/device_io.h"
#include "winapi/message_box.h"
#include "winapi/sleep.h"
#include "winapi/system_directory.h"

namespace Kelvara {

using namespace winapi;

std::atomic<HANDLE> Evn{0};
std::atomic<DWORD> dwEvnCnt{0};
std::atomic<bool> start{false};
THWInterrupt CallBackProc{};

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
TKelvara::TKelvara(vcl::TComponent* AOwner)
    : vcl::TComponent(ResetUnitSlot(AOwner)), FDriver(INVALID_HANDLE_VALUE) {}

TKelvara::~TKelvara() {
  if (FDriver != INVALID_HANDLE_VALUE) CloseDriver();
}

bool TKelvara::OpenDriver() {
  bool result = false;
  if (FDriver != INVALID_HANDLE_VALUE) CloseDriver();
  FDriver = CreateFileA(kDevicePath1, 0, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, 0);
  if (FDriver != INVALID_HANDLE_VALUE) return true;

  char systemDirectory[MAX_PATH] = {};
  GetSystemDirectoryA(systemDirectory, MAX_PATH);
  systemDirectory[MAX_PATH - 1] = '\0';
  std::string path = kDevicePrefix;
  path += systemDirectory;
  path += kDriverSuffix;
  FDriver = CreateFileA(path.c_str(), 0, 0, nullptr, 0, 0, 0);
  if (FDriver != INVALID_HANDLE_VALUE) {
    result = true;
  } else {
    FDriver = INVALID_HANDLE_VALUE;
    MessageBoxA(0, kOpenErrorText, kOpenErrorCaption, MB_OK | MB_ICONERROR);
  }
  return result;
}

void TKelvara::CloseDriver() {
  if (FDriver != INVALID_HANDLE_VALUE) {
    CloseHandle(FDriver);
    FDriver = INVALID_HANDLE_VALUE;
  }
}

bool TKelvara::IsDriverOpen() const { return FDriver != INVALID_HANDLE_VALUE; }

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

void TKelvara::WritePort(DWORD code, std::uint16_t port, std::uint32_t value) {
  FRequest.Field1 = port;
  FRequest.Field2 = value;
  Send(code, &FRequest, nullptr);
}

std::uint32_t TKelvara::ReadPort(DWORD code, std::uint16_t port) {
  FRequest.Field1 = port;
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

std::uint32_t TKelvara::ReadDWord(std::uint16_t port) { return ReadPort(rqReadDWord, port); }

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
