// Host fixture for the board libraries: a fake file tree under a test root,
// fake I2C devices behind the library's bus backend, register windows that
// answer through the library's own file functions, and a shell runner that
// records commands instead of running them.
#pragma once

#include <dlfcn.h>
#include <errno.h>
#include <linux/i2c-dev.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The interface header declares the exports with protected visibility for
// the library's own build; an executable calling them needs plain
// declarations, or the link fails on "protected symbol isn't defined".
#define visibility(v) visibility("default")
#include <vornp/platform.h>
#include <vornp/board.h>
#include <vornp/vornplib.h>
#undef visibility

namespace boards_test {

// ---- fake I2C devices ---------------------------------------------------------

struct FakeDevice {
    std::map<int, int> regs;   // byte registers, 0 when unset
    std::map<int, int> words;  // word registers, else built from regs
    int failing_reads = 0;     // this many transfers fail before one answers
    bool fail_writes = false;
};

struct I2cWrite {
    int bus, addr, reg, value;
    bool word;
    bool operator==(const I2cWrite &o) const {
        return std::tie(bus, addr, reg, value, word) ==
               std::tie(o.bus, o.addr, o.reg, o.value, o.word);
    }
};

inline std::ostream &operator<<(std::ostream &os, const I2cWrite &w) {
    return os << w.bus << "-" << std::hex << w.addr << " reg 0x" << w.reg << " = 0x"
              << w.value << std::dec << (w.word ? " (word)" : "");
}

class FakeI2c {
public:
    std::map<std::pair<int, int>, FakeDevice> devices;
    std::vector<I2cWrite> writes;

    FakeDevice &dev(int bus, int addr) { return devices[{bus, addr}]; }
    void remove(int bus, int addr) { devices.erase({bus, addr}); }

    static FakeI2c *&current() {
        static FakeI2c *c;
        return c;
    }

    static const vornp_i2c_backend_t *backend() {
        static const vornp_i2c_backend_t b = {ioctl_, read_byte_, write_byte_, read_word_,
                                              write_word_, read_block_, read_block_data_};
        return &b;
    }

private:
    std::map<int, int> fd_addr_;

    static int bus_of(int fd) {
        char link[64], target[4096];
        snprintf(link, sizeof(link), "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof(target) - 1);
        if (n <= 0)
            return -1;
        target[n] = 0;
        const char *p = strrchr(target, '-');
        return p ? atoi(p + 1) : -1;
    }
    FakeDevice *find(int fd, int *bus = nullptr, int *addr = nullptr) {
        int b = bus_of(fd), a = fd_addr_.count(fd) ? fd_addr_[fd] : -1;
        if (bus)
            *bus = b;
        if (addr)
            *addr = a;
        auto it = devices.find({b, a});
        if (it == devices.end()) {
            errno = ENXIO;
            return nullptr;
        }
        return &it->second;
    }
    FakeDevice *find_reading(int fd) {
        FakeDevice *d = find(fd);
        if (d && d->failing_reads > 0) {
            d->failing_reads--;
            errno = EIO;
            return nullptr;
        }
        return d;
    }
    static int ioctl_(int fd, unsigned long request, unsigned long arg) {
        if (request == I2C_SLAVE || request == I2C_SLAVE_FORCE)
            current()->fd_addr_[fd] = (int)arg;
        return 0;
    }
    static int32_t read_byte_(int fd, uint8_t reg) {
        FakeDevice *d = current()->find_reading(fd);
        return d ? (d->regs[reg] & 0xff) : -1;
    }
    static int32_t write_byte_(int fd, uint8_t reg, uint8_t value) {
        int bus, addr;
        FakeDevice *d = current()->find(fd, &bus, &addr);
        if (!d || d->fail_writes)
            return -1;
        d->regs[reg] = value;
        current()->writes.push_back({bus, addr, reg, value, false});
        return 0;
    }
    static int32_t read_word_(int fd, uint8_t reg) {
        FakeDevice *d = current()->find_reading(fd);
        if (!d)
            return -1;
        if (d->words.count(reg))
            return d->words[reg] & 0xffff;
        return (d->regs[reg] & 0xff) | ((d->regs[(reg + 1) & 0xff] & 0xff) << 8);
    }
    static int32_t write_word_(int fd, uint8_t reg, uint16_t value) {
        int bus, addr;
        FakeDevice *d = current()->find(fd, &bus, &addr);
        if (!d || d->fail_writes)
            return -1;
        d->words[reg] = value;
        current()->writes.push_back({bus, addr, reg, value, true});
        return 0;
    }
    static int32_t read_block_(int fd, uint8_t reg, uint8_t length, uint8_t *values) {
        FakeDevice *d = current()->find_reading(fd);
        if (!d)
            return -1;
        for (int i = 0; i < length; i++)
            values[i] = d->regs[(reg + i) & 0xff] & 0xff;
        return length;
    }
    static int32_t read_block_data_(int, uint8_t, uint8_t *) { return -1; }
};

// ---- register windows ----------------------------------------------------------
//
// Attributes whose value depends on an earlier write (a register number
// written to "addr" selects what "data" shows) cannot be plain files. The
// test executable defines vornp_file_read and vornp_file_write; the library
// reaches those through the dynamic symbol table, so accesses to window paths
// land here and every other path goes on to the library's own functions.

struct Window {
    // Path (as the library names it) -> what a read shows / what a write does.
    std::map<std::string, std::function<std::string()>> readers;
    std::map<std::string, std::function<bool(const std::string &)>> writers;
    std::vector<std::pair<std::string, std::string>> written;  // path, text

