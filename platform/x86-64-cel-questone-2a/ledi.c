/* Questone 2A LEDs, read from the baseboard CPLD. */
#include "platform_lib.h"

/* Reports a LED from a single CPLD register read: the LED number picks the register in
   get_led_status and the decoding here. The two PSU LEDs share a register and differ only in the
   bits tested. */
#define LED_ROW(i, desc, caps_)                                                \
	[i] = { .hdr = { .id = VORNP_LED_ID_CREATE(i), .description = desc },  \
		.status = 0x1,                                                 \
		.caps = caps_ }

static const vornp_led_info_t ledinfo[NUM_LED + 1] = {
	[0] = { .hdr = { .id = 0 } },
	LED_ROW(1, "System LED", 0x43c001),
	LED_ROW(2, "Alert LED", 0x3c001),
	LED_ROW(3, "PSU-1 LED", 0x414001),
	LED_ROW(4, "PSU-2 LED", 0x414001),
	LED_ROW(5, "Chassis FAN(1) LED", 0x410401),
	LED_ROW(6, "Chassis FAN(2) LED", 0x410401),
	LED_ROW(7, "Chassis FAN(3) LED", 0x410401),
	LED_ROW(8, "Chassis FAN(4) LED", 0x410401),
};

VORNP_BOARD_NO_OP(vornp_ledi_init, void)

/* System and alert LEDs: colour in bits 5-4, blinking in bits 1-0, which
 * moves the mode to its blinking neighbour. Returns -1 when the colour
 * field reads "off". */
static int colour_mode(int v, int none_mode)
{
	/* The entry -2 stands for the caller's none_mode. For example, 0x11 selects 16 and its low
	   bits make it 17. */
	static const int colour[4] = { -2, 16, 14, -1 };
	int mode = colour[(v >> 4) & 0x3];
	int blink = v & 0x3;

	if (mode == -1)
		return -1;
	if (mode == -2)
		mode = none_mode;
	if (blink == 1 || blink == 2)
		mode++;
	return mode;
}

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	int led = vornp_board_led_row(id, ledinfo, NUM_LED, info);
	int v, mode;

	if (led < 0)
		return led;

	v = get_led_status(led);
	/* A failed read returns -1, whose low byte is also 0xff, so it takes this path too and the LED
	   is not marked on. */
	if ((v & 0xff) == 0xff) {
		if (led == 3 || led == 4)
			info->mode = 14;
		return 0;
	}
	info->status |= VORNP_LED_STATUS_ON;
	switch (led) {
	case 1:
	case 2:
		mode = colour_mode(v, led == 1 ? 22 : 0);
		info->mode = mode < 0 ? 0 : mode;
		break;
	case 3:
		/* Bit 5 wins over bit 7: 0xa0 gives 14, and 0x80 alone gives 16. */
		info->mode = (v & 0x20) ? 14 : (v & 0x80) ? 16 : 14;
		break;
	case 4:
		info->mode = (v & 0x10) ? 14 : (v & 0x40) ? 16 : 14;
		break;
	default:
		/* Low bits 0 and 3 both give mode 0. */
		info->mode = (v & 0x3) == 1 ? 16 : (v & 0x3) == 2 ? 10 : 0;
		break;
	}
	return 0;
}
