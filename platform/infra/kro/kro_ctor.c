/*
 * The constructor and destructor of a board library (or of vornpd, built
 * with VORNP_HOST_PROGRAM). VORNP_BOARD_MODULE names the board module whose
 * initialiser runs between vornplib's and marlo's.
 */
#include <vornp/kro.h>
#ifndef VORNP_HOST_PROGRAM
#include <vornp/marlo.h>
#include <vornp/platform.h>
#include <vornp/vornplib.h>
#endif

#ifdef VORNP_HOST_PROGRAM

int kro_modules_init(void)
{
    return 0;
}

#else

#ifndef VORNP_BOARD_MODULE
#error "VORNP_BOARD_MODULE must name the board module"
#endif

#define VORNP_PASTE3__(a, b, c) a##b##c
#define VORNP_MODULE_INIT__(m) VORNP_PASTE3__(__, m, _module_init__)
#define BOARD_MODULE_INIT VORNP_MODULE_INIT__(VORNP_BOARD_MODULE)

void BOARD_MODULE_INIT(void);

const uint32_t __vornp_platform_version__ = VORNP_PLATFORM_VERSION;

int kro_modules_init(void)
{
    __vornplib_module_init__();
    BOARD_MODULE_INIT();
    __marlo_module_init__();
    return 3;
}

#endif

void __kro_ctor__(void);
void __kro_dtor__(void);

/*
 * The constructor runs through a local function: an init_array entry that
 * names the exported __kro_ctor__ would bind to the definition of whatever
 * was loaded first (vornpd, another board library) and skip this library's
 * own modules.
 */
static void ctor_local__(void)
{
    __kro_module_init__();
#ifndef VORNP_HOST_PROGRAM
    /* Called directly: this library's own board module must be started. */
    __vornplib_module_init__();
    BOARD_MODULE_INIT();
    __marlo_module_init__();
#endif
}

static void __attribute__((constructor)) kro_ctor_run__(void)
{
    ctor_local__();
}

static void __attribute__((destructor)) kro_dtor_run__(void)
{
    __kro_module_denit__();
}

void __kro_ctor__(void)
{
    ctor_local__();
}

void __kro_dtor__(void)
{
    __kro_module_denit__();
}
