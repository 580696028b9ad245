// Celestica Questone 2A library: the BMC data cache with a recording
// ipmitool stand-in, the CPLD register reads through a recorded shell, and
// the port attributes and EEPROMs under a test root. The FRU records are
// parsed once per process, so each test runs in a process of its own (as
// ctest runs them).
#include "board_fixture.h"

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>

extern "C" {
VORNP_BOARD_MODULE_DECLARE(x86_64_cel_questone_2a);
// These prototypes are written out by hand, and C linkage carries no parameter types. A signature
// changed in the library would still link here, so both sides have to be changed together.
int read_register(int reg);
int is_cache_exist(void);
int create_cache(void);
char *read_tmp_cache(const char *cmd, const char *path);
int get_sensor_info(int index, int *reading, int *t1, int *t2, int *t3);
int get_fan_speed(int index, int *percentage, int *rpm);
int get_psu_info(int psu, int *vin, int *vout, int *pin, int *pout, int *iin, int *iout);
int get_fan_info(int fan, char *model, char *serial, int *airflow);
int get_psu_model_sn(int psu, char *model, char *serial);
char *trim(char *text);
void array_trim(const char *src, char *dst);
int fill_shared_memory(const char *shm_path, const char *sem_path, const char *file);
int dump_shared_memory(const char *shm_path, const char *sem_path, char *dst);
int open_file(const char *shm_path, const char *sem_path, char **text, int *length);
int is_shm_mem_ready(void);
int exec_ipmitool_cmd(const char *cmd, char *buf, int size);
char *cel_questone_2a_sfp_qsfp_get_port_path(int port);
}

namespace {

using namespace boards_test;

// These paths are written as the library names them; path() gives the place under the test root
// where the file really lies.
const std::string SENSOR_LIST = "/tmp/vornp-sensor-list-cache.txt";
const std::string FRU = "/tmp/vornp-fru-cache.txt";
const std::string INTERVAL = "/var/opt/interval_time.txt";
const std::string CPLD = "/sys/devices/platform/sys_cpld/";
const std::string PORTS = "/sys/devices/platform/questone2a/SFF/";

// Builds one ten-column row of the sensor table: name, value, unit, state, three columns fixed at
// "na", then t1, t2 and t3. A threshold left at "na" is one the BMC does not give, which the
// parser reports as 0.
std::string sensor_line(const std::string &name, const std::string &value, const std::string &unit = "degrees C",
                        const std::string &t1 = "na", const std::string &t2 = "na", const std::string &t3 = "na") {
    char line[512];
    snprintf(line, sizeof(line), "%-17s| %-10s | %-10s | ok    | na        | na        | na        | %-9s | %-9s | %-9s\n",
             name.c_str(), value.c_str(), unit.c_str(), t1.c_str(), t2.c_str(), t3.c_str());
    return line;
}

// The gaps and the order are deliberate. Switch_Temp_U30, Fan3_Rear and PSUR_CIn have a line but
// no number, while PSUR_Temp1, PSUR_Fan and the right supply's output readings have no line at
// all. PSUL_VOut stands before PSUL_VIn so that a parser relying on line order would mix them up.
const std::string SENSORS =
    sensor_line("Base_Temp_U5", "28.000", "degrees C", "70.000", "75.000", "80.000") +
    sensor_line("Base_Temp_U7", "29.500") +
    sensor_line("CPU_Temp", "38.000", "degrees C", "85.000", "90.000", "95.000") +
    sensor_line("Switch_Temp_U31", "41.250") + sensor_line("Switch_Temp_U30", "na") +
    sensor_line("Switch_Temp_U28", "43.000") + sensor_line("Switch_Temp_U29", "44.000") +
    sensor_line("Switch_U21_Temp", "45.000") + sensor_line("Switch_U33_Temp", "46.000") +
    sensor_line("PSUL_Temp1", "31.000") + sensor_line("PSUL_Temp2", "32.000") +
    sensor_line("Fan1_Rear", "14850.000", "RPM") + sensor_line("Fan2_Rear", "29700.000", "RPM") +
    sensor_line("Fan3_Rear", "na", "RPM") + sensor_line("Fan4_Rear", "7425.000", "RPM") +
    sensor_line("PSUL_Fan", "11880.000", "RPM") + sensor_line("PSUL_VOut", "12.100", "Volts") +
    sensor_line("PSUL_VIn", "230.500", "Volts") + sensor_line("PSUL_CIn", "1.250", "Amps") +
    sensor_line("PSUL_PIn", "288.000", "Watts") + sensor_line("PSUL_COut", "22.000", "Amps") +
    sensor_line("PSUL_POut", "266.200", "Watts") + sensor_line("PSUR_VIn", "0.000", "Volts") +
    sensor_line("PSUR_CIn", "na", "Amps") + sensor_line("PSUR_PIn", "0.000", "Watts");

// Each section carries one edge case. The fan board's serial must not end up in a fan record, FAN2
// has no data, FAN3 has a padded serial and a second one after its Board Extra line, and FAN4 has
// a 108-character serial and an airflow word that is neither B2F nor F2B.
const std::string FRU_TEXT =
    "FRU Device Description : Builtin FRU Device (ID 0)\n"
    " Board Mfg Date        : Mon Jan  1 00:00:00 2018\n"
    " Board Serial          : R1241-F0000-01GD0001\n"
    "\n"
    "FRU Device Description : FRU_FANBRD (ID 1)\n"
    " Board Serial          : FANBOARD-SERIAL\n"
    "\n"
    "FRU Device Description : FRU_FAN1 (ID 2)\n"
    " Board Mfg             : Celestica\n"
    " Board Serial          : FAN1-SN-0001\n"
    " Board Part Number     : R1241-F9001-01\n"
    " Board Extra           : B2F\n"
    "\n"
    "FRU Device Description : FRU_FAN2 (ID 3)\n"
    "Device not present (Requested sensor, data, or record not found)\n"
    "\n"
    "FRU Device Description : FRU_FAN3 (ID 4)\n"
    " Board Serial          :   FAN3-SN-0003   \n"
    " Board Part Number     : R1241-F9002-01\n"
    " Board Extra           : F2B\n"
    " Board Serial          : AFTER-THE-BLOCK\n"
    "\n"
    "FRU Device Description : FRU_FAN4 (ID 5)\n"
    " Board Serial          : FAN4-SN-" + std::string(100, 'X') + "\n"
    " Board Part Number     : R1241-F9001-01\n"
    " Board Extra           : unknown\n"
    "\n"
    "FRU Device Description : FRU_PSU1 (ID 6)\n"
    " Product Manufacturer  : DELTA\n"
    " Product Part Number   : DPS-1100AB-6 A\n"
    " Product Serial        : DSQD1234567\n"
    "\n"
    "FRU Device Description : FRU_PSU2 (ID 7)\n"
    " Product Part Number   : DPS-1100AB-6 B\n"
    " Product Serial        : DSQD7654321\n";

// Fixture that plays the shell for the library: register reads are answered from cpld_regs, and
// ipmitool commands are run only when a test asks for it. Tests put cache and port files under the
// root first and then call the library.
class Questone2a : public BoardTest {
public:
    // Register number to value; a register without an entry makes the read fail.
    std::map<int, int> cpld_regs;
    // The register chosen by the last echo. The following cat answers for it, as the real pair of
    // commands shares state through the getreg file.
    int getreg = -1;
    bool run_ipmitool = false;

