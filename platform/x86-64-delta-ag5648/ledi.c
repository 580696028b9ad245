/* Delta AG5648 LEDs: three front LEDs and four fan-tray LEDs, two bits
 * each in slave CPLD registers. */
#include <stdio.h>
#include <string.h>

#include "platform_lib.h"

#define LED_ROW(i, desc, caps_)                                                 \
	[i] = { .hdr = { .id = VORNP_LED_ID_CREATE(i), .description = desc },         \
		.status = 0x1,                                                 \
		.caps = caps_,                                           \
		.mode = 0 }

/* Indexed by LED number: 1-3 are the front LEDs, and 4-7 belong to fan trays 1-4, hence the offset
   of 3 between LED and tray used below. */
static const vornp_led_info_t ledinfo[NUM_LED + 1] = {
	[0] = { .hdr = { .id = 0 } },
	LED_ROW(1, "FRONT LED (FAN LED)", 0x13001),
	LED_ROW(2, "FRONT LED  (SYS LED)", 0x33000),
	LED_ROW(3, "FRONT LED  (PWR LED)", 0x13001),
	LED_ROW(4, "FAN TRAY 1 LED", 0x10401),
	LED_ROW(5, "FAN TRAY 2 LED", 0x10401),
	LED_ROW(6, "FAN TRAY 3 LED", 0x10401),
	LED_ROW(7, "FAN TRAY 4 LED", 0x10401),
};

/* Each LED is a two-bit field; modes[v] is the mode that field value v
 * shows. Writing a mode stores the first non-zero v showing it, else 0. */
struct led_field {
	/* Either the front or the tray LED register; info_get also uses it to tell tray LEDs from
	   front ones. */
	int reg;
	/* Position of the field's lower bit. */
	int shift;
	int modes[4];
};

/* Entry 0 stays zero and is not used, as both users handle LED 0 before indexing. The front fields
   are not evenly spaced: LED 3 sits in bits 1-2, so bits 0 and 3 of that register belong to no LED
   here. */
static const struct led_field led_fields[NUM_LED + 1] = {
	[1] = { SLAVE_CPLD_FRONT_LED_REG, 6, { 0, 12, 16, 13 } },
	[2] = { SLAVE_CPLD_FRONT_LED_REG, 4, { 17, 16, 12, 13 } },
	[3] = { SLAVE_CPLD_FRONT_LED_REG, 1, { 0, 12, 16, 13 } },
	[4] = { SLAVE_CPLD_TRAY_LED_REG, 0, { 0, 16, 10, 16 } },
	[5] = { SLAVE_CPLD_TRAY_LED_REG, 2, { 0, 16, 10, 16 } },
	[6] = { SLAVE_CPLD_TRAY_LED_REG, 4, { 0, 16, 10, 16 } },
	[7] = { SLAVE_CPLD_TRAY_LED_REG, 6, { 0, 16, 10, 16 } },
};

/* The search starts at 1 because 0 is the fallback anyway. Tray fields show 16 for both 1 and 3,
   and the lower one is stored. For LED 2, mode 17 is found only through the fallback, since it
   belongs to value 0. */
static int led_value_of_mode(const struct led_field *f, int mode)
{
	int v;

	for (v = 1; v < 4; v++)
		if (f->modes[v] == mode)
			return v;
	return 0;
}

VORNP_BOARD_NO_OP(vornp_ledi_init, void)

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	int led = VORNP_OID_ID_GET(id);
	const struct led_field *f;
	int reg, mode;

	if (VORNP_OID_TYPE_GET(id) != VORNP_OID_TYPE_LED || led > NUM_LED)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = ledinfo[led];
	/* Row 0 has no register field, so it is answered without touching the hardware. */
	if (led == 0) {
		info->status = 0x2;
		return 0;
	}
	f = &led_fields[led];
	/* The LED sits on the tray, so a tray that does not answer settles the status before the
	   register is read. LED 6 asks for tray 3. */
	if (f->reg == SLAVE_CPLD_TRAY_LED_REG &&
	    ag5648_fan_tray_probe(led - 3) < 0) {
		info->status = 0x2;
		return 0;
	}
	reg = dni_lock_cpld_read_attribute(SLAVE_CPLD, f->reg);
	if (reg < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* For LED 1 a register value of 0x80 gives field value 2 and so mode 16. */
	mode = f->modes[(reg >> f->shift) & 0x3];
	/* LED 2 has no field value that maps to mode 0, so it takes this branch whatever the register
	   holds. */
	if (mode != 0) {
		info->mode = mode;
		info->status |= 0x1;
	} else {
		info->status |= 0x2;
	}
	return 0;
}

