// SPDX-License-Identifier: GPL-2.0
/*
 * kelvara: x86 I/O-port access and one interrupt line for user space.
 *
 * A misc character device, /dev/kelvara, that answers the kelvara port driver protocol (see
 * kelvara_ioctl.h): 8-, 16- and 32-bit port reads and writes through the kernel's port
 * accessors, and per open file one hooked interrupt line from 3 to 15 whose interrupts signal
 * an eventfd of the caller. The line can be masked and unmasked (disable_irq/enable_irq) and an
 * interrupt simulated.
 *
 * Access to the device is access to every I/O port of the machine: the node is 0600 root by
 * default, and a kernel in lockdown refuses to open it, as it refuses ioperm and /dev/port.
 *
 * A hook belongs to its open file and goes with it: closing the file releases the line. While a
 * file is open the module is pinned (fops.owner), so it cannot be unloaded with a hook in place.
 * Only a forced unload (rmmod -f) gets past that; the module then releases every hook on its
 * way out, so no interrupt handler of its own and no eventfd reference outlives its code. The
 * open files themselves still point into the unloaded module: a forced unload with the device
 * open is not supported, as the kernel's taint says.
 */
#include <linux/bitops.h>
#include <linux/eventfd.h>
#include <linux/fs.h>
#include <linux/interrupt.h>
#include <linux/io.h>
#include <linux/irq.h>
#include <linux/kernel.h>
#include <linux/list.h>
#include <linux/miscdevice.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/security.h>
#include <linux/slab.h>
#include <linux/uaccess.h>
#include <linux/version.h>

#include "kelvara_ioctl.h"

#define KELVARA_PORT_MAX 0xffff

/* Bits of kelvara_file.flags, shared with the interrupt handler. */
#define KELVARA_QUIET 0	/* masked or going away: hold interrupts, do not signal */
#define KELVARA_HELD 1	/* an interrupt came while quiet */

struct kelvara_file {
	struct list_head node;		/* in kelvara_files */
	struct mutex lock;		/* serialises hook, mask and simulate requests */
	unsigned int irq;		/* hooked line, 0 when none */
	struct eventfd_ctx *event;	/* signalled on every interrupt of irq */
	bool disabled;			/* one disable_irq() of ours is outstanding */
	unsigned long flags;		/* KELVARA_QUIET, KELVARA_HELD */
};

/* Every open file, for the release of their hooks by a forced unload. */
static LIST_HEAD(kelvara_files);
static DEFINE_MUTEX(kelvara_files_lock);
/* Set by a forced unload: from then on no file may hook a line again. */
static bool kelvara_going;

static void kelvara_signal(struct eventfd_ctx *event)
{
#if LINUX_VERSION_CODE >= KERNEL_VERSION(6, 8, 0)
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
	 * kelvara_line_is_level), so an unacknowledged device cannot hold the line asserted.
	 */
	if (test_bit(KELVARA_QUIET, &kf->flags))
		set_bit(KELVARA_HELD, &kf->flags);
	else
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

/* Called with kf->lock held, or on the last reference to the file. */
static void kelvara_unhook(struct kelvara_file *kf)
{
	if (!kf->irq)
		return;

	set_bit(KELVARA_QUIET, &kf->flags);
	/* Give the line back with the disable depth it had before the hook. */
	if (kf->disabled) {
		enable_irq(kf->irq);
		kf->disabled = false;
	}
	free_irq(kf->irq, kf);
	eventfd_ctx_put(kf->event);
	kf->event = NULL;
	kf->irq = 0;
	kf->flags = 0;
}

/*
 * Hooks irq for kf, signalling the eventfd fd. Called with kf->lock held and no hook in place.
 * Returns 0 when hooked, otherwise the reason as a positive errno.
 */
