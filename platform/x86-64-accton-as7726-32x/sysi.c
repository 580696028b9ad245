/* AS7726-32X system information and the thermal fan policy. */
#include "platform_lib.h"

/* Runs one step of thermal control per call of vornp_sysi_platform_manage_fans. A step re-arms the
   fan watchdog, picks a policy table by airflow direction, averages two sensors, looks up the
   level for that average and sets the fan duty, then checks the fans and handles the temperature
   alarms. The static variables carry the last level, the latched warning, the forced-full flag and
   the failure counts into the next call, so calls must not overlap. */
#define WDT_STATUS_PATH FAN_BOARD_PATH "fan_wdt_status"
#define WDT_TIMER_PATH FAN_BOARD_PATH "fan_wdt_timer"
#define WDT_TIMER_SECONDS 240
/* The count is a running total that a good step does not reset. The first failure is logged at
   once, then the message repeats when the total reaches 360 and starts again from 0. */
#define WDT_FAILURE_REPEAT 359
#define FAN_DUTY_PATH FAN_BOARD_PATH "fan_duty_cycle_percentage"
#define FAN_DUTY_MAX 100
/* The duty the fans run at while the temperature cannot be read. */
#define FAN_DUTY_FALLBACK 75
/* In thousandths of a degree. With the front-to-back alarm range starting at 58000, a raised alarm
   clears only below 53000. */
#define ALARM_CLEAR_MARGIN 5000

/* The level is used as the row index, so rows must stay in level order, and each range must start
   where the one before ends. The last three rows share one duty and differ only in the alarms they
   lead to. */
const struct accton_fan_policy fan_thermal_policy_f2b[FAN_LEVEL_COUNT] = {
	{ 38, 4, 0, 38000, LEVEL_FAN_MIN },
	{ 63, 8, 38000, 46000, LEVEL_FAN_MID },
	{ 100, 14, 46000, 58000, LEVEL_FAN_MAX },
	{ 100, 14, 58000, 66000, LEVEL_FAN_ALARM },
	{ 100, 14, 66000, 200000, LEVEL_FAN_SHUTDOWN },
};

const struct accton_fan_policy fan_thermal_policy_b2f[FAN_LEVEL_COUNT] = {
	{ 38, 4, 0, 34000, LEVEL_FAN_MIN },
	{ 63, 8, 34000, 44000, LEVEL_FAN_MID },
	{ 100, 14, 44000, 59000, LEVEL_FAN_MAX },
	{ 100, 14, 59000, 67000, LEVEL_FAN_ALARM },
	{ 100, 14, 67000, 200000, LEVEL_FAN_SHUTDOWN },
};

/* Policy state carried from one step to the next. */
static int previous_level;
static int temperature_high_alarm;
/* Kept up to date by accton_fan_check_step; while it is set, the policy duty is not written. */
static int fans_forced_full;
static int wdt_failures;
static int wdt_failure_reported;

static const char *const cplds[] = { "11-0060", "12-0062", "13-0064" };

const struct accton_sys_board accton_sys = {
	.platform_name = "x86-64-accton-as7726-32x-r0",
	.idprom_path = IDPROM_PATH,
	.thermals = 6,
	.leds = LED_COUNT,
	.psus = PSU_COUNT,
	.fans = CHASSIS_FAN_COUNT,
	.cplds = cplds,
	.cpld_count = ACC_ARRAY_SIZE(cplds),
};

/* Re-arms the fan-controller watchdog; counts and reports failures. */
static void fan_watchdog_step(void)
{
	int status = 0, arm = 0;

	/* A failed read leaves arm at 0, so the timer is not touched in this step. */
	if (vornp_file_read_int(&status, WDT_STATUS_PATH) < 0) {
		wdt_failures++;
	} else if (status == 0) {
		ACC_SYSLOG(ACC_FLAG_SYSLOG_WARN, "WARN", "Fan-WDT Disable",
			   "Fan-WDT Disable", "Alarm for Fan-WDT Disable is detected");
		if (vornp_file_write_integer(WDT_STATUS_PATH, 1) < 0)
			wdt_failures++;
		else
			arm = 1;
	} else {
		arm = 1;
	}
	if (arm && vornp_file_write_integer(WDT_TIMER_PATH, WDT_TIMER_SECONDS) < 0)
		wdt_failures++;

	if (!wdt_failure_reported && wdt_failures > 0) {
		ACC_ERROR("Unable to read status from file (%s) or (%s)\r\n",
			  WDT_STATUS_PATH, WDT_TIMER_PATH);
		wdt_failure_reported = 1;
	}
	if (wdt_failures > WDT_FAILURE_REPEAT) {
		ACC_ERROR("Unable to read status from file (%s) or (%s)\r\n",
			  WDT_STATUS_PATH, WDT_TIMER_PATH);
		wdt_failures = 0;
	}
}

