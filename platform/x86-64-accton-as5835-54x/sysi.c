/* AS5835-54X system information and the fan policy functions. */
#include "platform_lib.h"

/* Describes the board to the shared system code and runs its fan control. Each call of
   vornp_sysi_platform_manage_fans takes a new snapshot of the chassis fans and board sensors and
   offers it to the policies in table order, until one sets changed or the NULL entry is reached.
   Fan status stands first, so a failed or absent fan forces full duty before temperatures are
   considered. */
const struct fan_control_policy_entry fan_control_policies[] = {
	{ sysi_fanctrl_fan_status_policy },
	{ sysi_fanctrl_thermal_sensor_policy },
	{ NULL },
};

static const char *const cplds[] = { "3-0060", "3-0061", "3-0062", "3-0063" };

const struct accton_sys_board accton_sys = {
	.platform_name = "x86-64-accton-as5835-54x-r0",
	.idprom_path = IDPROM_PATH,
	.thermals = CHASSIS_THERMAL_COUNT,
	.leds = LED_COUNT,
	.psus = PSU_COUNT,
	.fans = CHASSIS_FAN_COUNT,
	.cplds = cplds,
	.cpld_count = ACC_ARRAY_SIZE(cplds),
};

/* Sets changed before the write, so even a failed write ends the pass and its status reaches the
   caller. */
static int fan_duty_set(int duty, int *changed)
{
	*changed = 1;
	return vornp_fani_percentage_set(ACC_FAN_OID(1), duty);
}

int sysi_fanctrl_fan_status_policy(vornp_fan_info_t fi[CHASSIS_FAN_COUNT],
				   vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT],
				   int *changed)
{
	*changed = 0;
	/* A failed fan counts before an absent one; both mean full duty. */
	for (int i = 0; i < CHASSIS_FAN_COUNT; i++)
		if (fi[i].status & ACC_FAN_FAILED)
			return fan_duty_set(FAN_DUTY_MAX, changed);
	for (int i = 0; i < CHASSIS_FAN_COUNT; i++)
		if (!(fi[i].status & ACC_FAN_PRESENT))
			return fan_duty_set(FAN_DUTY_MAX, changed);
	return VORNP_STATUS_OK;
}

/*
 * One rule per duty the policy uses: step up above `up`, step down at or
 * below `down`. Sums are of sensors 3 and 4, in millidegrees.
 */
static const struct {
	int duty;
	/* A limit of -1 disables that step, since the policy tests for 0 or more: duty 40 has no lower
	   step and duty 100 no higher one. */
	int up;
	int up_duty;
	/* Lies below the previous rule's up limit so that the duty does not flap. At 65 a sum of
	   106000 raises it to 80, and it returns to 65 only once the sum is 95401 or less. */
	int down;
	int down_duty;
} duty_rules[] = {
	{ 40, 98999, 65, -1, 0 },
	{ 65, 105999, 80, 85401, 40 },
	{ 80, 115399, 100, 95401, 65 },
	{ 100, -1, 0, 105401, 80 },
};

int sysi_fanctrl_thermal_sensor_policy(vornp_fan_info_t fi[CHASSIS_FAN_COUNT],
				       vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT],
				       int *changed)
{
	/* The array starts at 0, so indexes 2 and 3 are sensors 3 and 4. With 50000 and 49500 the sum
	   is 99500, which moves duty 40 to 65. */
	int sum = ti[2].mcelsius + ti[3].mcelsius;
	int duty = 0;

	*changed = 0;
	if (vornp_file_read_int(&duty, FAN_DUTY_PATH) < 0)
		return fan_duty_set(FAN_DUTY_MAX, changed);

	for (int i = 0; i < ACC_ARRAY_SIZE(duty_rules); i++) {
		if (duty_rules[i].duty != duty)
			continue;
		if (duty_rules[i].up >= 0 && sum > duty_rules[i].up)
			return fan_duty_set(duty_rules[i].up_duty, changed);
		if (duty_rules[i].down >= 0 && sum <= duty_rules[i].down)
			return fan_duty_set(duty_rules[i].down_duty, changed);
		/* Between the two limits the present duty stays and changed remains 0. */
		return VORNP_STATUS_OK;
	}
	/* A duty without a rule, such as 50, goes to full; later passes can then step down from 100
	   one rule at a time. */
	return fan_duty_set(FAN_DUTY_MAX, changed);
}

int vornp_sysi_platform_manage_fans(void)
{
	vornp_fan_info_t fi[CHASSIS_FAN_COUNT];
	vornp_thermal_info_t ti[CHASSIS_THERMAL_COUNT];
	int changed;

	memset(fi, 0, sizeof(fi));
	memset(ti, 0, sizeof(ti));
	for (int i = 0; i < CHASSIS_FAN_COUNT; i++) {
		if (vornp_fani_info_get(ACC_FAN_OID(i + 1), &fi[i]) != 0) {
			/* Without a complete snapshot the policies do not run; full duty is requested instead,
			   and the read failure is returned whatever this write gives. */
			vornp_fani_percentage_set(ACC_FAN_OID(1), FAN_DUTY_MAX);
			return VORNP_STATUS_E_INTERNAL;
		}
	}
	for (int i = 0; i < CHASSIS_THERMAL_COUNT; i++) {
		if (vornp_thermali_info_get(ACC_THERMAL_OID(i + 1), &ti[i]) != 0) {
			vornp_fani_percentage_set(ACC_FAN_OID(1), FAN_DUTY_MAX);
			return VORNP_STATUS_E_INTERNAL;
		}
	}
	for (int i = 0; fan_control_policies[i].policy; i++) {
		int rc;

		changed = 0;
		rc = fan_control_policies[i].policy(fi, ti, &changed);
		if (changed)
			return rc;
	}
	return VORNP_STATUS_OK;
}