static u32 kelvara_hook(struct kelvara_file *kf, u32 irq, u32 fd)
{
	struct eventfd_ctx *event;
	int err;

	if (irq < KELVARA_IRQ_FIRST || irq > KELVARA_IRQ_LAST)
		return EINVAL;
	if (READ_ONCE(kelvara_going))
		return ENODEV;
	if (fd > INT_MAX)
		return EBADF;
	if (kelvara_line_is_level(irq))
		return EOPNOTSUPP;
	/* request_irq() decides; this only spares the log its complaint about a taken line. */
	if (irq_has_action(irq))
		return EBUSY;

	event = eventfd_ctx_fdget((int)fd);
	if (IS_ERR(event))
		return (u32)-PTR_ERR(event);

	/*
	 * The hook starts masked. The handler holds what comes between request_irq() and
	 * disable_irq(); after that the kernel holds it (a disabled line is disabled lazily and
	 * an interrupt that arrives is replayed by enable_irq()).
	 */
	kf->event = event;
	kf->flags = BIT(KELVARA_QUIET);
	err = request_irq(irq, kelvara_interrupt, 0, KELVARA_DEVICE_NAME, kf);
	if (err) {
		kf->event = NULL;
		kf->flags = 0;
		eventfd_ctx_put(event);
		return (u32)-err;
	}
	disable_irq(irq);
	kf->disabled = true;
	kf->irq = irq;

	/* The trigger may have been set up by the request itself. */
	if (kelvara_line_is_level(irq)) {
		kelvara_unhook(kf);
		return EOPNOTSUPP;
	}
	return 0;
}

static void kelvara_set_irq(struct kelvara_file *kf, struct kelvara_block *block)
{
	u32 irq = block->field1;
	u32 reason = 0;

	mutex_lock(&kf->lock);
	kelvara_unhook(kf);
	if (irq != 0 || block->field2 != 0)
		reason = kelvara_hook(kf, irq, block->field2);
	block->field1 = kf->irq ? 1 : 0;
	block->field2 = reason;
	mutex_unlock(&kf->lock);
}

static int kelvara_set_mask(struct kelvara_file *kf, struct kelvara_block *block)
{
	bool held;

	if (block->field1 > 1)
		return -EINVAL;

	mutex_lock(&kf->lock);
	if (kf->irq && block->field1 == 0 && !kf->disabled) {
		set_bit(KELVARA_QUIET, &kf->flags);
		disable_irq(kf->irq);
		kf->disabled = true;
	} else if (kf->irq && block->field1 == 1 && kf->disabled) {
		/* The line is disabled and synchronised: the handler cannot run here. */
		held = test_and_clear_bit(KELVARA_HELD, &kf->flags);
		clear_bit(KELVARA_QUIET, &kf->flags);
		enable_irq(kf->irq);
		kf->disabled = false;
		if (held)
			kelvara_signal(kf->event);
	}
	block->field1 = kf->irq && !kf->disabled;
	block->field2 = 0;
	mutex_unlock(&kf->lock);
	return 0;
}

static long kelvara_simulate(struct kelvara_file *kf)
{
	int err;

	mutex_lock(&kf->lock);
	if (!kf->irq) {
		mutex_unlock(&kf->lock);
		return -ENXIO;
	}
	/*
	 * Fire the line as its device would: the kernel replays the interrupt through the line's
	 * own path, so a masked line holds it, as one with any real interrupt that came while
	 * masked, until it is unmasked. EBUSY is a replay already on its way: the same interrupt.
	 * Where the line cannot be replayed (or the kernel cannot inject at all), the handler's
	 * own holding stands in. The kernel offers injection for testing: a line whose interrupt
	 * affinity is being changed at that very moment may miss the change's completion.
	 */
#ifdef CONFIG_GENERIC_IRQ_INJECTION
	err = irq_inject_interrupt(kf->irq);
#else
	err = -EOPNOTSUPP;
#endif
	if (err && err != -EBUSY) {
		if (test_bit(KELVARA_QUIET, &kf->flags))
			set_bit(KELVARA_HELD, &kf->flags);
		else
			kelvara_signal(kf->event);
	}
	mutex_unlock(&kf->lock);
	return 0;
}

static int kelvara_read_port(unsigned int cmd, struct kelvara_block *block)
{
	u16 port;

	if (block->field1 > KELVARA_PORT_MAX)
		return -EINVAL;
	port = (u16)block->field1;

	switch (cmd) {
	case KELVARA_IOC_READ_BYTE:
		block->field1 = inb(port);
		break;
	case KELVARA_IOC_READ_WORD:
		block->field1 = inw(port);
		break;
	default:
		block->field1 = inl(port);
		break;
	}
	block->field2 = 0;
	return 0;
}

