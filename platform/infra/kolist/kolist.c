/* kolist: doubly linked list of data pointers. */
#include <stdio.h>

#include <vornp/kolist.h>

/* Keeps caller-owned data pointers in a doubly linked chain of heap nodes, where a null pointer is
   the empty list and the head node stands for the whole. Calls that can change the head return the
   new one, and the caller must store it back. The kolist_locked_t variants do that storing
   themselves, wrapping the plain calls in a semaphore around one shared head. Nodes belong to the
   list; data is released only through a free function that the caller supplies. */
kro_log_t __kro_log_kolist__ = KRO_LOG_STRUCT_INIT("kolist");

void __kolist_module_init__(void)
{
    kro_log_register(&__kro_log_kolist__);
}

const kro_config_setting_t kolist_config_settings[] = {
    { "KOLIST_CONFIG_INCLUDE_LOGGING", "1" },
    { "KOLIST_CONFIG_LOG_OPTIONS_DEFAULT", "KRO_LOG_OPTIONS_DEFAULT" },
    { "KOLIST_CONFIG_LOG_BITS_DEFAULT", "KRO_LOG_BITS_DEFAULT" },
    { "KOLIST_CONFIG_LOG_CUSTOM_BITS_DEFAULT", "0" },
    { "KOLIST_CONFIG_PORTING_STDLIB", "1" },
    { "KOLIST_CONFIG_PORTING_INCLUDE_STDLIB_HEADERS", "1" },
    { "KOLIST_CONFIG_INCLUDE_LOCKED", "1" },
    { "", NULL },
};

const char *kolist_config_lookup(const char *key)
{
    return kro_config_table_lookup(kolist_config_settings, key);
}

int kolist_config_show(kro_pvs_t *pvs)
{
    return kro_config_table_show(kolist_config_settings, pvs);
}

/* Sets only the new node's own links; callers such as kolist_append must point the neighbours back
   at it. */
kolist_t *kolist_alloc(void *data, kolist_t *prev, kolist_t *next)
{
    kolist_t *node = kro_malloc(sizeof(*node));

    node->data = data;
    node->prev = prev;
    node->next = next;
    return node;
}

kolist_t *kolist_last(kolist_t *list)
{
    while (list && list->next)
        list = list->next;
    return list;
}

kolist_t *kolist_next(kolist_t *node)
{
    return node ? node->next : NULL;
}

/* Walks to the end on each call. The result is the new node if the list was empty, otherwise the
   head that was passed in. */
kolist_t *kolist_append(kolist_t *list, void *data)
{
    kolist_t *last = kolist_last(list);
    kolist_t *node = kolist_alloc(data, last, NULL);

    if (!last)
        return node;
    last->next = node;
    return list;
}

/* The argument must be the head, because the new node gets no predecessor. */
kolist_t *kolist_prepend(kolist_t *list, void *data)
{
    kolist_t *node = kolist_alloc(data, NULL, list);

    if (list)
        list->prev = node;
    return node;
}

/* Joins the chains without copying, so afterwards b is part of a and must not be freed separately.
   b must be a head, since its prev is overwritten. */
kolist_t *kolist_append_list(kolist_t *a, kolist_t *b)
{
    kolist_t *last;

    if (!a)
        return b;
    last = kolist_last(a);
    last->next = b;
    if (b)
        b->prev = last;
    return a;
}

kolist_t *kolist_prepend_list(kolist_t *a, kolist_t *b)
{
    return kolist_append_list(b, a);
}

/* Copies the nodes but shares the data pointers, so a free function may be run through only one of
   the two lists. */
kolist_t *kolist_copy(kolist_t *list)
{
    kolist_t *copy = NULL, *tail = NULL;

    for (; list; list = list->next) {
        kolist_t *node = kolist_alloc(list->data, tail, NULL);

        if (tail)
            tail->next = node;
        else
            copy = node;
        tail = node;
    }
    return copy;
}

kolist_t *kolist_find(kolist_t *list, void *data)
{
    for (; list; list = list->next)
        if (list->data == data)
            return list;
    return NULL;
}

/* A match is signalled by 0, as with strcmp. A null match function accepts the first node. */
kolist_t *kolist_find_custom(kolist_t *list, kolist_match_f match, void *cookie)
{
    if (!match)
        return list;
    for (; list; list = list->next)
        if (match(list->data, cookie) == 0)
            return list;
    return NULL;
}

