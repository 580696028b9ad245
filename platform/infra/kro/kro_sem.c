/* Counting semaphores (POSIX or eventfd) and microsecond clocks. */
#include <errno.h>
#include <poll.h>
#include <semaphore.h>
#include <string.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <vornp/kro.h>

/* Counting semaphores run on either a POSIX semaphore or an eventfd, next to clocks that return
   microseconds. event_fd selects the backend in the later calls: zero or above means eventfd, and
   -1 means posix_sem holds the count. Each backend has a wait loop that retries after a signal,
   returns 0 once a count is taken and -1 when the time is up. A timeout of 0 means waiting without
   limit, not a single try. A null semaphore, or an error the loops do not expect, ends in kro_die. */
struct kro_sem_s {
    sem_t posix_sem;
    int event_fd;
};

/* Has to run before sem->event_fd is read, so that a null pointer is reported under the public
   function's name. */
#define SEM_CHECK(sem, op)                                                                   \
    do {                                                                                     \
        if (!(sem))                                                                          \
            kro_die(op, __FILE__, __LINE__,                                                  \
                    "assertion failed: 'sem != NULL': null semaphore passed to  %s", op);    \
    } while (0)

static uint64_t clock_usecs__(clockid_t id)
{
    struct timespec ts;

    clock_gettime(id, &ts);
    /* The cast makes the multiplication 64-bit; 2 s and 3500 ns give 2000003, with the part below
       a microsecond dropped. */
    return (uint64_t)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

uint64_t kro_time_monotonic(void)
{
    return clock_usecs__(CLOCK_MONOTONIC);
}

uint64_t kro_time_realtime(void)
{
    return clock_usecs__(CLOCK_REALTIME);
}

uint64_t kro_time_thread(void)
{
    /* Measures CPU time of the calling thread, so time spent sleeping or blocked does not count. */
    return clock_usecs__(CLOCK_THREAD_CPUTIME_ID);
}

kro_sem_t *kro_sem_create_flags(int count, uint32_t flags)
{
    kro_sem_t *sem = kro_zmalloc(sizeof(*sem));

    if (flags & KRO_SEM_CREATE_F_EVENTFD) {
        /* EFD_SEMAPHORE makes a read take one from the count instead of all of it. EFD_NONBLOCK
           makes a read fail, rather than block past the timeout, when another thread took the
           count first. */
        sem->event_fd = eventfd(count, EFD_NONBLOCK | EFD_SEMAPHORE | EFD_CLOEXEC);
        if (sem->event_fd < 0)
            kro_die("kro_sem_create_flags", __FILE__, __LINE__, "eventfd() failed - %s",
                    strerror(errno));
    } else {
        sem_init(&sem->posix_sem, 0, count);
        /* 0 is a valid descriptor number, so -1 is needed to mark the POSIX backend. */
        sem->event_fd = -1;
    }
    return sem;
}

kro_sem_t *kro_sem_create(int count)
{
    return kro_sem_create_flags(count, 0);
}

void kro_sem_destroy(kro_sem_t *sem)
{
    SEM_CHECK(sem, "kro_sem_destroy");
    if (sem->event_fd >= 0)
        close(sem->event_fd);
    else
        sem_destroy(&sem->posix_sem);
    kro_free(sem);
}

int kro_sem_give(kro_sem_t *sem)
{
    uint64_t one = 1;

    SEM_CHECK(sem, "kro_sem_give");
    /* The descriptor does not block, so a full eventfd counter makes the write fail and gives -1. */
    if (sem->event_fd >= 0)
        return write(sem->event_fd, &one, sizeof(one)) == sizeof(one) ? 0 : -1;
    return sem_post(&sem->posix_sem);
}

static int take_timeout_efd__(kro_sem_t *sem, uint64_t usecs)
{
    uint64_t start = kro_time_monotonic(), value, elapsed;
    int timeout_ms = usecs ? (int)(usecs / 1000) : -1;
    struct pollfd pfd;
    int rv;

    for (;;) {
        pfd.fd = sem->event_fd;
        pfd.events = POLLIN;
        pfd.revents = 0;
        rv = poll(&pfd, 1, timeout_ms);
        if (rv == 0)
            return -1;
        if (rv > 0) {
            /* A failed read means another taker got in between poll and read; the loop then goes
               on waiting. */
            if (read(sem->event_fd, &value, sizeof(value)) == sizeof(value))
                return 0;
        } else if (errno != EINTR) {
            kro_die("kro_sem_take_timeout_efd__", __FILE__, __LINE__,
                    "Unexpected return value from poll(): %s", strerror(errno));
        }
        if (!usecs)
            continue;
        elapsed = kro_time_monotonic() - start;
        if (elapsed >= usecs)
            return -1;
        /* Rounds the rest up to whole milliseconds so that poll does not wake before the deadline:
           with usecs 5000 and 3500 elapsed, 1500 remain and poll gets 2. */
        timeout_ms = (int)((usecs - elapsed + 999) / 1000);
    }
}

static int take_timeout_sem__(kro_sem_t *sem, uint64_t usecs)
{
    struct timespec ts;

    /* sem_timedwait wants an absolute CLOCK_REALTIME time. A retry after EINTR therefore keeps the
       same deadline, but a change of the system clock shifts it. */
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += usecs / 1000000;
    ts.tv_nsec += (usecs % 1000000) * 1000;
    /* tv_nsec must stay below one second or sem_timedwait reports EINVAL. At 0.9 s, adding 200000
       microseconds gives 1100000000 ns, which becomes one more second and 100000000 ns. */
    if (ts.tv_nsec >= 1000000000) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000;
    }
    for (;;) {
        if (sem_timedwait(&sem->posix_sem, &ts) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == ETIMEDOUT)
            return -1;
        if (errno == EINVAL)
            kro_die("kro_sem_take_timeout_sem__", __FILE__, __LINE__,
                    "Invalid or corrupted semaphore or the timespec was invalid in "
                    "kro_sem_take_timeout().");
        kro_die("kro_sem_take_timeout_sem__", __FILE__, __LINE__,
                "Unhandled error condition in kro_sem_take() for errno=%{errno}", errno);
    }
}

int kro_sem_take(kro_sem_t *sem)
{
    SEM_CHECK(sem, "kro_sem_take");
    if (sem->event_fd >= 0)
        return take_timeout_efd__(sem, 0);
    for (;;) {
        if (sem_wait(&sem->posix_sem) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        if (errno == EINVAL)
            KRO_DIE("Invalid or corrupted semaphore in kro_sem_take().");
        KRO_DIE("Unhandled error condition in kro_sem_take(): errno=%s", strerror(errno));
    }
}

int kro_sem_take_timeout(kro_sem_t *sem, uint64_t usecs)
{
    SEM_CHECK(sem, "kro_sem_take_timeout");
    if (sem->event_fd >= 0)
        return take_timeout_efd__(sem, usecs);
    /* An absolute deadline of now could expire at once, so the unlimited wait goes to
       kro_sem_take. */
    if (!usecs)
        return kro_sem_take(sem);
    return take_timeout_sem__(sem, usecs);
}
