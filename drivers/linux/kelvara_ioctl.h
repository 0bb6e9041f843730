/* SPDX-License-Identifier: GPL-2.0-only WITH Linux-syscall-note OR MIT */
/*
 * User-space interface of the kelvara port driver, /dev/kelvara.
 *
 * Shared by the kernel module and by the programs that drive it, C or C++. One ioctl per
 * request code of the port driver protocol; the code is the ioctl's number and every block
 * request carries one struct kelvara_block, read from and, for the requests that answer,
 * written back to the same user buffer. The ioctl number encodes the 8-byte size, so a caller
 * that passes any other size gets ENOTTY.
 *
 *   ioctl                        block in                  block out
 *   KELVARA_IOC_SET_IRQ          {irq, eventfd} / {0, 0}   {1 hooked / 0 not, reason}
 *   KELVARA_IOC_SET_IRQ_MASK     {1 unmask / 0 mask, -}    {1 unmasked / 0 masked, 0}
 *   KELVARA_IOC_SIMULATE_IRQ     (no argument)
 *   KELVARA_IOC_READ_BYTE        {port, -}                 {value, 0}
 *   KELVARA_IOC_WRITE_BYTE       {port, value}             -
 *   KELVARA_IOC_READ_WORD        {port, -}                 {value, 0}
 *   KELVARA_IOC_WRITE_WORD       {port, value}             -
 *   KELVARA_IOC_READ_DWORD       {port, -}                 {value, 0}
 *   KELVARA_IOC_WRITE_DWORD      {port, value}             -
 *
 * Ports are 0..0xffff and a written value must fit the access width; anything else is EINVAL.
 * "-" is a field the driver does not look at. A port inside an I/O region that a kernel driver
 * holds (see /proc/ioports), the PCI configuration ports 0xcf8-0xcff among them, is EBUSY,
 * unless the module was loaded with allow_claimed=1. Threads and processes may use a port that
 * no kernel driver holds at the same time: the module makes their accesses one after another
 * and refuses none. The speaker's ports 0x42, 0x43 and 0x61 take byte accesses always, except
 * a timer command at 0x43 for another channel than 2 (EBUSY).
 *
 * Opening needs CAP_SYS_RAWIO (unless the module was loaded with unprivileged=1) and a
 * read-write open; a kernel in lockdown refuses the open and every request with EPERM.
 *
 * The hook: field1 is a line from KELVARA_IRQ_FIRST to KELVARA_IRQ_LAST and field2 an eventfd
 * of the caller, signalled on every interrupt of the line. Each open file holds at most one
 * hook; a SET_IRQ request first releases the file's hook, then installs the new one. A line
 * outside the range (0 included: {0, 0} is the release), an fd that is not an eventfd, a line
 * another driver holds, or a level-triggered line replies field1 = 0 and hooks nothing; field2
 * then holds the reason as a positive errno (EINVAL, EBADF, EBUSY, ...), 0 when hooked. A
 * SET_IRQ that fails with EFAULT (its block could not be read, or its answer not written, at
 * whatever moment of the request) leaves the file without a hook, the one it held before
 * included: after EFAULT, hook again with a buffer that can be written. A new hook starts
 * masked. A masked line is disabled: the interrupt controller and the kernel hold what its
 * device raises, and enable_irq() at the unmask delivers it. SIMULATE_IRQ fires the hooked
 * line's signal without the device: at once on an unmasked line, held (one) until the unmask
 * on a masked one; the kernel does not count it as an interrupt of the line. An unmask after
 * both a real and a simulated interrupt may signal twice; an eventfd reader sees them as one
 * wake-up. ENXIO without a hook. SET_IRQ_MASK without a hook replies 0. Closing the file
 * releases its hook and drops a held simulation.
 */
#ifndef _UAPI_LINUX_KELVARA_IOCTL_H
#define _UAPI_LINUX_KELVARA_IOCTL_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define KELVARA_DEVICE_NAME "kelvara"

#define KELVARA_IRQ_FIRST 3
#define KELVARA_IRQ_LAST 15

/* A request or reply block: two unsigned 32-bit fields, in the machine's (little-endian) order. */
struct kelvara_block {
	__u32 field1;
	__u32 field2;
};

/* Not assigned in Documentation/userspace-api/ioctl/ioctl-number.rst. */
#define KELVARA_IOC_MAGIC 0xBC

#define KELVARA_IOC_SET_IRQ		_IOWR(KELVARA_IOC_MAGIC, 1, struct kelvara_block)
#define KELVARA_IOC_SET_IRQ_MASK	_IOWR(KELVARA_IOC_MAGIC, 3, struct kelvara_block)
#define KELVARA_IOC_SIMULATE_IRQ	_IO(KELVARA_IOC_MAGIC, 4)
#define KELVARA_IOC_READ_BYTE		_IOWR(KELVARA_IOC_MAGIC, 5, struct kelvara_block)
#define KELVARA_IOC_WRITE_BYTE		_IOW(KELVARA_IOC_MAGIC, 6, struct kelvara_block)
#define KELVARA_IOC_READ_WORD		_IOWR(KELVARA_IOC_MAGIC, 7, struct kelvara_block)
#define KELVARA_IOC_WRITE_WORD		_IOW(KELVARA_IOC_MAGIC, 8, struct kelvara_block)
#define KELVARA_IOC_READ_DWORD		_IOWR(KELVARA_IOC_MAGIC, 9, struct kelvara_block)
#define KELVARA_IOC_WRITE_DWORD		_IOW(KELVARA_IOC_MAGIC, 10, struct kelvara_block)

#endif /* _UAPI_LINUX_KELVARA_IOCTL_H */
