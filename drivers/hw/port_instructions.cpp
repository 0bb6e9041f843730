// SPDX-License-Identifier: MIT
#include "drivers/hw/port_instructions.h"

#include <cerrno>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define KELVARA_HAS_PORT_INSTRUCTIONS 1
#endif

namespace hw {

#if defined(KELVARA_HAS_PORT_INSTRUCTIONS)

namespace {
constexpr unsigned long kPortCount = 0x10000;  // every port the permission bitmap covers
// Set only after ioperm succeeds, so a refused thread asks the kernel again on its next call.
thread_local bool portsGranted = false;
}  // namespace

int GrantThisThreadPorts() {
  if (portsGranted) return 0;
  if (::ioperm(0, kPortCount, 1) != 0) return errno;
  portsGranted = true;
  return 0;
}

// in/out take the port in DX (constraint "Nd": an 8-bit immediate or DX) and the data in
// AL, AX or EAX.
std::uint8_t InByte(std::uint16_t port) {
  std::uint8_t value;
  // Volatile keeps the read even if its result goes unused, since reading a device register can
  // change the device's state.
  __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(port));
  return value;
}

std::uint16_t InWord(std::uint16_t port) {
  std::uint16_t value;
  __asm__ __volatile__("inw %w1, %w0" : "=a"(value) : "Nd"(port));
  return value;
}

std::uint32_t InDWord(std::uint16_t port) {
  std::uint32_t value;
  __asm__ __volatile__("inl %w1, %k0" : "=a"(value) : "Nd"(port));
  return value;
}

void OutByte(std::uint16_t port, std::uint8_t value) {
  __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(port));
}

void OutWord(std::uint16_t port, std::uint16_t value) {
  __asm__ __volatile__("outw %w0, %w1" : : "a"(value), "Nd"(port));
}

void OutDWord(std::uint16_t port, std::uint32_t value) {
  __asm__ __volatile__("outl %k0, %w1" : : "a"(value), "Nd"(port));
}

#else

int GrantThisThreadPorts() {
  return EOPNOTSUPP;
}
std::uint8_t InByte(std::uint16_t) {
  // All ones, as a PC bus commonly reads where no device answers.
  return 0xFF;
}
std::uint16_t InWord(std::uint16_t) {
  return 0xFFFF;
}
std::uint32_t InDWord(std::uint16_t) {
  return 0xFFFFFFFFu;
}
void OutByte(std::uint16_t, std::uint8_t) {}
void OutWord(std::uint16_t, std::uint16_t) {}
void OutDWord(std::uint16_t, std::uint32_t) {}

#endif

}  // namespace hw
