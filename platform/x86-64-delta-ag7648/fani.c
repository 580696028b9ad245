/* Delta AG7648 fans: six chassis rotors on two fan controllers, and the
 * fans of the two power supplies. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* Reads and sets the speed of the chassis fans through two controllers, and describes the supply
   fans from fixed rows alone. A fan number selects both its row and its controller channel and
   presence bit. Speeds travel as tachometer counts, which fall as the rotor gets faster, so
   reading and setting both divide the same clock. Entry points that touch a fan first make sure
   the controllers have been set up, so they also work before the init call. The LED code builds
   its tray states from the status bits and return codes given here. */
#define FAN_ROW(i, desc, caps_)                                                \
	[i] = { .hdr = { .id = VORNP_FAN_ID_CREATE(i), .description = desc },  \
		.status = 0x5,                                                 \
		.caps = caps_,                                                 \
		.mode = -1 }

vornp_fan_info_t linfo[NUM_FAN + 1] = {
	[0] = { .hdr = { .id = 0 } },
	FAN_ROW(1, "Chassis Fan 1", 0x3c),
	FAN_ROW(2, "Chassis Fan 2", 0x3c),
	FAN_ROW(3, "Chassis Fan 3", 0x3c),
	FAN_ROW(4, "Chassis Fan 4", 0x3c),
	FAN_ROW(5, "Chassis Fan 5", 0x3c),
	FAN_ROW(6, "Chassis Fan 6", 0x3c),
	FAN_ROW(7, "Chassis PSU-1 Fan 1", 0x30),
	FAN_ROW(8, "Chassis PSU-2 Fan 1", 0x30),
};

/* Controller channel and presence bit (MASTERCPLD, set = absent). */
static const struct {
	/* Device name as listed in i2c_device_list. Two fans share each presence bit, so a missing
	   tray makes both of its fans absent, such as 3 and 4 through bit 7. */
	const char *ctrl;
	int channel;
	int present_reg;
	int present_bit;
} fan_map[NUM_CHASSIS_FAN + 1] = {
	[1] = { "FANCTRL2", 1, MASTER_FAN_REG, 0 },
	[2] = { "FANCTRL2", 2, MASTER_FAN_REG, 0 },
	[3] = { "FANCTRL2", 3, MASTER_FAN_TRAY_REG, 7 },
	[4] = { "FANCTRL2", 4, MASTER_FAN_TRAY_REG, 7 },
	[5] = { "FANCTRL1", 1, MASTER_FAN_TRAY_REG, 6 },
	[6] = { "FANCTRL1", 2, MASTER_FAN_TRAY_REG, 6 },
};

/* Must stay in descending order, because the first threshold reached wins: 80 percent skips 101
   and 100 and stops at 75. The 101 entry catches a rotor measured above FAN_MAX_RPM. */
static const struct {
	int min_percentage;
	const char *name;
} speed_classes[] = {
	{ 101, "VORNP_FAN_MODE_LAST" }, { 100, "VORNP_FAN_MODE_MAX" },
	{ 75, "VORNP_FAN_MODE_FAST" },	{ 35, "VORNP_FAN_MODE_NORMAL" },
	{ 1, "VORNP_FAN_MODE_SLOW" },
};

static int fan_board_initialised;

/* Writes the configuration and start targets to both controllers. It does so on each call, so
   calling it after a speed was set puts the six chassis fans back to the start target. */
int ag7648_fan_board_init(void)
{
	static const char *const ctrls[] = { "FANCTRL1", "FANCTRL2" };
	int c, i;

	for (i = 0; i < 2; i++)
		i2c_devname_write_byte(ctrls[i], FAN_CTRL_CONFIG_REG, 0x10);
	for (i = 0; i < 2; i++)
		i2c_devname_write_byte(ctrls[i], FAN_CTRL_FAULT_MASK_REG, 0x00);
	for (c = 1; c <= 4; c++) {
		i2c_devname_write_byte("FANCTRL2", FAN_CTRL_CHANNEL_REG(c), 0xc0);
		/* 0x0f and 0x60 hold the count 15 * 8 + 96 / 32 = 123, which is 1966080 / 246 = 7992 rpm. */
		i2c_devname_write_byte("FANCTRL2", FAN_CTRL_TARGET_HI_REG(c), 0x0f);
		i2c_devname_write_byte("FANCTRL2", FAN_CTRL_TARGET_LO_REG(c), 0x60);
	}
	for (c = 1; c <= 2; c++) {
		i2c_devname_write_byte("FANCTRL1", FAN_CTRL_CHANNEL_REG(c), 0xc0);
		i2c_devname_write_byte("FANCTRL1", FAN_CTRL_TARGET_HI_REG(c), 0x0f);
		i2c_devname_write_byte("FANCTRL1", FAN_CTRL_TARGET_LO_REG(c), 0x60);
	}
	fan_board_initialised = 1;
	return 0;
}

/* Sets the controllers up once for callers that arrive before vornp_fani_init, and leaves later
   targets alone. */
static void fan_board_ensure(void)
{
	if (!fan_board_initialised)
		ag7648_fan_board_init();
}