    static Window *&current() {
        static Window *c;
        return c;
    }
};

// ---- shell runner ----------------------------------------------------------------

struct ShellRecorder {
    std::vector<std::string> commands;
    // Answers a command: its exit status and, when wanted, its output.
    std::function<int(const std::string &, std::string *)> answer;

    static int run(void *cookie, const char *command, char **output) {
        auto *self = static_cast<ShellRecorder *>(cookie);
        std::string out;
        int rv = 0;
        self->commands.push_back(command);
        if (self->answer)
            rv = self->answer(command, &out);
        if (output)
            *output = kro_strdup(out.c_str());
        return rv;
    }
};

// ---- the fixture -------------------------------------------------------------------

class BoardTest : public ::testing::Test {
public:
    std::string root;
    FakeI2c i2c;
    Window window;
    ShellRecorder shell;

    void SetUp() override {
        char tmpl[] = "/tmp/vornp-board-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        vornp_path_root_set(root.c_str());
        FakeI2c::current() = &i2c;
        vornp_i2c_backend_set(FakeI2c::backend());
        Window::current() = &window;
        vornp_shell_runner_set(ShellRecorder::run, &shell);
        // Bus device nodes; the fake backend answers for the devices.
        std::filesystem::create_directories(root + "/dev");
        for (int bus = 0; bus < 70; bus++)
            std::ofstream(root + "/dev/i2c-" + std::to_string(bus));
    }