    // The library keeps the supply status in a global and takes 0 as "not read yet". It is reached
    // by name through dlsym, so psu_status has to stay an exported symbol one byte wide; a lookup
    // that finds nothing would give a null pointer to write through.
    void SetUp() override {
        BoardTest::SetUp();
        // The supply status is kept per process; start each test without it.
        *static_cast<uint8_t *>(dlsym(RTLD_DEFAULT, "psu_status")) = 0;
        shell.answer = [this](const std::string &cmd, std::string *out) { return answer(cmd, out); };
    }

    // The CPLD register reads: "echo <register> > getreg", then "cat getreg".
    int answer(const std::string &cmd, std::string *out) {
        const std::string getreg_path = path(CPLD + "getreg");
        unsigned reg;
        // A blank in a sscanf format matches any run of white space, so the scan only extracts the
        // number. The full comparison after it pins the exact spacing, the lower-case digits and
        // the path.
        if (sscanf(cmd.c_str(), "echo 0x%x >  ", &reg) == 1 &&
            cmd == "echo 0x" + hex(reg) + " >  " + getreg_path) {
            getreg = (int)reg;
            return 0;
        }
        if (cmd == "cat " + getreg_path) {
            if (cpld_regs.count(getreg)) {
                char text[16];
                // Two digits at least, with prefix and newline: 0x0c is answered as "0x0c\n".
                snprintf(text, sizeof(text), "0x%2.2x\n", cpld_regs[getreg]);
                *out = text;
            }
            // A register missing from the map leaves the output alone and gives exit status 1,
            // which read_register has to turn into -1.
            return cpld_regs.count(getreg) ? 0 : 1;
        }
        // rfind with position 0 is a prefix test. These commands go to the default runner, so
        // their redirections and mv steps really happen under the test root.
        if (run_ipmitool && cmd.rfind("ipmitool ", 0) == 0)
            return vornp_shell_runner_default(nullptr, cmd.c_str(), nullptr);
        // 127 is the shell's own status for a command that was not found, so an unexpected command
        // fails instead of passing unnoticed.
        return 127;
    }

    // Lower case and without leading zeros, so 0xA160 becomes "a160".
    static std::string hex(unsigned v) {
        char b[16];
        snprintf(b, sizeof(b), "%x", v);
        return b;
    }

    // Puts both cache files in place directly, so parsing can be tested without a rebuild or any
    // shell command.
    void caches(const std::string &sensors, const std::string &fru) {
        write_file(SENSOR_LIST, sensors);
        write_file(FRU, fru);
    }