int vornp_fani_init(void)
{
	return ag7648_fan_board_init();
}

static int fan_index(vornp_oid_t id, int last)
{
	return vornp_board_oid_index(id, VORNP_OID_TYPE_FAN, last);
}

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
	int fan = fan_index(id, NUM_FAN);
	int present, high, low, count, rpm, pct;
	size_t i;

	if (fan < 0)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	fan_board_ensure();
	*info = linfo[fan];
	/* Supply fans have no fan_map entry, so the static row is the whole answer and the lookup
	   below must not be reached. */
	if (fan > NUM_CHASSIS_FAN)
		return 0;

	present = i2c_devname_read_byte("MASTERCPLD", fan_map[fan].present_reg);
	if (present < 0)
		return VORNP_STATUS_E_INVALID;
	/* A set bit means absent. The caller gets an error as well as a cleared PRESENT bit, and the
	   tachometer is not read. */
	if (present & (1 << fan_map[fan].present_bit)) {
		info->status &= ~VORNP_FAN_STATUS_PRESENT;
		return VORNP_STATUS_E_UNSUPPORTED;
	}
	info->status |= VORNP_FAN_STATUS_PRESENT;

	high = i2c_devname_read_byte(fan_map[fan].ctrl,
				     FAN_CTRL_TACH_HI_REG(fan_map[fan].channel));
	low = i2c_devname_read_byte(fan_map[fan].ctrl,
				    FAN_CTRL_TACH_LO_REG(fan_map[fan].channel));
	if (high < 0 || low < 0) {
		info->status |= VORNP_FAN_STATUS_FAILED;
		return VORNP_STATUS_E_INVALID;
	}
	/* The count has 11 bits: eight from the high register and the top three of the low one. 0x0f
	   and 0x60 give 123. Zero must be caught before the division. */
	count = high * 8 + low / 32;
	if (count == 0) {
		/* No tachometer period: nothing to turn into a speed. */
		info->status |= VORNP_FAN_STATUS_FAILED;
		info->rpm = 0;
		info->percentage = 0;
		snprintf(info->model, sizeof(info->model), "%s",
			 "VORNP_FAN_MODE_OFF");
		return 0;
	}
	rpm = FAN_TACH_CLOCK / (2 * count);
	/* Integer division drops the fraction: 7992 rpm gives 42 percent, which falls in the NORMAL
	   class. */
	pct = rpm * 100 / FAN_MAX_RPM;
	info->rpm = rpm;
	info->percentage = pct;
	/* The class name goes into model as text, while mode keeps the value from the row. OFF stays
	   when the percentage is 0, since no class starts that low. */
	snprintf(info->model, sizeof(info->model), "%s", "VORNP_FAN_MODE_OFF");
	for (i = 0; i < sizeof(speed_classes) / sizeof(speed_classes[0]); i++) {
		if (pct >= speed_classes[i].min_percentage) {
			snprintf(info->model, sizeof(info->model), "%s",
				 speed_classes[i].name);
			break;
		}
	}
	return 0;
}

static int fan_speed_set(vornp_oid_t id, int rpm)
{
	int fan = fan_index(id, NUM_FAN);
	int count;

	if (fan < 0)
		return VORNP_STATUS_E_INVALID;
	fan_board_ensure();
	if (fan > NUM_CHASSIS_FAN)
		return VORNP_STATUS_E_UNSUPPORTED;
	/* A target of zero or below has no tachometer period. */
	if (rpm <= 0)
		return VORNP_STATUS_E_INVALID;
	/* Adding 0.3 rounds up only fractions of about 0.7 or more. For 19000 rpm, 51.74 becomes 52,
	   stored as high 6 and low 0x80, and reads back as 18904 rpm. */
	count = (int)((float)FAN_TACH_CLOCK / (float)(2 * rpm) + 0.3f);
	if (i2c_devname_write_byte(fan_map[fan].ctrl,
				   FAN_CTRL_TARGET_HI_REG(fan_map[fan].channel),
				   (count / 8) % 256) < 0 ||
	    i2c_devname_write_byte(fan_map[fan].ctrl,
				   FAN_CTRL_TARGET_LO_REG(fan_map[fan].channel),
				   (count * 32) % 256) < 0)
		return VORNP_STATUS_E_INVALID;
	return 0;
}

int vornp_fani_rpm_set(vornp_oid_t id, int rpm)
{
	return fan_speed_set(id, rpm);
}

int vornp_fani_percentage_set(vornp_oid_t id, int percentage)
{
	/* One percent stands for 190 rpm; keep the product in range. */
	if (percentage > 1000)
		percentage = 1000;
	/* 50 percent asks for 9500 rpm. Zero percent is refused by fan_speed_set rather than stopping
	   the fan. */
	return fan_speed_set(id, percentage * (FAN_MAX_RPM / 100));
}

VORNP_BOARD_UNSUPPORTED(vornp_fani_mode_set, vornp_oid_t id, int mode)
VORNP_BOARD_UNSUPPORTED(vornp_fani_dir_set, vornp_oid_t id, int dir)
VORNP_BOARD_UNSUPPORTED(vornp_fani_ioctl, vornp_oid_t id, va_list vargs)