int vornp_ledi_mode_set(vornp_oid_t id, int mode)
{
	int led = VORNP_OID_ID_GET(id);
	const struct led_field *f;
	int front, tray, reg;

	if (VORNP_OID_TYPE_GET(id) != VORNP_OID_TYPE_LED)
		return VORNP_STATUS_E_INVALID;
	front = dni_lock_cpld_read_attribute(SLAVE_CPLD,
					     SLAVE_CPLD_FRONT_LED_REG);
	tray = dni_lock_cpld_read_attribute(SLAVE_CPLD, SLAVE_CPLD_TRAY_LED_REG);
	if (led < 1 || led > NUM_LED)
		return 0;
	f = &led_fields[led];
	/* Only the register that holds this LED decides about failure; the other may be unreadable. */
	reg = f->reg == SLAVE_CPLD_FRONT_LED_REG ? front : tray;
	/* Writing back a register that could not be read would set every
	 * other LED of it at random. */
	if (reg < 0)
		return VORNP_STATUS_E_INTERNAL;
	/* Only the two bits of this LED change. Setting LED 5 to mode 10 with the register at 0xc1
	   clears 0x0c, then adds 2 << 2, giving 0xc9. */
	reg &= ~(0x3 << f->shift);
	reg |= led_value_of_mode(f, mode) << f->shift;
	dni_lock_cpld_write_attribute(SLAVE_CPLD, f->reg, reg);
	return 0;
}

int vornp_ledi_set(vornp_oid_t id, int on)
{
	return vornp_ledi_mode_set(id, on ? 22 : 0);
}

VORNP_BOARD_UNSUPPORTED(vornp_ledi_ioctl, vornp_oid_t id, va_list vargs)

/* Both rotors of the tray turn and the tray answers. */
static int tray_good(int tray)
{
	int front, rear;

	/* Probed first, so a pulled tray is settled without asking the fan controllers. */
	if (ag5648_fan_tray_probe(tray) < 0)
		return 0;
	if (ag5648_chassis_fan_rpm(tray, &front) < 0 ||
	    ag5648_chassis_fan_rpm(tray + NUM_FAN_TRAY, &rear) < 0)
		return 0;
	return front != 0 && front != FAN_SPEED_STOPPED && rear != 0 &&
	       rear != FAN_SPEED_STOPPED;
}

/* The status is dropped, so an LED that cannot be written does not stop the rest of the pass. */
static void led_set(int led, int mode)
{
	vornp_ledi_mode_set(VORNP_LED_ID_CREATE(led), mode);
}

/* One pass over all seven LEDs from the current hardware state; it has to be called again to
   follow a change. */
int ag5648_manage_leds(void)
{
	int tray, trays, psu1, psu2, psu_reg;

	for (tray = 1; tray <= NUM_FAN_TRAY; tray++)
		led_set(tray + 3, tray_good(tray) ? 16 : 10);

	/* An unreadable tray register counts as every tray missing. */
	trays = dni_lock_cpld_read_attribute(SLAVE_CPLD,
					     SLAVE_CPLD_FAN_TRAY_REG);
	/* This value also sets bit 0x10, so the test of that bit below does not fire and the system
	   register alone decides about LED 2. */
	if (trays < 0)
		trays = 0xff;
	/* The low four bits flag missing trays, and the count demands that both rotors turn in all
	   four. */
	if ((trays & 0xf) == 0 && dni_fan_speed_good() == NUM_FAN_TRAY) {
		led_set(1, 16);
		led_set(2, 16);
	} else {
		led_set(1, 12);
		/* If neither condition holds, LED 2 keeps the mode it already shows. */
		if (dni_lock_cpld_read_attribute(SLAVE_CPLD,
						 SLAVE_CPLD_SYS_REG) == 0xfe ||
		    !(trays & 0x10))
			led_set(2, 12);
	}

	psu1 = ag5648_psu_eeprom_probe(1);
	psu2 = ag5648_psu_eeprom_probe(2);
	psu_reg = dni_lock_cpld_read_attribute(MASTER_CPLD, MASTER_CPLD_PSU_REG);
	/* A failure of -1 has every bit set and would pass the mask tests below; 0 fails them all and
	   ends in mode 12. */
	if (psu_reg < 0)
		psu_reg = 0;
	/* Tested first because the patterns overlap: 0x62 satisfies both this mask and 0x42, and with
	   both EEPROM bytes at 1 it must give 16. */
	if (psu1 >= 0 && (psu1 & 0xff) == 1 && psu2 >= 0 && (psu2 & 0xff) == 1 &&
	    (psu_reg & 0x22) == 0x22)
		led_set(3, 16);
	else if ((psu_reg & 0x42) == 0x42 || (psu_reg & 0x24) == 0x24)
		led_set(3, 13);
	else
		led_set(3, 12);
	return 0;
}
