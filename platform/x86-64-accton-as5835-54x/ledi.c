/* AS5835-54X LEDs: the LED class devices of the board's LED driver. */
#include "platform_lib.h"

#define LED_PATH "/sys/class/leds/as5835_54x_led::%s/brightness"

#define LED_ROW(i, desc, cap_bits)                                               \
	{ .hdr = { .id = ACC_LED_OID(i), .description = desc },              \
	  .status = 0x1, .caps = cap_bits }

static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	LED_ROW(1, "Chassis LED 1 (LOC LED)", 0x2001),
	LED_ROW(2, "Chassis LED 2 (DIAG LED)", 0x11001),
	LED_ROW(3, "Chassis LED 3 (PSU1 LED)", 0x400001),
	LED_ROW(4, "Chassis LED 4 (PSU2 LED)", 0x400001),
	LED_ROW(5, "Chassis LED 5 (FAN LED)", 0x400001),
};

static const char *const led_names[LED_COUNT + 1] = {
	NULL, "loc", "diag", "psu1", "psu2", "fan",
};

const struct accton_led_map led_map[9] = {
	{ 1, 0, 0 },  { 1, 3, 12 }, { 1, 4, 13 }, { 2, 0, 0 }, { 2, 1, 16 },
	{ 2, 3, 12 }, { 5, 9, 22 }, { 3, 9, 22 }, { 4, 9, 22 },
};

static int led_index(vornp_oid_t id)
{
	int lid = ACC_OID_INDEX(id);

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_LED || lid < 1 || lid > LED_COUNT)
		return -1;
	return lid;
}

int vornp_ledi_init(void)
{
	return VORNP_STATUS_OK;
}

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	int lid = led_index(id);
	int value = 0;

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = linfo[lid];
	if (vornp_file_read_int(&value, LED_PATH, led_names[lid]) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->mode = accton_led_value_to_mode(led_map, ACC_ARRAY_SIZE(led_map),
					      lid, value);
	if (info->mode != 0)
		info->status |= ACC_LED_ON;
	return VORNP_STATUS_OK;
}

int vornp_ledi_mode_set(vornp_oid_t id, int mode)
{
	int lid = led_index(id);

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	if (vornp_file_write_int(accton_led_mode_to_value(led_map,
							  ACC_ARRAY_SIZE(led_map),
							  lid, mode),
				 LED_PATH, led_names[lid]) < 0)
		return VORNP_STATUS_E_INTERNAL;
	return VORNP_STATUS_OK;
}

int vornp_ledi_set(vornp_oid_t id, int on_or_off)
{
	if (led_index(id) < 0)
		return VORNP_STATUS_E_INVALID;
	if (!on_or_off)
		return vornp_ledi_mode_set(id, 0);
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_ledi_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
