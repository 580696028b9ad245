/* The platform infrastructure as the Accton board code uses it. */
#pragma once

#include <vornp/board.h>
#include <vornp/platform.h>
#include <vornp/vornplib.h>

#define ACC_SHELL(cmd) vornp_shell_run(cmd)
#define ACC_SLEEP_USECS(us) kro_sleep_usecs(us)
