/*
 * The platform interface that every board library exports to the platform
 * core library: object ids, the info records (their layout is shared byte for
 * byte with the core library), status codes and the vornp_*i_ functions.
 */
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#include <vornp/kro.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- status codes ----------------------------------------------------------- */

enum {
    /* Errors are all negative, so a test for a value below 0 catches each of them. The numbers
       cross a library boundary: changing one breaks any board library and core library not rebuilt
       together. */
    VORNP_STATUS_OK = 0,
    VORNP_STATUS_E_UNSUPPORTED = -10,
    VORNP_STATUS_E_NOT_FOUND = -11,
    VORNP_STATUS_E_INVALID = -12,
    VORNP_STATUS_E_INTERNAL = -13,
    VORNP_STATUS_E_PARAM = -14,
    VORNP_STATUS_E_I2C = -15,
};

/* ---- object ids --------------------------------------------------------------- */

typedef uint32_t vornp_oid_t;

enum {
    VORNP_OID_TYPE_THERMAL = 2,
    VORNP_OID_TYPE_FAN = 3,
    VORNP_OID_TYPE_PSU = 4,
    VORNP_OID_TYPE_LED = 5,
};

/* Example: 0x03000002 gives type 3, a fan, and VORNP_OID_ID_GET gives index 2. */
#define VORNP_OID_TYPE_GET(id) (((uint32_t)(id) >> 24) & 0xffu)
#define VORNP_OID_ID_GET(id) ((uint32_t)(id) & 0xffffffu)
/* Fan 2 becomes (3 << 24) | 2 = 0x03000002. An index wider than 24 bits is cut without an error:
   0x1000001 ends up as 1. Casting the type to uint32_t first keeps the shift out of the int sign
   bit for types of 0x80 and above. */
#define VORNP_OID_CREATE(type, index) ((((uint32_t)(type) & 0xffu) << 24) | ((uint32_t)(index) & 0xffffffu))
#define VORNP_THERMAL_ID_CREATE(i) VORNP_OID_CREATE(VORNP_OID_TYPE_THERMAL, i)
#define VORNP_FAN_ID_CREATE(i) VORNP_OID_CREATE(VORNP_OID_TYPE_FAN, i)
#define VORNP_PSU_ID_CREATE(i) VORNP_OID_CREATE(VORNP_OID_TYPE_PSU, i)
#define VORNP_LED_ID_CREATE(i) VORNP_OID_CREATE(VORNP_OID_TYPE_LED, i)
/* Looks at the type byte alone. The index is not checked, so code that uses it to index an array
   has to check its range. */
#define VORNP_OID_IS_THERMAL(id) (VORNP_OID_TYPE_GET(id) == VORNP_OID_TYPE_THERMAL)
#define VORNP_OID_IS_FAN(id) (VORNP_OID_TYPE_GET(id) == VORNP_OID_TYPE_FAN)
#define VORNP_OID_IS_PSU(id) (VORNP_OID_TYPE_GET(id) == VORNP_OID_TYPE_PSU)
#define VORNP_OID_IS_LED(id) (VORNP_OID_TYPE_GET(id) == VORNP_OID_TYPE_LED)

/* Both sizes are part of the shared layout: the header takes 4 + 128 + 4 + 128 * 4 = 648 bytes,
   which an assert below pins. */
#define VORNP_OID_DESC_SIZE 128
#define VORNP_OID_TABLE_SIZE 128

/* ---- info records ------------------------------------------------------------- */

typedef struct vornp_oid_hdr_s {
    /* The header is the first member of the fan, PSU, thermal and LED records, so a pointer to one
       of those can be cast to a header pointer to read the id. */
    vornp_oid_t id;
    char description[VORNP_OID_DESC_SIZE];
    vornp_oid_t parent;
    vornp_oid_t children[VORNP_OID_TABLE_SIZE];
} vornp_oid_hdr_t;

enum {
    VORNP_FAN_STATUS_PRESENT = 0x1,
    VORNP_FAN_STATUS_FAILED = 0x2,
    VORNP_FAN_STATUS_B2F = 0x4,
    VORNP_FAN_STATUS_F2B = 0x8,
};

