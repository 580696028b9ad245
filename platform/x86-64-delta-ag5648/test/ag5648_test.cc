// Delta AG5648 library over a fake board: sysfs attributes under a test
// root, the CPLD and port-select windows, and fake SMBus devices.
#include "board_fixture.h"

#include <vornp/board.h>

extern "C" {
VORNP_BOARD_MODULE_DECLARE(x86_64_delta_ag5648);
// These declarations are written by hand and must match the library's definitions: C linkage
// leaves parameter types out of the symbol, so a wrong signature would still link.
int decide_percentage(int *percentage, int temp);
int ag5648_get_respond_val(int port);
int ag5648_get_respond_reg(void);
int dni_fan_speed_good(void);
}

BOARDS_TEST_FILE_INTERPOSERS

namespace {

using namespace boards_test;

const std::string DEV = "/sys/bus/i2c/devices";
// The three CPLD directories double as keys of the cpld map, so cpld[SLAVE][0x04] is the register
// reached through the SLAVE addr and data files.
const std::string SYSTEM = DEV + "/2-0031";
const std::string MASTER = DEV + "/2-0035";
const std::string SLAVE = DEV + "/2-0039";
const std::string SFP = DEV + "/4-0031";
const std::string CORETEMP = "/sys/devices/platform/coretemp.0/hwmon/hwmon0/";

// Formats a value as register text, so 18 becomes "0x12" and a newline. The longest int needs 12
// bytes with its terminator, which fits in the 16.
std::string hex(int v) {
    char b[16];
    snprintf(b, sizeof(b), "0x%x\n", v);
    return b;
}

// Fixture that stands in for the board. Window attributes run the lambdas set up in SetUp, plain
// attributes are files written by the helpers, and I2C devices exist once i2c.dev has named them.
// A test sets this state, calls the library and checks the return value together with what the
// library left behind.
class Ag5648 : public BoardTest {
public:
    // Register window of the three CPLDs: one selected register for all.
    std::map<std::string, std::map<int, int>> cpld;
    // Writing any CPLD's addr file changes this one number, so a data access reaches the register
    // named last, even if another CPLD's addr file named it.
    int greg = 0;
    // When true, data reads return empty text. Writes still reach the map, so a test can tell
    // whether the library wrote after a failed read.
    bool cpld_fails = false;
    // Port-select window of the transceiver driver.
    int selected = 0;
    // Indexed with [], which adds a missing port as false: a port no test mentions is an empty
    // cage.
    std::map<int, bool> present;
    // A port missing from reset reads as 1, out of reset, while one missing from lp_mode reads as
    // 0.
    std::map<int, int> reset, lp_mode;

    // The handlers look at the members when they are called, so a test may change cpld, present or
    // cpld_fails at any moment and the next access sees it.
    void SetUp() override {
        BoardTest::SetUp();
        for (const std::string &dir : {SYSTEM, MASTER, SLAVE}) {
            window_attr(dir + "/addr", [this] { return hex(greg); },
                        [this](const std::string &t) {
                            // Base 16 takes the number with or without a 0x prefix: "0x17" and
                            // "17" both select register 23.
                            greg = (int)strtol(t.c_str(), nullptr, 16);
                            return true;
                        });
            // dir is captured by copy because the handlers outlive the loop; a captured reference
            // would dangle once the temporary list of paths is gone.
            window_attr(dir + "/data",
                        [this, dir]() -> std::string {
                            return cpld_fails ? "" : hex(cpld[dir][greg]);
                        },
                        [this, dir](const std::string &t) {
                            cpld[dir][greg] = (int)strtol(t.c_str(), nullptr, 16);
                            return true;
                        });
        }
        window_attr(SFP + "/sfp_select_port", nullptr, [this](const std::string &t) {
            // The port is parsed as decimal and stays selected until the next write, so the
            // presence, reset and low-power attributes below all answer for the last port chosen.
            selected = atoi(t.c_str());
            return true;
        });
        // The attribute is active low: "0" means a module is present and "1" means the cage is
        // empty.
        window_attr(SFP + "/sfp_is_present",
                    [this] { return std::string(present[selected] ? "0\n" : "1\n"); }, nullptr);
        window_attr(SFP + "/sfp_reset",
                    [this] {
                        // Ports 49 to 54 have a reset line; the others read as 1. The count check
                        // matters because reset[selected] would create a missing entry as 0, which
                        // means held in reset.
                        return std::to_string(selected >= 49 && selected <= 54
                                                  ? (reset.count(selected) ? reset[selected] : 1)
                                                  : 1) + "\n";
                    },
                    [this](const std::string &t) {
                        // A write for a port without a reset line is accepted but dropped, so a
                        // test that looks for it in the map finds nothing.
                        if (selected >= 49 && selected <= 54)
                            reset[selected] = atoi(t.c_str());
                        return true;
                    });
        window_attr(SFP + "/sfp_lp_mode",
                    [this] { return std::to_string(lp_mode[selected]) + "\n"; },
                    [this](const std::string &t) {
                        // The same port range as for reset. Here the number is stored and read
                        // back as it is, without the active-low meaning.
                        if (selected >= 49 && selected <= 54)
                            lp_mode[selected] = atoi(t.c_str());
                        return true;
                    });
    }

    // A healthy board: all trays in, all rotors turning, both supplies in.
    void healthy_board() {
        // Tray n answers on bus 3 at 0x50 + n and holds rotors n and n + 4. The speeds are half of
        // full: 50 x 230 = 11500 in front and 50 x 205 = 10250 at the rear.
        for (int tray = 1; tray <= 4; tray++) {
            i2c.dev(3, 0x50 + tray);
            set_rpm(tray, 11500);
            set_rpm(tray + 4, 10250);
        }
        // The low four bits stand for the trays and are active low, so 0x10 has all four in.
        // Setting 0x02 takes tray 2 out and 0x08 takes tray 4 out.
        cpld[SLAVE][0x06] = 0x10;
        for (int psu = 1; psu <= 2; psu++) {
            // The addresses run against the supply numbers: supply 1 answers at 0x51 and supply 2
            // at 0x50. Giving register 0 a value is what makes a supply count as present in these
            // tests.
            i2c.dev(6, psu == 1 ? 0x51 : 0x50).regs[0] = 1;
            psu_attr(psu, "psu_v_in", "230000");
        }
        cpld[MASTER][0x03] = 0x22;
        // 30 degrees everywhere is well inside the lowest fan step, so a test that raises one
        // sensor knows which one decided.
        set_temps({30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000});
    }

