/* Board module frame of the Celestica Questone 2A library. */
#include <stddef.h>

#include "platform_lib.h"

/* Lists the module's build settings as pairs of text and declares the module frame through the
   shared macro. The entry with a NULL value ends the list, so new settings go before it. */
const kro_config_setting_t x86_64_cel_questone_2a_config_settings[] = {
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_INCLUDE_LOGGING", "1" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_LOG_OPTIONS_DEFAULT",
	  "KRO_LOG_OPTIONS_DEFAULT" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_LOG_BITS_DEFAULT",
	  "KRO_LOG_BITS_DEFAULT" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_LOG_CUSTOM_BITS_DEFAULT", "0" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_PORTING_STDLIB", "1" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
	{ "X86_64_CEL_QUESTONE_2A_CONFIG_INCLUDE_TESK", "0" },
	{ "", NULL },
};

VORNP_BOARD_MODULE_FRAME(x86_64_cel_questone_2a)
