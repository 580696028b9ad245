// File access under a test root: reads, writes, '*' search, sockets, GPIO, helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "support/test_root.h"

namespace {

TEST(VornpFile, ReadStrAndInt)
{
    TestRoot root;
    // str_rv is the length after trailing line ends are removed, so "48000\n" gives 5. A file with
    // only line ends yields an empty string, but an empty file yields no string at all. For
    // integers, leading digits are enough (" 42 mV" is 42), text without digits counts as 0, and
    // an empty file is an error that leaves the target alone.
    struct Case {
        const char *content;
        int str_rv;
        const char *str;
        int int_rv;
        int value;
    } cases[] = {
        { "48000\n", 5, "48000", 0, 48000 },
        { "\r\n\n", 0, "", 0, 0 },
        { "letters", 7, "letters", 0, 0 },
        { " 42 mV", 6, " 42 mV", 0, 42 },
        { "", 0, nullptr, VORNP_STATUS_E_INTERNAL, -99 },
    };
    for (const auto &c : cases) {
        root.write("/sys/attr", c.content);
        char *s = nullptr;
        EXPECT_EQ(vornp_file_read_str(&s, "/sys/%s", "attr"), c.str_rv) << c.content;
        if (c.str) {
            EXPECT_STREQ(s, c.str);
        } else {
            EXPECT_EQ(s, nullptr);
        }
        kro_free(s);
        // This value appears again in the row for the empty file, where it proves that a failed
        // read stored nothing.
        int v = -99;
        EXPECT_EQ(vornp_file_read_int(&v, "/sys/attr"), c.int_rv) << c.content;
        EXPECT_EQ(v, c.value) << c.content;
    }
    // The pointer starts out invalid, so the reader must not follow or free what it finds there.
    uint8_t *data = (uint8_t *)1;
    EXPECT_EQ(vornp_file_read_all(&data, "/sys/missing"), VORNP_STATUS_E_NOT_FOUND);
    EXPECT_EQ(vornp_file_read_all(nullptr, "/sys/attr"), VORNP_STATUS_E_PARAM);
    EXPECT_EQ(vornp_file_size("/sys/missing"), VORNP_STATUS_E_NOT_FOUND);
}

TEST(VornpFile, WritesIncludeTheTerminatingZero)
{
    TestRoot root;
    root.write("/sys/out", "");
    EXPECT_EQ(vornp_file_write_str("1", "/sys/out"), 0);
    // The length is given explicitly, since a string built from the literal alone would stop
    // before the zero byte that the write includes.
    EXPECT_EQ(root.read("/sys/out"), std::string("1\0", 2));
    root.write("/sys/out", "");
    EXPECT_EQ(vornp_file_write_int(-5, "/sys/%s", "out"), 0);
    EXPECT_EQ(root.read("/sys/out"), std::string("-5\0", 3));
    EXPECT_EQ(vornp_file_write_str("1", "/sys/not_there"), VORNP_STATUS_E_NOT_FOUND);
    // Writing does not create files, so a mistyped path fails and leaves nothing behind.
    EXPECT_NE(access((root.dir() + "/sys/not_there").c_str(), F_OK), 0);
}

TEST(VornpFile, ReadIntMax)
{
    TestRoot root;
    root.write("/a", "-5000");
    root.write("/b", "-3000");
    root.write("/c", "38000");
    root.write("/d", "41000\n");
    char a[] = "/a", b[] = "/b", c[] = "/c", d[] = "/d", m[] = "/missing";
    // Each list ends with a null pointer, and a list with nothing before it is a parameter error.
    char *neg[] = { a, b, nullptr }, *pos[] = { c, d, nullptr }, *miss[] = { c, m, nullptr }, *none[] = { nullptr };
    int v = -1;
    EXPECT_EQ(vornp_file_read_int_max(&v, neg), 0);
    // The search for the maximum starts at 0, so -5000 and -3000 give 0 and not -3000.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(vornp_file_read_int_max(&v, pos), 0);
    EXPECT_EQ(v, 41000);
    EXPECT_EQ(vornp_file_read_int_max(&v, miss), VORNP_STATUS_E_NOT_FOUND);
    // One unreadable file fails the whole call, and the result is 0 even though 38000 had been
    // read before it.
    EXPECT_EQ(v, 0);
    EXPECT_EQ(vornp_file_read_int_max(&v, none), VORNP_STATUS_E_PARAM);
    EXPECT_EQ(vornp_file_read_int_max(nullptr, pos), VORNP_STATUS_E_PARAM);
}

TEST(VornpFile, StarSearchAndPercentPaths)
{
    TestRoot root;
    root.write("/sys/devices/platform/coretemp.0/hwmon/hwmon3/temp2_input", "45000\n");
    int v = 0;
    // The part before the star is the directory to search and the part after it is the file name.
    // The file is found two levels further down, in hwmon/hwmon3.
    EXPECT_EQ(vornp_file_read_int(&v, "/sys/devices/platform/coretemp.0*temp2_input"), 0);
    EXPECT_EQ(v, 45000);
    EXPECT_EQ(vornp_file_read_int(&v, "/sys/devices/platform/coretemp.0*temp9_input"), VORNP_STATUS_E_NOT_FOUND);
    char *found = nullptr;
    EXPECT_EQ(vornp_file_find("/sys/devices", "temp2_input", &found), 0);
    ASSERT_NE(found, nullptr);
    // The found path can be handed back: it already lies under the root.
    EXPECT_EQ(vornp_file_read_int(&v, "%s", found), 0);
    kro_free(found);
    EXPECT_EQ(vornp_file_find("/sys/devices", "nothing", &found), VORNP_STATUS_E_NOT_FOUND);

    root.write("/sys/odd%dname", "7");
    uint8_t *data = nullptr;
    // The percent sign arrives through an argument. The finished path must not be used as a format
    // again, or "%d" in the file name would be replaced. The result is the size, one byte.
    EXPECT_EQ(vornp_file_read_all(&data, "/sys/odd%s", "%dname"), 1);
    EXPECT_EQ(data[0], '7');
    kro_free(data);
    // A directory name of 150 characters checks that the formatted path is not cut short.
    std::string long_dir = "/sys/" + std::string(150, 'd');
    root.write(long_dir + "/value", "12");
    char *s = nullptr;
    EXPECT_EQ(vornp_file_read_str(&s, "%s/value", long_dir.c_str()), 2);
    kro_free(s);
}

TEST(VornpFile, OpenLogsOnlyWhenAsked)
{
    TestRoot root;
    EXPECT_EQ(vornp_file_open(O_RDONLY, 1, "/dev/i2c-%d", 99), VORNP_STATUS_E_NOT_FOUND);
    root.write("/dev/i2c-99", "");
    // An ordinary file takes the place of the device node. The returned descriptor belongs to the
    // caller.
    int fd = vornp_file_open(O_RDWR, 1, "/dev/i2c-%d", 99);
    EXPECT_GE(fd, 0);
    close(fd);
}

// Returns a socket that is already listening, so a client can connect before accept is called. The
// path has to fit into sun_path, which holds about a hundred bytes, or it would be cut.
int listen_at(const std::string &path)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    snprintf(sa.sun_path, sizeof(sa.sun_path), "%s", path.c_str());
    EXPECT_EQ(bind(fd, (struct sockaddr *)&sa, sizeof(sa)), 0);
    EXPECT_EQ(listen(fd, 1), 0);
    return fd;
}