    // Front rotors 1 to 4 and rear rotors 5 to 8 sit on two controllers that each number their
    // fans from 1. Fan 6 gives (6 - 1) % 4 + 1 = 2, hence /5-004d/fan2_input.
    static std::string fan_path(int fan) {
        return DEV + (fan <= 4 ? "/3-004d" : "/5-004d") + "/fan" +
               std::to_string((fan - 1) % 4 + 1) + "_input";
    }
    // The library reads the speed from this file and also writes the wanted speed to it, so a test
    // that sets a speed through the library finds it here afterwards.
    void set_rpm(int fan, int rpm) { write_file(fan_path(fan), std::to_string(rpm) + "\n"); }
    // atoi stops at the first byte that is not a digit, so the NUL padding the library leaves
    // after a number does not matter.
    int written_number(const std::string &p) { return atoi(read_file(p).c_str()); }

    // As with the presence devices, the higher address belongs to supply 1: 0x59 for supply 1 and
    // 0x58 for supply 2.
    static std::string pmbus(int psu) { return DEV + (psu == 1 ? "/6-0059/" : "/6-0058/"); }
    void psu_attr(int psu, const std::string &name, const std::string &value) {
        write_file(pmbus(psu) + name, value + "\n");
    }

    // Indexed by sensor number. Entries 0 and 1 are null because sensor 1 is built from several
    // core files, so call this with 2 to 9; a null entry must not be appended to a string.
    static std::string temp_path(int sensor) {
        static const char *paths[] = {
            nullptr,
            nullptr,
            "/2-004d/hwmon/hwmon5/temp1_input",
            "/3-0049/hwmon/hwmon6/temp1_input",
            "/3-004b/hwmon/hwmon7/temp1_input",
            "/3-004c/hwmon/hwmon8/temp1_input",
            "/3-004e/hwmon/hwmon9/temp1_input",
            "/3-004f/hwmon/hwmon10/temp1_input",
            "/6-0059/psu_temp1_input",
            "/6-0058/psu_temp1_input",
        };
        return DEV + paths[sensor];
    }
    // Sensor 1 is the hottest core; the others their own file. -1: no file.
    void set_temps(const std::vector<int> &t) {
        // The vector needs nine entries, with sensor s at index s - 1.
        for (int s = 1; s <= 9; s++) {
            int v = t[s - 1];
            if (s == 1) {
                for (int core = 2; core <= 5; core++) {
                    // Core 3 gets the requested value and cores 2, 4 and 5 get 5000 less. For
                    // 41000 the files hold 36000, 41000, 36000 and 36000, so a library that took
                    // the first file or an average would fail.
                    std::string p = CORETEMP + "temp" + std::to_string(core) + "_input";
                    // Since -1 stands for a missing file, it cannot be used as a temperature. For
                    // sensor 1 it removes all four core files.
                    if (v == -1)
                        remove_file(p);
                    else
                        write_file(p, std::to_string(core == 3 ? v : v - 5000) + "\n");
                }
            } else if (v == -1) {
                remove_file(temp_path(s));
            } else {
                write_file(temp_path(s), std::to_string(v) + "\n");
            }
        }
    }
};

// ---- system ---------------------------------------------------------------------

TEST_F(Ag5648, SystemInformation) {
    EXPECT_STREQ(vornp_sysi_platform_get(), "x86-64-delta-ag5648-r0");
    EXPECT_EQ(__vornp_platform_version__, 1u);
    EXPECT_EQ(vornp_sysi_init(), 0);

    // Eight fans are listed although the library has ten: fans 9 and 10 belong to the supplies and
    // appear as their children.
    EXPECT_EQ(oids_got(30), oid_list({{VORNP_OID_TYPE_THERMAL, 9},
                                      {VORNP_OID_TYPE_LED, 7},
                                      {VORNP_OID_TYPE_FAN, 8},
                                      {VORNP_OID_TYPE_PSU, 2}},
                                     30));

    cpld[SYSTEM][0x08] = 3;
    // The version text is decimal, so register value 0x12 has to come out as 18.
    cpld[MASTER][0x17] = 0x12;
    cpld[SLAVE][0x01] = 7;
    vornp_platform_info_t pi = {};
    ASSERT_EQ(vornp_sysi_platform_info_get(&pi), 0);
    EXPECT_STREQ(pi.cpld_versions, "SYSTEM-CPLD = 3, MASTER-CPLD = 18, SLAVE-CPLD = 7");
    vornp_sysi_platform_info_free(&pi);
    EXPECT_EQ(pi.cpld_versions, nullptr);

    // A failed register read does not fail the call: the -1 goes into the text and the status
    // remains 0.
    cpld_fails = true;
    ASSERT_EQ(vornp_sysi_platform_info_get(&pi), 0);
    EXPECT_STREQ(pi.cpld_versions, "SYSTEM-CPLD = -1, MASTER-CPLD = -1, SLAVE-CPLD = -1");
    vornp_sysi_platform_info_free(&pi);
}

TEST_F(Ag5648, OnieData) {
    const std::string onie = "/sys/devices/pci0000:00/0000:00:13.0/i2c-1/i2c-2/2-0053/eeprom";
    uint8_t *data = nullptr;
    // Starting from -1 shows that the failing call itself stored the 0 checked below.
    int size = -1;

    EXPECT_EQ(vornp_sysi_onie_data_get(&data, &size), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0);

    // 100 bytes is less than the 256 the library wants, and a short image gets the same answer as
    // a missing file.
    write_file(onie, std::string(100, 'x'));  // short image
    EXPECT_EQ(vornp_sysi_onie_data_get(&data, &size), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(size, 0);

    std::string image(256, 0);
    // Copies eight bytes: the seven letters and the terminating NUL, which is part of the header.
    memcpy(&image[0], "TlvInfo", 8);
    // A nonzero last byte shows that the copy reaches the end of the image and does not merely
    // leave zeros there.
    image[255] = 0x5a;
    write_file(onie, image);
    ASSERT_EQ(vornp_sysi_onie_data_get(&data, &size), 0);
    ASSERT_EQ(size, 256);
    EXPECT_EQ(std::string((char *)data, 256), image);
    // The buffer belongs to the caller after success and goes back through the library's own free
    // function.
    vornp_sysi_onie_data_free(data);
}

TEST_F(Ag5648, ModuleFrame) {
    EXPECT_STREQ(__kro_log_x86_64_delta_ag5648__.name, "x86_64_delta_ag5648");
    // The lookup returns a setting's value as text, here the name of another macro, and null for a
    // name it does not know.
    EXPECT_STREQ(x86_64_delta_ag5648_config_lookup("X86_64_DELTA_AG5648_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS"),
                 "x86_64_delta_ag5648_CONFIG_PORTING_STDLIB");
    EXPECT_EQ(x86_64_delta_ag5648_config_lookup("nope"), nullptr);
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    EXPECT_EQ(x86_64_delta_ag5648_config_show(pvs), 8);
    char *text = kro_pvs_buffer_get(pvs);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find("X86_64_DELTA_AG5648_CONFIG_INCLUDE_DEFAULT_FAN_DIRECTION = 0\n"),
              std::string::npos);
    kro_free(text);
    kro_pvs_destroy(pvs);
    EXPECT_EQ(x86_64_delta_ag5648_tesk_node_create(nullptr), nullptr);
}


// ---- thermal ------------------------------------------------------------------------

TEST_F(Ag5648, ThermalRecords) {
    // Every sensor gets a different temperature, so a record filled from the wrong file shows up.
    set_temps({41000, 42000, 43000, 44000, 45000, 46000, 47000, 48000, 49000});
    struct {
        int sensor;
        const char *desc;
        int temp, t1, t2, t3;
        // Sensors 8 and 9 sit inside the supplies and name them as parent; 0 marks a sensor at the
        // top level.
        vornp_oid_t parent;
    } cases[] = {
        {1, "CPU Core", 41000, 45000, 55000, 60000, 0},
        {2, "Thermal sensor near CPU (U57, middle)", 42000, 65000, 75000, 80000, 0},
        {3, "Thermal sensor near Middle of front vents (U291, Middle)", 43000, 55000, 65000, 70000, 0},
        {5, "Thermal sensor near MAC (U288, Middle)", 45000, 70000, 80000, 85000, 0},
        {6, "Thermal sensor near Right of front vents (U289, right)", 46000, 50000, 60000, 65000, 0},
        {8, "PSU-1 Thermal Sensor 1", 48000, 45000, 55000, 60000, VORNP_PSU_ID_CREATE(1)},
        {9, "PSU-2 Thermal Sensor 1", 49000, 45000, 55000, 60000, VORNP_PSU_ID_CREATE(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.sensor);
        vornp_thermal_info_t ti;
        ASSERT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(c.sensor), &ti), 0);
        EXPECT_EQ(ti.hdr.id, VORNP_THERMAL_ID_CREATE(c.sensor));
        EXPECT_STREQ(ti.hdr.description, c.desc);
        EXPECT_EQ(ti.hdr.parent, c.parent);
        EXPECT_EQ(ti.status, 0x1u);
        EXPECT_EQ(ti.caps, 0xfu);
        EXPECT_EQ(ti.mcelsius, c.temp);
        EXPECT_EQ(ti.threshold_1, c.t1);
        EXPECT_EQ(ti.threshold_2, c.t2);
        EXPECT_EQ(ti.threshold_3, c.t3);
    }
}

