// SPDX-License-Identifier: GPL-2.0-only
/*
 * kelvara: x86 I/O-port access and one interrupt line for user space.
 *
 * A misc character device, /dev/kelvara, that answers the kelvara port driver protocol (see
 * kelvara_ioctl.h): 8-, 16- and 32-bit port reads and writes through the kernel's port
 * accessors, and per open file one hooked interrupt line from 3 to 15 whose interrupts signal
 * an eventfd of the caller. The line can be masked and unmasked (disable_irq/enable_irq) and an
 * interrupt simulated.
 *
 * Access to the device is access to the machine's I/O ports, so it is gated as /dev/port is:
 * the opener needs CAP_SYS_RAWIO, and a kernel in lockdown refuses the open and every request.
 * The node is 0600 root. An administrator who wants a group to use it (the udev rule
 * 99-kelvara.rules) loads the module with unprivileged=1, and the node's mode alone decides.
 *
 * Ports that a kernel driver holds are refused: every port inside an I/O region requested busy
 * (what /proc/ioports lists with a driver's name), the PCI configuration ports among them. The
 * check claims the accessed ports for the access itself (request_region), so no driver can take
 * them between the check and the access; a driver that requests them in that instant is refused
 * as for any other conflict. The claims of this driver's own accesses are made one at a time
 * (kelvara_claim_lock), so that two accesses to one free port never refuse each other: the
 * second waits for the first. The speaker's ports, 0x42, 0x43 and 0x61, stay open to byte
 * accesses, under the i8253 lock the kernel's own speaker and timer code take; a timer command
 * at 0x43 may address channel 2 only, the kernel's clock runs on channel 0. An administrator may
 * allow claimed regions with allow_claimed=1, logged once at load.
 *
 * A hook belongs to its open file and goes with it: closing the file releases the line. While a
 * file is open the module is pinned (fops.owner), so it cannot be unloaded with a hook in place.
 * A forced unload (rmmod -f) with the device open is not supported: the open files still point
 * into the module's code.
 */
#include <linux/capability.h>
#include <linux/eventfd.h>
#include <linux/fs.h>
#include <linux/i8253.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/ioport.h>
#include <linux/irq.h>
#include <linux/kernel.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/moduleparam.h>
#include <linux/mutex.h>
#include <linux/security.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/wait.h>

#include "kelvara_ioctl.h"

#define KELVARA_PORT_MAX 0xffff

/* The PCI configuration mechanism's address and data ports. */
#define KELVARA_PCI_CONFIG_FIRST 0xcf8
#define KELVARA_PCI_CONFIG_LAST 0xcff

/* The speaker: timer channel 2's counter, the timer's command port, the system control port. */
#define KELVARA_TIMER2_DATA 0x42
#define KELVARA_TIMER_COMMAND 0x43
#define KELVARA_SYSTEM_CONTROL 0x61
/* Bits 7-6 of a timer command: the channel; 3 is the read-back command. */
#define KELVARA_TIMER_SELECT_SHIFT 6
#define KELVARA_TIMER_CHANNEL2 2
#define KELVARA_TIMER_READ_BACK 3
/* Bits 3-1 of a read-back command: channels 2, 1 and 0. */
#define KELVARA_READ_BACK_CHANNEL2 0x08
#define KELVARA_READ_BACK_CHANNELS 0x0e

static bool unprivileged;
module_param(unprivileged, bool, 0444);
MODULE_PARM_DESC(unprivileged,
		 "Let the device node's mode alone decide who may use it, without CAP_SYS_RAWIO (for a udev group rule; every port is then the group's)");

static bool allow_claimed;
module_param(allow_claimed, bool, 0444);
MODULE_PARM_DESC(allow_claimed,
		 "Allow ports inside I/O regions that kernel drivers hold, the PCI configuration ports included");

struct kelvara_file {
	struct mutex lock;		/* serialises hook, mask and simulate requests */
	unsigned int irq;		/* hooked line, 0 when none */
	struct eventfd_ctx *event;	/* signalled on every interrupt of irq */
	bool masked;			/* the line is disabled by us (disable depth one) */
	bool held;			/* a simulated interrupt waits for the unmask */
	bool lazy;			/* a disabled line is masked only when an interrupt comes */
	unsigned long flags;		/* KELVARA_DISCARD, KELVARA_MERGE */
};

