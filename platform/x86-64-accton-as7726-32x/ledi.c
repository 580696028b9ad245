/* AS7726-32X LEDs: the LED class devices of the board's LED driver. */
#include "platform_lib.h"

#define LED_ROW(i, desc, cap_bits)                                               \
	{ .hdr = { .id = ACC_LED_OID(i), .description = desc },              \
	  .status = 0x1, .caps = cap_bits }

static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	LED_ROW(1, "LED 1 (DIAG LED)", 0x10401),
	LED_ROW(2, "LED 2 (LOC LED)", 0x40001),
	LED_ROW(3, "LED 3 (FAN LED)", 0x400000),
	LED_ROW(4, "LED 4 (PSU1 LED)", 0x400000),
	LED_ROW(5, "LED 5 (PSU2 LED)", 0x400000),
};

static const char *const led_names[LED_COUNT + 1] = {
	NULL, "diag", "loc", "fan", "psu1", "psu2",
};

const struct accton_led_map led_map[8] = {
	{ 1, 0, 0 },  { 1, 1, 16 }, { 1, 3, 10 }, { 2, 0, 0 },
	{ 2, 4, 18 }, { 3, 9, 22 }, { 4, 9, 22 }, { 5, 9, 22 },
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
	vornp_ledi_mode_set(ACC_LED_OID(1), 0);
	vornp_ledi_mode_set(ACC_LED_OID(2), 0);
	return VORNP_STATUS_OK;
}

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	int lid = led_index(id);
	uint8_t digit = 0;
	int count = 0;

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	if (!info)
		return VORNP_STATUS_E_PARAM;
	*info = linfo[lid];

	if (vornp_file_read(&digit, 1, &count, "%s%s/%s", LED_PREFIX,
			    led_names[lid], "brightness") < 0 ||
	    digit < '0' || digit > '9')
		return VORNP_STATUS_E_INTERNAL;
	info->mode = accton_led_value_to_mode(led_map, ACC_ARRAY_SIZE(led_map),
					      lid, digit - '0');
	if (info->mode != 0)
		info->status |= ACC_LED_ON;
	return VORNP_STATUS_OK;
}

int vornp_ledi_mode_set(vornp_oid_t id, int mode)
{
	int lid = led_index(id);
	char path[128];

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	snprintf(path, sizeof(path), "%s%s/%s", LED_PREFIX, led_names[lid],
		 "brightness");
	if (vornp_file_write_integer(
		    path, accton_led_mode_to_value(led_map,
						   ACC_ARRAY_SIZE(led_map), lid,
						   mode)) < 0)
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
