/* A board module for host tests of the infrastructure. */
#include <vornp/board.h>

const kro_config_setting_t vornp_test_board_config_settings[] = {
    { "VORNP_TEST_BOARD_CONFIG_INCLUDE_LOGGING", "1" },
    { "VORNP_TEST_BOARD_CONFIG_LOG_OPTIONS_DEFAULT", "KRO_LOG_OPTIONS_DEFAULT" },
    { "", NULL },
};

VORNP_BOARD_MODULE_FRAME(vornp_test_board)
