// ONIE TlvInfo decoding of script-built images, printing and the JSON reader.
#include <gtest/gtest.h>

#include <string>

#include <vornp/vornplib.h>

#include "support/test_root.h"

namespace {

std::string image_path(const char *name)
{
    return std::string(ONIE_IMAGE_DIR) + "/" + name;
}

// Decodes a named image on construction and keeps the result code beside the record. The
// destructor frees the record after a failed decode too, so the decoder must leave it in a state
// that can be freed. Copies must be avoided: the list head lies inside info, and copied links
// would still lead to the old one.
struct Decoded {
    vornp_onie_info_t info = {};
    int rv;
    explicit Decoded(const char *name) { rv = vornp_onie_decode_file(&info, image_path(name).c_str()); }
    ~Decoded() { vornp_onie_info_free(&info); }
};

// Prints the record into a memory buffer and returns the text as a string that needs no freeing.
std::string show(vornp_onie_info_t *info, bool json)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    if (json)
        vornp_onie_show_json(info, pvs);
    else
        vornp_onie_show(info, pvs);
    char *s = kro_pvs_buffer_get(pvs);
    // The buffer may hand back null when nothing was printed, and a std::string must not be built
    // from that.
    std::string out = s ? s : "";
    kro_free(s);
    kro_pvs_destroy(pvs);
    return out;
}

