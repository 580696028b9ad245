/* AS4630-54 LEDs: the LED class devices of the board's LED driver. */
#include "as4630.h"

#if AS4630_54TE
#define LED_PATH_FMT "/sys/class/leds/as4630_54te::%s/brightness"
#else
#define LED_PATH_FMT "/sys/class/leds/%s/brightness"
#endif

#define LED_ROW(i, desc, cap_bits)                                               \
	{ .hdr = { .id = ACC_LED_OID(i), .description = desc },              \
	  .status = 0x1, .caps = cap_bits }

static const vornp_led_info_t linfo[LED_COUNT + 1] = {
	{ .hdr = { 0 } },
	LED_ROW(1, "LED 1 (DIAG LED)", 0x31001),
	LED_ROW(2, "LED 2 (PRI LED)", 0x11001),
	LED_ROW(3, "LED 3 (POE LED)", 0x11001),
	LED_ROW(4, "LED 4 (STK1 LED)", 0x10001),
	LED_ROW(5, "LED 5 (STK2 LED)", 0x10001),
	LED_ROW(6, "LED 6 (FAN LED)", 0x400000),
	LED_ROW(7, "LED 7 (PSU1 LED)", 0x400000),
	LED_ROW(8, "LED 8 (PSU2 LED)", 0x400000),
};

static const char *const led_names[LED_COUNT + 1] = {
	NULL, "diag", "pri", "poe", "stk1", "stk2", "fan", "psu1", "psu2",
};

const struct accton_led_map led_map[17] = {
	{ 1, 0, 0 },  { 1, 1, 16 }, { 1, 2, 12 }, { 1, 5, 17 }, { 2, 0, 0 },
	{ 2, 2, 12 }, { 2, 1, 16 }, { 3, 0, 0 },  { 3, 2, 12 }, { 3, 1, 16 },
	{ 4, 0, 0 },  { 4, 1, 16 }, { 5, 0, 0 },  { 5, 1, 16 }, { 6, 9, 22 },
	{ 7, 9, 22 }, { 8, 9, 22 },
};

#define LED_MODE_ON 16

static int led_index(vornp_oid_t id)
{
	int lid = ACC_OID_INDEX(id);

	if (ACC_OID_TYPE(id) != ACC_OID_TYPE_LED || lid < 1 || lid > LED_COUNT)
		return -1;
	return lid;
}

static int led_value_read(int lid, int *value)
{
#if AS4630_54TE
	return vornp_file_read_int(value, LED_PATH_FMT, led_names[lid]);
#else
	uint8_t digit = 0;
	int count = 0;

	if (vornp_file_read(&digit, 1, &count, LED_PATH_FMT, led_names[lid]) < 0 ||
	    digit < '0' || digit > '9')
		return VORNP_STATUS_E_INTERNAL;
	*value = digit - '0';
	return VORNP_STATUS_OK;
#endif
}

int vornp_ledi_init(void)
{
	vornp_ledi_mode_set(ACC_LED_OID(1), LED_MODE_ON);
	vornp_ledi_mode_set(ACC_LED_OID(2), LED_MODE_ON);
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
	if (led_value_read(lid, &value) < 0)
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
	int value;

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	value = accton_led_mode_to_value(led_map, ACC_ARRAY_SIZE(led_map), lid,
					 mode);
#if AS4630_54TE
	if (vornp_file_write_int(value, LED_PATH_FMT, led_names[lid]) < 0)
		return VORNP_STATUS_E_INTERNAL;
#else
	{
		char path[96];

		snprintf(path, sizeof(path), LED_PATH_FMT, led_names[lid]);
		if (vornp_file_write_integer(path, value) < 0)
			return VORNP_STATUS_E_INTERNAL;
	}
#endif
	return VORNP_STATUS_OK;
}

int vornp_ledi_set(vornp_oid_t id, int on_or_off)
{
	return vornp_ledi_mode_set(id, on_or_off ? LED_MODE_ON : 0);
}

#if !AS4630_54TE
int vornp_ledi_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
#endif