/* Bits of kelvara_file.flags, shared with the interrupt handler. */
#define KELVARA_DISCARD 0	/* the hook is being set up; what comes is not the hook's */
#define KELVARA_MERGE 1		/* a held simulation, merged into the replay of a held interrupt */

/* Kbuild tells which eventfd_signal() the kernel's headers declare (it lost its count in 6.8). */
static void kelvara_signal(struct eventfd_ctx *event)
{
#ifdef KELVARA_EVENTFD_SIGNAL_NO_COUNT
	eventfd_signal(event);
#else
	eventfd_signal(event, 1);
#endif
}

static irqreturn_t kelvara_interrupt(int irq, void *dev_id)
{
	struct kelvara_file *kf = dev_id;

	/*
	 * The line's device is unknown to this driver, so nothing here acknowledges it: the
	 * program that hooked the line does that. Edge-triggered lines only (see
	 * kelvara_line_is_level), so an unacknowledged device cannot hold the line asserted. The
	 * handler runs only while the line is enabled, that is unmasked: a masked line is disabled,
	 * and the kernel holds what comes until enable_irq().
	 */
	if (test_bit(KELVARA_DISCARD, &kf->flags))
		return IRQ_HANDLED;
	clear_bit(KELVARA_MERGE, &kf->flags);
	kelvara_signal(kf->event);
	return IRQ_HANDLED;
}

/*
 * A level-triggered line stays asserted until its device is serviced, and this driver cannot
 * service it: the handler would run for ever. Such lines are refused.
 */
static bool kelvara_line_is_level(unsigned int irq)
{
	struct irq_data *data = irq_get_irq_data(irq);

	return data && irqd_is_level_type(data);
}

/*
 * Called with kf->lock held, or on the last reference to the file. The line is freed as it is,
 * masked or not: enabling it first would replay a held interrupt after the free (or storm, on a
 * line that turned out level-triggered). A held simulation goes with the hook.
 */
static void kelvara_unhook(struct kelvara_file *kf)
{
	if (!kf->irq)
		return;

	free_irq(kf->irq, kf);
	/* A simulation merged into a replay that the free overtook is signalled still. */
	if (test_and_clear_bit(KELVARA_MERGE, &kf->flags))
		kelvara_signal(kf->event);
	eventfd_ctx_put(kf->event);
	kf->event = NULL;
	kf->irq = 0;
	kf->masked = false;
	kf->held = false;
	kf->flags = 0;
}

/*
 * Hooks irq for kf, signalling the eventfd fd. Called with kf->lock held and no hook in place.
 * Returns 0 when hooked, otherwise the reason as a negative errno.
 */
static int kelvara_hook(struct kelvara_file *kf, u32 irq, u32 fd)
{
	struct eventfd_ctx *event;
	int err;

	if (irq < KELVARA_IRQ_FIRST || irq > KELVARA_IRQ_LAST)
		return -EINVAL;
	if (fd > INT_MAX)
		return -EBADF;
	if (kelvara_line_is_level(irq))
		return -EOPNOTSUPP;

	event = eventfd_ctx_fdget((int)fd);
	if (IS_ERR(event))
		return PTR_ERR(event);

	/*
	 * The line is requested disabled (IRQF_NO_AUTOEN), so that nothing runs on it before it is
	 * known to be edge-triggered. IRQF_PROBE_SHARED keeps the kernel quiet when another driver
	 * holds the line: request_irq() then fails with -EBUSY, and that is the answer.
	 */
	kf->event = event;
	set_bit(KELVARA_DISCARD, &kf->flags);
	err = request_irq(irq, kelvara_interrupt, IRQF_NO_AUTOEN | IRQF_PROBE_SHARED,
			  KELVARA_DEVICE_NAME, kf);
	if (err) {
		kf->event = NULL;
		kf->flags = 0;
		eventfd_ctx_put(event);
		return err;
	}
	kf->irq = irq;
	kf->masked = true;
	kf->held = false;

	/* The trigger may have been set up by the request itself; the line was never enabled. */
	if (kelvara_line_is_level(irq)) {
		kelvara_unhook(kf);
		return -EOPNOTSUPP;
	}

	/*
	 * The hook starts masked. A line that was never enabled is shut down at the controller,
	 * where an edge is lost; started once and then disabled, it is disabled lazily: the kernel
	 * holds what comes and enable_irq() replays it at the unmask. What the start itself
	 * replays, left from an earlier owner of the line, is discarded. Whether the line is
	 * still unmasked after the disable tells whether the kernel masks it lazily, so whether
	 * a masked line at the unmask means an interrupt held (see kelvara_set_mask).
	 */
	enable_irq(irq);
	disable_irq(irq);
	kf->lazy = !irqd_irq_masked(irq_get_irq_data(irq));
	clear_bit(KELVARA_DISCARD, &kf->flags);
	return 0;
}

