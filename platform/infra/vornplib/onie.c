/* ONIE TlvInfo system EEPROM: decoding, printing and the JSON form. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cjson/cJSON.h>

#include <vornp/benta.h>
#include <vornp/marlo.h>

#include "vornplib_log.h"

/* Turns a TlvInfo EEPROM image, or a JSON file with the same entries, into one vornp_onie_info_t,
   and prints that record as text or JSON. The binary path runs from file to buffer, then through
   header check, CRC check and a walk over the TLVs. The JSON path looks up each entry by type code
   or label. Both use one table of text fields, and both clear the record first without releasing
   what it held, so a filled record goes through vornp_onie_info_free before it is used again. Two
   small printers for platform version strings stand apart from this. */
#define ONIE_HEADER_SIZE 11
/* Counts the TLV area alone; with the 11-byte header an image reaches 2048 bytes at most. */
#define ONIE_MAX_TOTAL_LEN 2037
#define ONIE_TLV_CRC 0xFE
#define ONIE_TLV_VENDOR_EXT 0xFD

/* One row per text TLV: type, field offset, label. */
#define ONIE_TEXT_FIELDS(X)                                                        \
    X(0x21, product_name, "Product Name")                                          \
    X(0x22, part_number, "Part Number")                                            \
    X(0x23, serial_number, "Serial Number")                                        \
    X(0x25, manufacture_date, "Manufacture Date")                                  \
    X(0x27, label_revision, "Label Revision")                                      \
    X(0x28, platform_name, "Platform Name")                                        \
    X(0x29, onie_version, "ONIE Version")                                          \
    X(0x2B, manufacturer, "Manufacturer")                                          \
    X(0x2C, country_code, "Country Code")                                          \
    X(0x2D, vendor, "Vendor")                                                      \
    X(0x2E, diag_version, "Diag Version")                                          \
    X(0x2F, service_tag, "Service Tag")

/* The offsets let decoding, JSON reading and freeing reach the char * members in a loop. A new
   text TLV needs a macro row and also a line in both show functions, which list their fields by
   hand. */
static const struct {
    uint8_t type;
    size_t offset;
    const char *label;
} text_fields__[] = {
#define ROW(t, f, l) { t, offsetof(vornp_onie_info_t, f), l },
    ONIE_TEXT_FIELDS(ROW)
#undef ROW
};

/* Returns the address of the member, not its value, so the caller can free and replace the string.
   NULL means the type is not a text TLV. */
static char **text_field__(vornp_onie_info_t *onie, uint8_t type)
{
    size_t i;

    for (i = 0; i < sizeof(text_fields__) / sizeof(text_fields__[0]); i++)
        if (text_fields__[i].type == type)
            return (char **)((uint8_t *)onie + text_fields__[i].offset);
    return NULL;
}

/* The value is inverted on entry and on exit, so a result can be passed back in as crc to continue
   over a next buffer; a new sum starts with 0. */
uint32_t vornp_crc32(uint32_t crc, const void *buf, uint32_t size)
{
    const uint8_t *p = buf;
    uint32_t i;
    int k;

    if (!size)
        return crc;
    crc = ~crc;
    for (i = 0; i < size; i++) {
        crc ^= p[i];
        /* The mask -(crc & 1) is all ones when the bit shifted out was set, else zero. One round
           turns 1 into 0xEDB88320 and 2 into 1. */
        for (k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & -(crc & 1));
    }
    return ~crc;
}

/* An empty vx list is a head that points to itself. This must run before vx_append__, which
   follows vx_list.prev. */
static void clear__(vornp_onie_info_t *onie)
{
    memset(onie, 0, sizeof(*onie));
    onie->vx_list.prev = onie->vx_list.next = &onie->vx_list;
}

static void vx_append__(vornp_onie_info_t *onie, const uint8_t *value, int len)
{
    vornp_onie_vx_t *vx = kro_zmalloc(sizeof(*vx));

    memcpy(vx->data, value, len);
    vx->size = len;
    vx->links.next = &onie->vx_list;
    vx->links.prev = onie->vx_list.prev;
    /* The old tail is found through vx_list.prev, so it must be linked forward before prev moves
       on. In an empty list the old tail is the head itself. */
    onie->vx_list.prev->next = &vx->links;
    onie->vx_list.prev = &vx->links;
}

/* Negative only when the stored and computed CRC differ. If the last six bytes are not a CRC TLV,
   that is logged and 0 is returned, so decoding goes on. */
