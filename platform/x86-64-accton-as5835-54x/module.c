/* The x86_64_accton_as5835_54x board module. */
#include "platform_lib.h"

/* Instantiates the board module through one macro, passing a default fan direction setting. */
ACCTON_MODULE_DEFINE(x86_64_accton_as5835_54x, X86_64_ACCTON_AS5835_54X,
		     "x86_64_accton_as5835_54x_CONFIG_PORTING_STDLIB",
		     ACC_CONFIG_DEFAULT_FAN_DIRECTION(X86_64_ACCTON_AS5835_54X))
