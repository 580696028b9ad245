/* AS4630-54 fans: three chassis fans on the board CPLD, one fan per PSU. */
#include "as4630.h"

/* Row 0 is a filler so that a fan id indexes its row directly: 1 to 3 are the chassis fans, 4 and
   5 the fans of PSU 1 and PSU 2. */
vornp_fan_info_t finfo[FAN_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_FAN_ROW(1, "Chassis Fan - 1"),
	ACC_FAN_ROW(2, "Chassis Fan - 2"),
	ACC_FAN_ROW(3, "Chassis Fan - 3"),
	ACC_FAN_ROW(4, "PSU 1 - Fan 1"),
	ACC_FAN_ROW(5, "PSU 2 - Fan 1"),
};

#define PSU_FAN_RPM_PER_PERCENT 255

/* One CPLD fan attribute: its file name and what a failed read says. */
struct fan_attr {
	const char *attr;
	const char *fmt;
	const char *what;
};

static const struct fan_attr fan_attrs[] = {
	{ "present", "%sfan_present_%d", "fan presence status" },
	{ "fault", "%sfan_fault_%d", "fan fault status" },
	{ "direction", "%sfan_direction_%d", "fan direction" },
	{ "speed", "%sfan_speed_rpm_%d", "fan speed" },
	{ "duty", "%sfan_duty_cycle_percentage", "fan duty" },
};

/* Finds the attribute by its short name, builds the file path from its format and reads one
   integer. A name outside the table gives VORNP_STATUS_E_INTERNAL without a log entry. */
static int fan_attr_read(const char *name, int fid, int *value)
{
	const struct fan_attr *attr = NULL;
	char path[128];

	/* The second condition ends the search at the first match. */
	for (int i = 0; i < ACC_ARRAY_SIZE(fan_attrs) && !attr; i++)
		if (strcmp(fan_attrs[i].attr, name) == 0)
			attr = &fan_attrs[i];
	if (!attr)
		return VORNP_STATUS_E_INTERNAL;
	/* The duty format uses only the directory, since all chassis fans share one duty file; printf
	   rules let the extra fid go unused. */
	snprintf(path, sizeof(path), attr->fmt, FAN_CPLD_PATH, fid);
	if (vornp_file_read_int(value, "%s", path) == 0)
		return VORNP_STATUS_OK;
#if AS4630_54TE
	ACC_ERROR("Unable to read %s from CPLD(%s)\r\n", attr->what, FAN_CPLD_PATH);
#else
	ACC_ERROR("Unable to read status from file (%s)\r\n", path);
#endif
	return VORNP_STATUS_E_INTERNAL;
}

/* The CPLD gives one speed and the duty it drives the fans at. */
static int fan_speed_read(int fid, vornp_fan_info_t *info)
{
	/* Both values must be read for success; if only the duty fails, info->rpm has already been
	   changed. */
	if (fan_attr_read("speed", fid, &info->rpm) < 0 ||
	    fan_attr_read("duty", fid, &info->percentage) < 0)
		return VORNP_STATUS_E_INTERNAL;
	return VORNP_STATUS_OK;
}

static int psu_type(int pid)
{
	/* The null buffer asks for the type alone, without the model name. */
	return get_psu_type(pid, NULL, 0);
}

/* Ties the functions above to the shared fan code. The boards differ in the duty writer here,
   while the PSU functions come from each board's own platform_lib.c. */
const struct accton_fan_board accton_fans = {
	.rows = finfo,
	.chassis_count = CHASSIS_FAN_COUNT,
	.count = FAN_COUNT,
	.attr_read = fan_attr_read,
	.speed_read = fan_speed_read,
	.duty_path = FAN_CPLD_PATH "fan_duty_cycle_percentage",
#if AS4630_54TE
	.duty_write = accton_write_int,
#else
	.duty_write = vornp_file_write_integer,
#endif
	.psu_type = psu_type,
	.psu_airflow = as4630_psu_fan_airflow,
	.psu_pmbus_get = psu_pmbus_info_get,
	.psu_rpm_per_percent = PSU_FAN_RPM_PER_PERCENT,
	.psu_duty_set = as4630_psu_fan_duty_set,
};

VORNP_BOARD_NO_OP(vornp_fani_init, void)
