/* LEDs of an Accton board from its accton_leds table. */
#include "accton_common.h"

static int led_index(vornp_oid_t id)
{
	return vornp_board_oid_index(id, VORNP_OID_TYPE_LED, accton_leds.count);
}

/* Gives a status and leaves the mode translation to the caller; lid indexes names directly, so it
   must already have passed the range check. */
static int led_value_read(int lid, int *value)
{
	const struct accton_led_board *b = &accton_leds;
	uint8_t digit = 0;
	int count = 0;

	if (!b->digit_read)
		return vornp_file_read_int(value, b->path_fmt, b->names[lid]);
	/* Just one byte is asked for: a file holding "3" gives 3. digit starts at 0, which is below
	   '0', so an attribute that yields no byte fails the range test. */
	if (vornp_file_read(&digit, 1, &count, b->path_fmt, b->names[lid]) < 0 ||
	    digit < '0' || digit > '9')
		return VORNP_STATUS_E_INTERNAL;
	*value = digit - '0';
	return VORNP_STATUS_OK;
}

int vornp_ledi_init(void)
{
	/* LED ids start at 1. The status of each call is dropped, so one LED that cannot be set does
	   not stop the rest. */
	for (int i = 1; i <= accton_leds.init_leds; i++)
		vornp_ledi_mode_set(ACC_LED_OID(i), accton_leds.init_mode);
	return VORNP_STATUS_OK;
}

int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info)
{
	const struct accton_led_board *b = &accton_leds;
	/* This copies the whole table row over *info, so it has to run before mode and status are
	   filled in. */
	int lid = vornp_board_led_row(id, b->rows, b->count, info);
	int value = 0;

	if (lid < 0)
		return lid;
	if (led_value_read(lid, &value) < 0)
		return VORNP_STATUS_E_INTERNAL;
	info->mode = accton_led_value_to_mode(b->map, b->map_len, lid, value);
	if (info->mode != 0)
		info->status |= ACC_LED_ON;
	return VORNP_STATUS_OK;
}

int vornp_ledi_mode_set(vornp_oid_t id, int mode)
{
	const struct accton_led_board *b = &accton_leds;
	int lid = led_index(id);
	char path[128];

	if (lid < 0)
		return VORNP_STATUS_E_INVALID;
	snprintf(path, sizeof(path), b->path_fmt, b->names[lid]);
	if (b->write(path, accton_led_mode_to_value(b->map, b->map_len, lid,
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
	/* A board with on_mode 0 cannot switch a LED on this way, though switching off, handled above,
	   still works. */
	if (!accton_leds.on_mode)
		return VORNP_STATUS_E_UNSUPPORTED;
	return vornp_ledi_mode_set(id, accton_leds.on_mode);
}
