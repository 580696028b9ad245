// Delta AG7648 library over a fake board: CPLDs, fan controllers and power
// supplies as fake SMBus devices, sensors and module EEPROMs as files.
#include "board_fixture.h"

extern "C" {
VORNP_BOARD_MODULE_DECLARE(x86_64_delta_ag7648);
// This repeats the library's own row type by hand. Field order and types must match it exactly,
// because DeviceTable walks the library's array through this declaration. The signed bus lets the
// end row hold -1.
struct i2c_device {
    const char *name;
    int8_t bus;
    uint8_t addr;
};
const i2c_device *i2c_dev_find_by_name(const char *name);
int i2c_devname_read_byte(const char *name, int reg);
int get_product_id(void);
int chassis_fan_count(void);
int chassis_led_count(void);
int psu_status_info_get(int psu, const char *name);
int psu_value_info_get(int psu, const char *name);
}

namespace {

using namespace boards_test;

// The library keeps its own references to its exported data, so the test
// looks the tables up instead of linking them.
template <typename T> T *library_data(const char *name) { return static_cast<T *>(dlsym(RTLD_DEFAULT, name)); }

const std::string DEV = "/sys/bus/i2c/devices";

// These are bus addresses. The three CPLDs are used on bus 2 and the two fan controllers on bus 3,
// so a lookup needs the right bus as well as the right address.
enum { SYS = 0x31, MASTER = 0x32, SLAVE = 0x33, FANCTRL1 = 0x2a, FANCTRL2 = 0x29 };

// Fan n: controller address and channel.
const std::pair<int, int> FAN_CTRL[7] = {{0, 0},        {FANCTRL2, 1}, {FANCTRL2, 2}, {FANCTRL2, 3},
                                          {FANCTRL2, 4}, {FANCTRL1, 1}, {FANCTRL1, 2}};

// Fixture for the whole board. SetUp() puts the CPLDs and fan controllers on the fake buses with
// no state staged; a test then calls healthy_board() or writes registers itself, and breaks single
// parts from there. Registers are changed directly in the fake devices, while the library reaches
// the same devices through its own bus calls.
class Ag7648 : public BoardTest {
public:
    FakeDevice &master() { return i2c.dev(2, MASTER); }
    FakeDevice &slave() { return i2c.dev(2, SLAVE); }

    void SetUp() override {
        BoardTest::SetUp();
        i2c.dev(2, SYS);
        master();
        slave();
        i2c.dev(3, FANCTRL1);
        i2c.dev(3, FANCTRL2);
    }

    // Stages a tachometer count as the controller holds it: the upper eight bits in the first
    // register and the lower three at the top of the second. Count 123 becomes 15 and 3 * 32 = 96.
    // Channels start at 1 and take two registers each, so fan 6, channel 2, uses 0x12 and 0x13. A
    // count above 2047 would not fit.
    void set_tach(int fan, int count) {
        FakeDevice &d = i2c.dev(3, FAN_CTRL[fan].first);
        int c = FAN_CTRL[fan].second;
        d.regs[0x10 + 2 * (c - 1)] = count / 8;
        d.regs[0x11 + 2 * (c - 1)] = (count % 8) * 32;
    }
    // Returns the raw target bytes, first register first, in the same split as the tachometer
    // count. Tests compare bytes and not rpm, since different speeds can round to one count.
    std::pair<int, int> target(int fan) {
        FakeDevice &d = i2c.dev(3, FAN_CTRL[fan].first);
        int c = FAN_CTRL[fan].second;
        return {d.regs[0x20 + 2 * (c - 1)], d.regs[0x21 + 2 * (c - 1)]};
    }

    // Both supplies in and good, all fans in and turning at 7992 rpm.
    void healthy_board() {
        // Each supply has one nibble here, and 4 means in and good. The low nibble belongs to
        // supply 1.
        master().regs[3] = 0x44;
        for (int psu = 1; psu <= 2; psu++) {
            FakeDevice &pm = i2c.dev(6, psu == 1 ? 0x58 : 0x59);
            // Apart from 0x8b, these words carry a signed exponent in the top five bits and a
            // mantissa in the lower eleven. 0x0800 is exponent 1, 0xf800 is -1 and 0xf000 is -2,
            // so 0xf000 | 142 reads as 142 / 4 = 35.5. The word at 0x8b is a plain count of 1/512
            // units.
            pm.words[0x88] = 0x0800 | 230;  // 460 V... any linear word
            pm.words[0x8b] = 12 * 512;
            pm.words[0x89] = 0xf000 | 6;
            pm.words[0x8c] = 0xf800 | 500;
            pm.words[0x97] = 0x0800 | 100;
            pm.words[0x96] = 0x0800 | 90;
            pm.words[0x8d] = 0xf000 | 142;
            FakeDevice &ee = i2c.dev(6, psu == 1 ? 0x50 : 0x51);
            const char *sn = "SN12345678ABCD", *model = "DPS-460KB A    ";
            for (int i = 0; i < 14; i++)
                ee.regs[57 + i] = sn[i];
            // The model literal has 15 characters, so the sixteenth byte copied is its terminating
            // NUL. The serial loop above copies 14 characters and no terminator.
            for (int i = 0; i < 16; i++)
                ee.regs[12 + i] = model[i];
        }
        // A low bit means the fan tray is in. Only the presence bits are cleared, because the
        // other bits of registers 8 and 9 hold LED fields that a test may have set.
        master().regs[8] &= 0x3f;
        master().regs[9] &= ~0x01;
        for (int fan = 1; fan <= 6; fan++)
            set_tach(fan, 123);
    }