TEST_F(Ag5648, ThermalFailures) {
    // Removes the core files and the file of sensor 2. The two failures carry different codes, so
    // a caller that only needs to know about failure should compare with 0.
    set_temps({-1, -1, 43000, 44000, 45000, 46000, 47000, 48000, 49000});
    vornp_thermal_info_t ti;
    // An unreadable sensor reports the failure and keeps its static row.
    EXPECT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(1), &ti), VORNP_STATUS_E_NOT_FOUND);
    EXPECT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(2), &ti), VORNP_STATUS_E_INTERNAL);
    EXPECT_STREQ(ti.hdr.description, "Thermal sensor near CPU (U57, middle)");
    EXPECT_EQ(ti.threshold_3, 80000);

    // Filling the record with a pattern lets the memcmp below prove that a rejected id writes
    // nothing to it, unlike the unreadable sensor above, which still fills in its static fields.
    memset(&ti, 0x5a, sizeof(ti));
    vornp_thermal_info_t untouched = ti;
    // One id of the wrong type and the two numbers just outside the valid range of 1 to 9.
    for (vornp_oid_t id : {VORNP_FAN_ID_CREATE(1), VORNP_THERMAL_ID_CREATE(0), VORNP_THERMAL_ID_CREATE(10)})
        EXPECT_EQ(vornp_thermali_info_get(id, &ti), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(memcmp(&ti, &untouched, sizeof(ti)), 0);
}

// ---- fans -----------------------------------------------------------------------------

TEST_F(Ag5648, ChassisFanRecords) {
    healthy_board();
    // Tray 2 carries rotors 2 and 6, so both rows expect status 0x2, while their speeds are still
    // read and reported.
    cpld[SLAVE][0x06] = 0x10 | 0x2;  // tray 2 out
    struct {
        // The percentage is the speed over the rotor's full speed: 11500 / 230 = 50 in front,
        // 10250 / 205 = 50 at the rear. A file value of 960 counts as standing still, so it is
        // reported as 0.
        int fan, rpm_file, rpm, percentage;
        uint32_t status;
    } cases[] = {
        {1, 23000, 23000, 100, 0x1},
        {2, 11500, 11500, 50, 0x2},
        {3, 960, 0, 0, 0x1},  // a halted rotor
        {4, 23000, 23000, 100, 0x1},  // front rotors run up to 230 x 100
        {5, 20500, 20500, 100, 0x1},
        {6, 10250, 10250, 50, 0x2},
        {8, 0, 0, 0, 0x1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fan);
        // Overrides the half speed set by healthy_board for this rotor.
        set_rpm(c.fan, c.rpm_file);
        vornp_fan_info_t fi;
        ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(c.fan), &fi), 0);
        EXPECT_EQ(fi.hdr.id, VORNP_FAN_ID_CREATE(c.fan));
        EXPECT_EQ(std::string(fi.hdr.description), "Chassis Fan " + std::to_string(c.fan));
        EXPECT_EQ(fi.caps, 0x3cu);
        EXPECT_EQ(fi.mode, -1);
        EXPECT_EQ(fi.rpm, c.rpm);
        EXPECT_EQ(fi.percentage, c.percentage);
        EXPECT_EQ(fi.status, c.status);
    }
    vornp_fan_info_t fi;
    // The description is filled in before the speed is read, so it is present even though the call
    // fails.
    remove_file(fan_path(7));
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(7), &fi), VORNP_STATUS_E_INTERNAL);
    EXPECT_STREQ(fi.hdr.description, "Chassis Fan 7");
    // Valid fan numbers are 1 to 10, since the two supply fans follow the eight rotors.
    for (vornp_oid_t id : {VORNP_PSU_ID_CREATE(1), VORNP_FAN_ID_CREATE(0), VORNP_FAN_ID_CREATE(11)})
        EXPECT_EQ(vornp_fani_info_get(id, &fi), VORNP_STATUS_E_INVALID);
}

