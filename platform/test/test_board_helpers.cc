// The helpers of <vornp/board.h> that every board library builds on: id
// lists, the ONIE image, row look-ups, attribute and EEPROM page reads.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <vornp/board.h>

#include "support/test_root.h"

// Checks the shared board helpers, mostly through tables of cases that pair inputs with the
// expected return code and the expected contents of the output. Tests that read files create a
// TestRoot first, so absolute paths such as /sys/eeprom resolve inside a private directory that
// goes away with the test. Output buffers are filled with a marker before a call, which tells
// bytes the helper wrote from bytes it left alone.
extern "C" kro_log_t __kro_log_vornp_test_board__;

namespace {

TEST(BoardHelpers, OidsFillInGroupOrderWithinCapacity)
{
    // The LED group has a count of 0 and must add nothing, so the fan id follows directly after
    // the two thermal ids.
    const vornp_board_oid_group groups[] = {
        { VORNP_OID_TYPE_THERMAL, 2 }, { VORNP_OID_TYPE_LED, 0 }, { VORNP_OID_TYPE_FAN, 1 } };
    const vornp_oid_t t1 = VORNP_THERMAL_ID_CREATE(1), t2 = VORNP_THERMAL_ID_CREATE(2),
                      f1 = VORNP_FAN_ID_CREATE(1), x = 0xffffffffu;
    // Slots inside the capacity are filled or zeroed, and slots past it keep the marker x. With
    // max 2 the fan id is cut off; with max -1 nothing is written, yet the call still returns 0.
    struct Case {
        int max;
        std::vector<vornp_oid_t> want; // of a table of 5 entries
    } cases[] = {
        { 5, { t1, t2, f1, 0, 0 } },
        { 3, { t1, t2, f1, x, x } },
        { 2, { t1, t2, x, x, x } },
        { 0, { x, x, x, x, x } },
        { -1, { x, x, x, x, x } },
    };
    for (const Case &c : cases) {
        // The table has 5 entries whatever max is, so a write past the capacity shows up as a
        // changed marker instead of landing outside the vector.
        std::vector<vornp_oid_t> table(5, x);
        EXPECT_EQ(vornp_board_oids_fill(table.data(), c.max, groups, 3), 0) << c.max;
        EXPECT_EQ(table, c.want) << c.max;
    }
    EXPECT_EQ(vornp_board_oids_fill(nullptr, 5, groups, 3), VORNP_STATUS_E_PARAM);
}

TEST(BoardHelpers, OnieImageIsWholeOrNothing)
{
    TestRoot root;
    // Any non-null address will do here, as it is never dereferenced: it shows that a failed read
    // resets the pointer to null.
    uint8_t *data = reinterpret_cast<uint8_t *>(&root);
    int size = -1;

    // No file exists yet, and the last argument is the status to return in that case. Two
    // different values show that it is passed through and not fixed.
    for (int status : { VORNP_STATUS_E_INTERNAL, VORNP_STATUS_E_UNSUPPORTED }) {
        EXPECT_EQ(vornp_board_onie_read("/sys/eeprom", &data, &size, status), status);
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0);
    }
    // Anything below the full 256 bytes is refused, up to and including 255, and size goes back to
    // 0.
    for (size_t n : { 0, 1, 255 }) {
        root.write("/sys/eeprom", std::string(n, 'T'));
        size = -1;
        EXPECT_EQ(vornp_board_onie_read("/sys/eeprom", &data, &size, VORNP_STATUS_E_INTERNAL),
                  VORNP_STATUS_E_INTERNAL)
            << n;
        EXPECT_EQ(size, 0);
    }
    // The file is longer than the image, so the read has to stop at 256 of the 300 bytes. Steps of
    // 5 give 256 different byte values in that range, so a shifted copy would not match.
    std::string image(300, '\0');
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 5);
    root.write("/sys/eeprom", image);
    ASSERT_EQ(vornp_board_onie_read("/sys/eeprom", &data, &size, VORNP_STATUS_E_INTERNAL), 0);
    ASSERT_EQ(size, 256);
    EXPECT_EQ(memcmp(data, image.data(), 256), 0);
    kro_free(data);
    EXPECT_EQ(vornp_board_onie_read("/sys/eeprom", nullptr, &size, 0), VORNP_STATUS_E_PARAM);
    EXPECT_EQ(vornp_board_onie_read("/sys/eeprom", &data, nullptr, 0), VORNP_STATUS_E_PARAM);
}