    // Stages sensors 2, 3 and 4, the ones the fan policy reads, in millidegrees. The value -1
    // removes the file to make a sensor unreadable, so a real reading of -1 cannot be staged,
    // though other negative values such as -3000 can.
    void set_temps(int t2, int t3, int t4) {
        const char *files[] = {"/3-004c/hwmon/hwmon2/temp1_input", "/3-004d/hwmon/hwmon3/temp1_input",
                               "/3-004e/hwmon/hwmon4/temp1_input"};
        int t[] = {t2, t3, t4};
        for (int i = 0; i < 3; i++) {
            if (t[i] == -1)
                remove_file(DEV + files[i]);
            else
                write_file(DEV + files[i], std::to_string(t[i]) + "\n");
        }
    }
};

// ---- system --------------------------------------------------------------------------

TEST_F(Ag7648, SystemInformation) {
    EXPECT_STREQ(vornp_sysi_platform_get(), "x86-64-delta-ag7648");
    EXPECT_EQ(__vornp_platform_version__, 1u);

    // The order of the types must match the board's list in sysi.c. The counts add up to 21
    // objects, fewer than the 24 passed to both helpers.
    EXPECT_EQ(oids_got(24), oid_list({{VORNP_OID_TYPE_THERMAL, 6},
                                      {VORNP_OID_TYPE_LED, 7},
                                      {VORNP_OID_TYPE_FAN, 6},
                                      {VORNP_OID_TYPE_PSU, 2}},
                                     24));

    i2c.dev(2, SYS).regs[0] = 0x25;
    vornp_platform_info_t pi = {};
    ASSERT_EQ(vornp_sysi_platform_info_get(&pi), 0);
    EXPECT_STREQ(pi.cpld_versions, "5");
    kro_free(pi.cpld_versions);
    // Without the CPLD the call still succeeds, so a caller cannot tell a failed read from version
    // 15 by the return value.
    i2c.remove(2, SYS);
    ASSERT_EQ(vornp_sysi_platform_info_get(&pi), 0);
    EXPECT_STREQ(pi.cpld_versions, "15");
    kro_free(pi.cpld_versions);

    EXPECT_EQ(vornp_sysi_platform_set("x86-64-delta-ag7648"), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sysi_platform_set(nullptr), VORNP_STATUS_E_UNSUPPORTED);
    // Extra text in front of the name does no harm, as the name may stand anywhere in the string.
    EXPECT_EQ(vornp_sysi_platform_set("onie x86-64-delta-ag7648-r0"), 0);

    vornp_onie_info_t onie = {};
    // The name starts as a heap string because the library frees it before storing its own.
    onie.platform_name = kro_strdup("from the eeprom");
    EXPECT_EQ(vornp_sysi_onie_info_get(&onie), 0);
    EXPECT_STREQ(onie.platform_name, "x86-64-delta-ag7648-r0");
    kro_free(onie.platform_name);
    EXPECT_EQ(vornp_sysi_onie_info_get(nullptr), 0);
}

TEST_F(Ag7648, OnieData) {
    FakeDevice &ee = i2c.dev(2, 0x53);
    // Since 13 is odd, the 256 bytes are all different, so a block read from or stored at a wrong
    // offset would show.
    for (int i = 0; i < 256; i++)
        ee.regs[i] = (i * 13) & 0xff;
    uint8_t *data = nullptr;
    int size = -1;
    ASSERT_EQ(vornp_sysi_onie_data_get(&data, &size), 0);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(size, 256);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(data[i], (i * 13) & 0xff) << i;
    vornp_sysi_onie_data_free(data);

    // Two failures are retried; a block failing three times gives no image.
    ee.failing_reads = 2;
    ASSERT_EQ(vornp_sysi_onie_data_get(&data, &size), 0);
    vornp_sysi_onie_data_free(data);
    i2c.remove(2, 0x53);
    // Here data still holds the pointer freed above and size still holds 256, so the next two
    // checks prove that the failing call itself resets both outputs.
    EXPECT_EQ(vornp_sysi_onie_data_get(&data, &size), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);
}

TEST_F(Ag7648, DeviceTable) {
    const i2c_device *i2c_device_list = library_data<const i2c_device>("i2c_device_list");
    ASSERT_NE(i2c_device_list, nullptr);
    int rows = 0;
    // A null name ends the table. The row it stops on is checked below for its bus and address, so
    // those markers must stay in place when rows are added.
    while (i2c_device_list[rows].name)
        rows++;
    EXPECT_EQ(rows, 73);
    EXPECT_EQ(i2c_device_list[rows].bus, -1);
    EXPECT_EQ(i2c_device_list[rows].addr, 0xff);
    // The port rows follow one rule, bus = port + 9 at address 0x50, so the samples take both ends
    // of each group: ports 1 and 48 on buses 10 and 57, ports 49 and 54 on 58 and 63. ID_EEPROM
    // and FAN3EEPROM share address 0x53 and differ only by bus.
    struct {
        const char *name;
        int bus, addr;
    } cases[] = {{"RTC", 0, 0x69},          {"CURT_MONTOR", 1, 0x40}, {"ID_EEPROM", 2, 0x53},
                 {"MASTERCPLD", 2, 0x32},   {"FANCTRL1", 3, 0x2a},    {"FANCTRL2", 3, 0x29},
                 {"FAN3EEPROM", 3, 0x53},   {"SFP1", 10, 0x50},       {"SFP48", 57, 0x50},
                 {"QSFP49", 58, 0x50},      {"QSFP54", 63, 0x50},     {"PSU1_PMBUS", 6, 0x58},
                 {"PSU2_EEPROM", 6, 0x51},  {"TMP3_CLOSE_TO_QSFP", 3, 0x4e}};
    for (const auto &c : cases) {
        const i2c_device *d = i2c_dev_find_by_name(c.name);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->bus, c.bus) << c.name;
        EXPECT_EQ(d->addr, c.addr) << c.name;
    }
    // Port 54 is the last, so the name after it finds nothing. Unknown and null names both return
    // null, and a byte read by an unknown name gives -1.
    EXPECT_EQ(i2c_dev_find_by_name("SFP55"), nullptr);
    EXPECT_EQ(i2c_dev_find_by_name(nullptr), nullptr);
    EXPECT_EQ(i2c_devname_read_byte("NOPE", 0), -1);
    EXPECT_EQ(*library_data<int>("i2c_flag"), 2);
    EXPECT_EQ(get_product_id(), 2);
    EXPECT_EQ(chassis_fan_count(), 6);
    EXPECT_EQ(chassis_led_count(), 7);