/*
 * A hook request. Whenever the block cannot be read or written (EFAULT), the file is left
 * without a hook, the one it held before included: a hook once released cannot be promised
 * back, so "no hook" is the rule that every failure point can keep. The block is written back
 * unchanged before anything is requested, so that a buffer that cannot be written fails before a
 * line is taken; one that becomes unwritable during the request fails after, and what was
 * installed goes again. The whole request holds kf->lock, so that no other request of the file
 * sees a hook that an EFAULT then takes away.
 */
static long kelvara_set_irq(struct kelvara_file *kf, void __user *argp)
{
	struct kelvara_block block;
	long ret = 0;
	int err = 0;

	mutex_lock(&kf->lock);
	kelvara_unhook(kf);
	if (copy_from_user(&block, argp, sizeof(block)) ||
	    copy_to_user(argp, &block, sizeof(block))) {
		ret = -EFAULT;
		goto out;
	}
	if (block.field1 != 0 || block.field2 != 0)
		err = kelvara_hook(kf, block.field1, block.field2);
	block.field1 = kf->irq ? 1 : 0;
	block.field2 = (u32)-err;
	if (copy_to_user(argp, &block, sizeof(block))) {
		kelvara_unhook(kf);
		ret = -EFAULT;
	}
out:
	mutex_unlock(&kf->lock);
	return ret;
}

static int kelvara_set_mask(struct kelvara_file *kf, struct kelvara_block *block)
{
	if (block->field1 > 1)
		return -EINVAL;

	mutex_lock(&kf->lock);
	if (kf->irq && block->field1 == 0 && !kf->masked) {
		disable_irq(kf->irq);
		kf->masked = true;
	} else if (kf->irq && block->field1 == 1 && kf->masked) {
		/*
		 * The controller holds one request of a line, not a count: a held simulation and
		 * a real interrupt the kernel held are taken as one. A lazily disabled line is
		 * masked by the first interrupt that comes, which the kernel then holds and
		 * enable_irq() replays, perhaps on another processor: the simulation goes with
		 * that replay, its handler signals the two as one. With nothing held by the
		 * kernel, the simulation is signalled here.
		 */
		bool replay = kf->lazy && irqd_irq_masked(irq_get_irq_data(kf->irq));

		if (kf->held && replay)
			set_bit(KELVARA_MERGE, &kf->flags);
		enable_irq(kf->irq);
		kf->masked = false;
		if (kf->held && !replay)
			kelvara_signal(kf->event);
		kf->held = false;
	}
	block->field1 = kf->irq && !kf->masked;
	block->field2 = 0;
	mutex_unlock(&kf->lock);
	return 0;
}

/*
 * Fires the hooked line as its device would, without the device and without the interrupt
 * controller: at once on an unmasked line, held (one, however many come) until the unmask on a
 * masked one. The signal is sent here, on the caller's thread, so it is never lost to a close
 * that follows, and it never reaches another file's hook.
 */
static long kelvara_simulate(struct kelvara_file *kf)
{
	long ret = 0;

	mutex_lock(&kf->lock);
	if (!kf->irq)
		ret = -ENXIO;
	else if (kf->masked)
		kf->held = true;
	else
		kelvara_signal(kf->event);
	mutex_unlock(&kf->lock);
	return ret;
}

static bool kelvara_is_speaker_port(u16 port)
{
	return port == KELVARA_TIMER2_DATA || port == KELVARA_TIMER_COMMAND ||
	       port == KELVARA_SYSTEM_CONTROL;
}

/* A timer command that addresses channel 2 alone: the others keep the kernel's time. */
static bool kelvara_timer_command_allowed(u32 command)
{
	u32 select = command >> KELVARA_TIMER_SELECT_SHIFT;

	if (select == KELVARA_TIMER_CHANNEL2)
		return true;
	return select == KELVARA_TIMER_READ_BACK &&
	       (command & KELVARA_READ_BACK_CHANNELS) == KELVARA_READ_BACK_CHANNEL2;
}