TEST_F(Ag5648, PsuFanRecords) {
    // Supply 1 answers on the bus. Supply 2 has no device, so its fault file below must be
    // ignored.
    i2c.dev(6, 0x51).regs[0] = 1;
    psu_attr(1, "psu_fan1_fault", "0");
    psu_attr(1, "psu_fan1_speed_rpm", "10128");
    psu_attr(2, "psu_fan1_fault", "1");  // supply 2 absent, its attributes stale

    vornp_fan_info_t fi;
    ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(9), &fi), 0);
    EXPECT_STREQ(fi.hdr.description, "Chassis PSU-1 Fan 1");
    EXPECT_EQ(fi.caps, 0x38u);
    EXPECT_EQ(fi.status, 0x5u);
    EXPECT_EQ(fi.rpm, 10128);
    EXPECT_EQ(fi.percentage, 50);

    psu_attr(1, "psu_fan1_fault", "1");
    ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(9), &fi), 0);
    // The fault attribute adds 0x2 to the 0x5 reported before; the supply itself has not changed.
    EXPECT_EQ(fi.status, 0x7u);

    // An absent supply is a state and not an error: the call succeeds with status 0x2 and speed 0.
    ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(10), &fi), 0);
    EXPECT_EQ(fi.status, 0x2u);
    EXPECT_EQ(fi.rpm, 0);

    // Present supply whose speed cannot be read: a failure, not -1 rpm.
    remove_file(pmbus(1) + "psu_fan1_speed_rpm");
    EXPECT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(9), &fi), VORNP_STATUS_E_INTERNAL);
}

TEST_F(Ag5648, FanSetters) {
    healthy_board();
    // The percentage files are emptied first, so a number found in them later can come only from
    // the setter. The name is the whole fan path with a suffix, such as fan1_input_percentage.
    for (int fan = 1; fan <= 8; fan++)
        write_file(fan_path(fan) + "_percentage", "");
    psu_attr(1, "psu_fan1_duty_cycle_percentage", "");
    psu_attr(2, "psu_fan1_duty_cycle_percentage", "");

    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(2), 13800), 0);
    // The number is followed by NUL bytes. The length 10 is given explicitly because a string
    // built from the bare literal would end at the first NUL.
    EXPECT_EQ(read_file(fan_path(2)).substr(0, 10), std::string("13800\0\0\0\0\0", 10));
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(7), 8200), 0);
    EXPECT_EQ(written_number(fan_path(7)), 8200);
    // Supply fans take a duty cycle and no speed, which is why the fan policy drives fans 9 and 10
    // by percentage.
    EXPECT_EQ(vornp_fani_rpm_set(VORNP_FAN_ID_CREATE(9), 1000), VORNP_STATUS_E_INVALID);

    EXPECT_EQ(vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(5), 60), 0);
    EXPECT_EQ(written_number(fan_path(5) + "_percentage"), 60);
    // Fan 8 + n belongs to supply n, so fan 10 lands in the duty cycle file of supply 2.
    EXPECT_EQ(vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(10), 80), 0);
    EXPECT_EQ(written_number(pmbus(2) + "psu_fan1_duty_cycle_percentage"), 80);
    EXPECT_EQ(vornp_fani_percentage_set(VORNP_FAN_ID_CREATE(11), 80), VORNP_STATUS_E_INVALID);

    EXPECT_EQ(vornp_fani_mode_set(VORNP_FAN_ID_CREATE(1), 1), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_fani_dir_set(VORNP_FAN_ID_CREATE(1), 1), VORNP_STATUS_E_UNSUPPORTED);
}

// ---- power supplies ------------------------------------------------------------------

TEST_F(Ag5648, PsuRecords) {
    // Makes supply 1 present; psu_p_out is left out of the list below on purpose, to exercise a
    // reading that is missing.
    i2c.dev(6, 0x51).regs[0] = 1;
    for (auto [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"psu_v_in", "230000"}, {"psu_v_out", "12000"}, {"psu_i_in", "1500"},
             {"psu_i_out", "25000"}, {"psu_p_in", "345000"}, {"psu_mfr_model", "DPS-550AB-39 A\n"},
             {"psu_mfr_serial", "DZRD1234567890\n"}})
        psu_attr(1, name, value);

    vornp_psu_info_t pi;
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    EXPECT_STREQ(pi.hdr.description, "PSU-1");
    EXPECT_EQ(pi.status, 0x1u);
    // p_out is missing: its reading is not announced.
    EXPECT_EQ(pi.caps, 0x1u | 0x8 | 0x10 | 0x20 | 0x40 | 0x80);
    EXPECT_EQ(pi.mvin, 230000);
    EXPECT_EQ(pi.mvout, 12000);
    EXPECT_EQ(pi.miin, 1500);
    EXPECT_EQ(pi.miout, 25000);
    EXPECT_EQ(pi.mpin, 345000);
    // The missing reading leaves 0 in the record, so a caller has to look at caps to tell it from
    // a real zero.
    EXPECT_EQ(pi.mpout, 0);
    // Model and serial are cut to ten characters: "DPS-550AB-39 A" keeps "DPS-550AB-". The cut
    // also drops the newlines that end the attribute.
    EXPECT_STREQ(pi.model, "DPS-550AB-");
    EXPECT_STREQ(pi.serial, "DZRD123456");
    // The children follow from the supply number n: fan 8 + n and thermal sensor 7 + n.
    EXPECT_EQ(pi.hdr.children[0], VORNP_FAN_ID_CREATE(9));
    EXPECT_EQ(pi.hdr.children[1], VORNP_THERMAL_ID_CREATE(8));

    // No input voltage means the supply is plugged in but dead: the status gains 0x4 and no
    // reading is announced, although the other attribute files still exist.
    psu_attr(1, "psu_v_in", "0");
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    EXPECT_EQ(pi.status, 0x5u);
    EXPECT_EQ(pi.caps, 0u);

    // As with the fans, an absent supply is reported by status 0 and a successful call.
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), 0);  // absent
    EXPECT_STREQ(pi.hdr.description, "PSU-2");
    EXPECT_EQ(pi.status, 0u);

    EXPECT_EQ(vornp_psui_info_get(VORNP_FAN_ID_CREATE(1), &pi), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(3), &pi), VORNP_STATUS_E_INVALID);
}