static int checksum_validate__(const uint8_t *data, int total)
{
    /* The CRC TLV is expected last: type, length and four value bytes. With total 122 it starts at
       11 + 122 - 6 = 127. A total below 6 would put it inside the header, which the next test
       refuses before reading there. */
    int crc_at = ONIE_HEADER_SIZE + total - 6;
    uint32_t stored, computed;

    if (crc_at < ONIE_HEADER_SIZE || data[crc_at] != ONIE_TLV_CRC || data[crc_at + 1] != 4) {
        VLOG_ERROR("[vornplib] ONIE CRC TLV is invalid.");
        return 0;
    }
    stored = (uint32_t)data[crc_at + 2] << 24 | (uint32_t)data[crc_at + 3] << 16 |
             (uint32_t)data[crc_at + 4] << 8 | data[crc_at + 5];
    /* The sum includes the CRC TLV's own type and length bytes but not its value, so 129 bytes for
       a total of 122. */
    computed = vornp_crc32(0, data, crc_at + 2);
    if (stored != computed) {
        VLOG_ERROR("[vornplib] ONIE data crc error: expected 0x%.8x calculated 0x%.8x", stored,
                   computed);
        return -1;
    }
    return 0;
}

/* The caller has checked that len bytes are present; len may be 0. An unknown type is logged and
   does not fail the decode. */
static void decode_tlv__(vornp_onie_info_t *onie, uint8_t type, const uint8_t *value, int len)
{
    char **field = text_field__(onie, type);

    if (field) {
        /* A repeated text TLV replaces the earlier string, so the last one wins. The extra zero
           byte ends the string, since the value is copied by length alone. */
        kro_free(*field);
        *field = kro_zmalloc(len + 1);
        memcpy(*field, value, len);
        return;
    }
    switch (type) {
    case 0x24:
        /* A shorter value fills only the leading bytes and leaves the others as they were. */
        memcpy(onie->mac, value, len < 6 ? len : 6);
        break;
    case 0x26:
        if (len >= 1)
            onie->device_version = value[0];
        break;
    case 0x2A:
        /* Big-endian, so 0x01 0x00 gives 256. */
        if (len >= 2)
            onie->mac_range = (uint16_t)(value[0] << 8 | value[1]);
        break;
    case ONIE_TLV_CRC:
        if (len >= 4)
            onie->crc = (uint32_t)value[0] << 24 | (uint32_t)value[1] << 16 |
                        (uint32_t)value[2] << 8 | value[3];
        break;
    case ONIE_TLV_VENDOR_EXT:
        vx_append__(onie, value, len);
        break;
    default:
        VLOG_WARN("[vornplib] ONIE data contains an unrecognized TLV code: 0x%.2x (ignored)", type);
        break;
    }
}

/* Returns 0 or -1. Once the arguments pass the first test the record is cleared, so a later
   failure leaves a partly filled record that vornp_onie_info_free can release. */
int vornp_onie_decode(vornp_onie_info_t *onie, const uint8_t *data, int size)
{
    int total, end, off;

    if (!onie || !data || size < ONIE_HEADER_SIZE)
        return -1;
    clear__(onie);
    total = data[9] << 8 | data[10];
    /* Eight bytes are compared, so the NUL after the seven letters must match too. */
    if (memcmp(data, "TlvInfo", 8) || data[8] != 1 || total > ONIE_MAX_TOTAL_LEN) {
        VLOG_ERROR("[vornplib] ONIE data is not in TlvInfo format.");
        return -1;
    }
    /* The header's length must lie within what the caller handed in. */
    end = ONIE_HEADER_SIZE + total;
    if (end > size) {
        VLOG_ERROR("[vornplib] ONIE data is truncated: %d bytes of %d", size, end);
        return -1;
    }
    onie->id_string = kro_strdup("TlvInfo");
    onie->header_version = data[8];
    onie->header_length = total & 0xff;
    if (checksum_validate__(data, total) < 0)
        return -1;
    for (off = ONIE_HEADER_SIZE; off < end;) {
        uint8_t type = data[off];
        int len;

        /* Also refuses a lone type byte at the end, which has no length byte after it. A TLV of
           length 0 that ends exactly at end is accepted. */
        if (type == 0x00 || type == 0xFF || off + 2 > end) {
            VLOG_ERROR("[vornplib] ONIE data invalid TLV field starting at offset %d\n", off);
            return -1;
        }
        len = data[off + 1];
        if (off + 2 + len > end) {
            VLOG_ERROR("[vornplib] ONIE data invalid TLV field starting at offset %d\n", off);
            return -1;
        }
        decode_tlv__(onie, type, data + off + 2, len);
        off += 2 + len;
    }
    return 0;
}

