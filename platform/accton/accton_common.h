/*
 * Helpers shared by the Accton board libraries: the board module frame
 * (log object, initialiser, configuration table), logging shorthands,
 * object-id decoding and the all-port bitmap update.
 *
 * BOARD_MODULE, the module's name as a bare identifier, comes from the
 * build (vornp_add_accton_board_library in accton.cmake).
 */
#pragma once

#include "accton_infra.h"
#include "accton_board.h"

#include <fcntl.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define ACC_CAT_(a, b) a##b
#define ACC_CAT(a, b) ACC_CAT_(a, b)
#define ACC_STR_(a) #a
#define ACC_STR(a) ACC_STR_(a)

#define ACC_LOG_OBJ ACC_CAT(ACC_CAT(__kro_log_, BOARD_MODULE), __)
#define ACC_PREFIX "[" ACC_STR(BOARD_MODULE) "] "

#define ACC_FLAG_ERROR KRO_LOG_FLAG_ERROR
#define ACC_FLAG_SYSLOG_CRIT KRO_LOG_FLAG_SYSLOG_CRIT
#define ACC_FLAG_SYSLOG_WARN KRO_LOG_FLAG_SYSLOG_WARN
#define ACC_FLAG_SYSLOG_INFO KRO_LOG_FLAG_SYSLOG_INFO

VORNP_BOARD_MODULE_DECLARE(BOARD_MODULE);