// ---- LEDs -------------------------------------------------------------------------------

TEST_F(Ag5648, LedRecords) {
    // The LED of a tray that does not answer reports status 0x2, so all four trays must be on the
    // bus for the rows below.
    for (int tray = 1; tray <= 4; tray++)
        i2c.dev(3, 0x50 + tray);
    struct {
        // Each LED owns two bits. In register 0x04, LED 1 has 0xc0, LED 2 has 0x30 and LED 3 has
        // 0x06; in register 0x05, tray LEDs 4 to 7 take 0x03, 0x0c, 0x30 and 0xc0. Tray LEDs read
        // both 01 and 11 as mode 16. Zero bits mean off, status 0x3, for LED 1 and the tray LEDs,
        // but mode 17 for LED 2.
        int led, reg04, reg05, mode;
        uint32_t status, caps;
    } cases[] = {
        {1, 0x80, 0, 16, 0x1, 0x13001}, {1, 0x40, 0, 12, 0x1, 0x13001},
        {1, 0xc0, 0, 13, 0x1, 0x13001}, {1, 0x00, 0, 0, 0x3, 0x13001},
        {2, 0x10, 0, 16, 0x1, 0x33000}, {2, 0x20, 0, 12, 0x1, 0x33000},
        {2, 0x00, 0, 17, 0x1, 0x33000}, {3, 0x04, 0, 16, 0x1, 0x13001},
        {3, 0x02, 0, 12, 0x1, 0x13001}, {4, 0, 0x01, 16, 0x1, 0x10401},
        {4, 0, 0x03, 16, 0x1, 0x10401}, {4, 0, 0x02, 10, 0x1, 0x10401},
        {5, 0, 0x08, 10, 0x1, 0x10401}, {7, 0, 0x40, 16, 0x1, 0x10401},
        {7, 0, 0x00, 0, 0x3, 0x10401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " 04=" << c.reg04 << " 05=" << c.reg05);
        cpld[SLAVE][0x04] = c.reg04;
        cpld[SLAVE][0x05] = c.reg05;
        vornp_led_info_t li;
        ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(c.led), &li), 0);
        EXPECT_EQ(li.mode, c.mode);
        EXPECT_EQ(li.status, c.status);
        EXPECT_EQ(li.caps, c.caps);
    }
    vornp_led_info_t li;
    EXPECT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(2), &li), 0);
    EXPECT_STREQ(li.hdr.description, "FRONT LED  (SYS LED)");
    // LED 3 + n belongs to tray n, so removing tray 3 affects LED 6.
    i2c.remove(3, 0x53);  // tray 3 out
    ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(6), &li), 0);
    EXPECT_EQ(li.status, 0x2u);
    EXPECT_STREQ(li.hdr.description, "FAN TRAY 3 LED");
    EXPECT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(8), &li), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_ledi_info_get(VORNP_FAN_ID_CREATE(1), &li), VORNP_STATUS_E_INVALID);
    // A failed register read must end in an error and not be decoded, since the -1 has all the LED
    // bits set.
    cpld_fails = true;
    EXPECT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(1), &li), VORNP_STATUS_E_INTERNAL);
}

TEST_F(Ag5648, LedModeSet) {
    struct {
        int led, mode, reg04, reg05;
    } cases[] = {
        {1, 16, 0x95, 0x55}, {1, 12, 0x55, 0x55}, {1, 13, 0xd5, 0x55}, {1, 0, 0x15, 0x55},
        {2, 16, 0x55, 0x55}, {2, 12, 0x65, 0x55}, {2, 17, 0x45, 0x55}, {3, 16, 0x55, 0x55},
        {3, 13, 0x57, 0x55}, {4, 16, 0x55, 0x55}, {4, 10, 0x55, 0x56}, {7, 10, 0x55, 0x95},
        {7, 22, 0x55, 0x15},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " mode " << c.mode);
        // Both registers start as 0x55 so that a change outside the LED's own two bits is noticed.
        // LED 2 to mode 12, for example: 0x55 without 0x30 is 0x45, and adding 0x20 gives 0x65.
        cpld[SLAVE][0x04] = 0x55;
        cpld[SLAVE][0x05] = 0x55;
        EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(c.led), c.mode), 0);
        EXPECT_EQ(cpld[SLAVE][0x04], c.reg04);
        EXPECT_EQ(cpld[SLAVE][0x05], c.reg05);
    }
    // "on" is a mode no LED encodes: the SYS LED then reads back as 17.
    cpld[SLAVE][0x04] = 0x10;
    EXPECT_EQ(vornp_ledi_set(VORNP_LED_ID_CREATE(2), 1), 0);
    vornp_led_info_t li;
    ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(2), &li), 0);
    EXPECT_EQ(li.mode, 17);

    EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(8), 16), 0);
    cpld_fails = true;
    // Remembers how many writes were recorded, so the loop looks at those made after the failure
    // began.
    size_t before = window.written.size();
    EXPECT_EQ(vornp_ledi_mode_set(VORNP_LED_ID_CREATE(1), 16), VORNP_STATUS_E_INTERNAL);
    // Setting an LED is a read, change and write of a shared register. If the read fails, writing
    // anyway would overwrite the neighbouring LEDs. Writes to addr are allowed, as the read itself
    // needs one.
    for (size_t i = before; i < window.written.size(); i++)
        EXPECT_NE(window.written[i].first, SLAVE + "/data");
}

