// The unix-socket file service and the shared-memory lock.
#include <gtest/gtest.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/test_root.h"

namespace {

// Serves one reader by writing the content to the connection. The count of 3 leaves out the
// terminating zero, and a short write is reported as a failure.
int write_25(int fd, void *)
{
    return write(fd, "25\n", 3) == 3 ? 0 : -1;
}

// Reports success without sending anything, so the reader sees the same as with an empty file.
int write_nothing(int, void *)
{
    return 0;
}

TEST(Uds, ServesReadsAndRefusesDuplicates)
{
    TestRoot root;
    vornp_file_uds_t *uds = nullptr;
    ASSERT_EQ(vornp_file_uds_create(&uds), 0);
    // The directories above the socket do not exist, so adding the path has to create them.
    EXPECT_EQ(vornp_file_uds_add(uds, "/run/new/dir/temp", write_25, nullptr), 0);
    // A path can be registered once. The refused callback does not displace the first, as the
    // reads below still deliver 25.
    EXPECT_EQ(vornp_file_uds_add(uds, "/run/new/dir/temp", write_nothing, nullptr), -1);
    EXPECT_EQ(vornp_file_uds_add(uds, "/run/silent", write_nothing, nullptr), 0);
    int v = 0;
    // Each read makes a new connection, so repeating it shows that the service goes on accepting
    // after the first client.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(vornp_file_read_int(&v, "/run/new/dir/temp"), 0);
        EXPECT_EQ(v, 25);
    }
    // The connection succeeds but brings no data, which gives a different code from a path that is
    // not there.
    EXPECT_EQ(vornp_file_read_int(&v, "/run/silent"), VORNP_STATUS_E_INTERNAL);
    // The removed path is checked only after another one has been added and read, which takes the
    // worker through its loop in between.
    vornp_file_uds_remove(uds, "/run/silent");
    EXPECT_EQ(vornp_file_uds_add(uds, "/run/other", write_25, nullptr), 0);  // wakes the worker
    EXPECT_EQ(vornp_file_read_int(&v, "/run/other"), 0);
    EXPECT_EQ(vornp_file_read_int(&v, "/run/silent"), VORNP_STATUS_E_NOT_FOUND);
    vornp_file_uds_destroy(uds);
    EXPECT_EQ(vornp_file_read_int(&v, "/run/other"), VORNP_STATUS_E_NOT_FOUND);
}

TEST(Uds, DestroyRightAfterCreateJoinsTheWorker)
{
    // Whether the worker is already waiting when destroy is called depends on timing, so the
    // sequence is repeated to meet both cases.
    for (int i = 0; i < 20; i++) {
        vornp_file_uds_t *uds = nullptr;
        ASSERT_EQ(vornp_file_uds_create(&uds), 0);
        vornp_file_uds_destroy(uds);
    }
    vornp_file_uds_destroy(nullptr);
}

// Supplies a key for this process and removes the segment at the end, because System V segments
// outlive the processes that use them. The low 24 bits of the process id go below a fixed top
// byte: id 0x1234 gives 0x5f001234. The tests in one process share this key, so each must clean up
// before the next begins.
class ShlockKey {
  public:
    ShlockKey() : key_(0x5f000000 | (getpid() & 0xffffff)) {}
    ~ShlockKey()
    {
        // With size 0 and no flags this only looks up an existing segment and does not create one.
        int id = shmget(key_, 0, 0);
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    }
    int key() const { return key_; }

  private:
    int key_;
};

TEST(Shlock, CreateAttachAndName)
{
    ShlockKey k;
    vornp_shlock_t *lock = nullptr;
    std::string long_name(80, 'n');
    // The result 1 means the segment was created, while attaching to an existing one gives 0. The
    // name is cut to 63 characters, from 80 here.
    EXPECT_EQ(vornp_shlock_create(k.key(), &lock, "%s", long_name.c_str()), 1);
    EXPECT_EQ(std::string(vornp_shlock_name(lock)), std::string(63, 'n'));
    pid_t pid = fork();
    if (pid == 0) {
        vornp_shlock_t *other = nullptr;
        int rv = vornp_shlock_create(k.key(), &other, "ignored");
        // The child attaches by key, and its own name has no effect because the segment exists
        // already. It leaves through _exit so that the destructor of k does not remove the segment
        // while the parent still needs it.
        _exit(rv == 0 && !strcmp(vornp_shlock_name(other), vornp_shlock_name(lock)) ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(vornp_shlock_take(lock), 0);
    EXPECT_EQ(vornp_shlock_give(lock), 0);
    EXPECT_EQ(vornp_shlock_destroy(lock), 0);
}

TEST(Shlock, DeadHolderIsRecovered)
{
    ShlockKey k;
    vornp_shlock_t *lock = nullptr;
    vornp_shlock_create(k.key(), &lock, "dead-holder");
    pid_t pid = fork();
    if (pid == 0) {
        // The child ends while holding the lock. The parent waits for that end first, so its own
        // take is sure to meet an owner that is dead.
        vornp_shlock_take(lock);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Recovery looks like an ordinary take to the caller, with result 0, and the lock can be given
    // back as usual afterwards.
    EXPECT_EQ(vornp_shlock_take(lock), 0);
    EXPECT_EQ(vornp_shlock_give(lock), 0);
}

using ShlockDeathTest = ::testing::Test;

TEST(ShlockDeathTest, MisuseIsFatal)
{
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
    GTEST_SKIP() << "ThreadSanitizer reports the misuse before the lock does";
#endif
#endif
    ShlockKey k;
    vornp_shlock_t *lock = nullptr;
    vornp_shlock_create(k.key(), &lock, "misuse");
    // Each death statement runs in a child process, so the abort does not end the test. Taking the
    // lock twice in one thread must abort and not wait forever.
    EXPECT_DEATH(
        {
            vornp_shlock_take(lock);
            vornp_shlock_take(lock);
        },
        "mutex_lock failed");
    // This child has not taken the lock, so the unlock is refused. The expected text is a regular
    // expression, hence the escaped parentheses.
    EXPECT_DEATH(vornp_shlock_give(lock), "mutex_unlock\\(\\) failed");
    EXPECT_DEATH(vornp_shlock_take(nullptr), "shlock_take\\(\\): lock is NULL");
}

}  // namespace

namespace {

TEST(Shlock, GlobalLock)
{
    // If the segment exists, other programs may be using it, and the removal at the end of this
    // test would take it from them.
    int existing = shmget((key_t)VORNP_SHLOCK_GLOBAL_KEY, 0, 0);
    if (existing >= 0)
        GTEST_SKIP() << "the global lock of this machine is in use";
    EXPECT_EQ(vornp_shlock_global_take(), 0);
    EXPECT_EQ(vornp_shlock_global_give(), 0);
    vornp_shlock_t *lock = nullptr;
    // Attaching through the ordinary call gives 0 and the global name, which shows that the global
    // lock lives under this key.
    EXPECT_EQ(vornp_shlock_create((int)VORNP_SHLOCK_GLOBAL_KEY, &lock, "other"), 0);
    EXPECT_STREQ(vornp_shlock_name(lock), "vornp-global-lock");
    int id = shmget((key_t)VORNP_SHLOCK_GLOBAL_KEY, 0, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    // The segment has no permission bits at all. Reading its state therefore needs a privileged
    // process, and so does this test.
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0u);
    // Processes share this memory directly, so a changed size is a sign that the common layout has
    // changed.
    EXPECT_EQ(ds.shm_segsz, 112u);
    shmctl(id, IPC_RMID, nullptr);
}

}  // namespace
