/* Unix-socket file service: file-like endpoints served by one worker thread. */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <vornp/kolist.h>

#include "vornplib_log.h"

/* Serves Unix sockets at given paths: each client that connects is handed to the handler
   registered for that path. One worker thread waits in epoll on the listening sockets and on an
   eventfd that wakes it. Adding and removing only change the service list under its lock; the
   worker picks up the change when it next walks the list, and it alone closes a removed socket
   while running. Handlers run one after another on that thread, so a slow one holds up the others.
   Destroying joins the worker before it frees the records. */
typedef struct vornp_file_uds_service_s {
    char *path;
    int fd;
    vornp_file_uds_handler_f handler;
    void *cookie;
    /* 1 is served, -1 is marked for removal and 0 is wiped or not yet set up. */
    int state;
} vornp_file_uds_service_t;

struct vornp_file_uds_s {
    int efd;
    pthread_t thread;
    int thread_started;
    int running;
    int stop;
    kolist_locked_t *services;
};

/* Creates the directories above path, not path itself. For "/run/a/b.sock" the loop makes /run and
   the call after it makes /run/a. Existing directories are fine. */
static int mkdirs__(const char *path)
{
    char *dir = kro_strdup(path), *p;
    int rv = 0;

    p = strrchr(dir, '/');
    if (p)
        *p = 0;
    /* Starts after the first character so that a leading slash does not yield an empty name. For a
       socket directly under / dir is empty, and dir[0] is tested before p is read. */
    for (p = dir + 1; dir[0] && *p; p++) {
        if (*p == '/') {
            *p = 0;
            if (mkdir(dir, 0755) < 0 && errno != EEXIST)
                rv = -1;
            *p = '/';
        }
    }
    if (dir[0] && mkdir(dir, 0755) < 0 && errno != EEXIST)
        rv = -1;
    kro_free(dir);
    return rv;
}

static void vornp_file_uds_service_destroy__(vornp_file_uds_service_t *s)
{
    if (!s)
        return;
    /* A record wiped by the worker has fd 0, so its socket is not closed twice. */
    if (s->fd > 0)
        close(s->fd);
    kro_free(s->path);
    memset(s, 0, sizeof(*s));
    kro_free(s);
}

/* Returns a listening socket whose state is still 0, or NULL with everything released. The fd
   starts at -1 so that the failure path closes only a socket that was opened. */
static vornp_file_uds_service_t *vornp_file_uds_service_create__(const char *path)
{
    vornp_file_uds_service_t *s = kro_zmalloc(sizeof(*s));
    char real[VORNP_PATH_SIZE];
    struct sockaddr_un sa;

    s->fd = -1;
    s->path = kro_strdup(path);
    if (!vornp_path_resolve(path, real, sizeof(real)) || mkdirs__(real) < 0) {
        VLOG_ERROR("[vornplib] Failed to create uds directory for %s", path);
        goto fail;
    }
    s->fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s->fd < 0) {
        VLOG_ERROR("[vornplib] socket: %{errno}", errno);
        goto fail;
    }
    /* A socket file left from an earlier run would make bind fail with EADDRINUSE. */
    unlink(real);
    memset(&sa, 0, sizeof(sa));
    sa.sun_family = AF_UNIX;
    /* A longer path is bound under its first 107 characters. */
    memcpy(sa.sun_path, real, strnlen(real, sizeof(sa.sun_path) - 1));
    if (bind(s->fd, (struct sockaddr *)&sa, sizeof(sa)) < 0) {
        VLOG_ERROR("[vornplib] bind: %{errno}", errno);
        goto fail;
    }
    if (listen(s->fd, 1) < 0) {
        VLOG_ERROR("[vornplib] listen: %{errno}", errno);
        goto fail;
    }
    return s;
fail:
    vornp_file_uds_service_destroy__(s);
    return NULL;
}

/* The worker registers every descriptor again on each pass, so EEXIST counts as success. */
static int epoll_add__(int epfd, int fd, void *ptr)
{
    struct epoll_event ev;

    memset(&ev, 0, sizeof(ev));
    ev.events = EPOLLIN;
    ev.data.ptr = ptr;
    if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) < 0 && errno != EEXIST)
        return -1;
    return 0;
}