TEST_F(Ag5648, LedPolicy) {
    // Each setup spoils a healthy board in one way, and the expected registers show which LEDs
    // react.
    struct Case {
        const char *name;
        std::function<void(Ag5648 *)> setup;
        // Read by LED fields, the healthy 0x94 is 0x80 + 0x10 + 0x04, which puts LEDs 1 to 3 in
        // mode 16, and 0x55 does the same for the trays. With rotor 6 halted, 0x44 moves LED 1 to
        // mode 12 and LED 2 to 17, and 0x59 gives the LED of tray 2 mode 10.
        int reg04, reg05;
    } cases[] = {
        {"healthy", [](Ag5648 *) {}, 0x94, 0x55},
        {"halted rotor in tray 2",
         [](Ag5648 *t) { t->set_rpm(6, 960); }, 0x40 | 0x04, 0x59},
        {"tray 4 out",
         [](Ag5648 *t) { t->i2c.remove(3, 0x54); t->cpld[SLAVE][0x06] = 0x18; }, 0x40 | 0x04, 0x95},
        {"tray register 0xfe",
         [](Ag5648 *t) { t->cpld[SLAVE][0x06] = 0x11; t->cpld[SLAVE][0x02] = 0xfe; }, 0x40 | 0x20 | 0x04, 0x55},
        {"unreadable rotor", [](Ag5648 *t) { t->remove_file(fan_path(1)); }, 0x40 | 0x04, 0x56},
        {"psu 2 unplugged", [](Ag5648 *t) { t->i2c.remove(6, 0x50); t->cpld[MASTER][0x03] = 0x42; },
         0x94 | 0x06, 0x55},
        {"psu 2 out", [](Ag5648 *t) { t->i2c.remove(6, 0x50); t->cpld[MASTER][0x03] = 0x02; },
         0x90 | 0x02, 0x55},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so whatever the previous setup removed or changed is put
        // back first.
        healthy_board();
        // healthy_board does not touch register 0x02 or the LED registers. Clearing them drops the
        // 0xfe of an earlier case and lets whole register values be compared.
        cpld[SLAVE][0x02] = 0;
        cpld[SLAVE][0x04] = 0;
        cpld[SLAVE][0x05] = 0;
        c.setup(this);
        EXPECT_EQ(vornp_sysi_platform_manage_leds(), 0);
        EXPECT_EQ(cpld[SLAVE][0x04], c.reg04);
        EXPECT_EQ(cpld[SLAVE][0x05], c.reg05);
        i2c.devices.clear();
    }
}

// ---- fan policy ---------------------------------------------------------------------

TEST_F(Ag5648, FanPolicy) {
    struct {
        std::vector<int> temps;
        // The speeds are the percentage times 230 in front and times 205 at the rear: 40 percent
        // gives 9200 and 8200. The hottest sensor is cut to whole degrees, so 50999 counts as 50
        // and stays at 40 percent, while 51000 moves to 60. With all readings below zero the
        // maximum stays at its starting value of 0.
        int front, rear, psu, rv;
    } cases[] = {
        {{50999, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000}, 9200, 8200, 40, 0},
        {{51000, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000}, 13800, 12300, 60, 0},
        {{30000, 30000, 30000, 30000, 30000, 30000, 30000, 56000, 30000}, 18400, 16400, 80, 0},
        {{30000, 65999, 30000, 30000, 30000, 30000, 30000, 30000, 30000}, 20700, 18450, 90, 0},
        {{30000, 30000, 30000, 30000, 66000, 30000, 30000, 30000, 30000}, 23000, 20500, 100, 0},
        {{-5000, -9000, -1000, -3000, -2000, -7000, -4000, -6000, -8000}, 9200, 8200, 40, 0},
        // A board or supply sensor that cannot be read leaves the others to decide.
        {{30000, 30000, 30000, 30000, 30000, 30000, 30000, -1, 58000}, 18400, 16400, 80, 0},
        // Without the CPU temperature: full speed.
        {{-1, 30000, 30000, 30000, 30000, 30000, 30000, 30000, 30000}, 23000, 20500, 100,
         VORNP_STATUS_E_INTERNAL},
    };
    healthy_board();
    kro_pvs_t *log = kro_pvs_buffer_create();
    // Sends the library's log into a buffer for the length of the test; the previous target is
    // kept for restoring.
    kro_pvs_t *old = kro_log_pvs_set(&__kro_log_x86_64_delta_ag5648__, log);
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "cpu " << c.temps[0]);
        // Emptied for each case so that an earlier warning cannot be taken for a new one.
        kro_pvs_buffer_reset(log);
        set_temps(c.temps);
        // Without this, a duty cycle left by the previous case could pass for one written now.
        for (int psu = 1; psu <= 2; psu++)
            psu_attr(psu, "psu_fan1_duty_cycle_percentage", "");
        EXPECT_EQ(vornp_sysi_platform_manage_fans(), c.rv);
        for (int fan = 1; fan <= 8; fan++)
            EXPECT_EQ(written_number(fan_path(fan)), fan <= 4 ? c.front : c.rear) << "fan " << fan;
        EXPECT_EQ(written_number(pmbus(1) + "psu_fan1_duty_cycle_percentage"), c.psu);
        EXPECT_EQ(written_number(pmbus(2) + "psu_fan1_duty_cycle_percentage"), c.psu);
        char *text = kro_pvs_buffer_get(log);
        // The warning is expected in exactly the cases that return an error. A missing supply
        // sensor is passed over in silence.
        bool warned = text && strstr(text, "[x86_64_delta_ag5648] Unable to read thermal status\n");
        EXPECT_EQ(warned, c.rv != 0);
        kro_free(text);
    }
    // The old target goes back before the buffer is destroyed; otherwise the log would keep
    // pointing at freed memory.
    kro_log_pvs_set(&__kro_log_x86_64_delta_ag5648__, old);
    kro_pvs_destroy(log);
    // The fan policy must work through attributes alone, without starting a shell command.
    EXPECT_TRUE(shell.commands.empty());
}

// Checks both results, the percentage and the step number, on either side of each boundary: 50 and
// 51, 55 and 56, 60 and 61, 65 and 66.
TEST_F(Ag5648, DecidePercentage) {
    struct {
        int temp, percentage, level;
    } cases[] = {{-3, 40, 1}, {50, 40, 1}, {51, 60, 2}, {55, 60, 2}, {56, 80, 3},
                 {60, 80, 3}, {61, 90, 4}, {65, 90, 4}, {66, 100, 5}, {120, 100, 5}};
    for (const auto &c : cases) {
        int p = 0;
        EXPECT_EQ(decide_percentage(&p, c.temp), c.level) << c.temp;
        EXPECT_EQ(p, c.percentage) << c.temp;
    }
}