    EXPECT_STREQ(x86_64_delta_ag7648_config_lookup("X86_64_DELTA_AG7648_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS"), "1");
    EXPECT_STREQ(__kro_log_x86_64_delta_ag7648__.name, "x86_64_delta_ag7648");
}

// ---- fans -------------------------------------------------------------------------------

TEST_F(Ag7648, FanBoardInit) {
    EXPECT_EQ(vornp_fani_init(), 0);
    // The comparison is by exact sequence, so reordering the writes in the library breaks this
    // test even if the final registers agree. Both controllers get their registers 0 and 1 first,
    // then the channels follow, the four of FANCTRL2 before the two of FANCTRL1.
    std::vector<I2cWrite> want = {
        {3, FANCTRL1, 0x00, 0x10, false}, {3, FANCTRL2, 0x00, 0x10, false},
        {3, FANCTRL1, 0x01, 0x00, false}, {3, FANCTRL2, 0x01, 0x00, false},
    };
    for (int c = 1; c <= 4; c++) {
        want.push_back({3, FANCTRL2, 0x02 + c - 1, 0xc0, false});
        // The start target 0x0f, 0x60 is count 15 * 8 + 3 = 123, the count that FanRecords reads
        // back as 7992 rpm.
        want.push_back({3, FANCTRL2, 0x20 + 2 * (c - 1), 0x0f, false});
        want.push_back({3, FANCTRL2, 0x21 + 2 * (c - 1), 0x60, false});
    }
    for (int c = 1; c <= 2; c++) {
        want.push_back({3, FANCTRL1, 0x02 + c - 1, 0xc0, false});
        want.push_back({3, FANCTRL1, 0x20 + 2 * (c - 1), 0x0f, false});
        want.push_back({3, FANCTRL1, 0x21 + 2 * (c - 1), 0x60, false});
    }
    EXPECT_EQ(i2c.writes, want);
    // Programmed once per process.
    i2c.writes.clear();
    vornp_fan_info_t fi;
    // The helper sets registers directly and adds nothing to the write log, so any entry found
    // below would come from the library.
    healthy_board();
    vornp_fani_info_get(VORNP_FAN_ID_CREATE(1), &fi);
    EXPECT_TRUE(i2c.writes.empty());
}

TEST_F(Ag7648, FanRecords) {
    healthy_board();
    // The speed is 983040 / count, cut to a whole number, and the percentage is that speed against
    // 19000 rpm, also cut. Count 52 gives 18904 rpm and 99 percent. Count 51 gives 19275 rpm and
    // 101 percent, so the percentage is not capped at 100.
    struct {
        int fan, count, rpm, percentage;
        const char *cls;
    } cases[] = {
        {1, 123, 7992, 42, "VORNP_FAN_MODE_NORMAL"}, {2, 52, 18904, 99, "VORNP_FAN_MODE_FAST"},
        {3, 51, 19275, 101, "VORNP_FAN_MODE_LAST"},  {4, 300, 3276, 17, "VORNP_FAN_MODE_SLOW"},
        {5, 1000, 983, 5, "VORNP_FAN_MODE_SLOW"},    {6, 2047, 480, 2, "VORNP_FAN_MODE_SLOW"},
        {6, 280, 3510, 18, "VORNP_FAN_MODE_SLOW"},   {2, 180, 5461, 28, "VORNP_FAN_MODE_SLOW"},
        {1, 75, 13107, 68, "VORNP_FAN_MODE_NORMAL"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fan);
        set_tach(c.fan, c.count);
        vornp_fan_info_t fi;
        ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(c.fan), &fi), 0);
        EXPECT_EQ(std::string(fi.hdr.description), "Chassis Fan " + std::to_string(c.fan));
        // Across this test bit 0 goes with a fan that is in and bit 1 with a failure, while bit 2
        // stays set even for a missing fan, which reports 0x4.
        EXPECT_EQ(fi.status, 0x5u);
        EXPECT_EQ(fi.caps, 0x3cu);
        EXPECT_EQ(fi.mode, -1);
        EXPECT_EQ(fi.rpm, c.rpm);
        EXPECT_EQ(fi.percentage, c.percentage);
        // The model field carries the name of the speed class, not a part number.
        EXPECT_STREQ(fi.model, c.cls);
    }
    vornp_fan_info_t fi;
    // A count of 0 has no speed: reported as a failed fan, without dividing.
    set_tach(4, 0);
    ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(4), &fi), 0);
    EXPECT_EQ(fi.rpm, 0);
    EXPECT_EQ(fi.status, 0x7u);
    // Fans 3 and 4 out.
    master().regs[8] |= 0x80;
    // The call fails, yet the record is filled as far as the description and status, so callers
    // can still show which fan is missing.
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(3), &fi), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(fi.status, 0x4u);
    EXPECT_STREQ(fi.hdr.description, "Chassis Fan 3");
    // Tachometer unreadable.
    i2c.dev(3, FANCTRL1).failing_reads = 100;
    // Fan 5 is on FANCTRL1. Its status matches the zero-count case above, but here the call
    // returns an error as well, because no count could be read at all.
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(5), &fi), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(fi.status, 0x7u);
    i2c.remove(2, MASTER);
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(1), &fi), VORNP_STATUS_E_INVALID);
    // Supply fans: the static row.
    ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(8), &fi), 0);
    // The master CPLD is already gone at this point, so the success shows that this record does
    // not depend on its presence bits.
    EXPECT_STREQ(fi.hdr.description, "Chassis PSU-2 Fan 1");
    EXPECT_EQ(fi.status, 0x5u);
    EXPECT_EQ(fi.caps, 0x30u);
    // Fan numbers run from 1 to 8 here, and an id of another type is refused even when its number
    // would be in range.
    for (vornp_oid_t id : {VORNP_FAN_ID_CREATE(0), VORNP_FAN_ID_CREATE(9), VORNP_LED_ID_CREATE(1)})
        EXPECT_EQ(vornp_fani_info_get(id, &fi), VORNP_STATUS_E_INVALID);
}

