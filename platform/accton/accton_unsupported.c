/* Calls an Accton board library offers only to refuse them. */
#include "accton_common.h"

VORNP_BOARD_UNSUPPORTED(vornp_fani_mode_set, vornp_oid_t id, int mode)
VORNP_BOARD_UNSUPPORTED(vornp_fani_dir_set, vornp_oid_t id, int dir)
VORNP_BOARD_UNSUPPORTED(vornp_fani_ioctl, vornp_oid_t id, va_list vargs)
VORNP_BOARD_UNSUPPORTED(vornp_ledi_ioctl, vornp_oid_t id, va_list vargs)
VORNP_BOARD_UNSUPPORTED(vornp_psui_ioctl, vornp_oid_t id, va_list vargs)
VORNP_BOARD_UNSUPPORTED(vornp_sysi_platform_manage_leds, void)