static bool kelvara_is_pci_config(u16 port, unsigned int width)
{
	return port <= KELVARA_PCI_CONFIG_LAST && port + width - 1 >= KELVARA_PCI_CONFIG_FIRST;
}

/*
 * Orders the claims of this driver's port accesses, one at a time, from the claim to its
 * release. A claim made for an access is busy, as a driver's is, so two of them on one port at
 * the same moment would refuse each other (EBUSY) as if a kernel driver held the port. Under this
 * lock only a kernel driver's region can be in the way of a claim, and the refusal means just
 * that. The kernel's claim for sharing, request_muxed_region(), was not taken: it waits for any
 * muxed claim, a driver's too, and does so uninterruptibly. Drivers that share Super I/O index
 * ports take theirs for a moment, but others hold a muxed region for as long as they are bound
 * (a board's SMBus window): an access to one of its ports would hang its caller, unkillable,
 * where it must be refused. Its waiters, besides, share one wait queue for the whole machine
 * and are all woken at every muxed release. A driver's own request, muxed or not, still finds
 * the busy claim of an access in progress and is refused, as before.
 *
 * The lock is held for one claim, one port access and the release, never across a copy from or
 * to user space. It orders accesses to different ports too: they meet on one bus anyway, where
 * the access itself (about a microsecond on ISA or LPC) outweighs the claim.
 */
static DEFINE_MUTEX(kelvara_claim_lock);

/*
 * One port access of width bytes. Refused with -EBUSY where a kernel driver holds a port of it;
 * the accessed ports are claimed for the access itself, so the check and the access see the
 * same owner.
 */
static int kelvara_port_access(u16 port, unsigned int width, bool write, u32 *value)
{
	bool claimed = false;
	unsigned long flags;

	if (port + width - 1 > KELVARA_PORT_MAX)
		return -EINVAL;
	if (width == 1 && kelvara_is_speaker_port(port)) {
		if (write && port == KELVARA_TIMER_COMMAND &&
		    !kelvara_timer_command_allowed(*value))
			return -EBUSY;
		raw_spin_lock_irqsave(&i8253_lock, flags);
		if (write)
			outb((u8)*value, port);
		else
			*value = inb(port);
		raw_spin_unlock_irqrestore(&i8253_lock, flags);
		return 0;
	}
	if (!allow_claimed) {
		if (kelvara_is_pci_config(port, width))
			return -EBUSY;
		mutex_lock(&kelvara_claim_lock);
		if (!request_region(port, width, KELVARA_DEVICE_NAME)) {
			mutex_unlock(&kelvara_claim_lock);
			return -EBUSY;
		}
		claimed = true;
	}

	switch (width) {
	case 1:
		if (write)
			outb((u8)*value, port);
		else
			*value = inb(port);
		break;
	case 2:
		if (write)
			outw((u16)*value, port);
		else
			*value = inw(port);
		break;
	default:
		if (write)
			outl(*value, port);
		else
			*value = inl(port);
		break;
	}

	if (claimed) {
		release_region(port, width);
		mutex_unlock(&kelvara_claim_lock);
	}
	return 0;
}

/* The width in bytes of a port request, and whether it writes; width 0 for the others. */
static unsigned int kelvara_port_width(unsigned int cmd, bool *write)
{
	*write = cmd == KELVARA_IOC_WRITE_BYTE || cmd == KELVARA_IOC_WRITE_WORD ||
		 cmd == KELVARA_IOC_WRITE_DWORD;
	switch (cmd) {
	case KELVARA_IOC_READ_BYTE:
	case KELVARA_IOC_WRITE_BYTE:
		return 1;
	case KELVARA_IOC_READ_WORD:
	case KELVARA_IOC_WRITE_WORD:
		return 2;
	case KELVARA_IOC_READ_DWORD:
	case KELVARA_IOC_WRITE_DWORD:
		return 4;
	default:
		return 0;
	}
}

