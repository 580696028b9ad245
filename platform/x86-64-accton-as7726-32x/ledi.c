/* AS7726-32X LEDs: the LED class devices of the board's LED driver. */
#include "platform_lib.h"

/* Describes the board's five LEDs to the shared LED code, with rows and names indexed by LED
   number after a filler at 0. The diagnostic and locator LEDs must stay first, because init_leds
   gives only a count of 2. */
static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_LED_ROW(1, "LED 1 (DIAG LED)", 0x10401),
	ACC_LED_ROW(2, "LED 2 (LOC LED)", 0x40001),
	ACC_LED_ROW(3, "LED 3 (FAN LED)", 0x400000),
	ACC_LED_ROW(4, "LED 4 (PSU1 LED)", 0x400000),
	ACC_LED_ROW(5, "LED 5 (PSU2 LED)", 0x400000),
};

static const char *const led_names[LED_COUNT + 1] = {
	NULL, "diag", "loc", "fan", "psu1", "psu2",
};

/* The length 8 is repeated in the extern declaration in platform_lib.h. */
const struct accton_led_map led_map[8] = {
	{ 1, 0, 0 },  { 1, 1, 16 }, { 1, 3, 10 }, { 2, 0, 0 },
	{ 2, 4, 18 }, { 3, 9, 22 }, { 4, 9, 22 }, { 5, 9, 22 },
};

const struct accton_led_board accton_leds = {
	.rows = linfo,
	.names = led_names,
	.count = LED_COUNT,
	.map = led_map,
	.map_len = ACC_ARRAY_SIZE(led_map),
	.path_fmt = "/sys/class/leds/accton_as7726_32x_led::%s/brightness",
	.digit_read = 1,
	.write = vornp_file_write_integer,
	/* The diagnostic and locator LEDs start off. */
	.init_leds = 2,
	.init_mode = 0,
};