TEST_F(Ag7648, FanSetters) {
    vornp_fani_init();
    // The count written is 983040 / rpm + 0.3, cut to a whole number. For 7500 that is 131, stored
    // as 131 / 8 = 16 and 3 * 32 = 0x60. For 100 it is 9830, whose upper part 1228 keeps only its
    // low byte 0xcc.
    struct {
        int fan, rpm, hi, lo;
    } cases[] = {{1, 7500, 0x10, 0x60}, {4, 19000, 0x06, 0x80}, {5, 10000, 0x0c, 0x40},
                 {6, 13000, 0x09, 0x60}, {2, 100, 0xcc, 0xc0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.rpm);
        EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(c.fan), c.rpm), 0);
        EXPECT_EQ(target(c.fan), std::make_pair(c.hi, c.lo));
    }
    // Half of 19000 is 9500, which gives count 103: 12 in the first byte and 7 * 32 = 0xe0 in the
    // second.
    EXPECT_EQ(vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(3), 50), 0);  // 9500 rpm
    EXPECT_EQ(target(3), std::make_pair(0x0c, 0xe0 & 0xff));
    // Fan 7 belongs to a supply: it has a record but no speed to set, hence a different status
    // from the out-of-range fan 9.
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(7), 7500), VORNP_STATUS_E_UNSUPPORTED);
    // Zero and negative speeds must be refused before the count is computed, as the speed is the
    // divisor.
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(1), 0), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(1), -500), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(1), 0), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(9), 7500), VORNP_STATUS_E_INVALID);
    i2c.dev(3, FANCTRL2).fail_writes = true;
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(1), 7500), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_fani_mode_set(VORNP_FAN_ID_CREATE(1), 0), VORNP_STATUS_E_UNSUPPORTED);
}

TEST_F(Ag7648, FanPolicy) {
    vornp_fani_init();
    // The rows sit on and beside the band edges. Sum 74999 is the last that gives 7500. 60000,
    // 70000 and 74000 have mean 68000 and give 16000. In the last row one hot sensor is averaged
    // with two at 0, and the mean of 33333 gives 10000.
    struct {
        int t2, t3, t4, rpm;  // rpm 0: fans keep their speed
    } cases[] = {
        {24999, 25000, 25000, 7500},  {25000, 25000, 25000, 0},     {29000, 29000, 29000, 0},
        {30000, 30000, 30000, 10000}, {39999, 39999, 39999, 10000}, {42000, 42000, 42000, 0},
        {45000, 45000, 45000, 13000}, {57000, 57000, 57000, 0},     {60000, 70000, 74000, 16000},
        {76000, 76000, 76000, 0},     {80000, 80000, 80000, 19000}, {0, 0, 100000, 10000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.t2 << " " << c.t3 << " " << c.t4);
        for (int fan = 1; fan <= 6; fan++) {
            // The marker 0xaa cannot be a written target, because the second byte of a target is a
            // multiple of 32. Finding it afterwards therefore proves that the fan was left alone.
            i2c.dev(3, FAN_CTRL[fan].first).regs[0x20 + 2 * (FAN_CTRL[fan].second - 1)] = 0xaa;
            i2c.dev(3, FAN_CTRL[fan].first).regs[0x21 + 2 * (FAN_CTRL[fan].second - 1)] = 0xaa;
        }
        set_temps(c.t2, c.t3, c.t4);
        EXPECT_EQ(vornp_sysi_platform_manage_fans(), 0);
        for (int fan = 1; fan <= 6; fan++) {
            // The expected count is worked out apart from the library. At 19000 rpm 51.74 + 0.3
            // passes 52 and is cut to 52, while at 10000 rpm 98.30 + 0.3 stays 98.
            int count = c.rpm ? (int)((float)1966080 / (float)(2 * c.rpm) + 0.3f) : 0;
            auto want = c.rpm ? std::make_pair((count / 8) % 256, (count * 32) % 256) : std::make_pair(0xaa, 0xaa);
            EXPECT_EQ(target(fan), want) << "fan " << fan;
        }
    }
    // An unreadable sensor ends the step; no fan changes.
    set_temps(30000, -1, 30000);
    i2c.writes.clear();
    EXPECT_EQ(vornp_sysi_platform_manage_fans(), VORNP_STATUS_E_INTERNAL);
    EXPECT_TRUE(i2c.writes.empty());
    EXPECT_TRUE(shell.commands.empty());
}