/* The numbering differs from the status bits: B2F is 0x4 in status but 0x1 in caps, where 0x4
   means VORNP_FAN_CAPS_SET_RPM. Testing one word with the other's constants still compiles. */
enum {
    VORNP_FAN_CAPS_B2F = 0x1,
    VORNP_FAN_CAPS_F2B = 0x2,
    VORNP_FAN_CAPS_SET_RPM = 0x4,
    VORNP_FAN_CAPS_SET_PERCENTAGE = 0x8,
    VORNP_FAN_CAPS_GET_RPM = 0x10,
    VORNP_FAN_CAPS_GET_PERCENTAGE = 0x20,
};

/* The 648-byte header plus five 4-byte fields puts model at 668, and the two 64-byte strings bring
   the end to 796. A new or moved field shifts this for both sides. */
typedef struct vornp_fan_info_s {
    vornp_oid_hdr_t hdr;
    uint32_t status;
    uint32_t caps;
    int rpm;
    int percentage;
    int mode;
    char model[64];
    char serial[64];
} vornp_fan_info_t;

enum {
    VORNP_PSU_STATUS_PRESENT = 0x1,
    VORNP_PSU_STATUS_FAILED = 0x2,
    VORNP_PSU_STATUS_UNPLUGGED = 0x4,
};

enum {
    VORNP_PSU_CAPS_AC = 0x1,
    VORNP_PSU_CAPS_DC12 = 0x2,
    VORNP_PSU_CAPS_DC48 = 0x4,
    VORNP_PSU_CAPS_VIN = 0x8,
    VORNP_PSU_CAPS_VOUT = 0x10,
    VORNP_PSU_CAPS_IIN = 0x20,
    VORNP_PSU_CAPS_IOUT = 0x40,
    VORNP_PSU_CAPS_PIN = 0x80,
    VORNP_PSU_CAPS_POUT = 0x100,
};

typedef struct vornp_psu_info_s {
    vornp_oid_hdr_t hdr;
    /* Unlike in the fan record, the strings come before status and caps, so status sits at 648 +
       128 = 776. Code shared between the two can rely on the header alone. */
    char model[64];
    char serial[64];
    uint32_t status;
    uint32_t caps;
    int mvin;
    int mvout;
    int miin;
    int miout;
    int mpin;
    int mpout;
} vornp_psu_info_t;

enum {
    VORNP_THERMAL_STATUS_PRESENT = 0x1,
    VORNP_THERMAL_STATUS_FAILED = 0x2,
};

typedef struct vornp_thermal_info_s {
    vornp_oid_hdr_t hdr;
    uint32_t status;
    uint32_t caps;
    int mcelsius;
    int threshold_1;
    int threshold_2;
    int threshold_3;
} vornp_thermal_info_t;

/* Status bits have a meaning only together with the record type: 0x4 is on for an LED, unplugged
   for a PSU and B2F for a fan. */
enum {
    VORNP_LED_STATUS_PRESENT = 0x1,
    VORNP_LED_STATUS_FAILED = 0x2,
    VORNP_LED_STATUS_ON = 0x4,
};

typedef int vornp_led_mode_t;

typedef struct vornp_led_info_s {
    vornp_oid_hdr_t hdr;
    uint32_t status;
    uint32_t caps;
    vornp_led_mode_t mode;
    int reserved;
} vornp_led_info_t;

typedef struct vornp_platform_info_s {
    char *cpld_versions;
    char *other_versions;
} vornp_platform_info_t;

typedef kro_bitmap_t vornp_sfp_bitmap_t;

typedef enum vornp_sfp_control_e {
    VORNP_SFP_CONTROL_RESET = 0,
    VORNP_SFP_CONTROL_RESET_STATE = 1,
    VORNP_SFP_CONTROL_RX_LOS = 2,
    VORNP_SFP_CONTROL_TX_FAULT = 3,
    VORNP_SFP_CONTROL_TX_DISABLE = 4,
    /* The value 5 is skipped, so a table indexed by control needs 7 entries although there are 6
       names. */
    VORNP_SFP_CONTROL_LP_MODE = 6,
} vornp_sfp_control_t;

