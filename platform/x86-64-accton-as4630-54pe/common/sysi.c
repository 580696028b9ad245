/* AS4630-54 system information and the thermal fan policy. */
#include "as4630.h"

#include <fcntl.h>
#include <unistd.h>

#define SWITCH_RESET_TEMP 69999
#define SWITCH_RESET_DELAY_US 2000000
#define SWITCH_RESET_COMMAND "i2cset -y -f 3 0x60 0x4 0xE4"

const struct accton_fan_policy fan_thermal_policy[FAN_LEVEL_COUNT] = {
	{ 50, 8, 0, 140000, LEVEL_FAN_MIN },
	{ 62, 10, 140000, 150000, LEVEL_FAN_MID },
	{ 75, 12, 150000, 160000, LEVEL_FAN_HIGH },
	{ 88, 14, 160000, 240000, LEVEL_FAN_ALARM },
	{ 100, 16, 240000, 300000, LEVEL_FAN_MAX },
};

/* Set while a broken fan holds the others at full duty. */
static int fans_forced_full;

const char *vornp_sysi_platform_get(void)
{
	return BOARD_PLATFORM_NAME;
}

int vornp_sysi_onie_data_get(uint8_t **data, int *size)
{
	return accton_onie_data_get(IDPROM_PATH, data, size);
}

int vornp_sysi_oids_get(vornp_oid_t *table, int max)
{
	return accton_oids_fill(table, max, CHASSIS_THERMAL_COUNT, LED_COUNT, PSU_COUNT,
				CHASSIS_FAN_COUNT);
}

int vornp_sysi_platform_info_get(vornp_platform_info_t *pi)
{
	int v;

	if (!pi)
		return VORNP_STATUS_E_PARAM;
	if (vornp_file_read_int(&v, "%s/version", CPLD_PATH) < 0)
		return VORNP_STATUS_E_INTERNAL;
	pi->cpld_versions = kro_fstrdup("%d", v);
	return VORNP_STATUS_OK;
}

void vornp_sysi_platform_info_free(vornp_platform_info_t *pi)
{
	if (!pi)
		return;
	kro_free(pi->cpld_versions);
	pi->cpld_versions = NULL;
}

#if !AS4630_54TE
int vornp_sysi_platform_manage_leds(void)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
#endif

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
	static const char path[] = CPLD_PATH "fan_duty_cycle_percentage";
	char buf[11] = { 0 };
	ssize_t n;
	int fd;

	fd = accton_open(path, O_RDONLY);
	if (fd < 0) {
		ACC_ERROR("Unable to open fan speed control node (%s)", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	n = read(fd, buf, 10);
	close(fd);
	if (n <= 0) {
		ACC_ERROR("Unable to read fan speed from (%s)", path);
		return VORNP_STATUS_E_INTERNAL;
	}
	*duty = (int)strtol(buf, NULL, 10);
	return VORNP_STATUS_OK;
}
#endif

/* Any fan not present-and-working forces the others to full duty. */
static void fan_check_step(void)
{
	vornp_fan_info_t fan;

	for (int i = 1; i <= CHASSIS_FAN_COUNT; i++) {
		if (vornp_fani_info_get(ACC_FAN_OID(i), &fan) != 0) {
			ACC_ERROR("Unable to get fan(%d) status, try to set the other fans as full speed\r\n",
				  i);
		} else {
			fans_forced_full = 0;
			if ((fan.status & (ACC_FAN_PRESENT | ACC_FAN_FAILED)) ==
			    ACC_FAN_PRESENT)
				continue;
			ACC_ERROR("Fan(%d) is not working, set the other fans as full speed\r\n",
				  i);
		}
		vornp_fani_percentage_set(ACC_FAN_OID(1), FAN_DUTY_MAX);
		fans_forced_full = 1;
		return;
	}
}

int vornp_sysi_platform_manage_fans(void)
{
	vornp_thermal_info_t t[3];
	int duty = 0, level, sum = 0;

	for (int i = 0; i < 3; i++) {
		if (vornp_thermali_info_get(ACC_THERMAL_OID(i + 2), &t[i]) != 0) {
			ACC_ERROR("Unable to read thermal status, set fans to 87 %% speed");
			vornp_fani_percentage_set(ACC_FAN_OID(1),
						  fan_thermal_policy[LEVEL_FAN_ALARM].duty_cycle);
			return VORNP_STATUS_E_INTERNAL;
		}
		sum += t[i].mcelsius;
	}

	if (fan_duty_read(&duty) < 0)
		return VORNP_STATUS_E_INTERNAL;

	level = accton_policy_level(fan_thermal_policy, FAN_LEVEL_COUNT, sum);
	if (!fans_forced_full && duty != fan_thermal_policy[level].duty_cycle)
		vornp_fani_percentage_set(ACC_FAN_OID(1),
					  fan_thermal_policy[level].duty_cycle);

	fan_check_step();

	if (t[2].mcelsius > SWITCH_RESET_TEMP) {
		ACC_SYSLOG(ACC_FLAG_SYSLOG_CRIT, "CRIT", "Temperature critical",
			   "Temperature critical",
			   "Alarm for temperature critical is detected, reset DUT");
		ACC_SLEEP_USECS(SWITCH_RESET_DELAY_US);
		ACC_SHELL(SWITCH_RESET_COMMAND);
	}
	return VORNP_STATUS_OK;
}
