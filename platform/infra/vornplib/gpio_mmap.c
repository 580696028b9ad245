/* GPIO lines through sysfs and physical memory through /dev/mem. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vornplib_log.h"

/* Drives GPIO lines through their sysfs files and maps physical memory for direct access. A line
   has to be exported before its value file exists, so exporting comes before set and get.
   Exporting first probes for the line's directory, since the kernel rejects a second export, and
   the probe is not logged because absence is normal. */
int vornp_gpio_export(int gpio, int direction)
{
    static const char *const texts[] = { NULL, "in\n", "out\n", "low\n", "high\n" };
    char number[16];
    int fd;

    fd = vornp_file_open(O_RDONLY, 0, "/sys/class/gpio/gpio%d", gpio);
    if (fd < 0) {
        snprintf(number, sizeof(number), "%d\n", gpio);
        if (vornp_file_write_str(number, "/sys/class/gpio/export") < 0) {
            VLOG_ERROR("[vornplib] Exporting gpio %d failed.", gpio);
            return -1;
        }
    } else {
        close(fd);
    }
    if (direction == VORNP_GPIO_DIRECTION_NONE)
        return 0;
    /* direction indexes texts below, so its range is checked first. By now the line is exported,
       even if this check fails. */
    if (direction < 0 || direction > VORNP_GPIO_DIRECTION_HIGH)
        return VORNP_STATUS_E_PARAM;
    if (vornp_file_write_str(texts[direction], "/sys/class/gpio/gpio%d/direction", gpio) < 0) {
        VLOG_MSG("[vornplib] Failed to set gpio%d direction=%s: %{errno}", gpio, texts[direction],
                 errno);
        return -1;
    }
    return 0;
}

int vornp_gpio_set(int gpio, int value)
{
    /* The length of 2 leaves out the terminating zero. */
    return vornp_file_write((const uint8_t *)(value ? "1\n" : "0\n"), 2,
                            "/sys/class/gpio/gpio%d/value", gpio);
}

int vornp_gpio_get(int gpio, int *value)
{
    return vornp_file_read_int(value, "/sys/class/gpio/gpio%d/value", gpio);
}

void *vornp_mmap(uint64_t pa, uint32_t size, const char *name)
{
    char path[VORNP_PATH_SIZE];
    long page = sysconf(_SC_PAGESIZE);
    void *va;
    int fd;

    fd = vornp_path_resolve("/dev/mem", path, sizeof(path)) ? open(path, O_RDWR | O_SYNC | O_CLOEXEC) : -1;
    if (fd < 0) {
        VLOG_ERROR("[vornplib] open(/dev/mem) failed: %{errno}", errno);
        return NULL;
    }
    /* Maps whole pages: with 4096-byte pages, 100 bytes take one page and 4096 take two. pa must
       be page-aligned, or mmap fails. The mapping outlives the close. */
    va = mmap(NULL, page * (size / page + 1), PROT_READ | PROT_WRITE, MAP_SHARED, fd, (off_t)pa);
    close(fd);
    if (va == MAP_FAILED) {
        VLOG_ERROR("[vornplib] mmap() pa=0x%llx size=%d name=%s failed: %{errno}",
                   (unsigned long long)pa, (int)size, name ? name : "", errno);
        return NULL;
    }
    return va;
}