    // The stand-in answers from files beside the test root and logs its calls.
    void use_ipmitool_standin(const std::string &sensors, const std::string &fru) {
        write_file("/standin/sensor-list.txt", sensors);
        write_file("/standin/fru.txt", fru);
        setenv("IPMITOOL_STANDIN_DATA", path("/standin").c_str(), 1);
        setenv("IPMITOOL_STANDIN_LOG", path("/standin/calls.log").c_str(), 1);
        std::string p = std::string(IPMITOOL_STANDIN_DIR) + ":" + getenv("PATH");
        setenv("PATH", p.c_str(), 1);
        // The rebuild commands redirect into this directory, and a shell redirection creates the
        // file but not its directory.
        std::filesystem::create_directories(path("/tmp"));
        run_ipmitool = true;
    }
};

// ---- text and sensor-list parsing ----------------------------------------------------------

TEST_F(Questone2a, Trim) {
    // The second row tells the two functions apart: trim removes tabs and newlines at the ends,
    // while array_trim removes only blanks and so leaves "\t a b \n" whole.
    struct {
        const char *in, *trimmed, *array_trimmed;
    } cases[] = {
        {"  abc  ", "abc", "abc"}, {"\t a b \n", "a b", "\t a b \n"}, {"", "", ""}, {"   ", "", ""}, {"x", "x", "x"},
    };
    for (const auto &c : cases) {
        // trim takes a writable string, so it gets a copy and not the literal; for the empty case
        // &buf[0] is the terminator itself.
        std::string buf = c.in;
        EXPECT_STREQ(trim(&buf[0]), c.trimmed) << c.in;
        char out[32];
        array_trim(c.in, out);
        EXPECT_STREQ(out, c.array_trimmed) << c.in;
    }
}

TEST_F(Questone2a, SensorReadings) {
    caches(SENSORS, FRU_TEXT);
    struct {
        // Values are in thousandths, so "28.000" reads as 28000. Index 5 has "na" and index 12 has
        // no line, yet both return 0 with a reading of 0. The indexes here are not those of the
        // thermal OIDs: 7 is Switch_Temp_U29 here, but OID 7 is Switch_U21_Temp.
        int index, reading, t1, t2, t3;
    } cases[] = {
        {1, 28000, 70000, 75000, 80000}, {2, 29500, 0, 0, 0}, {3, 38000, 85000, 90000, 95000},
        {4, 41250, 0, 0, 0},             {5, 0, 0, 0, 0},      {7, 44000, 0, 0, 0},
        {8, 45000, 0, 0, 0},             {9, 46000, 0, 0, 0},  {12, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        // Starting from -1 shows that all four outputs are written, even when there is nothing to
        // report.
        int r = -1, t1 = -1, t2 = -1, t3 = -1;
        EXPECT_EQ(get_sensor_info(c.index, &r, &t1, &t2, &t3), 0);
        EXPECT_EQ(std::make_tuple(r, t1, t2, t3), std::make_tuple(c.reading, c.t1, c.t2, c.t3)) << c.index;
    }
    int r, t;
    EXPECT_EQ(get_sensor_info(14, &r, &t, &t, &t), -1);
    // The null checks report on stdout, so it is captured and the three messages are compared in
    // call order. In the last call only the final pointer is null, so one bad output is enough to
    // refuse.
    testing::internal::CaptureStdout();
    EXPECT_EQ(get_sensor_info(1, nullptr, &t, &t, &t), -1);
    EXPECT_EQ(get_fan_speed(1, nullptr, &r), -1);
    EXPECT_EQ(get_psu_info(1, &r, &r, &r, &r, &r, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "get_sensor_info null pointer!\nget_fan_speed null pointer!\nget_psu_info null pointer!\n");

    struct {
        // The percentage is the speed against 29700 rpm: 14850 gives 50, 7425 gives 25, and the
        // supply fan's 11880 gives 40. Fan 3 reads "na", fan 6 has no line and 7 is out of range;
        // all three return -1 with both outputs set to 0.
        int fan, rv, percentage, rpm;
    } fans[] = {{1, 0, 50, 14850}, {2, 0, 100, 29700}, {3, -1, 0, 0}, {4, 0, 25, 7425}, {5, 0, 40, 11880},
                {6, -1, 0, 0}, {7, -1, 0, 0}};
    for (const auto &f : fans) {
        int pct = -1, rpm = -1;
        EXPECT_EQ(get_fan_speed(f.fan, &pct, &rpm), f.rv) << f.fan;
        EXPECT_EQ(pct, f.percentage) << f.fan;
        EXPECT_EQ(rpm, f.rpm) << f.fan;
    }

    // Readings are found by name wherever their line is (VOut before VIn).
    int vin, vout, pin, pout, iin, iout;
    EXPECT_EQ(get_psu_info(1, &vin, &vout, &pin, &pout, &iin, &iout), 0);
    EXPECT_EQ(std::vector<int>({vin, vout, pin, pout, iin, iout}),
              std::vector<int>({230500, 12100, 288000, 266200, 1250, 22000}));
    // The right supply has only zero or "na" inputs and no output lines. That still counts as
    // success with six zeros, so a caller has to judge by the values, as vornp_psui_info_get does
    // with its three input readings.
    EXPECT_EQ(get_psu_info(2, &vin, &vout, &pin, &pout, &iin, &iout), 0);
    EXPECT_EQ(std::vector<int>({vin, vout, pin, pout, iin, iout}), std::vector<int>(6, 0));
    EXPECT_EQ(get_psu_info(3, &vin, &vout, &pin, &pout, &iin, &iout), -1);

    // Without a cache every reading is missing.
    remove_file(SENSOR_LIST);
    int pct;
    EXPECT_EQ(get_fan_speed(1, &pct, &r), -1);
    // Unlike get_fan_speed, this call does not fail when the cache is gone. Its return value
    // cannot tell a missing reading from a real 0.
    EXPECT_EQ(get_sensor_info(3, &r, &t, &t, &t), 0);
    EXPECT_EQ(r, 0);
}

TEST_F(Questone2a, ReadTmpCache) {
    write_file("/tmp/x.txt", "abc\ndef");
    // The command argument plays no part in reading: a text and a null pointer both work. The
    // returned text belongs to the caller, who frees it with kro_free.
    char *text = read_tmp_cache("ignored", "/tmp/x.txt");
    EXPECT_STREQ(text, "abc\ndef");
    kro_free(text);
    // 20000 bytes is more than the 16384 that the shared-memory copy can hold, so reading the file
    // directly must not share that limit.
    std::string big(20000, 'q');
    write_file("/tmp/big.txt", big);
    text = read_tmp_cache(nullptr, "/tmp/big.txt");
    EXPECT_EQ(std::string(text), big);
    kro_free(text);
    text = read_tmp_cache(nullptr, "/tmp/missing.txt");  // retried for 50 ms, then empty
    // A missing file gives an allocated empty string and not a null pointer, so callers can parse
    // and free it without a special case.
    EXPECT_STREQ(text, "");
    kro_free(text);
}

// ---- FRU --------------------------------------------------------------------------------------

TEST_F(Questone2a, FruRecords) {
    char model[64], serial[64];
    int airflow = -1;
    // Before the first rebuild there is no text; it is parsed once there is.
    EXPECT_EQ(get_fan_info(1, model, serial, &airflow), 1);
    EXPECT_STREQ(model, "");
    caches(SENSORS, FRU_TEXT);

    struct {
        int fan;
        const char *model, *serial;
        // B2F is reported as 4 and F2B as 8; a word that is neither, or no record, gives 0.
        int airflow;
    } cases[] = {
        {1, "R1241-F9001-01", "FAN1-SN-0001", 4},
        {2, "", "", 0},  // not present: its record stays empty
        {3, "R1241-F9002-01", "FAN3-SN-0003", 8},
    };
    // Fan 3 covers two rules at once: blanks around the serial are dropped, and the serial line
    // after Board Extra does not replace the first one.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fan);
        EXPECT_EQ(get_fan_info(c.fan, model, serial, &airflow), 1);
        EXPECT_STREQ(model, c.model);
        EXPECT_STREQ(serial, c.serial);
        EXPECT_EQ(airflow, c.airflow);
    }
    EXPECT_EQ(get_fan_info(4, model, serial, &airflow), 1);
    // The serial is cut to 63 characters plus terminator, which just fills the caller's 64 bytes:
    // "FAN4-SN-" and 55 of the 100 X's remain.
    EXPECT_EQ(std::string(serial), ("FAN4-SN-" + std::string(100, 'X')).substr(0, 63));
    EXPECT_EQ(airflow, 0);
    // Fan numbers start at 1, and 6 is the last one accepted; the two calls sit just outside that
    // range.
    EXPECT_EQ(get_fan_info(0, model, serial, &airflow), -1);
    EXPECT_EQ(get_fan_info(7, model, serial, &airflow), -1);

    EXPECT_EQ(get_psu_model_sn(1, model, serial), 1);
    EXPECT_STREQ(model, "DPS-1100AB-6 A");
    EXPECT_STREQ(serial, "DSQD1234567");
    EXPECT_EQ(get_psu_model_sn(2, model, serial), 1);
    EXPECT_STREQ(model, "DPS-1100AB-6 B");
    EXPECT_STREQ(serial, "DSQD7654321");
    EXPECT_EQ(get_psu_model_sn(3, model, serial), -1);

    // Parsed once per process.
    caches(SENSORS, "FRU Device Description : FRU_FAN1 (ID 2)\n Board Serial : NEW\n");
    // The file now holds another serial, but the records from the first successful parse are still
    // returned. A swapped fan or supply therefore shows its old data until the process restarts.
    EXPECT_EQ(get_fan_info(1, model, serial, &airflow), 1);
    EXPECT_STREQ(serial, "FAN1-SN-0001");
}

TEST_F(Questone2a, FruRecordsWithManyDevices) {
    std::string fru;
    // Nine fans and four supplies are more than the six and two that the getters accept. The
    // surplus sections must neither overwrite other records nor shift them, so fan 6 has to keep
    // "S6".
    for (int i = 1; i <= 9; i++)
        fru += "FRU Device Description : FRU_FAN" + std::to_string(i) + "\n Board Serial : S" + std::to_string(i) +
               "\n Board Extra : B2F\n";
    for (int i = 1; i <= 4; i++)
        fru += "FRU Device Description : FRU_PSU" + std::to_string(i) + "\nDevice not present\n";
    caches(SENSORS, fru);
    char model[64], serial[64];
    int airflow;
    EXPECT_EQ(get_fan_info(6, model, serial, &airflow), 1);
    EXPECT_STREQ(serial, "S6");
    EXPECT_EQ(get_psu_model_sn(2, model, serial), 1);
    // The second supply's section says the device is not present, so its record stays blank and
    // takes nothing from the fan sections before it.
    EXPECT_STREQ(serial, "");
}

// ---- cache staleness and rebuild ----------------------------------------------------------

TEST_F(Questone2a, Staleness) {
    // The answer is 1 for fresh and -1 for stale. One cache within the interval is enough when
    // both exist: a sensor list of 10 seconds covers a FRU file of 100. An age equal to the
    // interval is still fresh, and a missing file makes the result stale. The stat message appears
    // only when exactly one of the two is missing.
    struct Case {
        const char *name;
        const char *interval;  // nullptr: no interval file
        int sensor_age, fru_age;  // -1: no file
        int fresh;
        const char *out;
    } cases[] = {
        {"no interval file", nullptr, 1, 1, -1, ""},
        {"interval without a number", "soon\n", 1, 1, -1, ""},
        {"both files older", "30\n", 31, 31, -1, ""},
        {"sensor list older, fru fresh", "30\n", 31, 10, 1, ""},
        {"sensor list fresh", "30\n", 10, 100, 1, ""},
        {"exactly the interval", "30\n", 30, 100, 1, ""},
        {"no caches", "30\n", -1, -1, -1, ""},
        {"no sensor list", "30\n", -1, 1, -1, "stat() sdr_cache failed\n"},
        {"no fru cache", "30\n", 1, -1, -1, "stat() fru_cache failed\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // All three files go before each row, since one left over from the row before would change
        // the outcome of a row that expects it to be missing.
        remove_file(INTERVAL);
        remove_file(SENSOR_LIST);
        remove_file(FRU);
        if (c.interval)
            write_file(INTERVAL, c.interval);
        if (c.sensor_age >= 0) {
            write_file(SENSOR_LIST, SENSORS);
            // Backdating the file stands in for waiting, so the 31-second rows take no real time.
            age_file(SENSOR_LIST, c.sensor_age);
        }
        if (c.fru_age >= 0) {
            write_file(FRU, FRU_TEXT);
            age_file(FRU, c.fru_age);
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(is_cache_exist(), c.fresh);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    }
    // An interval file that cannot be read counts as stale; the process goes on.
    remove_file(INTERVAL);
    // A directory in place of the file exists but cannot be read as text, which is a different
    // failure from a missing interval file.
    std::filesystem::create_directories(path(INTERVAL));
    EXPECT_EQ(is_cache_exist(), -1);
}

TEST_F(Questone2a, RebuildThroughTheStandin) {
    use_ipmitool_standin(SENSORS, FRU_TEXT);
    // No interval file: every manage step rebuilds.
    EXPECT_EQ(vornp_sysi_platform_manage_init(), 0);
    const std::string tmp = path("/tmp/");
    // The tool writes to a .tmp name that is moved to .txt only when it has finished, so a reader
    // does not find a half-written list. Between rm and mv there is no file at all, which is what
    // the retry in read_tmp_cache bridges. The commands are compared as whole strings, so any
    // change to their text has to be repeated here.
    std::vector<std::string> want = {
        "ipmitool fru > " + tmp + "vornp-fru-cache.tmp; sync; rm -f " + tmp + "vornp-fru-cache.txt; mv " + tmp +
            "vornp-fru-cache.tmp " + tmp + "vornp-fru-cache.txt",
        "ipmitool sensor list > " + tmp + "vornp-sensor-list-cache.tmp; sync; rm -f " + tmp +
            "vornp-sensor-list-cache.txt; mv " + tmp + "vornp-sensor-list-cache.tmp " + tmp +
            "vornp-sensor-list-cache.txt",
    };
    EXPECT_EQ(shell.commands, want);
    EXPECT_EQ(read_file(SENSOR_LIST), SENSORS);
    EXPECT_EQ(read_file(FRU), FRU_TEXT);
    EXPECT_FALSE(exists("/tmp/vornp-fru-cache.tmp"));
    // Only the arguments are logged, one call per line, which also proves that the FRU data is
    // fetched before the sensor list.
    EXPECT_EQ(read_file("/standin/calls.log"), "fru\nsensor list\n");

    EXPECT_EQ(vornp_sysi_platform_manage_fans(), 0);
    // Each rebuild is two commands, one per cache, so the second manage step brings the count from
    // 2 to 4.
    EXPECT_EQ(shell.commands.size(), 4u);

    // Fresh caches are left alone.
    write_file(INTERVAL, "30\n");
    // The caches were written moments ago, well within 30 seconds, so neither step may add a
    // command.
    EXPECT_EQ(vornp_sysi_platform_manage_leds(), 0);
    EXPECT_EQ(vornp_sysi_platform_manage_fans(), 0);
    EXPECT_EQ(shell.commands.size(), 4u);

    // Once both are older than the interval they are rebuilt.
    age_file(SENSOR_LIST, 31);
    // Both files have to be aged: with only one older than the interval the caches would still
    // count as fresh and nothing would be rebuilt.
    age_file(FRU, 31);
    EXPECT_EQ(vornp_sysi_platform_manage_leds(), 0);
    EXPECT_EQ(shell.commands.size(), 6u);
    // The rebuild gives both files a new modification time, so the check turns fresh without
    // touching the interval file.
    EXPECT_EQ(is_cache_exist(), 1);

    // A failing BMC tool leaves an empty cache and no error.
    write_file("/standin/fru.txt", "");
    // The return value does not reflect whether the tool produced anything; an empty file still
    // gives 1 and replaces the good copy from before.
    EXPECT_EQ(create_cache(), 1);
    EXPECT_EQ(read_file(FRU), "");
}

TEST_F(Questone2a, ToolOutputIsBounded) {
    // Replaces the fixture's shell: every command now succeeds with 100 characters, far more than
    // the buffer takes.
    shell.answer = [](const std::string &, std::string *out) {
        *out = std::string(100, 'o');
        return 0;
    };
    char buf[16];
    // With the buffer filled beforehand, a missing terminator would show up as extra characters in
    // the comparison.
    memset(buf, 'x', sizeof(buf));
    EXPECT_EQ(exec_ipmitool_cmd("ipmitool mc info", buf, sizeof(buf)), 0);
    // One of the 16 bytes is kept for the terminator, so 15 characters arrive. Cutting the output
    // is not an error, hence the 0 above.
    EXPECT_EQ(std::string(buf), std::string(15, 'o'));
    EXPECT_EQ(shell.commands, std::vector<std::string>{"ipmitool mc info"});
    // A size of 0 leaves no room even for the terminator, so the call is refused.
    EXPECT_EQ(exec_ipmitool_cmd("ipmitool mc info", buf, 0), -1);
}

// ---- shared-memory copies -------------------------------------------------------------------

TEST_F(Questone2a, SharedMemoryCopies) {
    // POSIX shared memory and semaphore names are system-wide and not under the test root. The
    // process id keeps test processes running at the same time apart.
    const std::string shm = "/vornp-test-shm-" + std::to_string(getpid());
    const std::string sem = "/vornp-test-sem-" + std::to_string(getpid());
    write_file("/tmp/cache.txt", SENSORS);
    ASSERT_EQ(fill_shared_memory(shm.c_str(), sem.c_str(), "/tmp/cache.txt"), 0);
    char *text = nullptr;
    int length = 0;
    // On success text is a fresh allocation that the caller frees, and length excludes the
    // terminator.
    ASSERT_EQ(open_file(shm.c_str(), sem.c_str(), &text, &length), 0);
    EXPECT_EQ(length, (int)SENSORS.size());
    EXPECT_EQ(std::string(text), SENSORS);
    kro_free(text);

    // The segment is 16384 bytes of text followed by a 4-byte length, 16388 in all.
    // dump_shared_memory takes no size, so the buffer must hold the whole segment.
    std::vector<char> raw(16388);
    ASSERT_EQ(dump_shared_memory(shm.c_str(), sem.c_str(), raw.data()), 0);
    uint32_t stored;
    // memcpy reads the length from the raw bytes without assuming that the char buffer is aligned
    // for a uint32_t.
    memcpy(&stored, raw.data() + 16384, 4);
    EXPECT_EQ(stored, SENSORS.size());

    // Texts that do not fit, and missing or empty files, are not copied.
    write_file("/tmp/big.txt", std::string(16385, 'b'));
    // 16385 is one byte over the text area. The text is refused as a whole and not cut, since a
    // shortened table could end in the middle of a line.
    EXPECT_EQ(fill_shared_memory(shm.c_str(), sem.c_str(), "/tmp/big.txt"), -1);
    EXPECT_EQ(fill_shared_memory(shm.c_str(), sem.c_str(), "/tmp/none.txt"), -1);
    write_file("/tmp/empty.txt", "");
    EXPECT_EQ(fill_shared_memory(shm.c_str(), sem.c_str(), "/tmp/empty.txt"), -1);
    // None of the three refused copies may have touched the segment: the sensor text from the
    // first fill is still there.
    ASSERT_EQ(open_file(shm.c_str(), sem.c_str(), &text, &length), 0);
    EXPECT_EQ(std::string(text), SENSORS);
    kro_free(text);

    // Unlinking removes the names, so the next open_file has nothing to attach to and returns -1.
    shm_unlink(shm.c_str());
    sem_unlink(sem.c_str());
    EXPECT_EQ(open_file(shm.c_str(), sem.c_str(), &text, &length), -1);
    EXPECT_EQ(is_shm_mem_ready(), 0);
}

// ---- platform interface ------------------------------------------------------------------------

TEST_F(Questone2a, SystemInformation) {
    EXPECT_STREQ(vornp_sysi_platform_get(), "x86-64-cel-questone-2a-r0");
    EXPECT_EQ(__vornp_platform_version__, 1u);
    // Only 9 thermals and 4 fans are listed, although sensors 10 to 13 and fans 5 and 6 exist as
    // well. Those belong to the supplies and are found as their children; listing them here too
    // would show them twice.
    EXPECT_EQ(oids_got(25), oid_list({{VORNP_OID_TYPE_PSU, 2},
                                      {VORNP_OID_TYPE_LED, 8},
                                      {VORNP_OID_TYPE_THERMAL, 9},
                                      {VORNP_OID_TYPE_FAN, 4}},
                                     25));

    vornp_platform_info_t pi = {};
    // There is no version file yet, so the call fails before it allocates a string, and there is
    // nothing to free.
    EXPECT_EQ(vornp_sysi_platform_info_get(&pi), VORNP_STATUS_E_INTERNAL);
    write_file(CPLD + "version", "0x0b\n");
    ASSERT_EQ(vornp_sysi_platform_info_get(&pi), 0);
    // "0x0b\n" is parsed with base 0, so the prefix selects hexadecimal and the newline ends the
    // number; 11 is then printed back as two hex digits.
    EXPECT_STREQ(pi.cpld_versions, "CPLD_B=0x0b");
    vornp_sysi_platform_info_free(&pi);

    const std::string onie = "/sys/bus/i2c/devices/i2c-1/1-0056/eeprom";
    uint8_t *data;
    int size = -1;
    EXPECT_EQ(vornp_sysi_onie_data_get(&data, &size), VORNP_STATUS_E_INTERNAL);
    // Size starts at -1, so the 0 shows that a failed read resets it instead of leaving the
    // caller's value.
    EXPECT_EQ(size, 0);
    write_file(onie, std::string(256, 'T'));
    ASSERT_EQ(vornp_sysi_onie_data_get(&data, &size), 0);
    EXPECT_EQ(size, 256);
    EXPECT_EQ(std::string((char *)data, 256), std::string(256, 'T'));
    vornp_sysi_onie_data_free(data);

    EXPECT_STREQ(x86_64_cel_questone_2a_config_lookup("X86_64_CEL_QUESTONE_2A_CONFIG_INCLUDE_TESK"), "0");
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    EXPECT_EQ(x86_64_cel_questone_2a_config_show(pvs), 7);
    kro_pvs_destroy(pvs);
}

TEST_F(Questone2a, RegisterReads) {
    cpld_regs[0xA160] = 0x28;
    EXPECT_EQ(read_register(0xA160), 0x28);
    // Two commands in a fixed order: the echo selects the register and the cat fetches its value.
    // Reversed, the cat would return whatever register was selected before.
    EXPECT_EQ(shell.commands, (std::vector<std::string>{"echo 0xa160 >  " + path(CPLD + "getreg"),
                                                         "cat " + path(CPLD + "getreg")}));
    EXPECT_EQ(read_register(0xA1FF), -1);  // no answer
}

TEST_F(Questone2a, ThermalRecords) {
    caches(SENSORS, FRU_TEXT);
    struct {
        int index;
        const char *desc;
        // Rows whose BMC thresholds are "na" fall back to 45000, 55000 and 60000, while rows 1 and
        // 3 keep the BMC's own. Rows 5 and 12 have no reading: get_sensor_info gives 0 there, and
        // the record call turns that into an internal error.
        int rv, temp, t1, t2, t3;
        vornp_oid_t parent;
    } cases[] = {
        {1, "Base_Temp_U5", 0, 28000, 70000, 75000, 80000, 0},
        {3, "CPU_Temp", 0, 38000, 85000, 90000, 95000, 0},
        {2, "Base_Temp_U7", 0, 29500, 45000, 55000, 60000, 0},  // the BMC gives no thresholds
        {5, "Switch_Temp_U30", VORNP_STATUS_E_INTERNAL, 0, 45000, 55000, 60000, 0},
        // Each row reads the line its description names.
        {7, "Switch_U21_Temp", 0, 45000, 45000, 55000, 60000, 0},
        {8, "Switch_U33_Temp", 0, 46000, 45000, 55000, 60000, 0},
        {9, "Switch_Temp_U29", 0, 44000, 45000, 55000, 60000, 0},
        {11, "PSUL_Temp2", 0, 32000, 45000, 55000, 60000, VORNP_PSU_ID_CREATE(1)},
        {12, "PSUR_Temp1", VORNP_STATUS_E_INTERNAL, 0, 45000, 55000, 60000, VORNP_PSU_ID_CREATE(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.index);
        vornp_thermal_info_t ti;
        // The fields below are checked for failing rows as well: ID, description, parent and
        // thresholds are filled in even when the temperature is missing.
        ASSERT_EQ(vornp_thermali_info_get(VORNP_THERMAL_ID_CREATE(c.index), &ti), c.rv);
        EXPECT_EQ(ti.hdr.id, VORNP_THERMAL_ID_CREATE(c.index));
        EXPECT_STREQ(ti.hdr.description, c.desc);
        EXPECT_EQ(ti.hdr.parent, c.parent);
        EXPECT_EQ(ti.status, 0x1u);
        EXPECT_EQ(ti.caps, 0xfu);
        EXPECT_EQ(ti.mcelsius, c.temp);
        EXPECT_EQ(std::make_tuple(ti.threshold_1, ti.threshold_2, ti.threshold_3), std::make_tuple(c.t1, c.t2, c.t3));
    }
    vornp_thermal_info_t ti;
    // Index 0 and index 14 lie just outside the table, and the last ID has a valid index but the
    // wrong type.
    for (vornp_oid_t id : {VORNP_THERMAL_ID_CREATE(0), VORNP_THERMAL_ID_CREATE(14), VORNP_FAN_ID_CREATE(3)})
        EXPECT_EQ(vornp_thermali_info_get(id, &ti), VORNP_STATUS_E_INVALID);
}

TEST_F(Questone2a, FanRecords) {
    caches(SENSORS, FRU_TEXT);
    struct {
        // A fan without a speed returns a positive 2, not one of the negative codes, and has
        // status 0; its model and serial are filled in all the same. For a running fan, B2F
        // airflow (4) joins the present bit (1) to make 0x5, and fan 2, with no airflow known,
        // stays at 0x1. Fans 5 and 6 take model and serial from the supply's FRU record.
        int fan, rv;
        const char *desc, *model, *serial;
        uint32_t status;
        int rpm, percentage;
        vornp_oid_t parent;
    } cases[] = {
        {1, 0, "Chassis Fan 1", "R1241-F9001-01", "FAN1-SN-0001", 0x5, 14850, 50, 0},
        {2, 0, "Chassis Fan 2", "", "", 0x1, 29700, 100, 0},
        {3, 2, "Chassis Fan 3", "R1241-F9002-01", "FAN3-SN-0003", 0x0, 0, 0, 0},
        {5, 0, "PSU Fan 1", "DPS-1100AB-6 A", "DSQD1234567", 0x1, 11880, 40, VORNP_PSU_ID_CREATE(1)},
        {6, 2, "PSU Fan 2", "DPS-1100AB-6 B", "DSQD7654321", 0x0, 0, 0, VORNP_PSU_ID_CREATE(2)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fan);
        vornp_fan_info_t fi;
        ASSERT_EQ(vornp_fani_info_get(VORNP_FAN_ID_CREATE(c.fan), &fi), c.rv);
        EXPECT_STREQ(fi.hdr.description, c.desc);
        EXPECT_EQ(fi.hdr.parent, c.parent);
        EXPECT_STREQ(fi.model, c.model);
        EXPECT_STREQ(fi.serial, c.serial);
        EXPECT_EQ(fi.status, c.status);
        EXPECT_EQ(fi.caps, 0x33u);
        EXPECT_EQ(fi.mode, 0);
        EXPECT_EQ(fi.rpm, c.rpm);
        EXPECT_EQ(fi.percentage, c.percentage);
    }
    vornp_fan_info_t fi;
    // The supply ID has index 1, which is a valid fan number, so it can only be refused by its
    // type.
    for (vornp_oid_t id : {VORNP_FAN_ID_CREATE(0), VORNP_FAN_ID_CREATE(7), VORNP_PSU_ID_CREATE(1)})
        EXPECT_EQ(vornp_fani_info_get(id, &fi), VORNP_STATUS_E_INVALID);
}

TEST_F(Questone2a, PsuRecords) {
    caches(SENSORS, FRU_TEXT);
    vornp_psu_info_t pi;
    // A failed status read is not kept: the next call reads again.
    EXPECT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), VORNP_STATUS_E_INTERNAL);
    EXPECT_STREQ(pi.hdr.description, "PSU-Left");

    cpld_regs[0xA160] = 0x0c;  // both in, both powered
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    EXPECT_EQ(pi.status, 0x1u);
    EXPECT_EQ(pi.caps, 0x1f9u);
    EXPECT_STREQ(pi.model, "DPS-1100AB-6 A");
    EXPECT_STREQ(pi.serial, "DSQD1234567");
    // The struct values are thousandths as well, so 230.500 volts is 230500.
    EXPECT_EQ(std::vector<int>({pi.mvin, pi.mvout, pi.mpin, pi.mpout, pi.miin, pi.miout}),
              std::vector<int>({230500, 12100, 288000, 266200, 1250, 22000}));
    // Three children are filled from the supply's map entry, two thermals and a fan; the fourth
    // slot has to stay 0.
    EXPECT_EQ(std::vector<vornp_oid_t>(pi.hdr.children, pi.hdr.children + 4),
              std::vector<vornp_oid_t>({VORNP_THERMAL_ID_CREATE(10), VORNP_THERMAL_ID_CREATE(11),
                                        VORNP_FAN_ID_CREATE(5), 0}));
    // No input readings: present but not usable.
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), 0);
    EXPECT_STREQ(pi.hdr.description, "PSU-Right");
    // 0x1 for present plus 0x4 for unplugged. The second flag comes from the readings: voltage,
    // power and current at the input are all 0, which overrides a good power bit.
    EXPECT_EQ(pi.status, 0x5u);
    EXPECT_EQ(pi.hdr.children[2], VORNP_FAN_ID_CREATE(6));

    // The register, once read, is kept for the process.
    cpld_regs[0xA160] = 0x28;
    // 0x28 would report the left supply as absent, as the next test shows. The unchanged 0x1
    // proves that the first value is still in use.
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    EXPECT_EQ(pi.status, 0x1u);
    size_t calls = shell.commands.size();
    for (vornp_oid_t id : {VORNP_PSU_ID_CREATE(0), VORNP_PSU_ID_CREATE(3), VORNP_FAN_ID_CREATE(1)})
        EXPECT_EQ(vornp_psui_info_get(id, &pi), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(shell.commands.size(), calls);
}

TEST_F(Questone2a, PsuAbsentAndUnpowered) {
    caches(SENSORS, FRU_TEXT);
    cpld_regs[0xA160] = 0x28;
    vornp_psu_info_t pi;
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(1), &pi), 0);
    // 0x28 sets bits 3 and 5. Bit 3 was also set in 0x0c, where this supply was present, so bit 5
    // is what marks it absent. The status is assigned and not combined, so no present bit remains,
    // and the call returns before model and readings are fetched, which leaves the model empty.
    EXPECT_EQ(pi.status, 0x2u);
    EXPECT_STREQ(pi.model, "");
    ASSERT_EQ(vornp_psui_info_get(VORNP_PSU_ID_CREATE(2), &pi), 0);
    // The same register value leaves the right supply present but without power. Its input
    // readings are all 0 too, so either cause alone would give 0x5.
    EXPECT_EQ(pi.status, 0x5u);
}

