// Log objects: environment settings, line building, sinks, rate limiter, fatal stop.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <vornp/kro.h>

namespace {

// Keeps each delivered line with its flag, in order of arrival. A test passes its address as the
// sink's cookie, so it has to outlive the logging done through that object.
struct Capture {
    std::vector<std::pair<int, std::string>> lines;
};

// Sink for kro_logf_set that casts the cookie back to the Capture given there. The text is copied
// into a std::string, so it stays valid whatever happens to str after the call.
void capture_logf(void *cookie, int flag, const char *str)
{
    static_cast<Capture *>(cookie)->lines.emplace_back(flag, str);
}

// Returns a separate object with default bits and options for each test. The name also forms the
// environment variables it reads, as in envtest_module_log_flags, so names are kept distinct.
kro_log_t make_log(const char *name)
{
    kro_log_t log = KRO_LOG_STRUCT_INIT(name);
    return log;
}

TEST(KroLog, EnvironmentOnlyAddsFlagsAndOptions)
{
    // Expected masks on top of the defaults: verbose adds bit 5, syslog_error is already on and
    // changes nothing, and ftrace adds bit 9 together with the trace bit 6.
    struct Case {
        const char *flags;
        uint32_t bits;
    } cases[] = {
        { "verbose", KRO_LOG_BITS_DEFAULT | (1u << 5) },
        { "syslog_error", KRO_LOG_BITS_DEFAULT },
        { "ftrace", KRO_LOG_BITS_DEFAULT | (1u << 9) | (1u << 6) },
        { "all", 0x3ffff },
    };
    for (const auto &c : cases) {
        // Each case needs a new object, since flags are only ever added and env_read marks the
        // environment as already taken in.
        kro_log_t log = make_log("envtest_module");
        setenv("envtest_module_log_flags", c.flags, 1);
        setenv("envtest_module_log_options", "func+file_line", 1);
        // This call is what makes the object read its environment, so it has to come before the
        // checks of the bits and options.
        EXPECT_EQ(kro_log_enabled(&log, KRO_LOG_FLAG_ERROR), 1);
        EXPECT_EQ(log.common_bits, c.bits) << c.flags;
        // Option names are joined with a plus sign; func and file_line together contribute 0x6.
        EXPECT_EQ(log.options, KRO_LOG_OPTIONS_DEFAULT | 0x6u);
        EXPECT_EQ(log.env_read, 1);
    }
    // The variables belong to the whole process and would otherwise affect a later object of the
    // same name.
    unsetenv("envtest_module_log_flags");
    unsetenv("envtest_module_log_options");
}

TEST(KroLog, LineCarriesSuffixesAndFatalAlwaysHasFileLine)
{
    Capture cap;
    kro_log_t log = make_log("linetest");
    // Marking the environment as read keeps outside variables from changing the expected lines.
    log.env_read = 1;
    kro_logf_set(&log, "{capture}", capture_logf, &cap);
    // The timestamp is on by default and varies, so it is switched off to allow exact comparison.
    kro_log_option_set(&log, KRO_LOG_OPTION_TIMESTAMP, 0);

    // The two 3s print as "3" and "00000011". A line ending already in the message is kept and the
    // closing newline is still added, hence "\r\n\n".
    kro_log_common(&log, KRO_LOG_FLAG_ERROR, nullptr, 0, "fn", "src.c", 12, "[linetest] v=%d %{8bits}\r\n", 3, 3);
    // The file_line option is still off here, yet a fatal line carries its source position. The
    // call also returns, unlike kro_die.
    kro_log_common(&log, KRO_LOG_FLAG_FATAL, nullptr, 0, "fn", "src.c", 13, "dead");
    kro_log_option_set(&log, KRO_LOG_OPTION_FUNC, 1);
    kro_log_option_set(&log, KRO_LOG_OPTION_FILE_LINE, 1);
    kro_log_common(&log, KRO_LOG_FLAG_WARN, nullptr, 0, "fn", "src.c", 14, "w");
    ASSERT_EQ(cap.lines.size(), 3u);
    EXPECT_EQ(cap.lines[0].second, "[linetest] v=3 00000011\r\n\n");
    EXPECT_EQ(cap.lines[0].first, KRO_LOG_FLAG_ERROR);
    EXPECT_EQ(cap.lines[1].second, "dead [src.c:13]\n");
    EXPECT_EQ(cap.lines[2].second, "w [fn] [src.c:14]\n");
}

TEST(KroLog, TimestampPrefix)
{
    Capture cap;
    kro_log_t log = make_log("stamptest");
    log.env_read = 1;
    kro_logf_set(&log, "{capture}", capture_logf, &cap);
    kro_log_common(&log, KRO_LOG_FLAG_INFO, nullptr, 0, "f", "s", 1, "hello");
    ASSERT_EQ(cap.lines.size(), 1u);
    // "MM-DD HH:MM:SS.uuuuuu hello\n"
    EXPECT_EQ(cap.lines[0].second.size(), std::string("12-16 23:00:00.000000 hello\n").size());
    // The stamp takes 5 + 1 + 8 + 7 + 1 = 22 characters, so the message starts at index 22. Only
    // the length and the tail are compared because the time itself varies.
    EXPECT_EQ(cap.lines[0].second.substr(22), "hello\n");
}

TEST(KroLog, FiltersSinkAndMsgFlag)
{
    Capture cap;
    kro_log_t log = make_log("filtertest");
    log.env_read = 1;
    kro_logf_set(&log, "{capture}", capture_logf, &cap);
    kro_log_common(&log, KRO_LOG_FLAG_VERBOSE, nullptr, 0, "f", "s", 1, "hidden");
    // Clearing the msg flag has no effect on output: the message logged next still arrives.
    kro_log_fid_set(&log, KRO_LOG_FLAG_MSG, 0);
    kro_log_common(&log, KRO_LOG_FLAG_MSG, nullptr, 0, "f", "s", 1, "msg");
    EXPECT_EQ(kro_log_flag_set(&log, "verbose", 1), 1);
    EXPECT_EQ(kro_log_flag_get(&log, "verbose"), 1);
    // Setting an unknown flag returns 0, while reading one returns -1 so that 0 can keep its
    // meaning of off.
    EXPECT_EQ(kro_log_flag_set(&log, "bogus", 1), 0);
    EXPECT_EQ(kro_log_flag_get(&log, "bogus"), -1);
    kro_log_common(&log, KRO_LOG_FLAG_VERBOSE, nullptr, 0, "f", "s", 1, "shown");
    ASSERT_EQ(cap.lines.size(), 2u);
    EXPECT_NE(cap.lines[0].second.find("msg"), std::string::npos);
    EXPECT_NE(cap.lines[1].second.find("shown"), std::string::npos);

    // With a null sink every flag counts as disabled, so even an error or a fatal message is
    // dropped.
    kro_logf_set(&log, "{none}", nullptr, nullptr);
    EXPECT_EQ(kro_log_enabled(&log, KRO_LOG_FLAG_ERROR), 0);
    kro_log_common(&log, KRO_LOG_FLAG_FATAL, nullptr, 0, "f", "s", 1, "nothing");
    EXPECT_EQ(cap.lines.size(), 2u);
    EXPECT_EQ(kro_log_fid_get(nullptr, 2), -1);
    EXPECT_EQ(kro_log_option_set(nullptr, 1, 1), 0);
    EXPECT_EQ(kro_log_option_name_get(&log, "timestamp"), 1);
    EXPECT_EQ(kro_log_option_name_set(&log, "nope", 1), -1);
}

TEST(KroLog, CustomFlags)
{
    // The values are bit positions, so poll is mask 1 and cache is mask 2; the entry with a null
    // name ends the map.
    static const kro_map_si_t custom[] = { { "poll", 0 }, { "cache", 1 }, { nullptr, 0 } };
    Capture cap;
    kro_log_t log = make_log("customtest");
    // The map has to be in place before the first enabled check, because the environment names
    // "cache" and only this map knows it.
    log.custom_map = custom;
    setenv("customtest_log_flags", "cache", 1);
    kro_logf_set(&log, "{capture}", capture_logf, &cap);
    EXPECT_EQ(kro_log_custom_enabled(&log, 1), 1);
    EXPECT_EQ(kro_log_custom_enabled(&log, 0), 0);
    kro_log_custom(&log, 1, nullptr, 0, "f", "s", 1, "c");
    ASSERT_EQ(cap.lines.size(), 1u);
    // Custom messages reach the sink under the info flag, not under their own bit number.
    EXPECT_EQ(cap.lines[0].first, KRO_LOG_FLAG_INFO);
    EXPECT_EQ(kro_log_flag_set(&log, "poll", 1), 1);
    // cache came from the environment and poll was added by name: 2 | 1 = 3.
    EXPECT_EQ(log.custom_bits, 3u);
    unsetenv("customtest_log_flags");
}

TEST(KroLog, RateLimiter)
{
    kro_ratelimiter_t rl;
    // Arguments are the interval 10 and the burst 2. A result of 0 lets a message pass and -1
    // holds it back; at one unchanging time, one message plus the burst of two pass.
    kro_ratelimiter_init(&rl, 10, 2, nullptr);
    std::vector<int> got;
    for (int i = 0; i < 5; i++)
        got.push_back(kro_ratelimiter_limit(&rl, 0));
    EXPECT_EQ(got, (std::vector<int>{ 0, 0, 0, -1, -1 }));

    kro_ratelimiter_init(&rl, 10, 2, nullptr);
    got.clear();
    // The jump from 100 to 140 spans four intervals, so the limiter has recovered and lets the
    // last message through.
    for (uint64_t t : { 100, 100, 100, 100, 140 })
        got.push_back(kro_ratelimiter_limit(&rl, t));
    EXPECT_EQ(got, (std::vector<int>{ 0, 0, 0, -1, 0 }));
    // Here a null limiter gives -1, whereas kro_log_common takes a null limiter to mean no limit.
    EXPECT_EQ(kro_ratelimiter_limit(nullptr, 5), -1);

    Capture cap;
    kro_log_t log = make_log("ratetest");
    log.env_read = 1;
    kro_logf_set(&log, "{capture}", capture_logf, &cap);
    // With a burst of 0, only the first of the three back-to-back messages gets out.
    kro_ratelimiter_init(&rl, 10, 0, nullptr);
    for (int i = 0; i < 3; i++)
        kro_log_common(&log, KRO_LOG_FLAG_ERROR, &rl, 0, "f", "s", 1, "r");
    EXPECT_EQ(cap.lines.size(), 1u);
}

TEST(KroLog, RegistryAndShow)
{
    // Static because the registry links the object itself through its next field and still holds
    // it after the test returns.
    static kro_log_t log = make_log("registrytest");
    kro_log_register(&log);
    // The second registration must be ignored; linking the object twice would spoil the list, and
    // the count below would not be 1.
    kro_log_register(&log);
    int n = 0;
    for (kro_log_t *l = kro_log_list(); l; l = l->next)
        n += l == &log;
    EXPECT_EQ(n, 1);
    EXPECT_EQ(kro_log_find("registrytest"), &log);
    EXPECT_EQ(kro_log_find("never_registered"), nullptr);
    // The test board module, vornplib and marlo came in through the constructor.
    EXPECT_NE(kro_log_find("vornplib"), nullptr);
    EXPECT_NE(kro_log_find("marlo"), nullptr);
    EXPECT_NE(kro_log_find("vornp_test_board"), nullptr);
    EXPECT_EQ(kro_modules_init(), 3);

    kro_log_t show = make_log("showtest");
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    kro_log_show(&show, pvs);
    char *s = kro_pvs_buffer_get(pvs);
    // The string fixes the order of the fields and names, and the space after the last name in
    // each list.
    EXPECT_STREQ(s, "name: showtest\ndest: {stderr}\nenabled options: enable timestamp \n"
                    "disabled options: file_line func \n"
                    "enabled: msg fatal error warn info internal bug syslog_emerg syslog_alert "
                    "syslog_crit syslog_error syslog_warn syslog_notice syslog_info syslog_debug \n"
                    "disabled: verbose trace ftrace \n");
    kro_free(s);
    kro_pvs_destroy(pvs);
    // Leave the registry as it was for the other tests of this process.
    EXPECT_EQ(kro_log_list(), &log);
}

TEST(KroLog, SyslogLevelMap)
{
    // Each level includes the ones before it: errors is 0x3fd87, warnings adds 0x8, notifications
    // 0x10, verbose 0x20 and trace 0x40. Names are case-sensitive, so "Errors" fails.
    struct Case {
        const char *name;
        int rv;
        uint32_t bits;
    } cases[] = {
        { "emergencies", 0, 0x3fd03 }, { "errors", 0, 0x3fd87 },       { "warnings", 0, 0x3fd8f },
        { "notifications", 0, 0x3fd9f }, { "verbose", 0, 0x3fdbf },    { "trace", 0, 0x3fdff },
        { "Errors", -1, 0x3fdff },
    };
    for (const auto &c : cases) {
        // Starting from zero shows that the output is written on failure too: the unknown name
        // returns -1 but still yields 0x3fdff.
        uint32_t bits = 0;
        EXPECT_EQ(kro_log_syslog_level_map(c.name, &bits), c.rv) << c.name;
        EXPECT_EQ(bits, c.bits) << c.name;
    }
    EXPECT_EQ(kro_log_syslog_level_map("errors", nullptr), -1);
}

TEST(KroLog, SyslogReferenceRecord)
{
    kro_log_t log = make_log("reftest");
    // The reference record must be written even when the object has no sink.
    log.logf = nullptr;
    KRO_SYSLOG_WARN(&log, "reftest", "Fan failed.", "Fan %d failed\r\n", 2);
    std::string ref = kro_syslog_reference;
    // rfind with position 0 matches only at the start of the string, so this checks the prefix and
    // leaves the middle of the record open.
    EXPECT_EQ(ref.rfind("KRO_SYSLOG_REFERENCE:{'module': \"\"\"reftest\"\"\",'level': \"\"\"WARN\"\"\",", 0), 0u);
    // The format is recorded unexpanded, with %d and the line ending intact, next to its
    // documentation text.
    EXPECT_NE(ref.find("'format': \"\"\"Fan %d failed\r\n\"\"\",'doc': \"\"\"Fan failed.\"\"\",}"), std::string::npos);
}

using KroLogDeathTest = ::testing::Test;

TEST(KroLogDeathTest, DieAndAllocationFailure)
{
    // The pattern is a regular expression matched against the child process's standard error,
    // hence the escaped brackets.
    EXPECT_DEATH(kro_die("fn", "file.c", 7, "broken %d", 5), "broken 5 \\[file.c:7\\]");
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang announces the sanitizer through __has_feature and GCC through __SANITIZE_ADDRESS__, so the
// check below has to look at both.
#define KRO_TEST_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(KRO_TEST_ASAN)
    // AddressSanitizer stops an oversized allocation itself.
    EXPECT_DEATH(kro_malloc((size_t)-1 / 2), "memory allocation failed");
#endif
    // malloc(0) may legally return null, so a zero-byte request must not be taken for a failed
    // allocation and end the process.
    void *p = kro_malloc(0);
    kro_free(p);
    EXPECT_DEATH(kro_sem_give(nullptr), "null semaphore passed to  kro_sem_give");
}

TEST(KroLog, MemoryHelpers)
{
    const char src[] = "abc";
    // Copies 3 bytes into a block of 8. The last byte is checked to be zero because the caller
    // relies on the rest being filled.
    char *d = (char *)kro_memndup(src, 3, 8);
    EXPECT_EQ(std::string(d, 3), "abc");
    EXPECT_EQ(d[7], 0);
    kro_free(d);
    // The length of 4 includes the terminator, which makes the copy a valid C string.
    d = (char *)kro_memdup(src, 4);
    EXPECT_STREQ(d, "abc");
    kro_free(d);
    kro_free(nullptr);
}

}  // namespace