// ---- thermal and power --------------------------------------------------------------

TEST_F(Ag7648, ThermalRecords) {
    // Sensor 1 sits on bus 2 and takes no part in the fan policy, so set_temps() does not cover
    // it.
    write_file(DEV + "/2-004d/hwmon/hwmon1/temp1_input", "38500\n");
    set_temps(41000, -3000, 52000);
    healthy_board();
    // Sensors 1 to 4 are read from files and have no parent. Sensors 5 and 6 are read from the
    // supplies, 142 / 4 = 35.5 degrees, and name their supply as parent.
    struct {
        int sensor, temp;
        const char *desc;
        vornp_oid_t parent;
    } cases[] = {
        {1, 38500, "Thermal Sensor 1- close to cpu", 0},
        {2, 41000, "Thermal Sensor 1- close to mac", 0},
        {3, -3000, "Thermal Sensor 2- close to sfp+ phy", 0},
        {4, 52000, "Thermal Sensor 2- close to qsfp phy", 0},
        {5, 35500, "PSU-1 Thermal Sensor 1", VORNP_PSU_ID_CREATE(1)},
        {6, 35500, "PSU-2 Thermal Sensor 1", VORNP_PSU_ID_CREATE(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sensor);
        vornp_thermal_info_t ti;
        ASSERT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(c.sensor), &ti), 0);
        EXPECT_STREQ(ti.hdr.description, c.desc);
        EXPECT_EQ(ti.hdr.parent, c.parent);
        EXPECT_EQ(ti.mcelsius, c.temp);
        EXPECT_EQ(ti.status, 0x1u);
        EXPECT_EQ(ti.caps, 0xfu);
        EXPECT_EQ(ti.threshold_1, 45000);
        EXPECT_EQ(ti.threshold_2, 55000);
        EXPECT_EQ(ti.threshold_3, 60000);
    }
    vornp_thermal_info_t ti;
    master().regs[3] = 0x80;  // supply 1 not good, supply 2 out
    ASSERT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(5), &ti), 0);
    // A supply that is in but not good gives a failed sensor at 0 degrees, and one that is out
    // gives status 0. Both calls return 0, so callers must look at the status before using the
    // temperature.
    EXPECT_EQ(ti.status, 0x3u);
    EXPECT_EQ(ti.mcelsius, 0);
    ASSERT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(6), &ti), 0);
    EXPECT_EQ(ti.status, 0x0u);
    // An unreadable board sensor is a failure, not 0 degrees.
    remove_file(DEV + "/3-004c/hwmon/hwmon2/temp1_input");
    EXPECT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(2), &ti), VORNP_STATUS_E_INTERNAL);
    // A file that exists but holds no number must fail as well; parsed as 0 it would look like a
    // cold sensor and pull the mean of the fan policy down.
    write_file(DEV + "/3-004c/hwmon/hwmon2/temp1_input", "\n");
    EXPECT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(2), &ti), VORNP_STATUS_E_INTERNAL);
    for (vornp_oid_t id : {VORNP_THERMAL_ID_CREATE(0), VORNP_THERMAL_ID_CREATE(7), VORNP_FAN_ID_CREATE(1)})
        EXPECT_EQ(vornp_thermali_info_get(id, &ti), VORNP_STATUS_E_INVALID);
}

TEST_F(Ag7648, PsuRecords) {
    healthy_board();
    vornp_psu_info_t pi;
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    EXPECT_STREQ(pi.hdr.description, "PSU-1");
    EXPECT_EQ(pi.status, 0x5u);
    EXPECT_EQ(pi.caps, 0u);
    // The record holds thousandths of each unit, so 460 becomes 460000.
    EXPECT_EQ(pi.mvin, 460000);    // 230 x 2^1
    EXPECT_EQ(pi.mvout, 12000);    // 6144 / 512
    EXPECT_EQ(pi.miin, 1500);      // 6 / 4
    EXPECT_EQ(pi.miout, 250000);   // 500 / 2
    EXPECT_EQ(pi.mpin, 200000);
    EXPECT_EQ(pi.mpout, 180000);
    EXPECT_STREQ(pi.serial, "SN12345678ABCD");
    EXPECT_STREQ(pi.model, "DPS-460KB A    ");

    // In each nibble 4 is in and good, 0 is in but not good, and 8 is out. 0xcc sets both bits and
    // still reports status 0, so absence wins over the good bit. In 0x48 only supply 1, the low
    // nibble, is out.
    struct {
        int reg3;
        uint32_t status1, status2;
    } cases[] = {{0x44, 0x5, 0x5}, {0x48, 0x0, 0x5}, {0x40, 0x3, 0x5}, {0xcc, 0x0, 0x0}, {0x80, 0x3, 0x0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reg3);
        master().regs[3] = c.reg3;
        ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
        EXPECT_EQ(pi.status, c.status1);
        ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), 0);
        EXPECT_EQ(pi.status, c.status2);
    }
    master().regs[3] = 0x44;
    i2c.dev(6, 0x58).words.erase(0x96);
    i2c.dev(6, 0x58).failing_reads = 0;
    // pout reads the word of the regs map when no word is set: still a value.
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    i2c.remove(6, 0x59);
    // Presence comes from the master CPLD and still reads as good, so the status is set to 0x5
    // before the measured values fail. The return value, not the status, tells that the record is
    // incomplete.
    EXPECT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(pi.status, 0x5u);
    i2c.dev(6, 0x51).failing_reads = 3;  // one byte of the serial fails three times
    // Using the device again brings back the one removed above. Without it the next call would
    // fail on the measured values, whatever the serial bytes did.
    i2c.dev(6, 0x59).words[0x88] = 1;
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), 0);
    i2c.dev(6, 0x51).failing_reads = 100;
    EXPECT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), VORNP_STATUS_E_INVALID);
    i2c.remove(2, MASTER);
    EXPECT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), VORNP_STATUS_E_INVALID);
    // The lower-level getter answers -1 both for an unreadable CPLD and for a supply number that
    // does not exist.
    EXPECT_EQ(psu_status_info_get(1, "present"), -1);
    EXPECT_EQ(psu_status_info_get(3, "present"), -1);
    EXPECT_EQ(vornp_psui_info_get(VORNP_FAN_ID_CREATE(1), &pi), VORNP_STATUS_E_INVALID);
}