int kolist_foreach(kolist_t *list, kolist_visit_f visit, void *cookie)
{
    kolist_t *next;
    int rv;

    for (; list; list = next) {
        /* The successor is read first so that the visitor may unlink and free the node it is being
           shown. Only a negative result stops the walk; positive ones are ignored. */
        next = list->next;
        rv = visit(list->data, cookie);
        if (rv < 0)
            return rv;
    }
    return 0;
}

/* The link must belong to this list. It is detached and its own pointers cleared, but it is not
   freed, so it can be inserted elsewhere. */
kolist_t *kolist_remove_link(kolist_t *list, kolist_t *link)
{
    if (!link)
        return list;
    if (link->prev)
        link->prev->next = link->next;
    if (link->next)
        link->next->prev = link->prev;
    if (link == list)
        list = link->next;
    link->next = link->prev = NULL;
    return list;
}

kolist_t *kolist_remove_link_free(kolist_t *list, kolist_t *link)
{
    list = kolist_remove_link(list, link);
    kro_free(link);
    return list;
}

/* Compares pointers, not contents, and removes only the first node that holds this one. */
kolist_t *kolist_remove(kolist_t *list, void *data)
{
    kolist_t *node = kolist_find(list, data);

    if (!node)
        return list;
    return kolist_remove_link_free(list, node);
}

/* Returns the number of nodes freed. The data goes before its node, because the node holds the
   only pointer used to reach it. */
int kolist_free_all(kolist_t *list, kolist_free_f free_fn)
{
    kolist_t *next;
    int n = 0;

    for (; list; list = next) {
        next = list->next;
        if (free_fn)
            free_fn(list->data);
        kro_free(list);
        n++;
    }
    return n;
}

int kolist_free(kolist_t *list)
{
    return kolist_free_all(list, NULL);
}

int kolist_length(kolist_t *list)
{
    int n = 0;

    for (; list; list = list->next)
        n++;
    return n;
}

kolist_t *kolist_reverse(kolist_t *list)
{
    kolist_t *last = NULL;

    while (list) {
        kolist_t *next = list->next;

        /* Swapping both links turns the node round; the saved next keeps the walk going forward.
           The node handled last becomes the head. */
        list->next = list->prev;
        list->prev = next;
        last = list;
        list = next;
    }
    return last;
}

/* Bottom-up merge sort that relinks the nodes and needs no extra memory. Each pass merges
   neighbouring runs of k nodes, then k doubles. For 3 1 2, the pass with k = 1 gives 1 3 2 in two
   merges, and the pass with k = 2 gives 1 2 3 in one merge, which ends the sort. */
kolist_t *kolist_sort(kolist_t *list, kolist_cmp cmp)
{
    int k = 1;

    if (!list || !list->next)
        return list;
    for (;;) {
        kolist_t *p = list, *head = NULL, *tail = NULL;
        int merges = 0;

        while (p) {
            kolist_t *q = p;
            int psize = 0, qsize, i;

            merges++;
            /* Moves q up to k nodes ahead of p and counts them, since the last run may be shorter
               than k. */
            for (i = 0; i < k && q; i++) {
                psize++;
                q = q->next;
            }
            qsize = k;
            while (psize > 0 || (qsize > 0 && q)) {
                kolist_t *e;

                if (psize == 0) {
                    e = q, q = q->next, qsize--;
                } else if (qsize == 0 || !q) {
                    e = p, p = p->next, psize--;
                } else if (cmp(p->data, q->data) >= 0) {
                    e = q, q = q->next, qsize--;
                } else {
                    e = p, p = p->next, psize--;
                }
                if (tail)
                    tail->next = e;
                else
                    head = e;
                e->prev = tail;
                tail = e;
            }
            p = q;
        }
        /* The last node may still point to a node that was merged before it; without this the
           chain could become a loop. */
        tail->next = NULL;
        list = head;
        if (merges <= 1)
            return list;
        k *= 2;
    }
}

/* Sorts the whole list again, so the list passed in need not be sorted already. */
kolist_t *kolist_insert_sorted(kolist_t *list, void *data, kolist_cmp cmp)
{
    return kolist_sort(kolist_prepend(list, data), cmp);
}

/* The array holds the nodes themselves, still linked, and the caller frees only the array. An
   empty list gives null and a count of 0. */
kolist_t **kolist_to_array(kolist_t *list, int *count)
{
    int n = kolist_length(list), i = 0;
    kolist_t **array;

    if (count)
        *count = n;
    if (!n)
        return NULL;
    array = kro_zmalloc(n * sizeof(*array));
    for (; list; list = list->next)
        array[i++] = list;
    return array;
}

