/* Start-up and shut-down of the kro module. */
#include <vornp/kro.h>

void __kro_module_init__(void)
{
    kro_datatypes_init();
    kro_log_handler_init();
}

void __kro_module_denit__(void)
{
    kro_log_handler_denit();
    kro_datatypes_denit();
}