// ---- LEDs --------------------------------------------------------------------------------

TEST_F(Ag7648, LedRecords) {
    // Each LED has a two-bit field: LED 1 bits 5 and 6 of register 7, LED 3 bits 3 and 4 of the
    // same register, and LEDs 5, 6 and 7 successive pairs of register 8. The same bits mean
    // different modes per LED: both bits set is mode 15 for LED 1 but 0 for LED 3.
    struct {
        int led, reg, value, mode;
    } cases[] = {
        {1, 7, 0x00, 17}, {1, 7, 0x20, 16}, {1, 7, 0x40, 14}, {1, 7, 0x60, 15},
        {2, 9, 0x10, 16}, {2, 9, 0x18, 15}, {2, 9, 0x08, 14}, {2, 9, 0x00, 0},
        {3, 7, 0x08, 17}, {3, 7, 0x10, 16}, {3, 7, 0x18, 0},  {4, 6, 0x80, 16},
        {4, 6, 0xc0, 15}, {4, 6, 0x40, 0},  {5, 8, 0x01, 16}, {5, 8, 0x02, 15},
        {6, 8, 0x04, 16}, {7, 8, 0x20, 15}, {7, 8, 0x30, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " value " << c.value);
        master().regs[c.reg] = c.value;
        vornp_led_info_t li;
        ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(c.led), &li), 0);
        EXPECT_EQ(li.mode, c.mode);
        // Mode 0 drops bit 2 of the status and leaves the LED marked as present.
        EXPECT_EQ(li.status, c.mode ? 0x5u : 0x1u);
    }
    vornp_led_info_t li;
    ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(3), &li), 0);
    EXPECT_STREQ(li.hdr.description, "locator");
    EXPECT_EQ(li.caps, 0x30001u);
    // An LED number out of range is an internal error here, unlike the fans and sensors, while an
    // id of the wrong type is invalid as elsewhere.
    EXPECT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(8), &li), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_ledi_info_get(VORNP_FAN_ID_CREATE(1), &li), VORNP_STATUS_E_INVALID);
    i2c.remove(2, MASTER);
    EXPECT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(1), &li), VORNP_STATUS_E_INTERNAL);
}

TEST_F(Ag7648, LedModeSet) {
    // Registers start at 0xff, so the expected value shows which field was written and that its
    // neighbours were kept. LED 1 with mode 16 needs bits 01 in 0x60, which clears only 0x40 and
    // leaves 0xbf. Rows with -10 are modes the LED lacks, and they must leave the register at
    // 0xff.
    struct {
        int led, mode, rv, reg, value;
    } cases[] = {
        {1, 17, 0, 7, 0x9f},  {1, 16, 0, 7, 0xbf},  {1, 14, 0, 7, 0xdf},
        {1, 15, 0, 7, 0xff},  {1, 0, -10, 7, 0xff}, {2, 14, 0, 9, 0xef},
        {2, 0, 0, 9, 0xe7},   {2, 13, -10, 9, 0xff}, {3, 17, 0, 7, 0xef},
        {3, 15, -10, 7, 0xff}, {4, 16, 0, 6, 0xbf},  {4, 12, -10, 6, 0xff},
        {5, 15, 0, 8, 0xfe},  {6, 16, 0, 8, 0xf7},  {7, 0, 0, 8, 0xcf},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " mode " << c.mode);
        for (int r : {6, 7, 8, 9})
            master().regs[r] = 0xff;
        EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(c.led), c.mode), c.rv);
        EXPECT_EQ(master().regs[c.reg], c.value);
    }
    EXPECT_EQ(vornp_ledi_set(VORNP_LED_ID_CREATE(2), 1), VORNP_STATUS_E_UNSUPPORTED);
    // Switching off works only where mode 0 exists. LED 2 has it and LED 1 does not, as the table
    // above shows.
    EXPECT_EQ(vornp_ledi_set(VORNP_LED_ID_CREATE(2), 0), 0);
    EXPECT_EQ(vornp_ledi_set(VORNP_LED_ID_CREATE(1), 0), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(0), 0), VORNP_STATUS_E_INTERNAL);
    master().fail_writes = true;
    EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(2), 16), VORNP_STATUS_E_INTERNAL);
}