void **kolist_to_data_array(kolist_t *list, int *count)
{
    int n = kolist_length(list), i = 0;
    void **array;

    if (count)
        *count = n;
    if (!n)
        return NULL;
    array = kro_zmalloc(n * sizeof(*array));
    for (; list; list = list->next)
        array[i++] = list->data;
    return array;
}

/* Relinks existing nodes in array order and overwrites their old links, so it can rebuild a list
   after the result of kolist_to_array was reordered. Each entry must be a valid node. */
kolist_t *kolist_from_array(kolist_t **array, int count)
{
    int i;

    if (!array || count <= 0)
        return NULL;
    for (i = 0; i < count; i++) {
        array[i]->prev = i ? array[i - 1] : NULL;
        array[i]->next = i + 1 < count ? array[i + 1] : NULL;
    }
    return array[0];
}

kolist_t *kolist_from_data_array(void **array, int count)
{
    kolist_t *list = NULL;
    int i;

    if (!array || count <= 0)
        return NULL;
    /* Going backwards lets each prepend take constant time; appending would walk the growing list
       for each element. */
    for (i = count - 1; i >= 0; i--)
        list = kolist_prepend(list, array[i]);
    return list;
}

void kolist_dump(kolist_t *list, kolist_data_print_f print)
{
    kolist_t *node;

    printf("KoList @ %p = {\n", (void *)list);
    for (node = list; node; node = node->next) {
        printf("    kolist_t @%p= {\n", (void *)node);
        printf("        data=%p, previous=%p, next=%p\n", node->data, (void *)node->prev,
               (void *)node->next);
        if (print)
            print(node->data);
        printf("    }\n");
    }
    printf("}\n");
}

kolist_locked_t *kolist_locked_create(void)
{
    kolist_locked_t *l = kro_zmalloc(sizeof(*l));

    /* The count of 1 makes the semaphore a mutex, shared between threads of this process only. The
       zeroed memory already stands for an empty list. */
    sem_init(&l->sem, 0, 1);
    return l;
}

int kolist_lock(kolist_locked_t *l)
{
    /* sem_wait also fails when a signal interrupts it, so it is repeated until the semaphore is
       really held. */
    while (sem_wait(&l->sem) < 0)
        ;
    return 0;
}

int kolist_unlock(kolist_locked_t *l)
{
    sem_post(&l->sem);
    return 0;
}

int kolist_locked_append(kolist_locked_t *l, void *data)
{
    kolist_lock(l);
    l->list = kolist_append(l->list, data);
    kolist_unlock(l);
    return 0;
}

int kolist_locked_prepend(kolist_locked_t *l, void *data)
{
    kolist_lock(l);
    l->list = kolist_prepend(l->list, data);
    kolist_unlock(l);
    return 0;
}

int kolist_locked_remove(kolist_locked_t *l, void *data)
{
    kolist_lock(l);
    l->list = kolist_remove(l->list, data);
    kolist_unlock(l);
    return 0;
}

int kolist_locked_remove_link(kolist_locked_t *l, kolist_t *link)
{
    kolist_lock(l);
    l->list = kolist_remove_link(l->list, link);
    kolist_unlock(l);
    return 0;
}

int kolist_locked_remove_link_free(kolist_locked_t *l, kolist_t *link)
{
    kolist_lock(l);
    l->list = kolist_remove_link(l->list, link);
    kolist_unlock(l);
    /* Once unlinked, the node can't be reached through the list, so it can be freed after the lock
       is released. */
    kro_free(link);
    return 0;
}

/* The lock covers only the search. The caller must make sure that the node stays in the list while
   it is used. */
kolist_t *kolist_locked_find(kolist_locked_t *l, void *data)
{
    kolist_t *node;

    kolist_lock(l);
    node = kolist_find(l->list, data);
    kolist_unlock(l);
    return node;
}

int kolist_locked_length(kolist_locked_t *l)
{
    int n;

    kolist_lock(l);
    n = kolist_length(l->list);
    kolist_unlock(l);
    return n;
}

/* The free function runs with the lock held and must not call a locked function on the same list,
   which would wait forever. l itself is freed, so no thread may use it afterwards. */
int kolist_locked_free_all(kolist_locked_t *l, kolist_free_f free_fn)
{
    int n;

    kolist_lock(l);
    n = kolist_free_all(l->list, free_fn);
    l->list = NULL;
    kolist_unlock(l);
    sem_destroy(&l->sem);
    kro_free(l);
    return n;
}

int kolist_locked_free(kolist_locked_t *l)
{
    return kolist_locked_free_all(l, NULL);
}
