/* AS5835-54X LEDs: the LED class devices of the board's LED driver. */
#include "platform_lib.h"

/* Describes the board's five LEDs to the shared Accton LED code through constant tables that
   accton_leds ties together. Rows and names are both indexed by LED number, with a filler at index
   0, so the two must keep the same order. */
static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_LED_ROW(1, "Chassis LED 1 (LOC LED)", 0x2001),
	ACC_LED_ROW(2, "Chassis LED 2 (DIAG LED)", 0x11001),
	ACC_LED_ROW(3, "Chassis LED 3 (PSU1 LED)", 0x400001),
	ACC_LED_ROW(4, "Chassis LED 4 (PSU2 LED)", 0x400001),
	ACC_LED_ROW(5, "Chassis LED 5 (FAN LED)", 0x400001),
};

static const char *const led_names[LED_COUNT + 1] = {
	NULL, "loc", "diag", "psu1", "psu2", "fan",
};

/* The length 9 is repeated in the extern declaration in platform_lib.h, so adding a row means
   changing both. */
const struct accton_led_map led_map[9] = {
	{ 1, 0, 0 },  { 1, 3, 12 }, { 1, 4, 13 }, { 2, 0, 0 }, { 2, 1, 16 },
	{ 2, 3, 12 }, { 5, 9, 22 }, { 3, 9, 22 }, { 4, 9, 22 },
};

const struct accton_led_board accton_leds = {
	.rows = linfo,
	.names = led_names,
	.count = LED_COUNT,
	.map = led_map,
	.map_len = ACC_ARRAY_SIZE(led_map),
	.path_fmt = "/sys/class/leds/as5835_54x_led::%s/brightness",
	.write = accton_write_int,
};