/* The decoder keeps copies only, so the buffer can be freed right after it. A file that is
   missing, empty or read short gives -1 with the record untouched. */
int vornp_onie_decode_file(vornp_onie_info_t *onie, const char *file)
{
    uint8_t *data = NULL;
    int size, len = 0, rv;
    char real[VORNP_PATH_SIZE];
    FILE *fp;

    if (!file || !vornp_path_resolve(file, real, sizeof(real)))
        return -1;
    fp = fopen(real, "rb");
    if (!fp)
        return -1;
    fseek(fp, 0, SEEK_END);
    size = (int)ftell(fp);
    rewind(fp);
    if (size > 0) {
        data = kro_malloc(size);
        len = (int)fread(data, 1, size, fp);
    }
    fclose(fp);
    if (size <= 0 || len != size) {
        kro_free(data);
        return -1;
    }
    rv = vornp_onie_decode(onie, data, size);
    kro_free(data);
    return rv;
}

/* Frees the contents, not the struct. In an all-zero record vx_list.next is NULL instead of
   pointing to the head, hence the extra test before the walk. */
void vornp_onie_info_free(vornp_onie_info_t *onie)
{
    vornp_list_links_t *l, *next;
    size_t i;

    if (!onie)
        return;
    for (i = 0; i < sizeof(text_fields__) / sizeof(text_fields__[0]); i++)
        kro_free(*(char **)((uint8_t *)onie + text_fields__[i].offset));
    kro_free(onie->id_string);
    if (onie->vx_list.next) {
        for (l = onie->vx_list.next; l && l != &onie->vx_list; l = next) {
            /* The successor is read before the node is freed. Freeing through the link pointer
               works only while links is the first member of the vx node. */
            next = l->next;
            kro_free(l);
        }
    }
}

/* Absent strings and a zero MAC range or device version are left out, but the MAC line is printed
   even when all bytes are zero. */
void vornp_onie_show(vornp_onie_info_t *onie, kro_pvs_t *pvs)
{
    benta_t b;

#define SHOW_TEXT(field, label)                                  \
    if (onie->field)                                             \
        benta_iprintf(&b, label ": %s", onie->field);
    benta_init(&b, pvs);
    SHOW_TEXT(product_name, "Product Name");
    SHOW_TEXT(part_number, "Part Number");
    SHOW_TEXT(serial_number, "Serial Number");
    benta_iprintf(&b, "MAC: %{mac}", onie->mac);
    if (onie->mac_range)
        benta_iprintf(&b, "MAC Range: %d", onie->mac_range);
    SHOW_TEXT(manufacturer, "Manufacturer");
    SHOW_TEXT(manufacture_date, "Manufacture Date");
    SHOW_TEXT(vendor, "Vendor");
    SHOW_TEXT(platform_name, "Platform Name");
    if (onie->device_version)
        benta_iprintf(&b, "Device Version: %u", onie->device_version);
    SHOW_TEXT(label_revision, "Label Revision");
    SHOW_TEXT(country_code, "Country Code");
    SHOW_TEXT(diag_version, "Diag Version");
    SHOW_TEXT(service_tag, "Service Tag");
    SHOW_TEXT(onie_version, "ONIE Version");
#undef SHOW_TEXT
}

static void add_text__(cJSON *obj, const char *key, const char *value)
{
    if (value)
        cJSON_AddStringToObject(obj, key, value);
    else
        cJSON_AddNullToObject(obj, key);
}

/* Unlike the text form, this writes each of its keys every time, with null for an absent string,
   so the set of keys does not vary. */
