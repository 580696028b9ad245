/* Robust process-shared locks in System V shared memory. */
#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "vornplib_log.h"

/* Places a named mutex in a System V segment so that several processes can lock through the same
   key. The first creator initialises the mutex and name and then sets the magic; later ones attach
   and use what they find. Take and give work on that shared mutex, and a process-wide pointer
   holds one global lock that is attached on first take. */
#define SHLOCK_MAGIC 0xDEADBEEFu

/* Processes share this layout, so it holds no pointers, as the segment may be mapped at a
   different address in each. The asserts fix it: 4 + 64 + 4 puts the mutex at 72, and its 40 bytes
   end at 112. */
struct vornp_shlock_s {
    uint32_t magic;
    char name[64];
    uint32_t pad;
    pthread_mutex_t mutex;
};

VORNP_LAYOUT_ASSERT(sizeof(struct vornp_shlock_s) == 112);
VORNP_LAYOUT_ASSERT(offsetof(struct vornp_shlock_s, mutex) == 72);

static vornp_shlock_t *global__;

/* Returns 1 for a new segment, 0 for an existing one and -1 on failure. Only IPC_EXCL lets the two
   successes be told apart. */
int vornp_shmem_create(int key, uint32_t size, void **rv)
{
    int id, created = 1;
    void *addr;

    if (!rv)
        return -1;
    *rv = NULL;
    id = shmget((key_t)key, size, IPC_CREAT | IPC_EXCL);
    if (id < 0) {
        if (errno != EEXIST) {
            VLOG_ERROR("[vornplib] shmat failed on segment: %{errno}", errno);
            return -1;
        }
        created = 0;
        /* This fails if the existing segment is smaller than size. */
        id = shmget((key_t)key, size, 0);
        if (id < 0) {
            VLOG_ERROR("[vornplib] shmget failed on existing segment: %{errno}", errno);
            return -1;
        }
    }
    addr = shmat(id, NULL, 0);
    if (addr == (void *)-1) {
        VLOG_ERROR("[vornplib] shmat failed on segment: %{errno}", errno);
        return -1;
    }
    *rv = addr;
    return created;
}

/* Robust makes the next locker learn that an owner died instead of waiting forever. Error checking
   turns a second lock by the owner, or an unlock by another thread, into an error code. */
static int shared_pthread_mutex_init__(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int e;

    pthread_mutexattr_init(&attr);
    if ((e = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST)) != 0) {
        VLOG_ERROR("[vornplib] setrobust() failed: %{errno}", e);
        return -1;
    }
    if ((e = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED)) != 0) {
        VLOG_ERROR("[vornplib] setpshared() failed: %{errno}", e);
        return -1;
    }
    if ((e = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK)) != 0) {
        VLOG_ERROR("[vornplib] settype() failed: %{errno}", e);
        return -1;
    }
    if ((e = pthread_mutex_init(mutex, &attr)) != 0) {
        VLOG_ERROR("[vornplib] mutex_init() failed: %{errno}", e);
        return -1;
    }
    pthread_mutexattr_destroy(&attr);
    return 0;
}

static void vornp_shlock_init__(vornp_shlock_t *lock)
{
    if (shared_pthread_mutex_init__(&lock->mutex) < 0)
        KRO_DIE("shlock_init(): mutex_init failed\n");
}

int vornp_shlock_vcreate(int key, vornp_shlock_t **rv, const char *fmt, va_list vargs)
{
    vornp_shlock_t *lock;
    char *name;
    int created;

    created = vornp_shmem_create(key, sizeof(*lock), (void **)&lock);
    if (created < 0)
        KRO_DIE("shlock_create(): shmem_create failed\n");
    /* A new segment is zero-filled, so its magic cannot match. On a match fmt is ignored and the
       stored name stays. */
    if (lock->magic != SHLOCK_MAGIC) {
        vornp_shlock_init__(lock);
        name = kro_vfstrdup(fmt, vargs);
        kro_strlcpy(lock->name, name, sizeof(lock->name));
        kro_free(name);
        /* Set last, because whoever finds the magic skips the initialisation. */
        __atomic_store_n(&lock->magic, SHLOCK_MAGIC, __ATOMIC_RELEASE);
    }
    *rv = lock;
    return created;
}

int vornp_shlock_create(int key, vornp_shlock_t **rv, const char *fmt, ...)
{
    va_list vargs;
    int created;

    va_start(vargs, fmt);
    created = vornp_shlock_vcreate(key, rv, fmt, vargs);
    va_end(vargs);
    return created;
}

int vornp_shlock_take(vornp_shlock_t *lock)
{
    int e;

    if (!lock)
        KRO_DIE("shlock_take(): lock is NULL");
    e = pthread_mutex_lock(&lock->mutex);
    if (e == EOWNERDEAD) {
        VLOG_WARN("[vornplib] Detected EOWNERDEAD on take.");
        /* The lock is already held here. Without this call the next unlock would make the mutex
           unusable for good. */
        pthread_mutex_consistent(&lock->mutex);
        return 0;
    }
    if (e)
        KRO_DIE("mutex_lock failed: %{errno}", e);
    return 0;
}

int vornp_shlock_give(vornp_shlock_t *lock)
{
    int e;

    if (!lock)
        KRO_DIE("shlock_give(): lock is NULL");
    e = pthread_mutex_unlock(&lock->mutex);
    if (e)
        KRO_DIE("mutex_unlock() failed: %{errno}", e);
    return 0;
}

int vornp_shlock_destroy(vornp_shlock_t *lock)
{
    return 0;
}

const char *vornp_shlock_name(vornp_shlock_t *lock)
{
    return lock->name;
}

void vornp_shlock_global_init(void)
{
    if (!global__)
        vornp_shlock_create((int)VORNP_SHLOCK_GLOBAL_KEY, &global__, "%s", VORNP_SHLOCK_GLOBAL_NAME);
}

int vornp_shlock_global_take(void)
{
    vornp_shlock_global_init();
    return vornp_shlock_take(global__);
}

/* Does not attach the lock itself, so it needs an earlier vornp_shlock_global_take. */
int vornp_shlock_global_give(void)
{
    return vornp_shlock_give(global__);
}
