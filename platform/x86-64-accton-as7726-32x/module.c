/* The x86_64_accton_as7726_32x board module. */
#include "platform_lib.h"

ACCTON_MODULE_DEFINE(x86_64_accton_as7726_32x, X86_64_ACCTON_AS7726_32X, "1")
