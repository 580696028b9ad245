/* Delta AG5648 fans: eight chassis rotors in four trays and one fan per
 * power supply. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

/* The same number gives the array slot and the OID, so a row cannot end up under another fan's
   index. */
#define CHASSIS_FAN_ROW(i, desc)                                               \
	[i] = { .hdr = { .id = VORNP_FAN_ID_CREATE(i), .description = desc },         \
		.status = 0,                                                   \
		.caps = 0x3c,                                          \
		.mode = -1 }
/* Differs from the chassis row only in caps, where bit 0x4 is left out. */
#define PSU_FAN_ROW(i, desc)                                                   \
	[i] = { .hdr = { .id = VORNP_FAN_ID_CREATE(i), .description = desc },         \
		.status = 0,                                                   \
		.caps = 0x38,                                          \
		.mode = -1 }

/* Slot 0 is a filler so that fan numbers start at 1. Rows 1-8 must stay the chassis rotors and
   9-10 the supplies, because the functions below split the range at NUM_CHASSIS_FAN. */
vornp_fan_info_t linfo[NUM_FAN + 1] = {
	[0] = { .hdr = { .id = 0 } },
	CHASSIS_FAN_ROW(1, "Chassis Fan 1"),
	CHASSIS_FAN_ROW(2, "Chassis Fan 2"),
	CHASSIS_FAN_ROW(3, "Chassis Fan 3"),
	CHASSIS_FAN_ROW(4, "Chassis Fan 4"),
	CHASSIS_FAN_ROW(5, "Chassis Fan 5"),
	CHASSIS_FAN_ROW(6, "Chassis Fan 6"),
	CHASSIS_FAN_ROW(7, "Chassis Fan 7"),
	CHASSIS_FAN_ROW(8, "Chassis Fan 8"),
	PSU_FAN_ROW(9, "Chassis PSU-1 Fan 1"),
	PSU_FAN_ROW(10, "Chassis PSU-2 Fan 1"),
};

/* Full-duty speed of the front (fans 1-4) and rear (fans 5-8) rotors, in rpm
 * per percent: the policy drives them at percentage times this. */
static int rpm_per_percent(int fan)
{
	/* At full duty this gives 23000 rpm in front and 20500 rpm at the rear. */
	return fan <= NUM_FAN_TRAY ? 230 : 205;
}

static const char *fan_ctrl_dir(int fan)
{
	return fan <= NUM_FAN_TRAY ? FAN_CTRL_FRONT : FAN_CTRL_REAR;
}

/* Each controller numbers its own four fans from 1, so fans 2 and 6 both give channel 2. The
   result is also the tray number. */
static int fan_ctrl_channel(int fan)
{
	return (fan - 1) % NUM_FAN_TRAY + 1;
}

/* The setters differ in last: rpm is for chassis fans alone, percentage also takes supply fans 9
   and 10. */
static int fan_index(vornp_oid_t id, int last)
{
	return vornp_board_oid_index(id, VORNP_OID_TYPE_FAN, last);
}

VORNP_BOARD_NO_OP(vornp_fani_init, void)

static int chassis_fan_info(int fan, vornp_fan_info_t *info)
{
	int tray = fan_ctrl_channel(fan);
	int trays, rpm;

	if (ag5648_chassis_fan_rpm(fan, &rpm) < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* This has to come before the division, or a halted front rotor would show 960 / 230 = 4
	   percent. */
	if (rpm == FAN_SPEED_STOPPED)
		rpm = 0;
	info->rpm = rpm;
	/* Integer division rounds down: 11500 rpm on a front fan is 50 percent. */
	info->percentage = rpm / rpm_per_percent(fan);

	trays = dni_lock_cpld_read_attribute(SLAVE_CPLD,
					     SLAVE_CPLD_FAN_TRAY_REG);
	if (trays < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* A set bit means the tray is missing. Fans 2 and 6 both test mask 0x2, so the two rotors of a
	   tray agree. */
	info->status |= (trays & (1 << (tray - 1))) ? 0x2 : 0x1;
	return 0;
}

static int psu_fan_info(int fan, vornp_fan_info_t *info)
{
	int psu = fan - NUM_CHASSIS_FAN;
	int fault = 0, rpm = 0;
	int present = ag5648_psu_eeprom_probe(psu) >= 0;

	if (present)
		info->status |= 0x1 | 0x4;
	/* An unreadable attribute comes back as -1, so only an exact 1 counts as a fault. */
	dni_psu_pmbus_info_get(psu, "psu_fan1_fault", &fault);
	if (fault == 1)
		info->status |= 0x2;
	dni_psu_pmbus_info_get(psu, "psu_fan1_speed_rpm", &rpm);
	if (rpm < 0) {
		/* Without the supply there is nothing to read; with it, a
		 * missing speed is a failure, not a speed of -1. */
		info->rpm = 0;
		info->percentage = 0;
		return present ? VORNP_STATUS_E_INTERNAL : 0;
	}
	info->rpm = rpm;
	/* Widened before multiplying so that a large reading cannot overflow int. 10128 rpm gives 50. */
	info->percentage = (int)((long long)rpm * 100 / PSU_FAN_MAX_RPM);
	return 0;
}

int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info)
{
	int fan = vornp_board_fan_row(id, linfo, NUM_FAN, info);

	/* A negative row number is already the status to return. */
	if (fan < 0)
		return fan;
	if (fan <= NUM_CHASSIS_FAN)
		return chassis_fan_info(fan, info);
	return psu_fan_info(fan, info);
}

int vornp_fani_rpm_set(vornp_oid_t id, int rpm)
{
	char path[128];
	int fan = fan_index(id, NUM_CHASSIS_FAN);

	if (fan < 0)
		return VORNP_STATUS_E_INVALID;
	snprintf(path, sizeof(path), "%s/fan%d_input", fan_ctrl_dir(fan),
		 fan_ctrl_channel(fan));
	ag5648_write_decimal(path, rpm);
	return 0;
}

int vornp_fani_percentage_set(vornp_oid_t id, int percentage)
{
	char path[128];
	int fan = fan_index(id, NUM_FAN);

	if (fan < 0)
		return VORNP_STATUS_E_INVALID;
	/* Chassis fans are addressed by controller and channel, supply fans by the PMBus directory of
	   their supply: fan 9 is supply 1, fan 10 supply 2. */
	if (fan <= NUM_CHASSIS_FAN)
		snprintf(path, sizeof(path), "%s/fan%d_input_percentage",
			 fan_ctrl_dir(fan), fan_ctrl_channel(fan));
	else
		snprintf(path, sizeof(path), "%s/psu_fan1_duty_cycle_percentage",
			 fan == 9 ? PSU1_PMBUS : PSU2_PMBUS);
	ag5648_write_decimal(path, percentage);
	return 0;
}

VORNP_BOARD_UNSUPPORTED(vornp_fani_mode_set, vornp_oid_t id, int mode)
VORNP_BOARD_UNSUPPORTED(vornp_fani_dir_set, vornp_oid_t id, int dir)
VORNP_BOARD_UNSUPPORTED(vornp_fani_ioctl, vornp_oid_t id, va_list vargs)