static int kelvara_write_port(unsigned int cmd, const struct kelvara_block *block)
{
	u32 value = block->field2;
	u16 port;

	if (block->field1 > KELVARA_PORT_MAX)
		return -EINVAL;
	port = (u16)block->field1;

	switch (cmd) {
	case KELVARA_IOC_WRITE_BYTE:
		if (value > U8_MAX)
			return -EINVAL;
		outb((u8)value, port);
		break;
	case KELVARA_IOC_WRITE_WORD:
		if (value > U16_MAX)
			return -EINVAL;
		outw((u16)value, port);
		break;
	default:
		outl(value, port);
		break;
	}
	return 0;
}

static long kelvara_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct kelvara_file *kf = file->private_data;
	void __user *argp = (void __user *)arg;
	struct kelvara_block block;
	int err;

	switch (cmd) {
	case KELVARA_IOC_SIMULATE_IRQ:
		return kelvara_simulate(kf);
	case KELVARA_IOC_WRITE_BYTE:
	case KELVARA_IOC_WRITE_WORD:
	case KELVARA_IOC_WRITE_DWORD:
		if (copy_from_user(&block, argp, sizeof(block)))
			return -EFAULT;
		return kelvara_write_port(cmd, &block);
	case KELVARA_IOC_SET_IRQ:
	case KELVARA_IOC_SET_IRQ_MASK:
	case KELVARA_IOC_READ_BYTE:
	case KELVARA_IOC_READ_WORD:
	case KELVARA_IOC_READ_DWORD:
		break;
	default:
		return -ENOTTY;
	}

	/*
	 * These requests answer in the same buffer. Writing the block back unchanged first makes
	 * an unwritable buffer fail before anything is done, so a hook is never changed for a
	 * caller that cannot learn the outcome.
	 */
	if (copy_from_user(&block, argp, sizeof(block)))
		return -EFAULT;
	if (copy_to_user(argp, &block, sizeof(block)))
		return -EFAULT;

	switch (cmd) {
	case KELVARA_IOC_SET_IRQ:
		kelvara_set_irq(kf, &block);
		break;
	case KELVARA_IOC_SET_IRQ_MASK:
		err = kelvara_set_mask(kf, &block);
		if (err)
			return err;
		break;
	default:
		err = kelvara_read_port(cmd, &block);
		if (err)
			return err;
		break;
	}

	if (copy_to_user(argp, &block, sizeof(block)))
		return -EFAULT;
	return 0;
}

static int kelvara_open(struct inode *inode, struct file *file)
{
	struct kelvara_file *kf;
	int err;

	err = security_locked_down(LOCKDOWN_IOPORT);
	if (err)
		return err;
	/* Every request writes to the machine (ports, interrupt lines): a read-only open is refused. */
	if (!(file->f_mode & FMODE_WRITE))
		return -EPERM;

	kf = kzalloc(sizeof(*kf), GFP_KERNEL);
	if (!kf)
		return -ENOMEM;
	mutex_init(&kf->lock);
	file->private_data = kf;

	mutex_lock(&kelvara_files_lock);
	list_add(&kf->node, &kelvara_files);
	mutex_unlock(&kelvara_files_lock);
	return stream_open(inode, file);
}

static int kelvara_release(struct inode *inode, struct file *file)
{
	struct kelvara_file *kf = file->private_data;

	mutex_lock(&kelvara_files_lock);
	list_del(&kf->node);
	mutex_unlock(&kelvara_files_lock);

	mutex_lock(&kf->lock);
	kelvara_unhook(kf);
	mutex_unlock(&kf->lock);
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
	return misc_register(&kelvara_misc);
}

static void __exit kelvara_exit(void)
{
	struct kelvara_file *kf;

	misc_deregister(&kelvara_misc);

	/* Only after a forced unload is any file still open here. */
	mutex_lock(&kelvara_files_lock);
	WRITE_ONCE(kelvara_going, true);
	list_for_each_entry(kf, &kelvara_files, node) {
		mutex_lock(&kf->lock);
		kelvara_unhook(kf);
		mutex_unlock(&kf->lock);
	}
	mutex_unlock(&kelvara_files_lock);
}

module_init(kelvara_init);
module_exit(kelvara_exit);

MODULE_DESCRIPTION("x86 I/O-port access and one interrupt line for user space");
MODULE_LICENSE("GPL");
