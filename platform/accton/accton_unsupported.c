/* Calls an Accton board library offers only to refuse them. */
#include "accton_common.h"

int vornp_fani_mode_set(vornp_oid_t id, int mode)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_fani_dir_set(vornp_oid_t id, int dir)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_fani_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_ledi_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_psui_ioctl(vornp_oid_t id, va_list vargs)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}

int vornp_sysi_platform_manage_leds(void)
{
	return VORNP_STATUS_E_UNSUPPORTED;
}
