/*
 * vornplib: file, I2C, shell-command, unix-socket file service, ONIE EEPROM,
 * shared-lock, GPIO, memory-map and transceiver/thermal file helpers.
 */
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include <vornp/kro.h>
#include <vornp/platform.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- module frame --------------------------------------------------------------- */

extern kro_log_t __kro_log_vornplib__;
void __vornplib_module_init__(void);
extern const kro_config_setting_t vornplib_config_settings[];
const char *vornplib_config_lookup(const char *key);
int vornplib_config_show(kro_pvs_t *pvs);

/* ---- test root for fixed absolute paths ----------------------------------------
 *
 * Every absolute path that vornplib opens, stats, searches, binds or maps
 * ("/sys/...", "/dev/i2c-%d", "/dev/mem", "/tmp/...", "/var/opt/...") is
 * resolved through vornp_path_resolve(). A test sets a root directory with
 * vornp_path_root_set("/tmp/xyz"), after which "/sys/a" means "/tmp/xyz/sys/a".
 * A path that already lies under the root is left alone, so paths returned by
 * vornp_file_find() can be handed back. Nothing but tests sets the root: it is
 * empty in production and there is no environment variable for it. Board code
 * that opens a fixed path by other means (fopen, shm files, ...) must build the
 * name with vornp_path_resolve() or vornp_path_dup() too.
 */