static void *uds_thread_worker__(void *arg)
{
    vornp_file_uds_t *uds = arg;
    struct epoll_event events[64];
    int epfd = epoll_create(256);

    if (epfd < 0) {
        VLOG_ERROR("[vornplib] epoll_create(): %{errno}", errno);
        __atomic_store_n(&uds->running, 0, __ATOMIC_RELEASE);
        return NULL;
    }
    __atomic_store_n(&uds->running, 1, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&uds->stop, __ATOMIC_ACQUIRE)) {
        kolist_t *node;
        int count = 0, n, i;

        /* The eventfd is registered with a NULL pointer, which is how its events are told from
           those of a service. */
        if (epoll_add__(epfd, uds->efd, NULL) < 0) {
            VLOG_ERROR("[vornplib] epoll_ctl returned %{errno} for %s", errno, "eventfd");
            break;
        }
        count++;
        kolist_lock(uds->services);
        for (node = uds->services->list; node; node = node->next) {
            vornp_file_uds_service_t *s = node->data;

            if (s->state == -1) {
                VLOG_MSG("[vornplib] Removing %s...", s->path);
                /* Must come before the close, while the descriptor still names this socket. */
                epoll_ctl(epfd, EPOLL_CTL_DEL, s->fd, NULL);
                close(s->fd);
                kro_free(s->path);
                /* The record stays in the list with state 0, which later passes and path lookups
                   ignore. */
                memset(s, 0, sizeof(*s));
            } else if (s->state == 1) {
                if (epoll_add__(epfd, s->fd, s) < 0) {
                    VLOG_ERROR("[vornplib] epoll_ctl returned %{errno} for %s", errno, s->path);
                    continue;
                }
                count++;
            }
        }
        kolist_unlock(uds->services);
        /* No timeout is needed because the eventfd ends the wait. It also keeps count at 1 or
           more, as epoll_wait refuses a maximum of 0. */
        n = epoll_wait(epfd, events, count < 64 ? count : 64, -1);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            VLOG_ERROR("[vornplib] epoll_wait() returned %{errno}", errno);
            break;
        }
        for (i = 0; i < n; i++) {
            vornp_file_uds_service_t *s = events[i].data.ptr;

            if (!(events[i].events & EPOLLIN))
                continue;
            if (!s) {
                uint64_t value;

                /* Reading resets the counter; otherwise epoll would report the eventfd again at
                   once. */
                if (read(uds->efd, &value, sizeof(value)) < 0)
                    continue;
            } else {
                int cfd;

                /* Records are freed only after the worker has ended. */
                kolist_lock(uds->services);
                /* The state is tested again because the service may have been marked for removal
                   since the wait. The listening socket is non-blocking, so a client that has gone
                   cannot stall accept4 while the lock is held. */
                cfd = s->state == 1 ? accept4(s->fd, NULL, NULL, SOCK_CLOEXEC) : -1;
                kolist_unlock(uds->services);
                /* Runs without the list lock, so a handler may add or remove services. The worker
                   closes cfd afterwards, so the handler must not keep or close it. */
                if (cfd > 0)
                    s->handler(cfd, s->cookie);
                if (cfd >= 0)
                    close(cfd);
            }
        }
    }
    close(epfd);
    __atomic_store_n(&uds->running, 0, __ATOMIC_RELEASE);
    return NULL;
}

static void wake__(vornp_file_uds_t *uds)
{
    uint64_t one = 1;

    if (write(uds->efd, &one, sizeof(one)) < 0)
        VLOG_ERROR("[vornplib] eventfd: %{errno}", errno);
}

/* The failure path can use vornp_file_uds_destroy because thread_started is still 0 there, which
   skips the join. */
int vornp_file_uds_create(vornp_file_uds_t **rv)
{
    vornp_file_uds_t *uds = kro_zmalloc(sizeof(*uds));
    int e;

    uds->efd = eventfd(0, EFD_CLOEXEC);
    uds->services = kolist_locked_create();
    if (uds->efd < 0) {
        VLOG_ERROR("[vornplib] eventfd: %{errno}", errno);
        goto fail;
    }
    e = pthread_create(&uds->thread, NULL, uds_thread_worker__, uds);
    if (e) {
        VLOG_ERROR("[vornplib] pthread_create failed: %{errno}", e);
        goto fail;
    }
    uds->thread_started = 1;
    *rv = uds;
    return 0;
fail:
    vornp_file_uds_destroy(uds);
    if (rv)
        *rv = NULL;
    return -1;
}

/* Returns 0 on a match, as strcmp does. A service marked -1 still matches, so its path stays taken
   until the worker has wiped it. */
static int same_path__(void *data, void *cookie)
{
    vornp_file_uds_service_t *s = data;

    return s->path && s->state != 0 && !strcmp(s->path, cookie) ? 0 : 1;
}

int vornp_file_uds_add(vornp_file_uds_t *uds, const char *path, vornp_file_uds_handler_f handler,
                       void *cookie)
{
    vornp_file_uds_service_t *s;
    int rv = 0;

    if (!uds || !path || !handler)
        return -1;
    kolist_lock(uds->services);
    if (kolist_find_custom(uds->services->list, same_path__, (void *)path)) {
        VLOG_ERROR("[vornplib] Cannot add duplicate UDS for %s", path);
        rv = -1;
    } else {
        s = vornp_file_uds_service_create__(path);
        if (s) {
            s->handler = handler;
            s->cookie = cookie;
            s->state = 1;
            uds->services->list = kolist_append(uds->services->list, s);
        }
    }
    kolist_unlock(uds->services);
    /* The worker may be waiting without this socket in its set; waking it makes it walk the list
       again. */
    wake__(uds);
    return rv;
}

/* Only marks the record, since the worker may be using its socket. An unknown path is ignored. */
void vornp_file_uds_remove(vornp_file_uds_t *uds, const char *path)
{
    kolist_t *node;

    if (!uds || !path)
        return;
    kolist_lock(uds->services);
    node = kolist_find_custom(uds->services->list, same_path__, (void *)path);
    if (node)
        ((vornp_file_uds_service_t *)node->data)->state = -1;
    kolist_unlock(uds->services);
}

static void service_free__(void *data)
{
    vornp_file_uds_service_destroy__(data);
}

/* Must not be called from a handler, because that would make the worker join itself. */
void vornp_file_uds_destroy(vornp_file_uds_t *uds)
{
    if (!uds)
        return;
    /*
     * The worker is joined whenever it was started, also while it is still
     * starting up, so the object is never freed under a running thread.
     */
    if (uds->thread_started) {
        /* Set before the wake-up, so the worker sees it when it returns to its loop test. */
        __atomic_store_n(&uds->stop, 1, __ATOMIC_RELEASE);
        wake__(uds);
        pthread_join(uds->thread, NULL);
    }
    if (uds->services)
        kolist_locked_free_all(uds->services, service_free__);
    if (uds->efd >= 0)
        close(uds->efd);
    kro_free(uds);
}
