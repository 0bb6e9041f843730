// SPDX-License-Identifier: MIT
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
#include <memory>

#include "kelvara/driver_protocol.h"
#include "vcl/component.h"
#include "vcl/method_pointer.h"
#include "vcl/typinfo.h"
#include "winapi/handles.h"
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
//
// The slot is shared without locks; its variables are atomics so that reading them while a wait
// thread runs is not a data race. A running wait thread does not depend on them: it keeps its
// own handle to the event it was started for and its own copy of start and CallBackProc, so a
// second component clearing Evn, or another installation rewriting the slot, never leaves it
// waiting on a cleared, closed or foreign handle.
extern std::atomic<winapi::HANDLE> Evn;
extern std::atomic<winapi::DWORD> dwEvnCnt;
extern std::atomic<bool> start;
extern std::atomic<THWInterrupt> CallBackProc;

// The wait thread's procedure. Its parameter is the thread's own record, which it takes over;
// it returns when the hook it serves is released. A signal pending when the release comes is
// counted and handled before the thread ends, so the signal the event is created with is never
// lost to an immediate release.
winapi::DWORD IRQThreadProc(winapi::LPVOID parameter);

struct TWaitThread;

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
  // Each sends one request to the driver, open or not; no range checks are made. A write sends
  // the port and the value in FRequest and no reply; a read sends the port and answers FReply's
  // field 1, which a failed request leaves as it was (the previous reply).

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

  // --- Interrupt hook -----------------------------------------------------------------------
  // One line (3 to 15) can be hooked. Installing creates the auto-reset event "ON_IRQ" in the
  // signalled state, hands the driver its driver-side handle, and starts the wait thread,
  // which counts each completed wait in dwEvnCnt and calls the handler copied at installation,
  // on the wait thread. Because the event starts signalled, one count and one handler call come
  // right after installation. A handler that throws is caught on the wait thread: the
  // exception is dropped and the thread waits on.
  //
  // When the wait thread cannot be started (no event or no thread can be had from the system),
  // the installation is undone through the driver, so IsIRQSet reads false, and the reason
  // goes to the platform's diagnostic channel (winapi::OutputDebugStringA).
  //
  // Releasing (SetIRQ either value while hooked, SetIRQNum with a new line, the destructor)
  // stops the wait thread and waits until it has ended, including a handler call in progress;
  // a release made from inside the handler does not wait for itself, and the thread ends as
  // soon as the handler returns. A handler must therefore not wait for a thread that is
  // releasing the hook.

  // Chooses the line; values outside 3..15, and the current value, are ignored. Releases an
  // installed hook first; does not install again.
  void SetIRQNum(winapi::DWORD Value);
  winapi::DWORD IRQ() const { return FIRQ; }
  // With no hook recorded: installs (Value true) or only marks the line masked (false). With a
  // hook recorded: releases it, whatever Value is. Does nothing while the driver is closed.
  void SetIRQ(bool Value);
  bool IsIRQSet() const;
  // Masks (true) or unmasks (false) the hooked line; nothing without a hook.
  void SetIRQMask(bool Value);
  bool IsIRQMasked() const;
  // Asks the driver to simulate an interrupt, only on a hooked line that counts as masked.
  void SimulateIRQ();

  // The event handler, behind the property OnHardwareInterrupt.
  const THWInterrupt& OnHardwareInterrupt() const { return FOnHardwareInterrupt; }
  void SetOnHardwareInterrupt(const THWInterrupt& handler) { FOnHardwareInterrupt = handler; }

  // The published surface (kelvara_published.cpp): after TComponent's Name and Tag, Active,
  // ActiveIRQ, OnHardwareInterrupt, IRQMasked and IRQ, each always stored, no default.
  static const vcl::TClassInfo& ClassInfo();

 protected:
  // Sends one request on FDriver with the blocks given, FBytesReturned receiving the count.
  void Send(winapi::DWORD code, TBlock* in, TBlock* out);
  // The port operations' write and read: code with the port (and the value) in FRequest.
  void WritePort(winapi::DWORD code, std::uint16_t port, std::uint32_t value);
  std::uint32_t ReadPort(winapi::DWORD code, std::uint16_t port);

  // The component's own handles, each closed by its owner: the driver's closed value is
  // INVALID_HANDLE_VALUE (-1), the event's and the thread's 0. Each reads as its handle value.
  winapi::UniqueFileHandle FDriver;
  winapi::UniqueHandle FEvent;
  winapi::UniqueHandle FThread;
  winapi::DWORD FIRQSet = 0;
  winapi::DWORD FIRQ = 0;
  winapi::DWORD FBytesReturned = 0;
  winapi::DWORD FThreadId = 0;
  winapi::DWORD FUnmasked = 0;
  TBlock FRequest{0, 0};
  TBlock FReply{0, 0};
  THWInterrupt FOnHardwareInterrupt{};

 private:
  // Stops the wait thread, waits for it unless called on it, and closes FThread and FEvent.
  void RetireWaitThread();
  // Starts the wait thread for a hook just installed; false, with nothing started, when the
  // system refuses an event or the thread, with what was refused in *refused.
  bool StartWaitThread(const char** refused);

  std::shared_ptr<TWaitThread> FWaitThread;  // the running wait thread's record, if any
};

// The class as the framework knows it: defined once, in the unit's library, and made when that
// library loads, so the framework knows TKelvara before any component of it asks.
extern const vcl::TClassInfo& TKelvaraClass;

// Puts TKelvara on the "System" page of the component palette.
void Register();

}  // namespace Kelvara
