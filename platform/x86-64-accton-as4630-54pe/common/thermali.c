/* AS4630-54 thermal sensors: CPU cores, three board sensors, one per PSU. */
#include "as4630.h"

#if AS4630_54TE
/* Thresholds are in thousandths of a degree: 70000 is 70 degrees Celsius. */
#define CPU_THRESHOLDS 70000, 75000, 80000
#define BOARD_THRESHOLDS 65000, 70000, 75000
#define PSU_THRESHOLDS 45000, 50000, 55000
#define SENSOR_4_NAME "LM77-3-48"
/* The device directory and the file name searched below it. */
#define SENSOR_PATH(dev, file) ACC_I2C_DEVICES dev "*" file
#else
#define CPU_THRESHOLDS ACC_THRESHOLDS_DEFAULT
#define BOARD_THRESHOLDS ACC_THRESHOLDS_DEFAULT
#define PSU_THRESHOLDS ACC_THRESHOLDS_DEFAULT
#define SENSOR_4_NAME "LM75-3-48"
#define SENSOR_PATH(dev, file) ACC_I2C_DEVICES dev "/*" file
#endif

/* Indexed by thermal id, with row 0 as a filler. The PSU sensors name their supply as parent; the
   board's own sensors have 0. */
static const vornp_thermal_info_t tinfo[THERMAL_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_THERMAL_ROW(1, "CPU Core", 0, CPU_THRESHOLDS),
	ACC_THERMAL_ROW(2, "LM75-1-4B", 0, BOARD_THRESHOLDS),
	ACC_THERMAL_ROW(3, "LM75-2-4A", 0, BOARD_THRESHOLDS),
	ACC_THERMAL_ROW(4, SENSOR_4_NAME, 0, BOARD_THRESHOLDS),
	ACC_THERMAL_ROW(5, "PSU-1 Thermal Sensor 1", ACC_PSU_OID(1), PSU_THRESHOLDS),
	ACC_THERMAL_ROW(6, "PSU-2 Thermal Sensor 1", ACC_PSU_OID(2), PSU_THRESHOLDS),
};

/* The list must end with NULL, as no length is passed along with it. */
static const char *const cpu_core_files[] = {
	"/sys/devices/platform/coretemp.0*temp1_input",
	"/sys/devices/platform/coretemp.0*temp4_input",
	"/sys/devices/platform/coretemp.0*temp8_input",
	"/sys/devices/platform/coretemp.0*temp10_input",
	NULL,
};

/* Entries 0 and 1 stay NULL: id 0 is the filler, and the CPU core sensor has its files in
   cpu_core_files. Ids 5 and 6 are on the PMBus devices of PSU 1 and PSU 2. */
static const char *const sensor_paths[THERMAL_COUNT + 1] = {
	[2] = SENSOR_PATH("24-004b", "temp1_input"),
	[3] = SENSOR_PATH("25-004a", "temp1_input"),
	[4] = SENSOR_PATH("14-0048", "temp1_input"),
	[5] = SENSOR_PATH("10-0058", "psu_temp1_input"),
	[6] = SENSOR_PATH("11-0059", "psu_temp1_input"),
};

/* Failed reads are logged by the PE library and not by the TE one. */
const struct accton_thermal_board accton_thermals = {
	.rows = tinfo,
	.count = THERMAL_COUNT,
	.cpu_core_files = cpu_core_files,
	.sensor_paths = sensor_paths,
	.log_failures = !AS4630_54TE,
};
