/* AS4630-54 LEDs: the LED class devices of the board's LED driver. */
#include "as4630.h"

/* Row 0 is a filler so that an LED id indexes its row directly. */
static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	ACC_LED_ROW(1, "LED 1 (DIAG LED)", 0x31001),
	ACC_LED_ROW(2, "LED 2 (PRI LED)", 0x11001),
	ACC_LED_ROW(3, "LED 3 (POE LED)", 0x11001),
	ACC_LED_ROW(4, "LED 4 (STK1 LED)", 0x10001),
	ACC_LED_ROW(5, "LED 5 (STK2 LED)", 0x10001),
	ACC_LED_ROW(6, "LED 6 (FAN LED)", 0x400000),
	ACC_LED_ROW(7, "LED 7 (PSU1 LED)", 0x400000),
	ACC_LED_ROW(8, "LED 8 (PSU2 LED)", 0x400000),
};

/* Indexed by LED id like linfo, so the order of both tables must stay the same; the name fills the
   %s of path_fmt. */
static const char *const led_names[LED_COUNT + 1] = {
	NULL, "diag", "pri", "poe", "stk1", "stk2", "fan", "psu1", "psu2",
};

/* Each row begins with an LED id: LED 1 has four rows, LEDs 6 to 8 one each. The length 17 is
   repeated in the declaration in as4630.h and must change with it. */
const struct accton_led_map led_map[17] = {
	{ 1, 0, 0 },  { 1, 1, 16 }, { 1, 2, 12 }, { 1, 5, 17 }, { 2, 0, 0 },
	{ 2, 2, 12 }, { 2, 1, 16 }, { 3, 0, 0 },  { 3, 2, 12 }, { 3, 1, 16 },
	{ 4, 0, 0 },  { 4, 1, 16 }, { 5, 0, 0 },  { 5, 1, 16 }, { 6, 9, 22 },
	{ 7, 9, 22 }, { 8, 9, 22 },
};

#define LED_MODE_ON 16

/* For LED 1 the path ends in as4630_54te::diag/brightness on the TE and in diag/brightness on the
   PE. */
const struct accton_led_board accton_leds = {
	.rows = linfo,
	.names = led_names,
	.count = LED_COUNT,
	.map = led_map,
	.map_len = ACC_ARRAY_SIZE(led_map),
#if AS4630_54TE
	.path_fmt = "/sys/class/leds/as4630_54te::%s/brightness",
	.write = accton_write_int,
#else
	.path_fmt = "/sys/class/leds/%s/brightness",
	.digit_read = 1,
	.write = vornp_file_write_integer,
#endif
	/* The diagnostic and primary LEDs start on. */
	.init_leds = 2,
	.init_mode = LED_MODE_ON,
	.on_mode = LED_MODE_ON,
};