TEST(VornpFile, SocketPathIsConnected)
{
    TestRoot root;
    root.write("/run/x", "");
    // The write was needed for the directory only. The file has to go, because bind fails if the
    // path exists.
    unlink((root.dir() + "/run/x").c_str());
    int lfd = listen_at(root.dir() + "/run/x");
    std::thread server([lfd] {
        int c = accept(lfd, nullptr, nullptr);
        EXPECT_EQ(write(c, "25\n", 3), 3);
        // Closing the connection marks the end of the data for the reader.
        close(c);
    });
    int v = 0;
    EXPECT_EQ(vornp_file_read_int(&v, "/run/x"), 0);
    EXPECT_EQ(v, 25);
    // The read above has connected by now, so accept has returned and the thread can finish.
    server.join();
    close(lfd);
}

TEST(VornpGpio, ExportDirectionAndValue)
{
    TestRoot root;
    root.write("/sys/class/gpio/export", "");
    // The number is written to the export file, but nothing here reacts to it. The call therefore
    // fails when the directory of the line does not show up.
    EXPECT_EQ(vornp_gpio_export(17, VORNP_GPIO_DIRECTION_OUT), -1);  // no line directory appears
    EXPECT_EQ(root.read("/sys/class/gpio/export"), std::string("17\n\0", 4));
    root.write("/sys/class/gpio/gpio17/direction", "");
    root.write("/sys/class/gpio/export", "");
    EXPECT_EQ(vornp_gpio_export(17, VORNP_GPIO_DIRECTION_OUT), 0);
    // With gpio17 present the export step is skipped, so the file stays empty and just the
    // direction is written.
    EXPECT_EQ(root.read("/sys/class/gpio/export"), "");
    EXPECT_EQ(root.read("/sys/class/gpio/gpio17/direction"), std::string("out\n\0", 5));
    EXPECT_EQ(vornp_gpio_export(17, 0), 0);
    EXPECT_EQ(vornp_gpio_export(17, 5), VORNP_STATUS_E_PARAM);
    root.write("/sys/class/gpio/gpio17/value", "");
    // Any nonzero value is written as 1. The text here has no zero byte at the end, unlike the
    // export and direction writes above.
    EXPECT_EQ(vornp_gpio_set(17, 5), 0);
    EXPECT_EQ(root.read("/sys/class/gpio/gpio17/value"), "1\n");
    root.write("/sys/class/gpio/gpio17/value", "0\n");
    int v = 9;
    EXPECT_EQ(vornp_gpio_get(17, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(vornp_mmap(0x1000, 100, "nomem"), nullptr);  // no /dev/mem under the root
}

TEST(VornpMmap, MapsWholePagesOfTheMemoryDevice)
{
    TestRoot root;
    long page = sysconf(_SC_PAGESIZE);
    // Four pages of zeros stand for physical memory, so the mapped page has neighbours on both
    // sides.
    root.write("/dev/mem", std::string(page * 4, '\0'));
    auto *p = static_cast<volatile uint8_t *>(vornp_mmap(page, 100, "window"));
    ASSERT_NE(p, nullptr);
    p[0] = 0x5a;
    // Only 100 bytes were asked for, but the length is rounded up to a whole page, so its last
    // byte is usable too. With 4096-byte pages the two writes land at offsets 4096 and 8191 of the
    // file.
    p[page - 1] = 0xa5;
    munmap((void *)p, page);
    std::string mem = root.read("/dev/mem");
    EXPECT_EQ((uint8_t)mem[page], 0x5a);
    EXPECT_EQ((uint8_t)mem[2 * page - 1], 0xa5);
    // An address that is not on a page boundary is refused and not rounded down.
    EXPECT_EQ(vornp_mmap(page + 8, 100, "unaligned"), nullptr);
}

TEST(VornpSfpFiles, PresenceEepromResetThermal)
{
    TestRoot root;
    root.write("/p", "1\n");
    EXPECT_EQ(vornplib_sfp_is_present_file("/p", "1\n", "0\n"), 1);
    // The content is compared exactly, line end included, so "1" does not match "1\n". Text that
    // matches neither value is an error and does not count as absent.
    EXPECT_EQ(vornplib_sfp_is_present_file("/p", "1", "0"), VORNP_STATUS_E_INTERNAL);
    root.write("/p", "");
    EXPECT_EQ(vornplib_sfp_is_present_file("/p", "1\n", "0\n"), VORNP_STATUS_E_INTERNAL);
    EXPECT_EQ(vornplib_sfp_is_present_file("/none", "1\n", "0\n"), VORNP_STATUS_E_NOT_FOUND);

    uint8_t buf[256];
    root.write("/ee", std::string(128, 'e'));
    // Half an EEPROM is an error: the read has to deliver all 256 bytes.
    EXPECT_EQ(vornplib_sfp_eeprom_read_file("/ee", buf), VORNP_STATUS_E_INTERNAL);
    root.write("/ee", std::string(256, 'e'));
    EXPECT_EQ(vornplib_sfp_eeprom_read_file("/ee", buf), 0);
    EXPECT_EQ(vornplib_sfp_eeprom_read_file("/none", buf), VORNP_STATUS_E_NOT_FOUND);

    root.write("/reset", "");
    uint64_t start = kro_time_monotonic();
    EXPECT_EQ(vornplib_sfp_reset_file("/reset", "1", 100, "0"), 0);
    // The pause is given in milliseconds and the clock counts microseconds, so 100 ms is about
    // 100000. The lower bound leaves some margin.
    EXPECT_GE(kro_time_monotonic() - start, 90000u);
    EXPECT_EQ(root.read("/reset"), "0");
    // Without a second value nothing is written after the first, so the file still holds "1".
    EXPECT_EQ(vornplib_sfp_reset_file("/reset", "1", 1500, nullptr), 0);
    EXPECT_EQ(root.read("/reset"), "1");

    vornp_thermal_info_t info = {};
    // A leftover bit shows that the status is rewritten and not merely added to. A missing sensor
    // file is no error: the call returns 0 with an empty status.
    info.status = 0x80;
    EXPECT_EQ(vornplib_thermal_read_file("/none", &info), 0);
    EXPECT_EQ(info.status, 0u);
    root.write("/t", "45000\n");
    EXPECT_EQ(vornplib_thermal_read_file("/t", &info), 0);
    EXPECT_EQ(info.mcelsius, 45000);
    EXPECT_EQ(info.status, 1u);
}

struct Recorder {
    std::vector<std::string> commands;
};

// Takes the place of the shell and notes each command in the Recorder passed as the cookie. output
// is null when the caller does not want the text; otherwise the copy comes from kro_strdup, as the
// caller releases it with kro_free.
int record(void *cookie, const char *command, char **output)
{
    static_cast<Recorder *>(cookie)->commands.push_back(command);
    if (output)
        *output = kro_strdup("FRU data\n");
    return 0;
}

TEST(VornpShell, RunnerIsReplaceable)
{
    Recorder rec;
    vornp_shell_runner_set(record, &rec);
    EXPECT_EQ(vornp_shell_run("reboot"), 0);
    EXPECT_EQ(vornp_shell_runf("i2cset -y -f %d 0x%x 0x%x 0x%X", 3, 0x60, 0x4, 0xE4), 0);
    char *out = nullptr;
    EXPECT_EQ(vornp_shell_capture("ipmitool fru", &out), 0);
    EXPECT_STREQ(out, "FRU data\n");
    kro_free(out);
    // Null brings back the default runner. This must happen before rec goes out of scope, because
    // the runner was given its address.
    vornp_shell_runner_set(nullptr, nullptr);
    EXPECT_EQ(rec.commands, (std::vector<std::string>{ "reboot", "i2cset -y -f 3 0x60 0x4 0xE4", "ipmitool fru" }));
    // The default runner runs a harmless command and returns its exit status.
    EXPECT_EQ(vornp_shell_capture("printf abc; exit 3", &out), 3);
    EXPECT_STREQ(out, "abc");
    kro_free(out);
}

TEST(VornpPath, RootResolution)
{
    vornp_path_root_set("/tmp/r/");
    char buf[64];
    // The slash at the end of the root is not doubled.
    EXPECT_STREQ(vornp_path_resolve("/sys/x", buf, sizeof(buf)), "/tmp/r/sys/x");
    // A path already under the root is not prefixed twice. The match covers whole path components,
    // so /tmp/rx below does not count as being under /tmp/r.
    EXPECT_STREQ(vornp_path_resolve("/tmp/r/sys/x", buf, sizeof(buf)), "/tmp/r/sys/x");
    EXPECT_STREQ(vornp_path_resolve("/tmp/rx", buf, sizeof(buf)), "/tmp/r/tmp/rx");
    EXPECT_STREQ(vornp_path_resolve("relative", buf, sizeof(buf)), "relative");
    // A result that does not fit gives null and not a shortened path, which could name another
    // file.
    EXPECT_EQ(vornp_path_resolve("/sys/x", buf, 4), nullptr);
    char *d = vornp_path_dup("/var/opt/%s", "interval_time.txt");
    EXPECT_STREQ(d, "/tmp/r/var/opt/interval_time.txt");
    kro_free(d);
    // The root is shared by the whole process, so it is cleared for the tests that follow.
    vornp_path_root_set(nullptr);
    EXPECT_STREQ(vornp_path_resolve("/sys/x", buf, sizeof(buf)), "/sys/x");
}

}  // namespace
