/* Fuzzes the ONIE TlvInfo decoder and the printers on whatever it accepts. */
#include <stdint.h>
#include <string.h>

#include <vornp/vornplib.h>

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vornp_onie_info_t info;
    uint8_t *copy;

    if (size > 4096)
        return 0;
    /* An exact-size copy lets ASan catch any read past the image. */
    copy = kro_malloc(size ? size : 1);
    memcpy(copy, data, size);
    memset(&info, 0, sizeof(info));
    if (vornp_onie_decode(&info, copy, (int)size) == 0) {
        vornp_onie_show(&info, kro_pvs_none);
        vornp_onie_show_json(&info, kro_pvs_none);
    }
    vornp_onie_info_free(&info);
    kro_free(copy);
    return 0;
}