TEST_F(Ag7648, LedPolicy) {
    vornp_fani_init();
    // The tray columns are LEDs 5, 6 and 7, which stand for fans 5 and 6, 3 and 4, and 1 and 2 in
    // that order. A missing or unreadable fan turns its tray LED to 0 and the fan LED to 14, while
    // a zero count gives 15 on both. One good supply is enough to keep the power LED at 16.
    struct Case {
        const char *name;
        std::function<void(Ag7648 *)> setup;
        int tray0, tray1, tray2, fan, power, sys;
    } cases[] = {
        {"healthy", [](Ag7648 *) {}, 16, 16, 16, 16, 16, 16},
        {"fans 3 and 4 out", [](Ag7648 *t) { t->master().regs[8] |= 0x80; }, 16, 0, 16, 14, 16, 15},
        {"fan 5 tachometer failing", [](Ag7648 *t) { t->i2c.dev(3, FANCTRL1).failing_reads = 1000; },
         0, 16, 16, 14, 16, 15},
        {"fan 1 without a period", [](Ag7648 *t) { t->set_tach(1, 0); }, 16, 16, 15, 15, 16, 15},
        {"supply 1 not good", [](Ag7648 *t) { t->master().regs[3] = 0x04; }, 16, 16, 16, 16, 16, 16},
        {"both supplies not good", [](Ag7648 *t) { t->master().regs[3] = 0x00; }, 16, 16, 16, 16, 15, 15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        i2c.dev(3, FANCTRL1).failing_reads = 0;
        healthy_board();
        // Clears the LED fields of the previous case but keeps the presence bits, 6 and 7 of
        // register 8 and bit 0 of register 9. The case's own setup comes last, since
        // healthy_board() would undo it.
        for (int r : {6, 7, 8, 9})
            master().regs[r] &= (r == 8 ? 0xc0 : r == 9 ? 0x01 : 0);
        c.setup(this);
        EXPECT_EQ(vornp_sysi_platform_manage_leds(), 0);
        i2c.dev(3, FANCTRL1).failing_reads = 0;
        // The columns are put in LED order so that the index is the LED number; entry 0 is unused.
        // LED 3, the locator, is expected at 16 in each case.
        int want[8] = {0, c.sys, c.fan, 16, c.power, c.tray0, c.tray1, c.tray2};
        for (int led = 1; led <= 7; led++) {
            vornp_led_info_t li;
            ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(led), &li), 0);
            EXPECT_EQ(li.mode, want[led]) << "led " << led;
        }
    }
}

// ---- transceivers -----------------------------------------------------------------------

TEST_F(Ag7648, PlatformGate) {
    vornp_sfp_bitmap_t *b = new_bitmap(64);
    // The bitmap calls are refused until a platform has been accepted. That setting lasts as long
    // as the process, so this part needs one in which no earlier call to vornp_sysi_platform_set()
    // succeeded.
    EXPECT_EQ(vornp_sfpi_bitmap_get(b), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_presence_bitmap_get(b), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_rx_los_bitmap_get(b), VORNP_STATUS_E_UNSUPPORTED);
    ASSERT_EQ(vornp_sysi_platform_set("x86-64-delta-ag7648-r0"), 0);
    // Bit 0 is no port. It survives the call, which shows that this function adds ports 1 to 54 to
    // the bitmap without clearing it first.
    kro_bitmap_bit_set(b, 0);
    EXPECT_EQ(vornp_sfpi_bitmap_get(b), 0);
    std::vector<int> want = {0};
    for (int p = 1; p <= 54; p++)
        want.push_back(p);
    EXPECT_EQ(bitmap_bits(b), want);
    kro_bitmap_free(b);
}

TEST_F(Ag7648, PresenceAndReceiveLoss) {
    ASSERT_EQ(vornp_sysi_platform_set("x86-64-delta-ag7648-r0"), 0);
    // Six registers of eight ports each cover ports 1 to 48. Port p is bit (p - 1) % 8 of register
    // (p - 1) / 8 from the start, so port 47 is bit 6 of register 7. Presence is active low and
    // receive loss active high, hence the opposite idle values.
    for (int g = 0; g < 6; g++) {
        slave().regs[2 + g] = 0xff;
        slave().regs[14 + g] = 0x00;
    }
    slave().regs[2] = 0xfe;   // port 1
    slave().regs[4] = 0x7f;   // port 24
    slave().regs[7] = 0xbf;   // port 47
    // Bits 0 to 5 are ports 49 to 54, low when present, and 0x1e leaves bits 0 and 5 low.
    master().regs[12] = 0xc0 | 0x1e;  // ports 49 and 54; bits above 54 clear
    slave().regs[14] = 0x01;  // port 1 loses light
    slave().regs[19] = 0x80;  // port 48

    EXPECT_EQ(vornp_sfpi_is_present(1), 1);
    EXPECT_EQ(vornp_sfpi_is_present(2), 0);
    EXPECT_EQ(vornp_sfpi_is_present(49), 1);
    EXPECT_EQ(vornp_sfpi_is_present(50), 0);
    EXPECT_EQ(vornp_sfpi_is_present(0), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_is_present(55), VORNP_STATUS_E_UNSUPPORTED);

    vornp_sfp_bitmap_t *b = new_bitmap(64);
    // This stray bit must be gone afterwards: unlike vornp_sfpi_bitmap_get(), the presence call
    // clears the bitmap before filling it.
    kro_bitmap_bit_set(b, 60);
    ASSERT_EQ(vornp_sfpi_presence_bitmap_get(b), 0);
    EXPECT_EQ(bitmap_bits(b), (std::vector<int>{1, 24, 47, 49, 54}));
    ASSERT_EQ(vornp_sfpi_rx_los_bitmap_get(b), 0);
    // Port 48 is listed although it is not present, so the loss bitmap is not masked by presence.
    EXPECT_EQ(bitmap_bits(b), (std::vector<int>{1, 48}));

    slave().failing_reads = 1000;
    // A read failure must not be taken for an empty port, so it comes back as an error and not as
    // 0.
    EXPECT_EQ(vornp_sfpi_is_present(3), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_presence_bitmap_get(b), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_rx_los_bitmap_get(b), VORNP_STATUS_E_INTERNAL);
    kro_bitmap_free(b);
}

