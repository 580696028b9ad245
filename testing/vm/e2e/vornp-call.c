// SPDX-License-Identifier: GPL-2.0
/*
 * Test tool of the VM's end-to-end tests: loads a board library and calls
 * one operation of its platform interface, printing the result on one line
 * for the guest test to compare.
 *
 *   vornp-call LIB present PORT          rv
 *   vornp-call LIB presence              rv=N ports=P,P,...
 *   vornp-call LIB eeprom PORT           rv=N then the 256 bytes in hex
 *   vornp-call LIB control-get PORT C    rv=N value=V
 *   vornp-call LIB control-set PORT C V  rv
 *   vornp-call LIB psu N                 rv=N status=0x.. caps=0x.. model='..'
 *   vornp-call LIB fan N                 rv=N status=0x.. rpm=N percentage=N
 *   vornp-call LIB fan-init              rv
 *   vornp-call LIB fan-percentage N PCT  rv
 *   vornp-call LIB led N                 rv=N status=0x.. mode=N
 *   vornp-call LIB led-mode N MODE       rv
 *   vornp-call LIB platform-info         rv=N cpld='..'
 *
 * and the library's I2C functions (numbers in C notation, FLAGS as given):
 *   vornp-call LIB i2c-read BUS ADDR REG LEN FLAGS        rv=N data=xx ...
 *   vornp-call LIB i2c-block-read BUS ADDR REG LEN FLAGS  rv=N data=xx ...
 *   vornp-call LIB i2c-write BUS ADDR REG FLAGS BYTE...   rv
 *   vornp-call LIB i2c-readb|i2c-readw BUS ADDR REG FLAGS rv
 *   vornp-call LIB i2c-writeb|i2c-writew BUS ADDR REG VALUE FLAGS   rv
 *   vornp-call LIB i2c-modifyb BUS ADDR REG AND OR FLAGS  rv
 *   vornp-call LIB mux-select BUS ADDR pca9548|pca9547a CHANNEL    rv
 *   vornp-call LIB dev-readb BUS ADDR REG FLAGS [MUXADDR pca9548|pca9547a CHANNEL]...
 *       a device on BUS behind up to 8 multiplexers on the same bus  rv
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vornp/platform.h>
#include <vornp/vornplib.h>

#define PORTS 64

static void *lib;

static void *need(const char *name)
{
	void *p = dlsym(lib, name);

	if (!p) {
		fprintf(stderr, "vornp-call: no %s in the library\n", name);
		exit(2);
	}
	return p;
}

static int num(const char *s)
{
	char *end;
	long v = strtol(s, &end, 0);

	if (!*s || *end) {
		fprintf(stderr, "vornp-call: not a number: %s\n", s);
		exit(2);
	}
	return (int)v;
}

static int presence(void)
{
	int (*get)(vornp_sfp_bitmap_t *) = need("vornp_sfpi_presence_bitmap_get");
	uint32_t words[PORTS / 32] = { 0 };
	vornp_sfp_bitmap_t bmap = { PORTS / 32, words, PORTS - 1, 0 };
	const char *sep = "";
	int rv = get(&bmap), i;

	printf("rv=%d ports=", rv);
	for (i = 0; i < PORTS; i++) {
		if (kro_bitmap_bit_get(&bmap, i)) {
			printf("%s%d", sep, i);
			sep = ",";
		}
	}
	printf("\n");
	return 0;
}

static int eeprom(int port)
{
	int (*read)(int, uint8_t *) = need("vornp_sfpi_eeprom_read");
	uint8_t data[256];
	int rv, i;

	memset(data, 0xee, sizeof(data));
	rv = read(port, data);
	printf("rv=%d\n", rv);
	for (i = 0; i < 256; i++)
		printf("%02x%s", data[i], i % 16 == 15 ? "\n" : " ");
	return 0;
}

static int psu(int n)
{
	int (*get)(vornp_oid_t, vornp_psu_info_t *) = need("vornp_psui_info_get");
	vornp_psu_info_t info;
	int rv;

	memset(&info, 0, sizeof(info));
	rv = get(VORNP_PSU_ID_CREATE(n), &info);
	printf("rv=%d status=0x%x caps=0x%x model='%s' serial='%s'\n", rv,
	       info.status, info.caps, info.model, info.serial);
	return 0;
}

static int fan(int n)
{
	int (*get)(vornp_oid_t, vornp_fan_info_t *) = need("vornp_fani_info_get");
	vornp_fan_info_t info;
	int rv;

	memset(&info, 0, sizeof(info));
	rv = get(VORNP_FAN_ID_CREATE(n), &info);
	printf("rv=%d status=0x%x rpm=%d percentage=%d\n", rv, info.status,
	       info.rpm, info.percentage);
	return 0;
}

static int led(int n)
{
	int (*get)(vornp_oid_t, vornp_led_info_t *) = need("vornp_ledi_info_get");
	vornp_led_info_t info;
	int rv;

	memset(&info, 0, sizeof(info));
	rv = get(VORNP_LED_ID_CREATE(n), &info);
	printf("rv=%d status=0x%x mode=%d\n", rv, info.status, info.mode);
	return 0;
}

static int platform_info(void)
{
	int (*get)(vornp_platform_info_t *) = need("vornp_sysi_platform_info_get");
	void (*release)(vornp_platform_info_t *) = need("vornp_sysi_platform_info_free");
	vornp_platform_info_t pi;
	int rv;

	memset(&pi, 0, sizeof(pi));
	rv = get(&pi);
	printf("rv=%d cpld='%s'\n", rv, pi.cpld_versions ? pi.cpld_versions : "");
	release(&pi);
	return 0;
}

static const vornp_i2c_mux_driver_t *mux_driver(const char *name)
{
	if (!strcmp(name, "pca9548"))
		return need("vornp_i2c_mux_driver_pca9548");
	if (!strcmp(name, "pca9547a"))
		return need("vornp_i2c_mux_driver_pca9547a");
	fprintf(stderr, "vornp-call: no multiplexer driver %s\n", name);
	exit(2);
}

static int i2c_read(int block, char **a)
{
	int (*read)(int, int, int, int, uint8_t *, uint32_t) =
		need(block ? "vornp_i2c_block_read" : "vornp_i2c_read");
	uint8_t data[256];
	int len = num(a[3]), rv, i;

	if (len < 0 || len > (int)sizeof(data)) {
		fprintf(stderr, "vornp-call: length %d\n", len);
		exit(2);
	}
	memset(data, 0xee, sizeof(data));
	rv = read(num(a[0]), num(a[1]), num(a[2]), len, data, num(a[4]));
	printf("rv=%d data=", rv);
	for (i = 0; i < len; i++)
		printf("%s%02x", i ? " " : "", data[i]);
	printf("\n");
	return 0;
}

static int i2c_write(char **a, int count)
{
	int (*write)(int, int, int, int, const uint8_t *, uint32_t) =
		need("vornp_i2c_write");
	uint8_t data[256];
	int i;

	for (i = 0; i < count && i < (int)sizeof(data); i++)
		data[i] = (uint8_t)num(a[4 + i]);
	printf("%d\n", write(num(a[0]), num(a[1]), num(a[2]), i, data, num(a[3])));
	return 0;
}

static int dev_readb(char **a, int count)
{
	int (*readb)(const vornp_i2c_dev_t *, int, uint32_t) = need("vornp_i2c_dev_readb");
	vornp_i2c_mux_device_t muxes[VORNP_I2C_MUX_CHANNEL_COUNT];
	vornp_i2c_dev_t dev;
	int i;

	if (count % 3 || count / 3 > VORNP_I2C_MUX_CHANNEL_COUNT) {
		fprintf(stderr, "vornp-call: multiplexers come as ADDR DRIVER CHANNEL\n");
		exit(2);
	}
	memset(&dev, 0, sizeof(dev));
	dev.name = "vornp-call";
	dev.bus = (uint32_t)num(a[0]);
	dev.addr = (uint8_t)num(a[1]);
	for (i = 0; i < count / 3; i++) {
		muxes[i].name = "mux";
		muxes[i].bus = dev.bus;
		muxes[i].devaddr = (uint8_t)num(a[4 + 3 * i]);
		muxes[i].driver = mux_driver(a[5 + 3 * i]);
		dev.channels[i].device = &muxes[i];
		dev.channels[i].channel = num(a[6 + 3 * i]);
	}
	printf("%d\n", readb(&dev, num(a[2]), num(a[3])));
	return 0;
}

static int i2c_call(const char *cmd, char **a, int n)
{
	if (!strcmp(cmd, "i2c-read") && n == 5)
		return i2c_read(0, a);
	if (!strcmp(cmd, "i2c-block-read") && n == 5)
		return i2c_read(1, a);
	if (!strcmp(cmd, "i2c-write") && n >= 5)
		return i2c_write(a, n - 4);
	if (!strcmp(cmd, "i2c-readb") && n == 4) {
		printf("%d\n", ((int (*)(int, int, int, uint32_t))need("vornp_i2c_readb"))(
			num(a[0]), num(a[1]), num(a[2]), num(a[3])));
		return 0;
	}
	if (!strcmp(cmd, "i2c-readw") && n == 4) {
		printf("%d\n", ((int (*)(int, int, int, uint32_t))need("vornp_i2c_readw"))(
			num(a[0]), num(a[1]), num(a[2]), num(a[3])));
		return 0;
	}
	if (!strcmp(cmd, "i2c-writeb") && n == 5) {
		printf("%d\n", ((int (*)(int, int, int, uint8_t, uint32_t))need(
			"vornp_i2c_writeb"))(num(a[0]), num(a[1]), num(a[2]),
					     (uint8_t)num(a[3]), num(a[4])));
		return 0;
	}
	if (!strcmp(cmd, "i2c-writew") && n == 5) {
		printf("%d\n", ((int (*)(int, int, int, uint16_t, uint32_t))need(
			"vornp_i2c_writew"))(num(a[0]), num(a[1]), num(a[2]),
					     (uint16_t)num(a[3]), num(a[4])));
		return 0;
	}
	if (!strcmp(cmd, "i2c-modifyb") && n == 6) {
		printf("%d\n", ((int (*)(int, int, int, uint8_t, uint8_t, uint32_t))need(
			"vornp_i2c_modifyb"))(num(a[0]), num(a[1]), num(a[2]),
					      (uint8_t)num(a[3]), (uint8_t)num(a[4]), num(a[5])));
		return 0;
	}
	if (!strcmp(cmd, "mux-select") && n == 4) {
		vornp_i2c_mux_device_t mux = { "mux", (uint32_t)num(a[0]),
					       (uint8_t)num(a[1]), mux_driver(a[2]) };

		printf("%d\n", ((int (*)(const vornp_i2c_mux_device_t *, int))need(
			"vornp_i2c_mux_select"))(&mux, num(a[3])));
		return 0;
	}
	if (!strcmp(cmd, "dev-readb") && n >= 4)
		return dev_readb(a, n - 4);
	return -1;
}

int main(int argc, char *argv[])
{
	const char *cmd;

	if (argc < 3) {
		fprintf(stderr, "usage: vornp-call LIB OPERATION [ARG...]\n");
		return 2;
	}
	lib = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
	if (!lib) {
		fprintf(stderr, "vornp-call: %s\n", dlerror());
		return 2;
	}
	cmd = argv[2];
	if (!strcmp(cmd, "present") && argc == 4) {
		printf("%d\n", ((int (*)(int))need("vornp_sfpi_is_present"))(num(argv[3])));
	} else if (!strcmp(cmd, "presence") && argc == 3) {
		presence();
	} else if (!strcmp(cmd, "eeprom") && argc == 4) {
		eeprom(num(argv[3]));
	} else if (!strcmp(cmd, "control-get") && argc == 5) {
		int value = -1;
		int rv = ((int (*)(int, vornp_sfp_control_t, int *))need(
			"vornp_sfpi_control_get"))(num(argv[3]), num(argv[4]), &value);

		printf("rv=%d value=%d\n", rv, value);
	} else if (!strcmp(cmd, "control-set") && argc == 6) {
		printf("%d\n", ((int (*)(int, vornp_sfp_control_t, int))need(
			"vornp_sfpi_control_set"))(num(argv[3]), num(argv[4]), num(argv[5])));
	} else if (!strcmp(cmd, "psu") && argc == 4) {
		psu(num(argv[3]));
	} else if (!strcmp(cmd, "fan") && argc == 4) {
		fan(num(argv[3]));
	} else if (!strcmp(cmd, "fan-init") && argc == 3) {
		printf("%d\n", ((int (*)(void))need("vornp_fani_init"))());
	} else if (!strcmp(cmd, "fan-percentage") && argc == 5) {
		printf("%d\n", ((int (*)(vornp_oid_t, int))need("vornp_fani_percentage_set"))(
			VORNP_FAN_ID_CREATE(num(argv[3])), num(argv[4])));
	} else if (!strcmp(cmd, "led") && argc == 4) {
		led(num(argv[3]));
	} else if (!strcmp(cmd, "led-mode") && argc == 5) {
		printf("%d\n", ((int (*)(vornp_oid_t, int))need("vornp_ledi_mode_set"))(
			VORNP_LED_ID_CREATE(num(argv[3])), num(argv[4])));
	} else if (!strcmp(cmd, "platform-info") && argc == 3) {
		platform_info();
	} else if (!strncmp(cmd, "i2c-", 4) || !strncmp(cmd, "mux-", 4) ||
		   !strncmp(cmd, "dev-", 4)) {
		if (i2c_call(cmd, argv + 3, argc - 3) < 0) {
			fprintf(stderr, "vornp-call: bad operation or arguments: %s\n", cmd);
			return 2;
		}
	} else {
		fprintf(stderr, "vornp-call: bad operation or arguments: %s\n", cmd);
		return 2;
	}
	fflush(stdout);
	return 0;
}