void vornp_onie_show_json(vornp_onie_info_t *onie, kro_pvs_t *pvs)
{
    cJSON *obj = cJSON_CreateObject();
    char *text;

    add_text__(obj, "Product Name", onie->product_name);
    add_text__(obj, "Part Number", onie->part_number);
    add_text__(obj, "Serial Number", onie->serial_number);
    marlo_add_string_to_object(obj, "MAC", "%{mac}", onie->mac);
    add_text__(obj, "Manufacturer", onie->manufacturer);
    add_text__(obj, "Manufacture Date", onie->manufacture_date);
    add_text__(obj, "Vendor", onie->vendor);
    add_text__(obj, "Platform Name", onie->platform_name);
    add_text__(obj, "Label Revision", onie->label_revision);
    add_text__(obj, "Country Code", onie->country_code);
    add_text__(obj, "Diag Version", onie->diag_version);
    add_text__(obj, "Service Tag", onie->service_tag);
    add_text__(obj, "ONIE Version", onie->onie_version);
    cJSON_AddNumberToObject(obj, "Device Version", onie->device_version);
    marlo_add_string_to_object(obj, "CRC", "0x%x", onie->crc);
    text = cJSON_Print(obj);
    kro_pvs_printf(pvs, "%s\n", text ? text : "");
    free(text);
    cJSON_Delete(obj);
}

/* Tries the type code first, then the label. Type 0x2B is looked up as "0x2b", and
   cJSON_GetObjectItem ignores case, so "0x2B" matches as well. Only JSON strings count; the caller
   frees the returned copy. */
static char *lookup_entry__(cJSON *root, uint8_t type, const char *label)
{
    char key[8];
    cJSON *item;

    snprintf(key, sizeof(key), "0x%x", type);
    item = cJSON_GetObjectItem(root, key);
    if (!item || item->type != cJSON_String)
        item = cJSON_GetObjectItem(root, label);
    if (!item || item->type != cJSON_String || !item->valuestring)
        return NULL;
    return kro_strdup(item->valuestring);
}

/* A missing entry is no error and leaves its field NULL or zero. A parse error is returned
   unchanged, with the record already cleared. */
int vornp_onie_read_json(vornp_onie_info_t *onie, const char *file)
{
    cJSON *root = NULL;
    char *text;
    size_t i;
    int rv;

    clear__(onie);
    rv = marlo_parse_file(file, &root);
    if (rv < 0) {
        VLOG_ERROR("[vornplib] Could not parse ONIE JSON file '%s' rv=%{kro_error}", file, rv);
        return rv;
    }
    for (i = 0; i < sizeof(text_fields__) / sizeof(text_fields__[0]); i++) {
        text = lookup_entry__(root, text_fields__[i].type, text_fields__[i].label);
        if (text)
            *(char **)((uint8_t *)onie + text_fields__[i].offset) = text;
    }
    text = lookup_entry__(root, 0x24, "MAC");
    if (text) {
        unsigned int m[6] = { 0 };
        int k;

        /* Parts that do not parse stay 0, so "00:1a:2b" gives 00:1a:2b:00:00:00. */
        sscanf(text, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]);
        for (k = 0; k < 6; k++)
            onie->mac[k] = m[k] & 0xff;
        kro_free(text);
    }
    text = lookup_entry__(root, 0x26, "Device Version");
    if (text) {
        onie->device_version = (uint8_t)atoi(text);
        kro_free(text);
    }
    text = lookup_entry__(root, 0x2A, "MAC Range");
    if (text) {
        onie->mac_range = (uint16_t)atoi(text);
        kro_free(text);
    }
    cJSON_Delete(root);
    return 0;
}

void vornp_platform_info_show(vornp_platform_info_t *pi, kro_pvs_t *pvs)
{
    benta_t b;

    benta_init(&b, pvs);
    if (pi->cpld_versions)
        benta_iprintf(&b, "CPLD Versions: %s", pi->cpld_versions);
    if (pi->other_versions)
        benta_iprintf(&b, "Other Versions: %s", pi->other_versions);
}

/* The order of the two keys is fixed, so the comma always follows the first value. An absent
   string becomes a bare null without quotes. */
void vornp_platform_info_show_json(vornp_platform_info_t *pi, kro_pvs_t *pvs)
{
    kro_pvs_printf(pvs, "{\n");
    kro_pvs_printf(pvs, "    \"%s\" : ", "CPLD Versions");
    if (pi->cpld_versions)
        kro_pvs_printf(pvs, "\"%s\"%s\n", pi->cpld_versions, ",");
    else
        kro_pvs_printf(pvs, "null%s\n", ",");
    kro_pvs_printf(pvs, "    \"%s\" : ", "Other Versions");
    if (pi->other_versions)
        kro_pvs_printf(pvs, "\"%s\"%s\n", pi->other_versions, "");
    else
        kro_pvs_printf(pvs, "null%s\n", "");
    kro_pvs_printf(pvs, "}\n");
}