void vornp_path_root_set(const char *root);
const char *vornp_path_root_get(void);
/* Writes the resolved path into buf; returns buf, or NULL when it does not fit. */
char *vornp_path_resolve(const char *path, char *buf, int size);
/* The resolved path of a printf format as a new string (kro_free). */
char *vornp_path_dup(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
char *vornp_path_vdup(const char *fmt, va_list vargs);

/* ---- shell commands ---------------------------------------------------------------
 *
 * All platform code runs shell commands ("reboot", "sync;sync;sync",
 * "i2cset ...", "ipmitool ...") through this one runner. Tests install a
 * recorder with vornp_shell_runner_set() and nothing is executed.
 *
 * runner(cookie, command, output): output is NULL when the caller does not
 * want the command's standard output; otherwise the runner stores a new
 * string (kro_malloc, released by the caller with kro_free) or NULL. The
 * result is the command's exit status (0 success), or -1 when it could not
 * be run.
 */
typedef int (*vornp_shell_runner_f)(void *cookie, const char *command, char **output);

void vornp_shell_runner_set(vornp_shell_runner_f runner, void *cookie);
void vornp_shell_runner_get(vornp_shell_runner_f *runner, void **cookie);
int vornp_shell_runner_default(void *cookie, const char *command, char **output);
int vornp_shell_run(const char *command);
int vornp_shell_runf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int vornp_shell_vrunf(const char *fmt, va_list vargs);
int vornp_shell_capture(const char *command, char **output);
int vornp_shell_capturef(char **output, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
int vornp_shell_vcapturef(char **output, const char *fmt, va_list vargs);

/* ---- file access --------------------------------------------------------------- */

int vornp_file_size(const char *fmt, ...);
int vornp_file_vsize(const char *fmt, va_list vargs);
int vornp_file_find(const char *root, const char *name, char **path);
int vornp_file_open(int flags, int log, const char *fmt, ...);
int vornp_file_vopen(int flags, int log, const char *fmt, va_list vargs);
int vornp_file_read(uint8_t *data, int max, int *len, const char *fmt, ...);
int vornp_file_vread(uint8_t *data, int max, int *len, const char *fmt, va_list vargs);
int vornp_file_read_all(uint8_t **data, const char *fmt, ...);
int vornp_file_vread_all(uint8_t **data, const char *fmt, va_list vargs);
int vornp_file_read_str(char **str, const char *fmt, ...);
int vornp_file_vread_str(char **str, const char *fmt, va_list vargs);
int vornp_file_read_int(int *value, const char *fmt, ...);
int vornp_file_vread_int(int *value, const char *fmt, va_list vargs);
int vornp_file_read_int_max(int *value, char **paths);
int vornp_file_write(const uint8_t *data, int len, const char *fmt, ...);
int vornp_file_vwrite(const uint8_t *data, int len, const char *fmt, va_list vargs);
int vornp_file_write_str(const char *str, const char *fmt, ...);
int vornp_file_vwrite_str(const char *str, const char *fmt, va_list vargs);
int vornp_file_write_int(int value, const char *fmt, ...);
int vornp_file_vwrite_int(int value, const char *fmt, va_list vargs);

/* ---- I2C ---------------------------------------------------------------------- */

enum {
    VORNP_I2C_F_TENBIT = 0x01,
    VORNP_I2C_F_FORCE = 0x02,
    VORNP_I2C_F_PEC = 0x04,
    VORNP_I2C_F_NO_MUX_DESELECT = 0x08,
    VORNP_I2C_F_NO_MUX_SELECT = 0x10,
    VORNP_I2C_F_USE_BLOCK_READ = 0x20,
    VORNP_I2C_F_USE_SMBUS_BLOCK_READ = 0x40,
    VORNP_I2C_F_DISABLE_READ_RETRIES = 0x80,
};

#define VORNP_I2C_BLOCK_SIZE 32
#define VORNP_I2C_READ_RETRY_COUNT 16

int vornp_i2c_open(int bus, int addr, uint32_t flags);
int vornp_i2c_read(int bus, int addr, int offset, int size, uint8_t *rdata, uint32_t flags);
int vornp_i2c_block_read(int bus, int addr, int offset, int size, uint8_t *rdata, uint32_t flags);
int vornp_i2c_write(int bus, int addr, int offset, int size, const uint8_t *data, uint32_t flags);
int vornp_i2c_readb(int bus, int addr, int offset, uint32_t flags);
int vornp_i2c_writeb(int bus, int addr, int offset, uint8_t byte, uint32_t flags);
int vornp_i2c_modifyb(int bus, int addr, int offset, uint8_t andmask, uint8_t ormask, uint32_t flags);
int vornp_i2c_readw(int bus, int addr, int offset, uint32_t flags);
int vornp_i2c_writew(int bus, int addr, int offset, uint16_t word, uint32_t flags);

typedef struct vornp_i2c_mux_driver_s {
    const char *name;
    uint8_t control;
    struct {
        int channel;
        uint8_t value;
    } channels[16];
} vornp_i2c_mux_driver_t;

extern const vornp_i2c_mux_driver_t vornp_i2c_mux_driver_pca9548;
extern const vornp_i2c_mux_driver_t vornp_i2c_mux_driver_pca9547a;

typedef struct vornp_i2c_mux_device_s {
    const char *name;
    uint32_t bus;
    uint8_t devaddr;
    const vornp_i2c_mux_driver_t *driver;
} vornp_i2c_mux_device_t;

typedef struct vornp_i2c_mux_channel_s {
    const vornp_i2c_mux_device_t *device;
    int channel;
} vornp_i2c_mux_channel_t;

#define VORNP_I2C_MUX_CHANNEL_COUNT 8

typedef struct vornp_i2c_dev_s {
    const char *name;
    vornp_i2c_mux_channel_t channels[VORNP_I2C_MUX_CHANNEL_COUNT];
    vornp_i2c_mux_channel_t (*pchannels)[VORNP_I2C_MUX_CHANNEL_COUNT];
    uint32_t bus;
    uint8_t addr;
} vornp_i2c_dev_t;

int vornp_i2c_mux_select(const vornp_i2c_mux_device_t *dev, int channel);
int vornp_i2c_mux_deselect(const vornp_i2c_mux_device_t *dev);
int vornp_i2c_mux_channel_select(const vornp_i2c_mux_channel_t *channel);
int vornp_i2c_mux_channel_deselect(const vornp_i2c_mux_channel_t *channel);
int vornp_i2c_mux_channels_select(const vornp_i2c_mux_channel_t *channels);
int vornp_i2c_mux_channels_deselect(const vornp_i2c_mux_channel_t *channels);
int vornp_i2c_dev_mux_channels_select(const vornp_i2c_dev_t *dev);
int vornp_i2c_dev_mux_channels_deselect(const vornp_i2c_dev_t *dev);
int vornp_i2c_dev_read(const vornp_i2c_dev_t *dev, int offset, int size, uint8_t *rdata, uint32_t flags);
int vornp_i2c_dev_write(const vornp_i2c_dev_t *dev, int offset, int size, const uint8_t *data, uint32_t flags);
int vornp_i2c_dev_readb(const vornp_i2c_dev_t *dev, int offset, uint32_t flags);
int vornp_i2c_dev_writeb(const vornp_i2c_dev_t *dev, int offset, uint8_t byte, uint32_t flags);
int vornp_i2c_dev_readw(const vornp_i2c_dev_t *dev, int offset, uint32_t flags);
int vornp_i2c_dev_writew(const vornp_i2c_dev_t *dev, int offset, uint16_t word, uint32_t flags);

/*
 * The bus operations behind the I2C functions: the i2c-dev requests and the
 * libi2c SMBus transfers. Tests swap in a shim (NULL restores the default).
 */
typedef struct vornp_i2c_backend_s {
    int (*ioctl)(int fd, unsigned long request, unsigned long arg);
    int32_t (*read_byte_data)(int fd, uint8_t reg);
    int32_t (*write_byte_data)(int fd, uint8_t reg, uint8_t value);
    int32_t (*read_word_data)(int fd, uint8_t reg);
    int32_t (*write_word_data)(int fd, uint8_t reg, uint16_t value);
    int32_t (*read_i2c_block_data)(int fd, uint8_t reg, uint8_t length, uint8_t *values);
    /* values holds 32 bytes */
    int32_t (*read_block_data)(int fd, uint8_t reg, uint8_t *values);
} vornp_i2c_backend_t;

void vornp_i2c_backend_set(const vornp_i2c_backend_t *backend);

/* ---- unix-socket file service -------------------------------------------------- */

typedef int (*vornp_file_uds_handler_f)(int fd, void *cookie);
typedef struct vornp_file_uds_s vornp_file_uds_t;

int vornp_file_uds_create(vornp_file_uds_t **uds);
int vornp_file_uds_add(vornp_file_uds_t *uds, const char *path, vornp_file_uds_handler_f handler,
                       void *cookie);
void vornp_file_uds_remove(vornp_file_uds_t *uds, const char *path);
void vornp_file_uds_destroy(vornp_file_uds_t *uds);

/* ---- ONIE system EEPROM and system information ---------------------------------- */

uint32_t vornp_crc32(uint32_t crc, const void *buf, uint32_t size);
int vornp_onie_decode(vornp_onie_info_t *onie, const uint8_t *data, int size);
int vornp_onie_decode_file(vornp_onie_info_t *onie, const char *file);
void vornp_onie_info_free(vornp_onie_info_t *onie);
void vornp_onie_show(vornp_onie_info_t *onie, kro_pvs_t *pvs);
void vornp_onie_show_json(vornp_onie_info_t *onie, kro_pvs_t *pvs);
int vornp_onie_read_json(vornp_onie_info_t *onie, const char *file);
void vornp_platform_info_show(vornp_platform_info_t *pi, kro_pvs_t *pvs);
void vornp_platform_info_show_json(vornp_platform_info_t *pi, kro_pvs_t *pvs);

/* ---- shared-memory lock ---------------------------------------------------------- */

typedef struct vornp_shlock_s vornp_shlock_t;
#define VORNP_SHLOCK_GLOBAL_KEY 0xF00DF00D
#define VORNP_SHLOCK_GLOBAL_NAME "vornp-global-lock"

int vornp_shmem_create(int key, uint32_t size, void **rv);
int vornp_shlock_create(int key, vornp_shlock_t **rv, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
int vornp_shlock_vcreate(int key, vornp_shlock_t **rv, const char *fmt, va_list vargs);
int vornp_shlock_take(vornp_shlock_t *lock);
int vornp_shlock_give(vornp_shlock_t *lock);
int vornp_shlock_destroy(vornp_shlock_t *lock);
const char *vornp_shlock_name(vornp_shlock_t *lock);
void vornp_shlock_global_init(void);
int vornp_shlock_global_take(void);
int vornp_shlock_global_give(void);

/* ---- GPIO and physical memory ---------------------------------------------------- */

enum {
    VORNP_GPIO_DIRECTION_NONE = 0,
    VORNP_GPIO_DIRECTION_IN = 1,
    VORNP_GPIO_DIRECTION_OUT = 2,
    VORNP_GPIO_DIRECTION_LOW = 3,
    VORNP_GPIO_DIRECTION_HIGH = 4,
};

int vornp_gpio_export(int gpio, int direction);
int vornp_gpio_set(int gpio, int value);
int vornp_gpio_get(int gpio, int *value);
void *vornp_mmap(uint64_t pa, uint32_t size, const char *name);

/* ---- transceiver and thermal files ------------------------------------------------ */

int vornplib_sfp_is_present_file(const char *file, const char *present, const char *absent);
int vornplib_sfp_eeprom_read_file(const char *file, uint8_t data[256]);
int vornplib_sfp_reset_file(const char *file, const char *assert_text, int delay_ms,
                            const char *release_text);
int vornplib_thermal_read_file(const char *file, vornp_thermal_info_t *info);

#ifdef __cplusplus
}
#endif
