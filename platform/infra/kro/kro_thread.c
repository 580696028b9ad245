/* Sleeping and thread names. */
#include <pthread.h>
#include <string.h>
#include <time.h>

#include <vornp/kro.h>

/* Sleeps for a number of microseconds and sets or reads the calling thread's name; a signal can
   end the sleep early with -1. */
int kro_sleep_usecs(uint64_t usecs)
{
    struct timespec ts;

    ts.tv_sec = usecs / 1000000;
    ts.tv_nsec = (usecs % 1000000) * 1000;
    return nanosleep(&ts, NULL);
}

int kro_thread_name_set(const char *name)
{
    return pthread_setname_np(pthread_self(), name);
}

char *kro_thread_name_get(char *name, int size)
{
    if (!name)
        return NULL;
    if (size > 0) {
        /* Clearing first leaves an empty name if the lookup fails. */
        memset(name, 0, size);
        pthread_getname_np(pthread_self(), name, size);
    }
    return name;
}