// ---- transceivers --------------------------------------------------------------------

TEST_F(Ag5648, Presence) {
    present[1] = present[49] = true;
    EXPECT_EQ(vornp_sfpi_is_present(1), 1);
    EXPECT_EQ(vornp_sfpi_is_present(2), 0);
    EXPECT_EQ(vornp_sfpi_is_present(49), 1);
    // Shows that the library wrote the port number to the select file before reading presence.
    EXPECT_EQ(selected, 49);
    // Numbers outside the board read as empty cages.
    EXPECT_EQ(vornp_sfpi_is_present(0), 0);
    EXPECT_EQ(vornp_sfpi_is_present(55), 0);
    // Text that is no number has to give -1, so that a broken read is not mistaken for an empty or
    // a full cage.
    window.readers[SFP + "/sfp_is_present"] = [] { return std::string("READ ERROR\n"); };
    EXPECT_EQ(vornp_sfpi_is_present(3), -1);

    struct {
        const char *text;
        // A clear bit means present, lowest bit first. Bytes 0 to 3 hold ports 1 to 32, the low
        // half of byte 4 holds 33 to 36, byte 5 holds 37 to 44, the high half of byte 6 holds 45
        // to 48 and the low six bits of byte 7 hold 49 to 54. EF in byte 6 clears bit 4, which is
        // port 45. The unused bits are set in the first row and must be ignored.
        std::vector<int> present;
        int rv;
    } cases[] = {
        {"00 00 00 00 f0 00 0f c0\n", range(1, 54), 0},
        {"FF FF FF FF FF FF FF FF\n", {}, 0},
        {"FE FF FF FF FF FF FF FF\n", {1}, 0},
        {"FF FF FF FF FE FF FF FF\n", {33}, 0},
        {"FF FF FF FF FF FE FF FF\n", {37}, 0},
        {"FF FF FF FF FF FF EF FF\n", {45}, 0},
        {"FF FF FF FF FF FF FF DF\n", {54}, 0},
        {"FF FF\n", {}, VORNP_STATUS_E_INTERNAL},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        write_file(SFP + "/sfp_is_present_all", c.text);
        vornp_sfp_bitmap_t *b = new_bitmap(64);
        // Bits 0 and 60 lie outside ports 1 to 54 and are set beforehand to see whether the call
        // leaves them alone.
        kro_bitmap_bit_set(b, 0);
        kro_bitmap_bit_set(b, 60);
        EXPECT_EQ(vornp_sfpi_presence_bitmap_get(b), c.rv);
        // After a failure the contents of the bitmap are not promised, so they are not compared.
        if (c.rv == 0) {
            std::vector<int> want = {0};
            want.insert(want.end(), c.present.begin(), c.present.end());
            want.push_back(60);  // bits outside the ports stay
            EXPECT_EQ(bitmap_bits(b), want);
        }
        kro_bitmap_free(b);
    }
    remove_file(SFP + "/sfp_is_present_all");
    vornp_sfp_bitmap_t *b = new_bitmap(64);
    EXPECT_EQ(vornp_sfpi_presence_bitmap_get(b), -1);
    // A bitmap too small for the ports is filled as far as it goes.
    kro_bitmap_free(b);
    // With 32 bits the last index is 31, so ports 32 to 54 have no place and are dropped without
    // an error.
    b = new_bitmap(32);
    write_file(SFP + "/sfp_is_present_all", "00 00 00 00 00 00 00 00\n");
    EXPECT_EQ(vornp_sfpi_presence_bitmap_get(b), 0);
    EXPECT_EQ(bitmap_bits(b), range(1, 31));
    EXPECT_EQ(vornp_sfpi_bitmap_get(b), 0);
    EXPECT_EQ(bitmap_bits(b), range(1, 31));
    kro_bitmap_free(b);
    b = new_bitmap(64);
    // Bit 63 has to disappear: this call replaces the whole bitmap with the port list, whereas the
    // presence call keeps the bits outside the ports.
    kro_bitmap_bit_set(b, 63);
    EXPECT_EQ(vornp_sfpi_bitmap_get(b), 0);
    EXPECT_EQ(bitmap_bits(b), range(1, 54));
    kro_bitmap_free(b);
    EXPECT_EQ(vornp_sfpi_rx_los_bitmap_get(b), VORNP_STATUS_E_UNSUPPORTED);
}