/* Decoded ONIE system EEPROM, shared with the core library (160 bytes). */
typedef struct vornp_list_links_s {
    /* The links hold no payload pointer; they are embedded in the node itself. Since they come
       first in vornp_onie_vx_t, the address of the links is also the address of the node. */
    struct vornp_list_links_s *prev;
    struct vornp_list_links_s *next;
} vornp_list_links_t;

typedef struct vornp_onie_vx_s {
    vornp_list_links_t links;
    uint8_t data[256];
    /* An int, since a full buffer of 256 does not fit in a uint8_t. The members add up to 276
       bytes, padded to 280 for the 8-byte alignment of the links. */
    int size;
} vornp_onie_vx_t;

/* Assigning this record copies pointers, not strings, so two copies share them and just one may be
   released. */
typedef struct vornp_onie_info_s {
    char *product_name;
    char *part_number;
    char *serial_number;
    uint8_t mac[6];
    char *manufacture_date;
    uint8_t device_version;
    char *label_revision;
    char *platform_name;
    char *onie_version;
    uint16_t mac_range;
    char *manufacturer;
    char *country_code;
    char *vendor;
    char *diag_version;
    char *service_tag;
    uint32_t crc;
    vornp_list_links_t vx_list;
    char *id_string;
    uint8_t header_version;
    uint8_t header_length;
} vornp_onie_info_t;

#ifndef __cplusplus
#define VORNP_LAYOUT_ASSERT(expr) _Static_assert(expr, #expr)
#else
#define VORNP_LAYOUT_ASSERT(expr) static_assert(expr, #expr)
#endif
VORNP_LAYOUT_ASSERT(sizeof(vornp_oid_hdr_t) == 648);
VORNP_LAYOUT_ASSERT(sizeof(vornp_fan_info_t) == 796);
VORNP_LAYOUT_ASSERT(offsetof(vornp_fan_info_t, model) == 668);
VORNP_LAYOUT_ASSERT(sizeof(vornp_psu_info_t) == 808);
VORNP_LAYOUT_ASSERT(offsetof(vornp_psu_info_t, status) == 776);
VORNP_LAYOUT_ASSERT(sizeof(vornp_thermal_info_t) == 672);
VORNP_LAYOUT_ASSERT(sizeof(vornp_led_info_t) == 664);
/* This size and the offsets below count on 8-byte pointers, so a build with 4-byte pointers stops
   here. */
VORNP_LAYOUT_ASSERT(sizeof(vornp_onie_info_t) == 160);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, device_version) == 40);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, mac_range) == 72);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, crc) == 120);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, vx_list) == 128);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, id_string) == 144);
VORNP_LAYOUT_ASSERT(offsetof(vornp_onie_info_t, header_length) == 153);
VORNP_LAYOUT_ASSERT(sizeof(vornp_onie_vx_t) == 280);

/* ---- the platform interface ----------------------------------------------------
 *
 * Inside a board library (VORNP_BUILDING_BOARD, set by vornp_add_board_library)
 * the functions have protected visibility: they are exported, but the
 * library's own calls of them bind to its own definitions even when another
 * board library loaded earlier into the same process exports the same names.
 * Users of a library see plain declarations.
 */
#ifdef VORNP_BUILDING_BOARD
#define VORNP_API __attribute__((visibility("protected")))
#else
#define VORNP_API
#endif

extern const uint32_t __vornp_platform_version__;
#define VORNP_PLATFORM_VERSION 1

VORNP_API const char *vornp_sysi_platform_get(void);
VORNP_API int vornp_sysi_init(void);
VORNP_API int vornp_sysi_platform_set(const char *platform);
VORNP_API int vornp_sysi_onie_data_get(uint8_t **data, int *size);
VORNP_API void vornp_sysi_onie_data_free(uint8_t *data);
VORNP_API int vornp_sysi_onie_info_get(vornp_onie_info_t *onie);
VORNP_API int vornp_sysi_oids_get(vornp_oid_t *table, int max);
VORNP_API int vornp_sysi_platform_info_get(vornp_platform_info_t *pi);
VORNP_API void vornp_sysi_platform_info_free(vornp_platform_info_t *pi);
VORNP_API int vornp_sysi_platform_manage_init(void);
VORNP_API int vornp_sysi_platform_manage_fans(void);
VORNP_API int vornp_sysi_platform_manage_leds(void);

