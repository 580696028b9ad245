/*
 * The tables an Accton board library fills in for the platform interface
 * that the shared Accton sources implement (accton_fani.c, accton_ledi.c,
 * accton_psui.c, accton_sfpi.c, accton_sysi.c, accton_thermali.c). Each
 * board defines one const object of each type under the name declared at
 * the end; where boards behave differently a field says how.
 */
#pragma once

#include <vornp/platform.h>

#include <stddef.h>
#include <stdint.h>

struct accton_led_map;

/* Writes value as decimal text to a fixed path; 0 or negative. */
typedef int (*accton_int_writer)(const char *path, int value);

struct accton_sys_board {
	const char *platform_name;
	const char *idprom_path;
	/* Top-level object counts, listed thermal, LED, PSU, fan. */
	int thermals, leds, psus, fans;
	/* CPLD device directories below the I2C devices; versions joined by '.'. */
	const char *const *cplds;
	int cpld_count;
};

struct accton_thermal_board {
	const vornp_thermal_info_t *rows; /* count + 1 rows, row 0 empty */
	int count;
	const char *const *cpu_core_files; /* sensor 1: the highest of these */
	const char *const *sensor_paths;   /* sensors 2..count, by index */
	/* Log a failed read and give -13, instead of the read's own status. */
	int log_failures;
};

struct accton_led_board {
	const vornp_led_info_t *rows; /* count + 1 rows, row 0 empty */
	const char *const *names;     /* by index */
	int count;
	const struct accton_led_map *map;
	int map_len;
	const char *path_fmt; /* brightness file; %s is the LED name */
	int digit_read;       /* the value is the file's first character */
	accton_int_writer write;
	int init_leds; /* LEDs 1..init_leds are set to init_mode at start */
	int init_mode;
	int on_mode; /* mode of "on"; 0: switching on is unsupported */
};

struct accton_fan_board {
	const vornp_fan_info_t *rows; /* count + 1 rows, row 0 empty */
	int chassis_count, count;
	/* Chassis fan attribute "present", "fault" or "direction"; a status. */
	int (*attr_read)(const char *attr, int fid, int *value);
	int direction_set_is_b2f; /* a set direction bit means back-to-front */
	/* Fills rpm and percentage of a present chassis fan; a status. */
	int (*speed_read)(int fid, vornp_fan_info_t *info);
	const char *duty_path;
	accton_int_writer duty_write;
	/* The supplies' fans: airflow by the type of the first known PSU. */
	int (*psu_type)(int pid);
	uint32_t (*psu_airflow)(int type);
	int (*psu_pmbus_get)(int pid, const char *node, int *value);
	int psu_rpm_per_percent;
	int (*psu_duty_set)(int pid, int duty);
};

/* One PMBus reading of a PSU record: attribute, capability, field. */
struct accton_psu_reading {
	const char *node;
	uint32_t caps;
	size_t offset;
};

#define ACC_PSU_READING(node, caps, field)                                   \
	{ node, caps, offsetof(vornp_psu_info_t, field) }

/* Output voltage, current and power; the same with their inputs. */
extern const struct accton_psu_reading accton_psu_output_readings[3];
extern const struct accton_psu_reading accton_psu_all_readings[6];

struct accton_psu_board {
	/* Status attribute ("psu_present", "psu_power_good"); a status. */
	int (*status_read)(int pid, const char *node, int *value);
	int log_status_failures; /* log a failed status read by PSU and node */
	/*
	 * A failed status read ends the call with -13, and a supply without
	 * power is reported failed before its model is read.
	 */
	int strict;
	/* Model into info->model and the capability bits; 0 when unknown. */
	int (*model_get)(int pid, vornp_psu_info_t *info, uint32_t *caps);
	/* Readings of a powered supply of a known type, n of them; may be NULL. */
	const struct accton_psu_reading *(*readings)(int type, int *n);
	int (*pmbus_get)(int pid, const char *node, int *value);
	void (*serial_get)(int pid, int type, vornp_psu_info_t *info);
	/* Children of a powered supply: its fan and sensor follow these. */
	int fan_base, thermal_base;
};

struct accton_sfp_board {
	int first_port, last_port;
	const int *bus; /* I2C bus of each port from first_port */
	int cpld_bus;
	int (*cpld_addr)(int port); /* CPLD holding the port's signals */
	/* Status of a port below or above the transceiver ports. */
	int below_status, above_status;
	int dom_below_status; /* the same for the diagnostics page */
	int dev_bad_status;   /* the same for transfers on the port's bus */
};

extern const struct accton_sys_board accton_sys;
extern const struct accton_thermal_board accton_thermals;
extern const struct accton_led_board accton_leds;
extern const struct accton_fan_board accton_fans;
extern const struct accton_psu_board accton_psus;
extern const struct accton_sfp_board accton_sfps;

/*
 * A CPLD signal of the transceiver ports: its control, whether QSFP or
 * SFP+ ports carry it, its file name (the port number from 1 follows) and
 * how a failed read or write names it (NULL: the signal is read-only).
 */
struct accton_sfp_signal {
	int control;
	int qsfp;
	const char *node;
	const char *read_what;
	const char *write_what;
};

/* The signal of a control on a QSFP (qsfp 1) or SFP+ port; NULL if none. */
const struct accton_sfp_signal *accton_sfp_signal(int control, int qsfp);
/* A port's signal in the CPLD directory; a failure is logged, -13. */
int accton_sfp_signal_read(const struct accton_sfp_signal *sig,
			   const char *cpld_dir, int port, int *value);
int accton_sfp_signal_write(const struct accton_sfp_signal *sig,
			    const char *cpld_dir, int port, int value);

/* Shared helpers of the board sources. */
int accton_hex_bytes_read(const char *path, unsigned int *b, int n);
uint64_t accton_bytes_value(const unsigned int *b, int n);
int accton_fan_rotor_rpm(int fid, int *rpm);
void accton_fan_check_step(int *forced_full);