#define ACC_LOG(flag, fmt, ...)                                              \
	kro_log_common(&ACC_LOG_OBJ, (flag), NULL, 0, __func__, __FILE__,    \
		       __LINE__, ACC_PREFIX fmt, ##__VA_ARGS__)
#define ACC_ERROR(fmt, ...) ACC_LOG(ACC_FLAG_ERROR, fmt, ##__VA_ARGS__)

/*
 * A syslog-class message stores a constant record describing it in
 * kro_syslog_reference right before it is logged; the record's format and
 * doc texts are the alarm's short name, not the message.
 */
#define ACC_SYSLOG(flag, level, ref_format, doc, fmt, ...)                   \
	do {                                                                 \
		kro_syslog_reference = KRO_SYSLOG_REF_(                      \
			ACC_STR(BOARD_MODULE), level, ref_format, doc);      \
		ACC_LOG(flag, fmt, ##__VA_ARGS__);                           \
	} while (0)

/* Object ids: type in bits 24-31, 1-based index in bits 0-23. */
#define ACC_OID_TYPE_THERMAL VORNP_OID_TYPE_THERMAL
#define ACC_OID_TYPE_FAN VORNP_OID_TYPE_FAN
#define ACC_OID_TYPE_PSU VORNP_OID_TYPE_PSU
#define ACC_OID_TYPE_LED VORNP_OID_TYPE_LED
#define ACC_OID_TYPE(id) VORNP_OID_TYPE_GET(id)
#define ACC_OID_INDEX(id) ((int)VORNP_OID_ID_GET(id))

#define ACC_THERMAL_OID(i) VORNP_THERMAL_ID_CREATE(i)
#define ACC_FAN_OID(i) VORNP_FAN_ID_CREATE(i)
#define ACC_PSU_OID(i) VORNP_PSU_ID_CREATE(i)
#define ACC_LED_OID(i) VORNP_LED_ID_CREATE(i)

#define ACC_ARRAY_SIZE(a) ((int)(sizeof(a) / sizeof((a)[0])))

#define ACC_I2C_DEVICES "/sys/bus/i2c/devices/"

/* Fan record status bits. */
#define ACC_FAN_PRESENT 0x1
#define ACC_FAN_FAILED 0x2
#define ACC_FAN_B2F 0x4
#define ACC_FAN_F2B 0x8
/* PSU record status bits. */
#define ACC_PSU_PRESENT 0x1
#define ACC_PSU_FAILED 0x2
#define ACC_PSU_UNPOWERED 0x4
/* PSU record capability bits. */
#define ACC_PSU_CAPS_AC 0x1
#define ACC_PSU_CAPS_DC 0x4 /* the DC supplies a board names */
#define ACC_PSU_CAPS_VIN 0x8
#define ACC_PSU_CAPS_VOUT 0x10
#define ACC_PSU_CAPS_IIN 0x20
#define ACC_PSU_CAPS_IOUT 0x40
#define ACC_PSU_CAPS_PIN 0x80
#define ACC_PSU_CAPS_POUT 0x100
#define ACC_LED_ON 0x4
#define ACC_FAN_DUTY_MAX 100

/* Transceiver controls. */
#define ACC_SFP_RESET 0
#define ACC_SFP_RESET_STATE 1
#define ACC_SFP_RX_LOS 2
#define ACC_SFP_TX_FAULT 3
#define ACC_SFP_TX_DISABLE 4
#define ACC_SFP_LP_MODE 6

/* Pre-filled rows of the boards' info tables (row index = object index). */
#define ACC_FAN_ROW(i, desc)                                                 \
	{ .hdr = { .id = ACC_FAN_OID(i), .description = desc },              \
	  .status = 0, .caps = 0x38, .mode = -1 }
#define ACC_LED_ROW(i, desc, cap_bits)                                       \
	{ .hdr = { .id = ACC_LED_OID(i), .description = desc },              \
	  .status = 0x1, .caps = cap_bits }
#define ACC_THERMAL_ROW VORNP_BOARD_THERMAL_ROW_T
#define ACC_THRESHOLDS_DEFAULT VORNP_BOARD_THRESHOLDS_DEFAULT

/* One row of a board's LED map: LED index, driver value, platform mode. */
struct accton_led_map {
	int led;
	int value;
	int mode;
};

/* One row of a temperature-range fan policy; bounds in millidegrees. */
struct accton_fan_policy {
	int duty_cycle;
	int pwm;
	int temp_down;
	int temp_up;
	int level;
};

static inline int accton_led_value_to_mode(const struct accton_led_map *map,
					   int n, int led, int value)
{
	for (int i = 0; i < n; i++)
		if (map[i].led == led && map[i].value == value)
			return map[i].mode;
	return 0;
}

static inline int accton_led_mode_to_value(const struct accton_led_map *map,
					   int n, int led, int mode)
{
	for (int i = 0; i < n; i++)
		if (map[i].led == led && map[i].mode == mode)
			return map[i].value;
	return 0;
}

/*
 * The level whose range (lower-exclusive, upper-inclusive) holds t: the
 * last matching row wins, 0 when none matches.
 */
static inline int accton_policy_level(const struct accton_fan_policy *p,
				      int n, int t)
{
	int level = 0;

	for (int i = 0; i < n; i++)
		if (t > p[i].temp_down && t <= p[i].temp_up)
			level = i;
	return level;
}

/*
 * Copies v into the caller's port bitmap from bit 0 up to the highest set
 * bit of v; higher bits keep their value and a zero v changes nothing.
 * Bits beyond the words the caller allocated are dropped.
 */
static inline void accton_bitmap_apply(kro_bitmap_t *bmap, uint64_t v)
{
	for (int n = 0; v != 0; n++, v >>= 1) {
		if (n / 32 >= bmap->word_count)
			break;
		if (v & 1)
			bmap->words[n / 32] |= 1u << (n % 32);
		else
			bmap->words[n / 32] &= ~(1u << (n % 32));
	}
}

static inline void accton_bitmap_set(kro_bitmap_t *bmap, int bit)
{
	if (bit >= 0 && bit / 32 < bmap->word_count)
		bmap->words[bit / 32] |= 1u << (bit % 32);
}

/*
 * Writes the board's top-level ids, in the order thermal sensors, LEDs,
 * PSUs, fans, after zeroing the caller's table; never past its capacity.
 */
static inline int accton_oids_fill(vornp_oid_t *table, int max, int thermals,
				   int leds, int psus, int fans)
{
	const struct vornp_board_oid_group groups[] = {
		{ VORNP_OID_TYPE_THERMAL, thermals },
		{ VORNP_OID_TYPE_LED, leds },
		{ VORNP_OID_TYPE_PSU, psus },
		{ VORNP_OID_TYPE_FAN, fans },
	};

	if (max < 0)
		return VORNP_STATUS_E_PARAM;
	return vornp_board_oids_fill(table, max, groups, ACC_ARRAY_SIZE(groups));
}

/* vornp_file_write_int as an accton_int_writer. */
static inline int accton_write_int(const char *path, int value)
{
	return vornp_file_write_int(value, "%s", path);
}

static inline int accton_percent(int rpm, int divisor)
{
	int p;

	if (divisor <= 0 || rpm <= 0)
		return 0;
	p = rpm / divisor;
	return p > 100 ? 100 : p;
}

/*
 * The board module frame: the configuration table of an Accton board
 * module (keys prefixed with the upper-case module name) and the log
 * object, initialiser, look-up, show and command-node hook.
 */
#define ACC_CONFIG_ENTRY(mod_upper, key, value)                              \
	{ ACC_STR(mod_upper) "_CONFIG_" key, value }

#define ACCTON_MODULE_DEFINE(mod, mod_upper, stdlib_headers, ...)            \
	ACCTON_MODULE_DEFINE_(mod, mod_upper, stdlib_headers, __VA_ARGS__)
#define ACCTON_MODULE_DEFINE_(mod, mod_upper, stdlib_headers, ...)           \
	const kro_config_setting_t ACC_CAT(mod, _config_settings)[] = {      \
		ACC_CONFIG_ENTRY(mod_upper, "INCLUDE_LOGGING", "1"),         \
		ACC_CONFIG_ENTRY(mod_upper, "LOG_OPTIONS_DEFAULT",           \
				 "KRO_LOG_OPTIONS_DEFAULT"),                 \
		ACC_CONFIG_ENTRY(mod_upper, "LOG_BITS_DEFAULT",              \
				 "KRO_LOG_BITS_DEFAULT"),                    \
		ACC_CONFIG_ENTRY(mod_upper, "LOG_CUSTOM_BITS_DEFAULT", "0"), \
		ACC_CONFIG_ENTRY(mod_upper, "PORTING_STDLIB", "1"),          \
		ACC_CONFIG_ENTRY(mod_upper, "PORTING_INCLUDE_STDLIB_HEADERS",\
				 stdlib_headers),                            \
		ACC_CONFIG_ENTRY(mod_upper, "INCLUDE_TESK", "0"),            \
		__VA_ARGS__{ "", NULL },                                     \
	};                                                                   \
	VORNP_BOARD_MODULE_FRAME(mod)

#define ACC_CONFIG_DEFAULT_FAN_DIRECTION(mod_upper)                          \
	ACC_CONFIG_ENTRY(mod_upper, "INCLUDE_DEFAULT_FAN_DIRECTION", "0"),

/*
 * open() and fopen() of a fixed path for the reads the infrastructure's
 * file functions do not cover (seeks, partial reads, scanf parsing).
 */
static inline int accton_open(const char *path, int flags)
{
	char resolved[4096];

	if (!vornp_path_resolve(path, resolved, sizeof(resolved)))
		return -1;
	return open(resolved, flags);
}

static inline FILE *accton_fopen(const char *path, const char *mode)
{
	char resolved[4096];

	if (!vornp_path_resolve(path, resolved, sizeof(resolved)))
		return NULL;
	return fopen(resolved, mode);
}