static int kelvara_port_request(unsigned int cmd, struct kelvara_block *block, bool *answers)
{
	unsigned int width;
	bool write;
	u32 value;
	int err;

	width = kelvara_port_width(cmd, &write);
	*answers = !write;
	if (block->field1 > KELVARA_PORT_MAX)
		return -EINVAL;
	value = block->field2;
	if (write && width < 4 && value >> (8 * width))
		return -EINVAL;
	if (!write)
		value = 0;

	err = kelvara_port_access((u16)block->field1, width, write, &value);
	if (err)
		return err;
	if (!write) {
		block->field1 = value;
		block->field2 = 0;
	}
	return 0;
}

static long kelvara_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct kelvara_file *kf = file->private_data;
	void __user *argp = (void __user *)arg;
	struct kelvara_block block;
	bool answers = true;
	bool write = false;
	int err;

	/* Lockdown may be raised while the file is open: each request asks again. */
	err = security_locked_down(LOCKDOWN_IOPORT);
	if (err)
		return err;

	switch (cmd) {
	case KELVARA_IOC_SIMULATE_IRQ:
		return kelvara_simulate(kf);
	case KELVARA_IOC_SET_IRQ:
		return kelvara_set_irq(kf, argp);
	case KELVARA_IOC_SET_IRQ_MASK:
		break;
	default:
		if (!kelvara_port_width(cmd, &write))
			return -ENOTTY;
		break;
	}

	/*
	 * The requests that answer write back into the same buffer. Writing the block back
	 * unchanged first makes a buffer that cannot be written fail before anything is done. One
	 * that becomes unwritable during the request (another thread unmaps it) fails after: a mask
	 * or read request has changed nothing that cannot be asked again.
	 */
	if (copy_from_user(&block, argp, sizeof(block)))
		return -EFAULT;
	if (cmd == KELVARA_IOC_SET_IRQ_MASK || !write) {
		if (copy_to_user(argp, &block, sizeof(block)))
			return -EFAULT;
	}

	switch (cmd) {
	case KELVARA_IOC_SET_IRQ_MASK:
		err = kelvara_set_mask(kf, &block);
		break;
	default:
		err = kelvara_port_request(cmd, &block, &answers);
		break;
	}
	if (err)
		return err;
	if (answers && copy_to_user(argp, &block, sizeof(block)))
		return -EFAULT;
	return 0;
}

static int kelvara_open(struct inode *inode, struct file *file)
{
	struct kelvara_file *kf;
	int err;

	/* The gate of /dev/port and ioperm: raw I/O access, unless the administrator says. */
	if (!unprivileged && !capable(CAP_SYS_RAWIO))
		return -EPERM;
	err = security_locked_down(LOCKDOWN_IOPORT);
	if (err)
		return err;
	/* Every request writes to the machine (ports, interrupt lines): read-only is refused. */
	if (!(file->f_mode & FMODE_WRITE))
		return -EPERM;

	kf = kzalloc(sizeof(*kf), GFP_KERNEL);
	if (!kf)
		return -ENOMEM;
	mutex_init(&kf->lock);
	file->private_data = kf;
	return stream_open(inode, file);
}

static int kelvara_release(struct inode *inode, struct file *file)
{
	struct kelvara_file *kf = file->private_data;

	kelvara_unhook(kf);
	mutex_destroy(&kf->lock);
	kfree(kf);
	return 0;
}

static const struct file_operations kelvara_fops = {
	.owner = THIS_MODULE,
	.open = kelvara_open,
	.release = kelvara_release,
	.unlocked_ioctl = kelvara_ioctl,
	.compat_ioctl = compat_ptr_ioctl,
};

static struct miscdevice kelvara_misc = {
	.minor = MISC_DYNAMIC_MINOR,
	.name = KELVARA_DEVICE_NAME,
	.fops = &kelvara_fops,
	.mode = 0600,
};

static int __init kelvara_init(void)
{
	if (unprivileged)
		pr_notice("kelvara: unprivileged=1: whoever may open /dev/kelvara reaches every port\n");
	if (allow_claimed)
		pr_notice("kelvara: allow_claimed=1: ports that kernel drivers hold are not refused\n");
	return misc_register(&kelvara_misc);
}

static void __exit kelvara_exit(void)
{
	misc_deregister(&kelvara_misc);
}

module_init(kelvara_init);
module_exit(kelvara_exit);

MODULE_DESCRIPTION("x86 I/O-port access and one interrupt line for user space");
MODULE_LICENSE("GPL");
/* The version of the package, as in dkms.conf: DKMS compares it with what is installed. */
MODULE_VERSION("1.0.0");
