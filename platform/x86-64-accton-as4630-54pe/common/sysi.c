/* AS4630-54 system information and the thermal fan policy. */
#include "as4630.h"

/* In thousandths of a degree and compared with >, so the reset starts at 70.000 degrees Celsius. */
#define SWITCH_RESET_TEMP 69999
#define SWITCH_RESET_DELAY_US 2000000
#define SWITCH_RESET_COMMAND "i2cset -y -f 3 0x60 0x4 0xE4"

/* The first column is the duty in percent, the third and fourth bound the temperature. The bounds
   apply to the sum of three sensors in thousandths of a degree: 48, 49 and 50 degrees give 147000,
   which lies in the 62 percent row. */
const struct accton_fan_policy fan_thermal_policy[FAN_LEVEL_COUNT] = {
	{ 50, 8, 0, 140000, LEVEL_FAN_MIN },
	{ 62, 10, 140000, 150000, LEVEL_FAN_MID },
	{ 75, 12, 150000, 160000, LEVEL_FAN_HIGH },
	{ 88, 14, 160000, 240000, LEVEL_FAN_ALARM },
	{ 100, 16, 240000, 300000, LEVEL_FAN_MAX },
};

/* Set while a broken fan holds the others at full duty. */
static int fans_forced_full;

static const char *const cplds[] = { "3-0060" };

const struct accton_sys_board accton_sys = {
	.platform_name = BOARD_PLATFORM_NAME,
	.idprom_path = IDPROM_PATH,
	.thermals = CHASSIS_THERMAL_COUNT,
	.leds = LED_COUNT,
	.psus = PSU_COUNT,
	.fans = CHASSIS_FAN_COUNT,
	.cplds = cplds,
	.cpld_count = ACC_ARRAY_SIZE(cplds),
};

#if AS4630_54TE
static int fan_duty_read(int *duty)
{
	if (vornp_file_read_int(duty, "%sfan_duty_cycle_percentage",
				FAN_CPLD_PATH) < 0) {
		ACC_ERROR("Unable to read fan duty from CPLD(%s)\r\n", FAN_CPLD_PATH);
		return VORNP_STATUS_E_INTERNAL;
	}
	return VORNP_STATUS_OK;
}
#else
static int fan_duty_read(int *duty)
{
	return accton_fan_duty_read(CPLD_PATH "fan_duty_cycle_percentage", duty);
}
#endif

/* One pass of the policy: sum the board sensors, pick a level, set the duty if it differs, check
   for broken fans, then test for the critical temperature. */
int vornp_sysi_platform_manage_fans(void)
{
	vornp_thermal_info_t t[3];
	int duty = 0, level, sum = 0;

	for (int i = 0; i < 3; i++) {
		/* Ids 2 to 4 are the board sensors; the CPU core sensor, id 1, does not enter the sum. */
		if (vornp_thermali_info_get(ACC_THERMAL_OID(i + 2), &t[i]) != 0) {
			ACC_ERROR("Unable to read thermal status, set fans to 87 %% speed");
			/* Without a full sum no level can be chosen, so the alarm level's 88 percent is used
			   and the pass ends here. */
			vornp_fani_percentage_set(ACC_FAN_OID(1),
						  fan_thermal_policy[LEVEL_FAN_ALARM].duty_cycle);
			return VORNP_STATUS_E_INTERNAL;
		}
		sum += t[i].mcelsius;
	}

	if (fan_duty_read(&duty) < 0)
		return VORNP_STATUS_E_INTERNAL;

	level = accton_policy_level(fan_thermal_policy, FAN_LEVEL_COUNT, sum);
	/* While a broken fan holds the duty at full, the policy must not lower it. Fan 1 stands for
	   all chassis fans, which share one duty file. */
	if (!fans_forced_full && duty != fan_thermal_policy[level].duty_cycle)
		vornp_fani_percentage_set(ACC_FAN_OID(1),
					  fan_thermal_policy[level].duty_cycle);

	/* Runs after the policy step, so a duty it forces is not overwritten in the same pass. */
	accton_fan_check_step(&fans_forced_full);

	/* Looks at sensor 4 alone, not at the sum. */
	if (t[2].mcelsius > SWITCH_RESET_TEMP) {
		ACC_SYSLOG(ACC_FLAG_SYSLOG_CRIT, "CRIT", "Temperature critical",
			   "Temperature critical",
			   "Alarm for temperature critical is detected, reset DUT");
		/* Two seconds pass between the log entry and the reset. */
		ACC_SLEEP_USECS(SWITCH_RESET_DELAY_US);
		ACC_SHELL(SWITCH_RESET_COMMAND);
	}
	return VORNP_STATUS_OK;
}