TEST(Onie, Crc32)
{
    // 0xCBF43926 is the well-known check value of CRC-32 for these nine digits.
    EXPECT_EQ(vornp_crc32(0, "123456789", 9), 0xCBF43926u);
    // With no data the start value comes back unchanged. That lets a checksum be computed in
    // pieces, each call starting from the result of the one before.
    EXPECT_EQ(vornp_crc32(7, "x", 0), 7u);
    EXPECT_EQ(vornp_crc32(vornp_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
}

TEST(Onie, DecodesAFullImage)
{
    Decoded d("full.bin");
    // The test stops here on failure, since the strings compared below would not have been filled
    // in.
    ASSERT_EQ(d.rv, 0);
    EXPECT_STREQ(d.info.product_name, "AS7726-32X");
    EXPECT_STREQ(d.info.service_tag, "TAG9");
    EXPECT_EQ(d.info.mac_range, 128);
    EXPECT_EQ(d.info.device_version, 3);
    EXPECT_EQ(d.info.header_version, 1);
    EXPECT_STREQ(d.info.id_string, "TlvInfo");
    EXPECT_NE(d.info.crc, 0u);
    // The plain listing leaves out the id string, the header version and the CRC, although all
    // three are set in the record.
    EXPECT_EQ(show(&d.info, false),
              "        Product Name: AS7726-32X\n        Part Number: FP3ZZ7632014A\n"
              "        Serial Number: 772632X1234567\n        MAC: 00:1a:ff:0b:c0:01\n"
              "        MAC Range: 128\n        Manufacturer: Accton\n"
              "        Manufacture Date: 12/16/2026 23:00:00\n        Vendor: Acme Networks\n"
              "        Platform Name: x86_64-accton_as7726_32x-r0\n        Device Version: 3\n"
              "        Label Revision: R01\n        Country Code: TW\n        Diag Version: 1.0.0\n"
              "        Service Tag: TAG9\n        ONIE Version: 2026.11\n");
}

TEST(Onie, RefusesBadImages)
{
    for (const char *name : { "badcrc.bin", "version2.bin", "toolong.bin", "truncated.bin", "zero.bin" }) {
        Decoded d(name);
        EXPECT_EQ(d.rv, -1) << name;
    }
    vornp_onie_info_t info = {};
    // Eight bytes hold just the id and its zero byte. The header also needs one version byte and
    // two length bytes, 11 in all, which is what the next call passes with a null record.
    EXPECT_EQ(vornp_onie_decode(&info, (const uint8_t *)"TlvInfo", 8), -1);
    EXPECT_EQ(vornp_onie_decode(nullptr, (const uint8_t *)"TlvInfo\0\1\0\0", 11), -1);
    EXPECT_EQ(vornp_onie_decode_file(&info, "/nonexistent"), -1);
}

TEST(Onie, EdgeImages)
{
    Decoded empty("empty.bin");
    EXPECT_EQ(empty.rv, 0);
    EXPECT_EQ(empty.info.product_name, nullptr);
    Decoded two("twonames.bin");
    // When a type occurs twice, the later entry replaces the earlier one.
    EXPECT_STREQ(two.info.product_name, "second");
    Decoded unknown("unknown.bin");
    // An unknown type is skipped without an error, and the serial number of the same image is
    // still read.
    EXPECT_EQ(unknown.rv, 0);
    EXPECT_STREQ(unknown.info.serial_number, "SN1");
    Decoded vx("vx.bin");
    ASSERT_EQ(vx.rv, 0);
    std::vector<int> sizes;
    // The list is circular and its head is in the record, so the walk ends on reaching the head
    // again. The cast to vornp_onie_vx_t requires the links to be its first member.
    for (vornp_list_links_t *l = vx.info.vx_list.next; l != &vx.info.vx_list; l = l->next)
        sizes.push_back(((vornp_onie_vx_t *)l)->size);
    // Each vendor extension keeps its own node, in image order. 255 is the largest size a one-byte
    // length can state, and index 254 checks that its last byte was stored.
    EXPECT_EQ(sizes, (std::vector<int>{ 255, 1, 1 }));
    EXPECT_EQ(((vornp_onie_vx_t *)vx.info.vx_list.next)->data[254], 254);
    Decoded mac("mac_only.bin");
    // Fields that were not set produce no line in the plain listing, so a lone MAC prints alone.
    EXPECT_EQ(show(&mac.info, false), "        MAC: de:ad:be:ef:00:01\n");
}

TEST(Onie, JsonOfAnEmptyRecord)
{
    Decoded empty("empty.bin");
    std::string json = show(&empty.info, true);
    // Unlike the plain listing, the JSON form keeps unset fields and shows them as null, zero or
    // an all-zero MAC.
    EXPECT_NE(json.find("\"Product Name\":\tnull"), std::string::npos) << json;
    EXPECT_NE(json.find("\"MAC\":\t\"00:00:00:00:00:00\""), std::string::npos);
    EXPECT_NE(json.find("\"Device Version\":\t0"), std::string::npos);
    EXPECT_NE(json.find("\"CRC\":\t\"0x0\""), std::string::npos);
}

TEST(Onie, ReadsJson)
{
    TestRoot root;
    // A key may be a type code or a label. For the product name both are given, and the type code
    // wins. MAC parts may have a single digit, numbers are given as strings, and the vendor is
    // ignored because it is a bare number.
    root.write("/etc/onie.json",
               "{\"0x21\": \"ByType\", \"Product Name\": \"ByLabel\", \"MAC\": \"1:2:3:a:b:ff\","
               " \"Device Version\": \"4\", \"0x2a\": \"256\", \"Vendor\": 5}");
    // The record is not zeroed here, so the reader has to initialise it. The null vendor below
    // depends on that.
    vornp_onie_info_t info;
    ASSERT_EQ(vornp_onie_read_json(&info, "/etc/onie.json"), 0);
    EXPECT_STREQ(info.product_name, "ByType");
    EXPECT_EQ(info.mac[5], 0xff);
    EXPECT_EQ(info.device_version, 4);
    EXPECT_EQ(info.mac_range, 256);
    EXPECT_EQ(info.vendor, nullptr);
    vornp_onie_info_free(&info);
    // The record was freed just before, and after this failed read it is not freed again.
    EXPECT_EQ(vornp_onie_read_json(&info, "/etc/none.json"), -2);
}

TEST(Onie, PlatformInfo)
{
    // An array gives a writable string, as the record holds plain char pointers.
    char cpld[] = "1.2";
    vornp_platform_info_t pi = { cpld, nullptr };
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    vornp_platform_info_show_json(&pi, pvs);
    vornp_platform_info_show(&pi, pvs);
    char *s = kro_pvs_buffer_get(pvs);
    // Both printers write to the same buffer, JSON first. A missing version is shown as null in
    // JSON and left out of the plain text.
    EXPECT_STREQ(s, "{\n    \"CPLD Versions\" : \"1.2\",\n    \"Other Versions\" : null\n}\n"
                    "        CPLD Versions: 1.2\n");
    kro_free(s);
    kro_pvs_destroy(pvs);
}

}  // namespace
