// Semaphores, time and the log handler's file rotation.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include <vornp/kro.h>

namespace {

TEST(KroSem, PosixTimeoutAndGive)
{
    kro_sem_t *sem = kro_sem_create(0);
    uint64_t start = kro_time_monotonic();
    // Times are in microseconds. With a count of 0 the take has to run into its 50 ms limit and
    // return -1.
    EXPECT_EQ(kro_sem_take_timeout(sem, 50000), -1);
    // The lower bound leaves 5 ms of slack for clock and timer differences. There is no upper
    // bound, since a busy machine may wake the thread late.
    EXPECT_GE(kro_time_monotonic() - start, 45000u);
    kro_sem_give(sem);
    EXPECT_EQ(kro_sem_take_timeout(sem, 50000), 0);
    kro_sem_destroy(sem);
}

TEST(KroSem, EventFdCountsAndTimeouts)
{
    // A starting count of 2 covers the next two takes, one timed and one unlimited; the third
    // finds nothing and times out.
    kro_sem_t *sem = kro_sem_create_flags(2, KRO_SEM_CREATE_F_EVENTFD);
    EXPECT_EQ(kro_sem_take_timeout(sem, 1500), 0);
    EXPECT_EQ(kro_sem_take(sem), 0);
    EXPECT_EQ(kro_sem_take_timeout(sem, 1500), -1);
    // 500 microseconds is less than a millisecond. If it were rounded down to 0 it would mean no
    // limit, and the test would hang.
    EXPECT_EQ(kro_sem_take_timeout(sem, 500), -1);
    kro_sem_destroy(sem);
}

TEST(KroSem, UnlimitedTakeWaitsForAnotherThread)
{
    // Runs the same check on the default semaphore and on the event descriptor kind, which must
    // agree on what a zero timeout means.
    for (uint32_t flags : { 0u, (uint32_t)KRO_SEM_CREATE_F_EVENTFD }) {
        kro_sem_t *sem = kro_sem_create_flags(0, flags);
        std::thread giver([sem] {
            kro_sleep_usecs(20000);
            kro_sem_give(sem);
        });
        // A timeout of 0 waits without limit instead of polling, so the take has to last until the
        // other thread gives some 20 ms later.
        EXPECT_EQ(kro_sem_take_timeout(sem, 0), 0);
        // Joining first makes sure the give has finished before the semaphore is destroyed.
        giver.join();
        kro_sem_destroy(sem);
    }
}

TEST(KroTime, ClocksAndThreadNames)
{
    uint64_t a = kro_time_monotonic();
    kro_sleep_usecs(10000);
    uint64_t b = kro_time_monotonic();
    EXPECT_GE(b - a, 9000u);
    // The bound is 1.6 thousand million seconds in microseconds, so a clock that returned seconds
    // or milliseconds would fall far below it.
    EXPECT_GT(kro_time_realtime(), 1600000000ull * 1000000);
    EXPECT_EQ(kro_thread_name_get(nullptr, 16), nullptr);
    // A separate thread is renamed so that the test runner's own thread keeps its name. On Linux a
    // name has at most 15 characters plus the terminator, which the 16-byte buffer holds.
    std::thread t([] {
        char name[16];
        EXPECT_EQ(kro_thread_name_set("vornp-worker"), 0);
        EXPECT_STREQ(kro_thread_name_get(name, sizeof(name)), "vornp-worker");
    });
    t.join();
}

TEST(KroLogHandler, RotatesBySize)
{
    char dir[] = "/tmp/kro_handler_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/debug.log";
    // The size limit is 200 bytes. Two lines of 121 bytes already exceed it, so five lines rotate
    // at least twice and leave both .1 and .2 behind.
    kro_log_handler_config_t config = { KRO_LOG_HANDLER_FLAG_TO_DBGLOG, path.c_str(), 200, 3, 0 };
    kro_log_handler_t *h = kro_log_handler_create(&config);
    std::string line(120, 'x');
    line += "\n";
    // A bare newline opens the file but writes nothing, which the size of 0 below confirms.
    kro_log_handler_logf(h, KRO_LOG_FLAG_ERROR, "\n");
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    for (int i = 0; i < 5; i++)
        kro_log_handler_logf(h, KRO_LOG_FLAG_ERROR, line.c_str());
    kro_log_handler_destroy(h);
    for (const char *suffix : { ".1", ".2" })
        EXPECT_EQ(stat((path + suffix).c_str(), &st), 0) << suffix;
    FILE *fp = fopen((path + ".1").c_str(), "r");
    char buf[256] = { 0 };
    ASSERT_NE(fgets(buf, sizeof(buf), fp), nullptr);
    fclose(fp);
    std::string first = buf;
    EXPECT_NE(first.find(" error xxxx"), std::string::npos);
    // The stamp begins with a ten-character date, so the T before the time sits at index 10.
    EXPECT_EQ(first[10], 'T');
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace

namespace {

TEST(KroLogHandler, BasicInitAllRedirectsRegisteredObjects)
{
    // The expectations below apply only when standard output is not a terminal, so an interactive
    // run is skipped instead of failing.
    if (isatty(1))
        GTEST_SKIP() << "standard output is a terminal";
    static kro_log_t log = KRO_LOG_STRUCT_INIT("handlertest");
    // Registration has to come first, because the basic setup redirects the objects it finds in
    // the registry.
    kro_log_register(&log);
    char dir[] = "/tmp/kro_basic_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string path = std::string(dir) + "/dbg.log";
    EXPECT_EQ(kro_log_handler_basic_init_all(nullptr, path.c_str(), 100000, 2), 0);
    EXPECT_EQ(log.logf, kro_log_handler_logf);
    EXPECT_STREQ(log.dest, "{kro_log_handler}");
    // The handler puts its own stamp on each line, so the object's timestamp option is switched
    // off to avoid two of them.
    EXPECT_EQ(kro_log_option_get(&log, KRO_LOG_OPTION_TIMESTAMP), 0);
    KRO_LOG_ERROR(&log, "[handlertest] to the file");
    // Teardown points the object back at standard error but leaves its dest text alone, so dest
    // does not tell which sink is in use.
    kro_log_handler_basic_denit_all();
    EXPECT_EQ(log.logf, kro_pvs_logf);
    EXPECT_EQ(log.cookie, (void *)kro_pvs_stderr);
    EXPECT_STREQ(log.dest, "{kro_log_handler}");
    FILE *fp = fopen(path.c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char buf[256] = { 0 };
    ASSERT_NE(fgets(buf, sizeof(buf), fp), nullptr);
    fclose(fp);
    EXPECT_NE(std::string(buf).find(" error [handlertest] to the file\n"), std::string::npos) << buf;
    std::string cmd = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(cmd.c_str()), 0);
}

TEST(KroLog, PvsSinkSetters)
{
    kro_log_t log = KRO_LOG_STRUCT_INIT("pvstest");
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    // The setter returns the previous vector, here the default standard error, and does not touch
    // dest.
    EXPECT_EQ(kro_log_pvs_set(&log, pvs), kro_pvs_stderr);
    EXPECT_EQ(kro_log_pvs_get(&log), pvs);
    EXPECT_STREQ(log.dest, "{stderr}");
    log.env_read = 1;
    kro_log_option_set(&log, KRO_LOG_OPTION_TIMESTAMP, 0);
    KRO_LOG_WARN(&log, "[pvstest] w %{vlan}", 4094);
    char *s = kro_pvs_buffer_get(pvs);
    EXPECT_STREQ(s, "[pvstest] w 4094\n");
    kro_free(s);
    kro_logf_set(&log, "{x}", kro_log_handler_logf, nullptr);
    // Once the sink is the handler's function, the getter reports no vector.
    EXPECT_EQ(kro_log_pvs_get(&log), nullptr);
    EXPECT_EQ(kro_log_pvs_set(nullptr, pvs), nullptr);
    kro_pvs_destroy(pvs);
}

}  // namespace
