/* Delta AG7648 LEDs: two-bit fields in master CPLD registers. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

#define LED_ROW(i, desc, caps_)                                                \
	[i] = { .hdr = { .id = VORNP_LED_ID_CREATE(i), .description = desc },  \
		.status = 0x1,                                                 \
		.caps = caps_,                                                 \
		.mode = 0 }

enum { LED_SYS = 1, LED_FAN, LED_LOCATOR, LED_POWER, LED_FAN_TRAY0 };

static const vornp_led_info_t ledinfo[NUM_LED + 1] = {
	[0] = { .hdr = { .id = 0 } },
	LED_ROW(1, "sys", 0x3c000),
	LED_ROW(2, "fan", 0x1c001),
	LED_ROW(3, "locator", 0x30001),
	LED_ROW(4, "power", 0x18001),
	LED_ROW(5, "fan_tray0", 0x14001),
	LED_ROW(6, "fan_tray1", 0x14001),
	LED_ROW(7, "fan_tray2", 0x14001),
};

#define NO_MODE -1

/* read[v] is the mode field value v shows; write[v] the mode that stores v
 * (NO_MODE: no mode stores it). */
static const struct {
	int reg;
	int shift;
	int read[4];
	int write[4];
} led_fields[NUM_LED + 1] = {
	[1] = { MASTER_SYS_LED_REG, 5, { 17, 16, 14, 15 }, { 17, 16, 14, 15 } },
	[2] = { MASTER_FAN_REG, 3, { 0, 14, 16, 15 }, { 0, 14, 16, 15 } },
	[3] = { MASTER_SYS_LED_REG, 3, { 0, 17, 16, 0 }, { 0, 17, 16, NO_MODE } },
	[4] = { MASTER_POWER_LED_REG, 6, { 0, 0, 16, 15 }, { 0, NO_MODE, 16, 15 } },
	[5] = { MASTER_FAN_TRAY_REG, 0, { 0, 16, 15, 0 }, { 0, 16, 15, NO_MODE } },
	[6] = { MASTER_FAN_TRAY_REG, 2, { 0, 16, 15, 0 }, { 0, 16, 15, NO_MODE } },
	[7] = { MASTER_FAN_TRAY_REG, 4, { 0, 16, 15, 0 }, { 0, 16, 15, NO_MODE } },
};

VORNP_BOARD_NO_OP(vornp_ledi_init, void)

static int led_index(vornp_oid_t id)
{
	int led = VORNP_OID_ID_GET(id);

	if (!VORNP_OID_IS_LED(id))
		return VORNP_STATUS_E_INVALID;
	if (led < 1 || led > NUM_LED)
		return VORNP_STATUS_E_INTERNAL;
	return led;
}

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	int led = led_index(id);
	int reg;

	if (led < 0)
		return led;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = ledinfo[led];
	reg = i2c_devname_read_byte("MASTERCPLD", led_fields[led].reg);
	if (reg < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->mode = led_fields[led].read[(reg >> led_fields[led].shift) & 0x3];
	if (info->mode != 0)
		info->status |= VORNP_LED_STATUS_ON;
	return 0;
}

int vornp_ledi_mode_set(vornp_oid_t id, vornp_led_mode_t mode)
{
	int led = led_index(id);
	int reg, v;

	if (led < 0)
		return led;
	reg = i2c_devname_read_byte("MASTERCPLD", led_fields[led].reg);
	if (reg < 0)
		return VORNP_STATUS_E_INTERNAL;
	for (v = 0; v < 4; v++)
		if (led_fields[led].write[v] == mode)
			break;
	if (v == 4)
		return VORNP_STATUS_E_UNSUPPORTED;
	reg &= ~(0x3 << led_fields[led].shift);
	reg |= v << led_fields[led].shift;
	if (i2c_devname_write_byte("MASTERCPLD", led_fields[led].reg, reg) < 0)
		return VORNP_STATUS_E_INTERNAL;
	return 0;
}

int vornp_ledi_set(vornp_oid_t id, int on)
{
	if (on)
		return VORNP_STATUS_E_UNSUPPORTED;
	return vornp_ledi_mode_set(id, 0);
}

VORNP_BOARD_UNSUPPORTED(vornp_ledi_ioctl, vornp_oid_t id, va_list vargs)

/* 16 when both fans of the tray are present and sound, 0 when one cannot be
 * read or is missing, 14 when one has failed; decided by the first fan
 * that is not sound. */
static int tray_state(int first_fan)
{
	vornp_fan_info_t fi;
	int fan;

	for (fan = first_fan; fan > first_fan - 2; fan--) {
		if (vornp_fani_info_get(VORNP_FAN_ID_CREATE(fan), &fi) != 0 ||
		    !(fi.status & VORNP_FAN_STATUS_PRESENT))
			return 0;
		if (fi.status & VORNP_FAN_STATUS_FAILED)
			return 14;
	}
	return 16;
}

static int psu_good(int psu)
{
	vornp_psu_info_t pi;

	return vornp_psui_info_get(VORNP_PSU_ID_CREATE(psu), &pi) == 0 &&
	       (pi.status & VORNP_PSU_STATUS_PRESENT) &&
	       !(pi.status & VORNP_PSU_STATUS_FAILED);
}

int ag7648_manage_leds(void)
{
	/* fan_tray0 holds fans 6 and 5, fan_tray1 4 and 3, fan_tray2 2 and 1 */
	int state[NUM_FAN_TRAY];
	int fan_led, t, any_off = 0, all_on = 1;

	for (t = 0; t < NUM_FAN_TRAY; t++) {
		state[t] = tray_state(NUM_CHASSIS_FAN - 2 * t);
		/* A tray LED shows a failed fan in its second colour, which
		 * it encodes as 15; 14 would be refused and leave it lit
		 * as healthy. */
		vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_FAN_TRAY0 + t),
				    state[t] == 14 ? 15 : state[t]);
		any_off |= state[t] == 0;
		all_on &= state[t] == 16;
	}
	fan_led = all_on ? 16 : any_off ? 14 : 15;
	vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_FAN), fan_led);

	if (psu_good(1) || psu_good(2)) {
		vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_POWER), 16);
		vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_SYS),
				    fan_led == 16 ? 16 : 15);
	} else {
		vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_POWER), 15);
		vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_SYS), 15);
	}
	vornp_ledi_mode_set(VORNP_LED_ID_CREATE(LED_LOCATOR), 16);
	return 0;
}