static void temperature_alarm_step(const struct accton_fan_policy *policy,
				   int level, int temp)
{
	/* The old level is saved before it is overwritten, because the tests below look for a change
	   of level, not for the level itself. */
	int prev = previous_level;

	if (prev != level)
		previous_level = level;

	/* Only a rise into the alarm level warns; falling back from shutdown to alarm does not match. */
	if (prev <= LEVEL_FAN_MAX && level == LEVEL_FAN_ALARM) {
		if (!temperature_high_alarm) {
			ACC_SYSLOG(ACC_FLAG_SYSLOG_WARN, "WARN", "Temperature high",
				   "Temperature high",
				   "Alarm for temperature high is detected");
			temperature_high_alarm = 1;
		}
		return;
	}
	/* The reboot is issued on entry to the level. Later steps at the same level see prev equal to
	   level and do not issue it again. */
	if (prev <= LEVEL_FAN_ALARM && level == LEVEL_FAN_SHUTDOWN) {
		ACC_SYSLOG(ACC_FLAG_SYSLOG_CRIT, "CRIT", "Temperature critical",
			   "Temperature critical",
			   "Alarm for temperature critical is detected, reboot DUT");
		/* Flushes file data to disk before the reboot. */
		ACC_SHELL("sync;sync;sync");
		ACC_SHELL("reboot");
		return;
	}
	/* The level alone is not enough: front to back, 55000 is already back in the third range but
	   keeps the alarm, while 52999 clears it. */
	if (level <= LEVEL_FAN_MAX && temperature_high_alarm &&
	    temp < policy[LEVEL_FAN_ALARM].temp_down - ALARM_CLEAR_MARGIN) {
		ACC_SYSLOG(ACC_FLAG_SYSLOG_INFO, "INFO", "Temperature high is clean",
			   "Temperature high is clear",
			   "Alarm for temperature high is cleared");
		temperature_high_alarm = 0;
	}
}

int vornp_sysi_platform_manage_fans(void)
{
	const struct accton_fan_policy *policy;
	vornp_thermal_info_t t4, t5;
	int direction = 1, duty = 0, level, temp;

	fan_watchdog_step();

	if (vornp_file_read_int(&direction, FAN_BOARD_PATH "fan1_direction") < 0) {
		ACC_ERROR("Unable to read status from file (%s)\r\n",
			  FAN_BOARD_PATH "fan1_direction");
		direction = 1;
	}
	/* Any direction other than 1 selects the back-to-front table; an unreadable one counts as
	   front to back. */
	policy = direction == 1 ? fan_thermal_policy_f2b : fan_thermal_policy_b2f;

	/* Both sensors are needed for the average. This failure returns before the alarm step, so
	   previous_level keeps its value for the next good step. */
	if (vornp_thermali_info_get(ACC_THERMAL_OID(4), &t4) != 0 ||
	    vornp_thermali_info_get(ACC_THERMAL_OID(5), &t5) != 0) {
		ACC_ERROR("Unable to read thermal status, set fans to 75 %% speed");
		vornp_fani_percentage_set(ACC_FAN_OID(1), FAN_DUTY_FALLBACK);
		return VORNP_STATUS_E_INTERNAL;
	}
	/* For example, 40000 and 46000 give 43000, which front to back is the second level with duty
	   63. */
	temp = (t4.mcelsius + t5.mcelsius) / 2;

	if (accton_fan_duty_read(FAN_DUTY_PATH, &duty) < 0)
		return VORNP_STATUS_E_INTERNAL;

	level = accton_policy_level(policy, FAN_LEVEL_COUNT, temp);
	/* The duty is written only when it differs from the one read back. */
	if (!fans_forced_full && duty != policy[level].duty_cycle)
		vornp_fani_percentage_set(ACC_FAN_OID(1), policy[level].duty_cycle);

	/* Runs after the duty is set, so a change of the flag affects the duty from the next step on. */
	accton_fan_check_step(&fans_forced_full);
	temperature_alarm_step(policy, level, temp);
	return VORNP_STATUS_OK;
}