VORNP_API int vornp_fani_init(void);
VORNP_API int vornp_fani_info_get(vornp_oid_t id, vornp_fan_info_t *info);
VORNP_API int vornp_fani_rpm_set(vornp_oid_t id, int rpm);
VORNP_API int vornp_fani_percentage_set(vornp_oid_t id, int percentage);
VORNP_API int vornp_fani_mode_set(vornp_oid_t id, int mode);
VORNP_API int vornp_fani_dir_set(vornp_oid_t id, int dir);
/* The callee may use up vargs, so the caller should do nothing with it afterwards but va_end. */
VORNP_API int vornp_fani_ioctl(vornp_oid_t id, va_list vargs);

VORNP_API int vornp_psui_init(void);
VORNP_API int vornp_psui_info_get(vornp_oid_t id, vornp_psu_info_t *info);
VORNP_API int vornp_psui_ioctl(vornp_oid_t id, va_list vargs);

VORNP_API int vornp_thermali_init(void);
VORNP_API int vornp_thermali_info_get(vornp_oid_t id, vornp_thermal_info_t *info);

VORNP_API int vornp_ledi_init(void);
VORNP_API int vornp_ledi_info_get(vornp_oid_t id, vornp_led_info_t *info);
VORNP_API int vornp_ledi_set(vornp_oid_t id, int on);
VORNP_API int vornp_ledi_mode_set(vornp_oid_t id, vornp_led_mode_t mode);
VORNP_API int vornp_ledi_ioctl(vornp_oid_t id, va_list vargs);

VORNP_API int vornp_sfpi_init(void);
VORNP_API int vornp_sfpi_denit(void);
VORNP_API int vornp_sfpi_bitmap_get(vornp_sfp_bitmap_t *bmap);
VORNP_API int vornp_sfpi_is_present(int port);
VORNP_API int vornp_sfpi_presence_bitmap_get(vornp_sfp_bitmap_t *dst);
VORNP_API int vornp_sfpi_rx_los_bitmap_get(vornp_sfp_bitmap_t *dst);
/* An array parameter is a plain pointer: the language does not enforce the 256 bytes, and
   sizeof(data) inside the function gives the pointer size. */
VORNP_API int vornp_sfpi_eeprom_read(int port, uint8_t data[256]);
VORNP_API int vornp_sfpi_dom_read(int port, uint8_t data[256]);
/* Keep the result in an int until it is checked for an error: in a uint8_t, -10 would turn into
   246, which looks like data. */
VORNP_API int vornp_sfpi_dev_readb(int port, uint8_t devaddr, uint8_t addr);
VORNP_API int vornp_sfpi_dev_writeb(int port, uint8_t devaddr, uint8_t addr, uint8_t value);
VORNP_API int vornp_sfpi_dev_readw(int port, uint8_t devaddr, uint8_t addr);
VORNP_API int vornp_sfpi_dev_writew(int port, uint8_t devaddr, uint8_t addr, uint16_t value);
VORNP_API int vornp_sfpi_control_set(int port, vornp_sfp_control_t control, int value);
VORNP_API int vornp_sfpi_control_get(int port, vornp_sfp_control_t control, int *value);
/* There are two results: the return value is a status, and the answer itself goes to *rv. */
VORNP_API int vornp_sfpi_control_supported(int port, vornp_sfp_control_t control, int *rv);
VORNP_API int vornp_sfpi_port_map(int port, int *rport);
VORNP_API int vornp_sfpi_post_insert(int port, void *info);
VORNP_API void vornp_sfpi_debug(int port, kro_pvs_t *pvs);
VORNP_API int vornp_sfpi_ioctl(int port, va_list vargs);
VORNP_API int vornp_sfpi_map_bus_index(int port);

#ifdef __cplusplus
}
#endif
