// SPDX-License-Identifier: GPL-2.0
/*
 * Celestica Questone 2A switch-board FPGA: PCI binding.
 *
 * Maps the FPGA's register window and, once it is there, registers the
 * platform device "questone2a" that carries the user-visible tree.
 */

#include <linux/io.h>
#include <linux/module.h>
#include <linux/pci.h>

#include "fpga.h"

#define FPGA_PCI_NAME		"questone2a_fpga_pci"
#define FPGA_PCI_BAR		0

// data_base_addr doubles as the sign that a device is bound: probe turns a second device away
// while it is set, and module init takes NULL to mean that no probe succeeded.
struct fpga_dev {
	void __iomem *data_base_addr;
	resource_size_t data_mmio_start;
	resource_size_t data_mmio_len;
};

static struct fpga_dev fpga_dev;

// Offsets are 32 bits wide, so a longer window is reported as U32_MAX. The length is 0 after a
// failed mapping and after remove.
u32 fpga_window_len(void)
{
	return min_t(resource_size_t, fpga_dev.data_mmio_len, U32_MAX);
}

/*
 * Every access is checked against the mapped window, so that no offset,
 * whatever its source, reaches memory outside the FPGA.
 */
u32 fpga_read32(u32 offset)
{
	// A refused read gives all ones, which a caller cannot tell from a register that really holds
	// 0xffffffff.
	if (!fpga_offset_ok(offset, 4))
		return ~0U;
	return ioread32(fpga_dev.data_base_addr + offset);
}

void fpga_write32(u32 value, u32 offset)
{
	// A refused write is dropped and the caller is not told.
	if (fpga_offset_ok(offset, 4))
		iowrite32(value, fpga_dev.data_base_addr + offset);
}

u8 fpga_read8(u32 offset)
{
	if (!fpga_offset_ok(offset, 1))
		return 0xff;
	return ioread8(fpga_dev.data_base_addr + offset);
}

void fpga_write8(u8 value, u32 offset)
{
	if (fpga_offset_ok(offset, 1))
		iowrite8(value, fpga_dev.data_base_addr + offset);
}

// Enables the device, claims its regions and maps the BAR, in that order; the error labels undo
// the steps in reverse. Failures after the enable step return -EBUSY, whatever the failing call
// reported.
static int fpga_pci_probe(struct pci_dev *pdev, const struct pci_device_id *id)
{
	struct device *dev = &pdev->dev;
	int err;

	/* The board has one FPGA; the register window is module-wide. */
	if (fpga_dev.data_base_addr)
		return -EBUSY;

	err = pci_enable_device(pdev);
	if (err) {
		dev_err(dev, "pci_enable_device probe error %d for device %s\n",
			err, pci_name(pdev));
		return err;
	}

	err = pci_request_regions(pdev, FPGA_PCI_NAME);
	if (err) {
		dev_err(dev, "pci_request_regions error %d\n", err);
		goto err_disable;
	}

	fpga_dev.data_mmio_start = pci_resource_start(pdev, FPGA_PCI_BAR);
	// An unset BAR has start and end 0, for which end - start + 1 would give 1; testing the end
	// first makes the length 0.
	fpga_dev.data_mmio_len = pci_resource_end(pdev, FPGA_PCI_BAR) ?
				 pci_resource_len(pdev, FPGA_PCI_BAR) : 0;
	// A maximum length of 0 maps the whole BAR.
	fpga_dev.data_base_addr = pci_iomap(pdev, FPGA_PCI_BAR, 0);
	if (!fpga_dev.data_base_addr) {
		dev_err(dev, "cannot iomap region of size %lu\n",
			(unsigned long)fpga_dev.data_mmio_len);
		fpga_dev.data_mmio_len = 0;
		goto err_release;
	}

	dev_info(dev, "data_mmio iomap base = %p\n", fpga_dev.data_base_addr);
	dev_info(dev, "data_mmio_start = 0x%lx data_mmio_len = %lu\n",
		 (unsigned long)fpga_dev.data_mmio_start,
		 (unsigned long)fpga_dev.data_mmio_len);
	dev_info(dev, "FPGA PCIe driver probe OK.\n");
	dev_info(dev, "FPGA ioremap registers of size %lu\n",
		 (unsigned long)fpga_dev.data_mmio_len);
	dev_info(dev, "FPGA Virtual BAR %d at %p - %p\n", FPGA_PCI_BAR,
		 fpga_dev.data_base_addr,
		 fpga_dev.data_base_addr + fpga_dev.data_mmio_len);
	dev_info(dev, "\n");
	// Without this test a window too short for the register would log the all-ones refusal value
	// as a version.
	if (fpga_offset_ok(FPGA_REG_VERSION, 4))
		dev_info(dev, "FPGA VERSION : %8.8x\n",
			 fpga_read32(FPGA_REG_VERSION));
	dev_info(dev, "Initializing the switchboard driver\n");

	/* The registers are usable even without the upgrade device. */
	fpga_chardev_create();
	return 0;

err_release:
	pci_release_regions(pdev);
err_disable:
	pci_disable_device(pdev);
	return -EBUSY;
}

// The character device goes first, while the registers are still mapped. The length drops to 0
// before the unmapping, and the base must end as NULL or a later probe would return -EBUSY.
static void fpga_pci_remove(struct pci_dev *pdev)
{
	fpga_chardev_destroy();
	fpga_dev.data_mmio_len = 0;
	pci_iounmap(pdev, fpga_dev.data_base_addr);
	fpga_dev.data_base_addr = NULL;
	pci_release_regions(pdev);
	pci_disable_device(pdev);
	dev_info(&pdev->dev, "FPGA PCIe driver remove OK.\n");
}

static const struct pci_device_id fpga_id_table[] = {
	{ PCI_DEVICE(0x10ee, 0x7021) },
	{ PCI_DEVICE(0x1af4, 0x1110) },
	{ }
};
MODULE_DEVICE_TABLE(pci, fpga_id_table);

static struct pci_driver fpga_pci_driver = {
	.name = FPGA_PCI_NAME,
	.id_table = fpga_id_table,
	.probe = fpga_pci_probe,
	.remove = fpga_pci_remove,
	/* The board device maps through this binding: unbind only by unload. */
	.driver.suppress_bind_attrs = true,
};

static int __init questone2a_fpga_init(void)
{
	int ret;

	ret = pci_register_driver(&fpga_pci_driver);
	if (ret)
		return ret;
	// Registering a PCI driver succeeds even when no device matches, so the mapping left by probe
	// is what shows that the FPGA was found.
	if (!fpga_dev.data_base_addr) {
		pr_alert("FPGA PCIe device not found!\n");
		ret = -ENODEV;
		goto err_pci;
	}
	ret = fpga_board_register();
	if (ret)
		goto err_pci;
	return 0;

err_pci:
	pci_unregister_driver(&fpga_pci_driver);
	return ret;
}

static void __exit questone2a_fpga_exit(void)
{
	// Reverse of init: the board device maps through the PCI binding, so it goes before
	// fpga_pci_remove() drops the window.
	fpga_board_unregister();
	pci_unregister_driver(&fpga_pci_driver);
}

module_init(questone2a_fpga_init);
module_exit(questone2a_fpga_exit);

MODULE_DESCRIPTION("Celestica Questone 2A switch-board FPGA");
MODULE_LICENSE("GPL");