    void TearDown() override {
        vornp_shell_runner_set(nullptr, nullptr);
        vornp_i2c_backend_set(nullptr);
        vornp_path_root_set(nullptr);
        FakeI2c::current() = nullptr;
        Window::current() = nullptr;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    std::string path(const std::string &p) const { return root + p; }

    void write_file(const std::string &p, const std::string &content) {
        std::filesystem::path full(path(p));
        std::filesystem::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
    }

    void remove_file(const std::string &p) {
        std::error_code ec;
        std::filesystem::remove(path(p), ec);
    }

    std::string read_file(const std::string &p) const {
        std::ifstream in(path(p), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    bool exists(const std::string &p) const { return std::filesystem::exists(path(p)); }

    // Sets a file's modification time to this many seconds ago.
    void age_file(const std::string &p, int seconds) {
        struct timeval tv[2];
        gettimeofday(&tv[0], nullptr);
        tv[0].tv_sec -= seconds;
        tv[1] = tv[0];
        ASSERT_EQ(utimes(path(p).c_str(), tv), 0);
    }

    // A window attribute: the path exists (so searches and stats find it)
    // and its reads and writes go to the handlers.
    void window_attr(const std::string &p, std::function<std::string()> reader,
                     std::function<bool(const std::string &)> writer) {
        write_file(p, "");
        if (reader)
            window.readers[p] = std::move(reader);
        if (writer)
            window.writers[p] = std::move(writer);
    }
};

inline vornp_sfp_bitmap_t *new_bitmap(int bits) { return kro_bitmap_alloc(nullptr, bits); }

inline std::vector<int> bitmap_bits(const vornp_sfp_bitmap_t *b) {
    std::vector<int> bits;
    for (int i = 0; i < b->word_count * 32; i++)
        if (kro_bitmap_bit_get(b, i))
            bits.push_back(i);
    return bits;
}

inline std::vector<int> range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; i++)
        v.push_back(i);
    return v;
}

// The path a printf-style file call names; ap stays usable by the caller.
inline std::string call_path(const char *fmt, va_list ap) {
    char p[4096];
    va_list copy;
    va_copy(copy, ap);
    vsnprintf(p, sizeof(p), fmt, copy);
    va_end(copy);
    return p;
}

// The ids of the groups (type, count) in order, padded with zeros to size.
inline std::vector<vornp_oid_t> oid_list(std::initializer_list<std::pair<int, int>> groups,
                                         size_t size) {
    std::vector<vornp_oid_t> ids;
    for (const auto &g : groups)
        for (int i = 1; i <= g.second; i++)
            ids.push_back(VORNP_OID_CREATE(g.first, i));
    ids.resize(size, 0);
    return ids;
}

// The table the library's oids_get fills for a capacity of max.
inline std::vector<vornp_oid_t> oids_got(int max) {
    std::vector<vornp_oid_t> ids((size_t)max, 0xffffffffu);
    EXPECT_EQ(vornp_sysi_oids_get(ids.data(), max), 0);
    return ids;
}

}  // namespace boards_test

// ---- interposed file functions (see Window) ---------------------------------------

#define BOARDS_TEST_FILE_INTERPOSERS                                                        \
    extern "C" int vornp_file_read(uint8_t *data, int max, int *len, const char *fmt, ...) \
    {                                                                                       \
        va_list ap;                                                                         \
        va_start(ap, fmt);                                                                  \
        std::string p = boards_test::call_path(fmt, ap);                                    \
        auto *w = boards_test::Window::current();                                           \
        if (w && w->readers.count(p)) {                                                     \
            va_end(ap);                                                                     \
            std::string text = w->readers[p]();                                             \
            int n = (int)std::min<size_t>(text.size(), (size_t)max);                        \
            memset(data, 0, (size_t)max);                                                   \
            memcpy(data, text.data(), (size_t)n);                                           \
            if (len)                                                                        \
                *len = n;                                                                   \
            return n > 0 ? 0 : VORNP_STATUS_E_INTERNAL;                                     \
        }                                                                                   \
        using vread_f = int (*)(uint8_t *, int, int *, const char *, va_list);              \
        static vread_f next = (vread_f)dlsym(RTLD_NEXT, "vornp_file_vread");                \
        int rv = next(data, max, len, fmt, ap);                                             \
        va_end(ap);                                                                         \
        return rv;                                                                          \
    }                                                                                       \
    extern "C" int vornp_file_write(const uint8_t *data, int len, const char *fmt, ...)    \
    {                                                                                       \
        va_list ap;                                                                         \
        va_start(ap, fmt);                                                                  \
        std::string p = boards_test::call_path(fmt, ap);                                    \
        auto *w = boards_test::Window::current();                                           \
        if (w && w->writers.count(p)) {                                                     \
            va_end(ap);                                                                     \
            std::string text((const char *)data, (size_t)len);                              \
            w->written.emplace_back(p, text);                                               \
            return w->writers[p](text) ? 0 : VORNP_STATUS_E_INTERNAL;                       \
        }                                                                                   \
        using vwrite_f = int (*)(const uint8_t *, int, const char *, va_list);              \
        static vwrite_f next = (vwrite_f)dlsym(RTLD_NEXT, "vornp_file_vwrite");             \
        int rv = next(data, len, fmt, ap);                                                  \
        va_end(ap);                                                                         \
        return rv;                                                                          \
    }