TEST(BoardHelpers, RowLookUp)
{
    // Rows are indexed by id number, so row 0 is a placeholder and the count of 2 passed below
    // leaves it out, although the array has 3 entries.
    vornp_fan_info_t rows[3] = {};
    rows[1].hdr.id = VORNP_FAN_ID_CREATE(1);
    rows[2].hdr.id = VORNP_FAN_ID_CREATE(2);
    rows[2].rpm = 4321;
    // A hit returns the row index. Number 0 and number 3 lie just outside the valid range, and the
    // PSU id has a valid number but the wrong type.
    struct Case {
        vornp_oid_t id;
        int rc;
    } cases[] = {
        { VORNP_FAN_ID_CREATE(1), 1 },
        { VORNP_FAN_ID_CREATE(2), 2 },
        { VORNP_FAN_ID_CREATE(0), VORNP_STATUS_E_INVALID },
        { VORNP_FAN_ID_CREATE(3), VORNP_STATUS_E_INVALID },
        { VORNP_FAN_ID_CREATE(0xffffff), VORNP_STATUS_E_INVALID },
        { VORNP_PSU_ID_CREATE(1), VORNP_STATUS_E_INVALID },
        { 0, VORNP_STATUS_E_INVALID },
    };
    for (const Case &c : cases) {
        vornp_fan_info_t info;
        memset(&info, 0x55, sizeof(info));
        EXPECT_EQ(vornp_board_fan_row(c.id, rows, 2, &info), c.rc) << std::hex << c.id;
        // A refused id leaves the caller's record alone.
        EXPECT_EQ(info.hdr.id, c.rc > 0 ? c.id : 0x55555555u) << std::hex << c.id;
        if (c.rc == 2) {
            EXPECT_EQ(info.rpm, 4321);
        }
    }
    EXPECT_EQ(vornp_board_fan_row(VORNP_FAN_ID_CREATE(1), rows, 2, nullptr),
              VORNP_STATUS_E_PARAM);
    // The limit is inclusive: with 4 LEDs, number 4 is accepted and 5 is refused.
    EXPECT_EQ(vornp_board_oid_index(VORNP_LED_ID_CREATE(4), VORNP_OID_TYPE_LED, 4), 4);
    EXPECT_EQ(vornp_board_oid_index(VORNP_LED_ID_CREATE(5), VORNP_OID_TYPE_LED, 4),
              VORNP_STATUS_E_INVALID);
}

TEST(BoardHelpers, AttributeReads)
{
    TestRoot root;
    root.write("/sys/attr", "0x1f\n");
    char buf[8];
    // An expected length of 0 turns the length check off; otherwise the bytes read must match it,
    // so 5 passes and 4 fails for the five bytes of the attribute. String reads keep one byte for
    // the terminator: a len of 4 gives "0x1", and a len of 1 is refused. A string read that fails
    // on length still leaves its text in buf, and a missing file leaves an empty string.
    struct Case {
        bool string;
        const char *path;
        int len, expected, rc;
        const char *text; // for a string read
    } cases[] = {
        { false, "/sys/attr", 8, 0, 0, nullptr },
        { false, "/sys/attr", 8, 5, 0, nullptr },
        { false, "/sys/attr", 8, 4, -1, nullptr },
        { false, "/sys/attr", 3, 3, 0, nullptr },
        { false, "/sys/none", 8, 0, -1, nullptr },
        { false, nullptr, 8, 0, -1, nullptr },
        { false, "/sys/attr", 0, 0, -1, nullptr },
        { true, "/sys/attr", 8, 0, 0, "0x1f\n" },
        { true, "/sys/attr", 8, 5, 0, "0x1f\n" },
        { true, "/sys/attr", 4, 0, 0, "0x1" },
        { true, "/sys/attr", 4, 5, -1, "0x1" },
        { true, "/sys/none", 8, 0, -1, "" },
        { true, "/sys/attr", 1, 0, -1, nullptr },
        { true, nullptr, 8, 0, -1, nullptr },
    };
    for (const Case &c : cases) {
        // Refilling buf for each case keeps text or a terminator from the previous case from
        // satisfying the checks.
        memset(buf, 'z', sizeof(buf));
        int rc = c.string ? vornp_board_attr_read_string(c.path, buf, c.len, c.expected)
                          : vornp_board_attr_read_binary(c.path, buf, c.len, c.expected);
        EXPECT_EQ(rc, c.rc) << c.string << " " << (c.path ? c.path : "null") << " " << c.len
                            << " " << c.expected;
        if (c.text) {
            EXPECT_STREQ(buf, c.text);
        }
        if (!c.string && rc == 0) {
            // Compares no more than was asked for: with a len of 3 just "0x1" is checked.
            EXPECT_EQ(memcmp(buf, "0x1f\n", c.len < 5 ? c.len : 5), 0);
        }
    }
}

TEST(BoardHelpers, EepromPages)
{
    TestRoot root;
    std::string image(512, '\0');
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 3 + 1);
    uint8_t buf[256];
    kro_log_t *log = &__kro_log_vornp_test_board__;

    memset(buf, 0x55, sizeof(buf));
    // The device file is not there yet, so this first read has to fail.
    EXPECT_EQ(vornp_board_eeprom_page_read(log, "test", 1, 30, 0, buf), VORNP_STATUS_E_INTERNAL);
    root.write("/sys/bus/i2c/devices/30-0050/eeprom", image);
    for (int offset : { 0, 256 }) {
        ASSERT_EQ(vornp_board_eeprom_page_read(log, "test", 1, 30, offset, buf), 0) << offset;
        EXPECT_EQ(memcmp(buf, image.data() + offset, 256), 0) << offset;
    }
    // No part of a short page is handed out.
    root.write("/sys/bus/i2c/devices/30-0050/eeprom", image.substr(0, 300));
    // Of the 300 bytes only 44 lie past offset 256. The buffer still holds the page read before,
    // so the zeros checked next must come from the helper.
    EXPECT_EQ(vornp_board_eeprom_page_read(log, "test", 1, 30, 256, buf), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(std::string((char *)buf, 256), std::string(256, '\0'));
    // The first page is complete in the shortened file and still reads.
    EXPECT_EQ(vornp_board_eeprom_page_read(log, "test", 1, 30, 0, buf), 0);
}

} // namespace
