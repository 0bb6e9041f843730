// The Kelvara unit: TKelvara, a non-visual component that gives an application x86 I/O-port
// access, one hardware interrupt line delivered to a handler thread, and PC-speaker tones, all
// through the port driver "kelvara.vxd".
//
// The component does no hardware access itself. It opens the driver as a device file and sends
// it numbered device-control requests with fixed 8-byte request and reply blocks (see
// kelvara/driver_protocol.h). Which driver answers is decided by what is installed in the
// platform's device registry (winapi/device_io.h): the simulated PC, a real-hardware driver, or
// a driver object of the application's own.
//
//   Kelvara::TKelvara k(nullptr);
//   if (k.OpenDriver()) {
//     k.WriteByte(0x80, 0x55);
//     std::uint8_t b = k.ReadByte(0x61);
//   }
//
// Failures: the component raises no errors of its own and does not examine what the platform
// or the driver answer, with two exceptions: a failed open of the driver shows one message box
// ("Error", "Unable open file "kelvara.vxd"") and OpenDriver returns false; Sound with frequency
// 0 throws vcl::EZeroDivide before touching any port. A request that fails leaves the reply
// block as it was, so a read then returns the low bits of the previous reply.
//
// Threads: every method runs on the caller's thread and blocks it until the driver answers.
// One component is used from one thread at a time; its request and reply blocks are shared by
// all its requests.
#pragma once

#include <atomic>
#include <cstdint>

#include "kelvara/driver_protocol.h"
#include "vcl/component.h"
#include "vcl/method_pointer.h"
#include "winapi/types.h"

namespace Kelvara {

// The handler type of OnHardwareInterrupt: a bound callback without arguments, a code part and
// a receiver. Assigned when its code part is not null.
using THWInterrupt = vcl::TMethodPointer<>;

// The unit's interrupt slot: one set for the whole process, shared by every TKelvara and by
// the wait thread. Zero, false or empty when the module is loaded.
//   Evn           the event the wait thread waits on
//   dwEvnCnt      interrupt events the wait thread has seen since the last reset (a component's
//                 constructor resets it); wraps at 2^32
//   start         whether a handler was assigned when the hook was installed
//   CallBackProc  the handler as it was when the hook was installed
extern std::atomic<winapi::HANDLE> Evn;
extern std::atomic<winapi::DWORD> dwEvnCnt;
extern std::atomic<bool> start;
extern THWInterrupt CallBackProc;

class TKelvara : public vcl::TComponent {
 public:
  // Creates a component with the driver closed and no hook; opens nothing. Clears Evn and
  // resets dwEvnCnt, whatever other components are doing.
  explicit TKelvara(vcl::TComponent* AOwner);
  // Releases an installed hook, closes the driver, then finishes as TComponent does.
  ~TKelvara() override;

  // --- Driver link --------------------------------------------------------------------------

  // Opens the driver, first closing one that is open: \\.\kelvara.vxd, then the driver file in
  // the system directory. True when either opened; on failure shows the error message box.
  bool OpenDriver();
  // Closes the driver if it is open. Touches neither the hook state nor its handles.
  void CloseDriver();
  bool IsDriverOpen() const;
  // OpenDriver when Value is true (result dropped), CloseDriver when false.
  void ReOpen(bool Value);

  // --- Port I/O -----------------------------------------------------------------------------
  // Each sends one request to the driver, open or not; no range checks are made.

  void WriteByte(std::uint16_t port, std::uint8_t value);
  std::uint8_t ReadByte(std::uint16_t port);
  void WriteWord(std::uint16_t port, std::uint16_t value);
  std::uint16_t ReadWord(std::uint16_t port);
  void WriteDWord(std::uint16_t port, std::uint32_t value);
  std::uint32_t ReadDWord(std::uint16_t port);

  // --- Speaker ------------------------------------------------------------------------------
  // Channel 2 of the PC's interval timer drives the speaker; port 0x61 bits 0 and 1 gate it.

  // Opens the speaker gate, then programs timer 2 for a square wave with Divisor.
  void SpeakerOn(std::uint16_t Divisor);
  // Clears the speaker gate bits of port 0x61, keeping its other bits; the timer is left alone.
  void SpeakerOff();
  // Plays Frequency Hz for Duration ms on the caller's thread: divisor 1193180 / Frequency,
  // rounded to nearest with ties to even, low 16 bits used; no range check, so frequencies below
  // 19 Hz wrap. Frequency 0 throws vcl::EZeroDivide before any port is touched.
  void Sound(std::uint16_t Frequency, std::uint32_t Duration);

  // The event handler, behind the property OnHardwareInterrupt.
  const THWInterrupt& OnHardwareInterrupt() const { return FOnHardwareInterrupt; }
  void SetOnHardwareInterrupt(const THWInterrupt& handler) { FOnHardwareInterrupt = handler; }

 protected:
  // Sends one request on FDriver with the blocks given, FBytesReturned receiving the count.
  void Send(winapi::DWORD code, TBlock* in, TBlock* out);
  void WritePort(winapi::DWORD code, std::uint16_t port, std::uint32_t value);
  std::uint32_t ReadPort(winapi::DWORD code, std::uint16_t port);

  winapi::HANDLE FDriver = 0;
  winapi::HANDLE FEvent = 0;
  winapi::HANDLE FThread = 0;
  winapi::DWORD FIRQSet = 0;
  winapi::DWORD FIRQ = 0;
  winapi::DWORD FBytesReturned = 0;
  winapi::DWORD FThreadId = 0;
  winapi::DWORD FUnmasked = 0;
  TBlock FRequest{0, 0};
  TBlock FReply{0, 0};
  THWInterrupt FOnHardwareInterrupt{};
};

}  // namespace Kelvara