TEST_F(Questone2a, LedRecords) {
    // Indexed by LED number, with entry 0 unused. LEDs 3 and 4 share 0xA160, the register that
    // also holds the supply status, and each looks at its own bits of it.
    const int reg[9] = {0, 0xA162, 0xA163, 0xA160, 0xA160, 0xA141, 0xA145, 0xA14D, 0xA151};
    struct {
        // For LED 3 the mode is 16 only with 0x80 set and 0x20 clear: 0xa0 has both and gives 14,
        // as does 0x00. LED 4 works the same way one bit lower, where 0x50 gives 14 although 0x40
        // is set. The failed rows lose the 0x4 in the status and report the LED's fallback mode, 0
        // or 14.
        int led, value, mode;
        uint32_t status;
    } cases[] = {
        {1, 0x10, 16, 0x5}, {1, 0x11, 17, 0x5}, {1, 0x23, 14, 0x5}, {1, 0x21, 15, 0x5}, {1, 0x00, 22, 0x5},
        {1, 0x02, 23, 0x5}, {1, 0x31, 0, 0x5},  {2, 0x00, 0, 0x5},  {2, 0x01, 1, 0x5},  {2, 0x12, 17, 0x5},
        {3, 0x20, 14, 0x5}, {3, 0x80, 16, 0x5}, {3, 0xa0, 14, 0x5}, {3, 0x00, 14, 0x5}, {4, 0x40, 16, 0x5},
        {4, 0x50, 14, 0x5}, {5, 0x01, 16, 0x5}, {6, 0x02, 10, 0x5}, {7, 0x03, 0, 0x5},  {8, 0x00, 0, 0x5},
        // A read of 0xff counts as failed.
        {1, 0xff, 0, 0x1},  {3, 0xff, 14, 0x1}, {8, 0xff, 0, 0x1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "led " << c.led << " value " << c.value);
        // The register is changed before each call, and rows for the same LED expect different
        // modes. LED registers must therefore be read every time and not kept like the supply
        // status.
        cpld_regs[reg[c.led]] = c.value;
        vornp_led_info_t li;
        ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(c.led), &li), 0);
        EXPECT_EQ(li.mode, c.mode);
        EXPECT_EQ(li.status, c.status);
    }
    vornp_led_info_t li;
    cpld_regs.clear();  // no answer at all
    // A register that cannot be read is not an error for the caller: the call returns 0, with the
    // fallback mode and the fixed fields still filled in.
    ASSERT_EQ(vornp_ledi_info_get(VORNP_LED_ID_CREATE(4), &li), 0);
    EXPECT_EQ(li.mode, 14);
    EXPECT_STREQ(li.hdr.description, "PSU-2 LED");
    EXPECT_EQ(li.caps, 0x414001u);
    for (vornp_oid_t id : {VORNP_LED_ID_CREATE(0), VORNP_LED_ID_CREATE(9), VORNP_FAN_ID_CREATE(1)})
        EXPECT_EQ(vornp_ledi_info_get(id, &li), VORNP_STATUS_E_INVALID);
}

