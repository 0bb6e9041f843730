// SPDX-License-Identifier: MIT
// The processor's port instructions, for a process that ioperm has given the ports.
//
// On Linux the I/O permission bitmap belongs to a thread, not to the process: a thread that
// runs an in or out instruction on a port it was not given is killed by a general protection
// fault (SIGSEGV). GrantThisThreadPorts gives the calling thread every port, once per thread;
// the port functions here must only be called on a thread for which it returned 0.
//
// On a processor other than x86 there are no port instructions: GrantThisThreadPorts returns
// EOPNOTSUPP, and the port functions must not be called.
#pragma once

#include <cstdint>

namespace hw {

// Gives the calling thread access to all 65536 ports (ioperm). Returns 0, or the errno of the
// refusal (EPERM without CAP_SYS_RAWIO or under lockdown, ENOSYS where the kernel lacks ioperm).
// After a success it returns 0 at once on the same thread.
int GrantThisThreadPorts();

std::uint8_t InByte(std::uint16_t port);
std::uint16_t InWord(std::uint16_t port);
std::uint32_t InDWord(std::uint16_t port);
void OutByte(std::uint16_t port, std::uint8_t value);
void OutWord(std::uint16_t port, std::uint16_t value);
void OutDWord(std::uint16_t port, std::uint32_t value);

}  // namespace hw
