/* Allocation that never returns null, objects and the fatal stop. */
#include <stdlib.h>
#include <string.h>

#include <vornp/kro.h>

/* Wraps the C allocator so that callers need no failure checks: a failed request of nonzero size
   ends in kro_die, which logs, prints to stderr and aborts. A request of size zero may still give
   null. Objects add a type, a cookie and a destroy callback on top. */
void *kro_malloc(size_t size)
{
    void *p = malloc(size);

    if (!p && size)
        kro_die("kro_malloc", __FILE__, __LINE__, "memory allocation failed");
    return p;
}

void *kro_zmalloc(size_t size)
{
    void *p = calloc(1, size);

    if (!p && size)
        kro_die("kro_zmalloc", __FILE__, __LINE__, "memory allocation failed");
    return p;
}

void *kro_realloc(void *ptr, size_t size)
{
    void *p = realloc(ptr, size);

    if (!p && size)
        kro_die("kro_realloc", __FILE__, __LINE__, "memory allocation failed");
    return p;
}

void *kro_memdup(const void *src, size_t len)
{
    /* At least one byte is requested, so an empty copy still gets a pointer of its own. */
    void *p = kro_malloc(len ? len : 1);

    if (len)
        memcpy(p, src, len);
    return p;
}

/* Allocates the larger of len and size and leaves the rest zero: len 3 and size 8 give three
   copied bytes and five zeros. */
void *kro_memndup(const void *src, size_t len, size_t size)
{
    size_t n = len > size ? len : size;
    void *p = kro_zmalloc(n ? n : 1);

    if (len)
        memcpy(p, src, len);
    return p;
}

void kro_free(void *ptr)
{
    free(ptr);
}

kro_object_t *kro_object_create(int size, const char *type_id, int subtype, void *cookie,
                                kro_object_destroy_f destroy)
{
    kro_object_t *obj;

    if (size < (int)sizeof(*obj))
        size = sizeof(*obj);
    obj = kro_zmalloc(size);
    obj->type_id = type_id;
    obj->subtype = subtype;
    obj->cookie = cookie;
    obj->destroy = destroy;
    return obj;
}

/* Frees nothing itself; releasing the memory is left to the callback. */
void kro_object_destroy(kro_object_t *object)
{
    if (object && object->destroy)
        object->destroy(object);
}

void kro_die(const char *func, const char *file, int line, const char *fmt, ...)
{
    va_list vargs;

    va_start(vargs, fmt);
    kro_log_vcommon(&__kro_log_kro__, KRO_LOG_FLAG_FATAL, NULL, 0, func, file, line, fmt, vargs);
    va_end(vargs);
    /* The logging call has used up the argument list, so it must be started again for the second
       output. */
    va_start(vargs, fmt);
    kro_pvs_vprintf(kro_pvs_stderr, fmt, vargs);
    va_end(vargs);
    kro_pvs_printf(kro_pvs_stderr, "\n");
    abort();
}