// ---- transceivers ----------------------------------------------------------------------------

TEST_F(Questone2a, Transceivers) {
    // All 56 ports start out empty: a 1 in the attribute means no module and a 0 means one is
    // plugged in. File numbers 49 to 56 become QSFP1 to QSFP8.
    for (int p = 1; p <= 56; p++)
        write_file(p <= 48 ? PORTS + "SFP" + std::to_string(p) + "/sfp_modabs"
                           : PORTS + "QSFP" + std::to_string(p - 48) + "/qsfp_modprs",
                   "1\n");
    // File names count from 1 and the API from 0, so SFP1, SFP30 and QSFP1 are ports 0, 29 and 48,
    // and the removed SFP2 and QSFP8 are ports 1 and 55.
    write_file(PORTS + "SFP1/sfp_modabs", "0\n");
    write_file(PORTS + "SFP30/sfp_modabs", "0\n");
    write_file(PORTS + "QSFP1/qsfp_modprs", "0\n");
    remove_file(PORTS + "SFP2/sfp_modabs");
    remove_file(PORTS + "QSFP8/qsfp_modprs");

    EXPECT_EQ(vornp_sfpi_is_present(0), 1);
    EXPECT_EQ(vornp_sfpi_is_present(2), 0);
    EXPECT_EQ(vornp_sfpi_is_present(48), 1);
    // An attribute that cannot be read is an error and not "empty", so callers can tell a broken
    // port from a free one.
    EXPECT_EQ(vornp_sfpi_is_present(1), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_is_present(55), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_is_present(56), VORNP_STATUS_E_INVALID);
    EXPECT_EQ(vornp_sfpi_is_present(-1), VORNP_STATUS_E_INVALID);
    // The path helper counts from 1, unlike the calls above: 49 is the first QSFP. One past the
    // last port gives an empty string and not a null pointer.
    EXPECT_STREQ(cel_questone_2a_sfp_qsfp_get_port_path(49), (std::string(PORTS) + "QSFP1/qsfp_modprs").c_str());
    EXPECT_STREQ(cel_questone_2a_sfp_qsfp_get_port_path(57), "");

    // 64 bits are more than the 56 ports, which leaves room for a bit that belongs to no port.
    vornp_sfp_bitmap_t *b = new_bitmap(64);
    for (int bit : {1, 5, 55, 60})  // 1 and 55 unreadable, 5 empty, 60 no port
        kro_bitmap_bit_set(b, bit);
    ASSERT_EQ(vornp_sfpi_presence_bitmap_get(b), 0);
    // Bits 0, 29 and 48 were set by present modules and bit 5 was cleared. Bits 1 and 55 keep the
    // caller's value because their ports cannot be read, and bit 60 is never visited.
    EXPECT_EQ(bitmap_bits(b), (std::vector<int>{0, 1, 29, 48, 55, 60}));
    ASSERT_EQ(vornp_sfpi_bitmap_get(b), 0);
    // This call clears the whole map before setting ports 0 to 55, so the stray bit 60 is gone.
    EXPECT_EQ(bitmap_bits(b), range(0, 55));
    // Reports success without touching the map, so a caller has to clear it beforehand.
    ASSERT_EQ(vornp_sfpi_rx_los_bitmap_get(b), 0);
    kro_bitmap_free(b);

    std::string eeprom(256, 0);
    // The bytes count down from 255 to 0, so each position has its own value and a shifted read
    // would be noticed.
    for (int i = 0; i < 256; i++)
        eeprom[i] = (char)(255 - i);
    // The bus number is the port plus 2: ports 0, 48 and 55 are on buses 2, 50 and 57. The last
    // file has only 100 of the 256 bytes.
    write_file("/sys/bus/i2c/devices/2-0050/eeprom", eeprom);
    write_file("/sys/bus/i2c/devices/50-0050/eeprom", eeprom);
    write_file("/sys/bus/i2c/devices/57-0050/eeprom", eeprom.substr(0, 100));
    uint8_t buf[256];
    ASSERT_EQ(vornp_sfpi_eeprom_read(0, buf), 0);
    EXPECT_EQ(std::string((char *)buf, 256), eeprom);
    ASSERT_EQ(vornp_sfpi_eeprom_read(48, buf), 0);
    EXPECT_EQ(vornp_sfpi_eeprom_read(55, buf), VORNP_STATUS_E_INTERNAL);
    // The buffer held port 48's data before the call. All zeros means that neither those bytes nor
    // the 100 that were read are left behind.
    EXPECT_EQ(std::string((char *)buf, 256), std::string(256, 0));
    // Bad port numbers give the internal error here, whereas vornp_sfpi_is_present answers them
    // with E_INVALID.
    EXPECT_EQ(vornp_sfpi_eeprom_read(56, buf), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornp_sfpi_eeprom_read(-5, buf), VORNP_STATUS_E_INTERNAL);
    EXPECT_TRUE(shell.commands.empty());
}

}  // namespace