TEST_F(Ag5648, EepromReads) {
    std::string eeprom(512, 0);
    // Multiplying by the odd number 7 puts every byte value once into each 256 bytes, so a read
    // that is off by a few bytes does not match.
    for (int i = 0; i < 512; i++)
        eeprom[i] = (char)(i * 7);
    // The bus is the port number plus 9: port 1 uses bus 10, port 49 bus 58 and port 54 bus 63.
    write_file(DEV + "/10-0050/eeprom", eeprom);
    write_file(DEV + "/58-0050/eeprom", eeprom.substr(256) + eeprom.substr(0, 256));
    // 300 bytes cover the first 256 but leave just 44 for the second block, so the DOM read of
    // port 54 comes up short.
    write_file(DEV + "/63-0050/eeprom", eeprom.substr(0, 300));

    uint8_t buf[256];
    ASSERT_EQ(vornp_sfpi_eeprom_read(1, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom.substr(0, 256));
    // Ports 1 to 48 leave all bits of this register set; for 49 to 54 one bit is cleared to choose
    // the port.
    EXPECT_EQ(cpld[MASTER][0x10], 0xff);
    ASSERT_EQ(vornp_sfpi_dom_read(1, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom.substr(256));
    ASSERT_EQ(vornp_sfpi_eeprom_read(49, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom.substr(256));
    EXPECT_EQ(cpld[MASTER][0x10], 0xfe);

    memset(buf, 0x77, sizeof(buf));
    EXPECT_EQ(vornp_sfpi_dom_read(54, buf), VORNP_STATUS_E_INTERNAL);  // short image
    // The port was selected before the read failed, so the register has changed even though the
    // call reports an error.
    EXPECT_EQ(cpld[MASTER][0x10], 0xdf);
    EXPECT_EQ(vornp_sfpi_eeprom_read(2, buf), VORNP_STATUS_E_INTERNAL);  // no device
    // The 0x77 pattern is gone: a failed read leaves zeros, so old bytes cannot pass for a
    // module's data.
    EXPECT_EQ(std::string((char *)buf, 256), std::string(256, 0));
    // Other numbers would name the EEPROMs of unrelated buses.
    EXPECT_EQ(vornp_sfpi_eeprom_read(0, buf), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_sfpi_eeprom_read(55, buf), VORNP_STATUS_E_INVALID);

    struct {
        int port, mask;
    } masks[] = {{1, 0xff}, {48, 0xff}, {49, 0xfe}, {50, 0xfd}, {53, 0xef}, {54, 0xdf}};
    // The mask is 0xff with bit port - 49 cleared. Port 53 clears bit 4, 0x10, which leaves 0xef.
    for (const auto &m : masks)
        EXPECT_EQ(ag5648_get_respond_val(m.port), m.mask) << m.port;
    EXPECT_EQ(ag5648_get_respond_reg(), 0x10);
}

TEST_F(Ag5648, Controls) {
    // -7 is a value the library does not return here, so finding it afterwards means the argument
    // was not written.
    int value = -7, supported = -7;
    // Reset is active low: a module held in reset shows 0 in sfp_reset.
    EXPECT_EQ(vornp_sfpi_control_set(50, VORNP_SFP_CONTROL_RESET_STATE, 1), 0);
    // The library inverts on the way in and again on the way out: asking for reset stores 0, and
    // reading that 0 back reports 1.
    EXPECT_EQ(reset[50], 0);
    EXPECT_EQ(vornp_sfpi_control_get(50, VORNP_SFP_CONTROL_RESET_STATE, &value), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(vornp_sfpi_control_set(50, VORNP_SFP_CONTROL_RESET_STATE, 0), 0);
    EXPECT_EQ(reset[50], 1);
    EXPECT_EQ(vornp_sfpi_control_get(50, VORNP_SFP_CONTROL_RESET_STATE, &value), 0);
    EXPECT_EQ(value, 0);

    // Low-power mode is passed through without inversion, unlike reset.
    EXPECT_EQ(vornp_sfpi_control_set(52, VORNP_SFP_CONTROL_LP_MODE, 1), 0);
    EXPECT_EQ(lp_mode[52], 1);
    EXPECT_EQ(vornp_sfpi_control_get(52, VORNP_SFP_CONTROL_LP_MODE, &value), 0);
    EXPECT_EQ(value, 1);

    EXPECT_EQ(vornp_sfpi_control_get(3, VORNP_SFP_CONTROL_RX_LOS, &value), VORNP_STATUS_E_UNSUPPORTED);
    // value held 1 from the call before, so the 0 shows that an unsupported control clears it.
    EXPECT_EQ(value, 0);
    EXPECT_EQ(vornp_sfpi_control_get(3, VORNP_SFP_CONTROL_TX_FAULT, &value), VORNP_STATUS_E_UNSUPPORTED);
    EXPECT_EQ(vornp_sfpi_control_set(3, VORNP_SFP_CONTROL_TX_DISABLE, 1), VORNP_STATUS_E_UNSUPPORTED);
    window.readers[SFP + "/sfp_reset"] = [] { return std::string("READ ERROR\n"); };
    EXPECT_EQ(vornp_sfpi_control_get(50, VORNP_SFP_CONTROL_RESET_STATE, &value), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_control_get(0, VORNP_SFP_CONTROL_LP_MODE, &value), VORNP_STATUS_E_INVALID);

    struct {
        int port;
        vornp_sfp_control_t control;
        // Reset and low-power mode are offered from port 49 up. The -7 in the last row means the
        // call returned 0 and left the argument as it was.
        int supported;
    } cases[] = {
        {1, VORNP_SFP_CONTROL_RESET_STATE, 0}, {48, VORNP_SFP_CONTROL_LP_MODE, 0},
        {49, VORNP_SFP_CONTROL_RESET_STATE, 1}, {54, VORNP_SFP_CONTROL_LP_MODE, 1},
        {50, VORNP_SFP_CONTROL_RX_LOS, 0}, {50, VORNP_SFP_CONTROL_TX_DISABLE, 0},
        {50, VORNP_SFP_CONTROL_TX_FAULT, -7},
    };
    for (const auto &c : cases) {
        supported = -7;
        EXPECT_EQ(vornp_sfpi_control_supported(c.port, c.control, &supported), 0);
        EXPECT_EQ(supported, c.supported) << c.port << " " << c.control;
    }
    int physical = 0;
    EXPECT_EQ(vornp_sfpi_port_map(17, &physical), 0);
    // Logical and physical port numbers are the same on this board.
    EXPECT_EQ(physical, 17);
}

TEST_F(Ag5648, DeviceAccess) {
    // The modules share one device address on bus 4, so the port is chosen by the selection
    // registers and not by the bus.
    i2c.dev(4, 0x50).regs[0x40] = 0x3c;
    i2c.dev(4, 0x50).words[0x42] = 0x1234;
    // The device exists at 0x50 alone, yet a call given 0x51 gets its byte: the address argument
    // does not pick the device here.
    EXPECT_EQ(vornp_sfpi_dev_readb(51, 0x51, 0x40), 0x3c);
    EXPECT_EQ(selected, 51);
    // Port 51 clears bit 2, and 0xff without 0x04 is 0xfb.
    EXPECT_EQ(cpld[MASTER][0x10], 0xfb);
    EXPECT_EQ(vornp_sfpi_dev_readw(51, 0x50, 0x42), 0x1234);
    EXPECT_EQ(vornp_sfpi_dev_writeb(2, 0x50, 0x7f, 0x01), 0);
    EXPECT_EQ(vornp_sfpi_dev_writew(2, 0x50, 0x10, 0xbeef), 0);
    // Each record holds bus, address, register, value and whether a word was written. Comparing
    // the whole list also rules out extra writes and a changed order.
    EXPECT_EQ(i2c.writes, (std::vector<I2cWrite>{{4, 0x50, 0x7f, 0x01, false}, {4, 0x50, 0x10, 0xbeef, true}}));
    EXPECT_EQ(vornp_sfpi_dev_readb(0, 0x50, 0), VORNP_STATUS_E_INVALID);
    i2c.remove(4, 0x50);
    // With the device gone the result must be negative, which keeps an error apart from a byte
    // between 0 and 255; the exact code is left open.
    EXPECT_LT(vornp_sfpi_dev_readb(3, 0x50, 0), 0);
}

}  // namespace