TEST_F(Ag7648, Controls) {
    slave().regs[2] = 0xfc;  // ports 1 and 2 present
    master().regs[12] = 0x3e;  // port 49
    slave().regs[14] = 0x02;
    slave().regs[8] = 0x01;
    int v = -1;
    EXPECT_EQ(vornp_sfpi_control_get(2, VORNP_SFP_CONTROL_RX_LOS, &v), 0);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(vornp_sfpi_control_get(1, VORNP_SFP_CONTROL_TX_DISABLE, &v), 0);
    EXPECT_EQ(v, 1);
    // Register 8 is read, changed and written back: port 2 adds 0x02 while port 1 keeps its 0x01.
    EXPECT_EQ(vornp_sfpi_control_set(2, VORNP_SFP_CONTROL_TX_DISABLE, 1), 0);
    EXPECT_EQ(slave().regs[8], 0x03);
    // The value 2 does not count as 1 and clears the bit, so port 1 is enabled again and port 2
    // stays disabled.
    EXPECT_EQ(vornp_sfpi_control_set(1, VORNP_SFP_CONTROL_TX_DISABLE, 2), 0);
    EXPECT_EQ(slave().regs[8], 0x02);
    EXPECT_EQ(vornp_sfpi_control_get(1, VORNP_SFP_CONTROL_RESET, &v), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_control_set(1, VORNP_SFP_CONTROL_LP_MODE, 1), VORNP_STATUS_E_UNSUPPORTED);
    // Port 3 is not present. Controls need a module in the port, even for signals that the port
    // does have.
    EXPECT_EQ(vornp_sfpi_control_get(3, VORNP_SFP_CONTROL_RX_LOS, &v), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_control_set(3, VORNP_SFP_CONTROL_TX_DISABLE, 1), VORNP_STATUS_E_UNSUPPORTED);
    // The QSFP ports have no such signals.
    EXPECT_EQ(vornp_sfpi_control_get(49, VORNP_SFP_CONTROL_RX_LOS, &v), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_control_set(49, VORNP_SFP_CONTROL_TX_DISABLE, 1), VORNP_STATUS_E_UNSUPPORTED);
    // A port out of range is invalid here, whereas vornp_sfpi_is_present() reports the same port
    // as unsupported.
    EXPECT_EQ(vornp_sfpi_control_get(55, VORNP_SFP_CONTROL_RX_LOS, &v), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_sfpi_control_set(0, VORNP_SFP_CONTROL_TX_DISABLE, 1), VORNP_STATUS_E_INVALID);
    slave().fail_writes = true;
    EXPECT_EQ(vornp_sfpi_control_set(1, VORNP_SFP_CONTROL_TX_DISABLE, 1), VORNP_STATUS_E_INTERNAL);
}

TEST_F(Ag7648, EepromReads) {
    slave().regs[2] = 0xfe;  // port 1
    master().regs[12] = 0x3e;  // port 49
    std::string eeprom(512, 0);
    for (int i = 0; i < 512; i++)
        eeprom[i] = (char)(i ^ 0x5a);
    // Port 1 is on bus 10, and its file holds two pages: the first 256 bytes serve the EEPROM read
    // and the next 256 the DOM read.
    write_file(DEV + "/10-0050/eeprom", eeprom);
    // Port 49 gets one page only, so its DOM read starts at the end of the file and fails. The
    // buffer must then be all zeros and not keep the bytes of the read before.
    write_file(DEV + "/58-0050/eeprom", eeprom.substr(0, 256));
    uint8_t buf[256];
    ASSERT_EQ(vornp_sfpi_eeprom_read(1, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom.substr(0, 256));
    ASSERT_EQ(vornp_sfpi_dom_read(1, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom.substr(256));
    ASSERT_EQ(vornp_sfpi_eeprom_read(49, buf), 0);
    EXPECT_EQ(vornp_sfpi_dom_read(49, buf), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(std::string((char *)buf, 256), std::string(256, 0));
    // Port 2 is empty at this point, which is reported as not found, apart from the invalid status
    // for ports 0 and 55.
    EXPECT_EQ(vornp_sfpi_eeprom_read(2, buf), VORNP_STATUS_E_NOT_FOUND);
    EXPECT_EQ(vornp_sfpi_eeprom_read(0, buf), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_sfpi_eeprom_read(55, buf), VORNP_STATUS_E_INVALID);
    slave().regs[2] = 0xfc;  // port 2 present, but no EEPROM device file
    EXPECT_EQ(vornp_sfpi_eeprom_read(2, buf), VORNP_STATUS_E_INTERNAL);
}

}  // namespace
