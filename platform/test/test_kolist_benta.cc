// The list module and the indented printer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vornp/benta.h>
#include <vornp/kolist.h>

namespace {

// Exercises the list functions, the indented printer and the configuration tables. The list tests
// mostly store small integers directly in the data pointers, build lists with make and flatten
// them with this function, so a whole order is compared at once. The printer tests pass a body to
// printed, which collects its output in a buffer and returns it as a string for an exact
// comparison, indentation included.
std::vector<long> values(kolist_t *l)
{
    std::vector<long> out;
    for (; l; l = l->next)
        out.push_back((long)l->data);
    return out;
}

kolist_t *make(std::initializer_list<long> v)
{
    kolist_t *l = nullptr;
    // The head has to be taken from each append, since the first one turns the null list into a
    // node.
    for (long x : v)
        l = kolist_append(l, (void *)x);
    return l;
}

int cmp_long(const void *a, const void *b)
{
    return (int)((long)a - (long)b);
}

TEST(Kolist, AppendReverseRemove)
{
    kolist_t *l = make({ 1, 2, 3 });
    l = kolist_reverse(l);
    EXPECT_EQ(values(l), (std::vector<long>{ 3, 2, 1 }));
    EXPECT_EQ(l->prev, nullptr);
    // Removing a value that is not in the list returns the same head.
    EXPECT_EQ(kolist_remove(l, (void *)9), l);
    // Here the head itself goes, so the result must be stored, and the new head may not keep a
    // prev link to the removed node.
    l = kolist_remove(l, (void *)3);
    EXPECT_EQ(values(l), (std::vector<long>{ 2, 1 }));
    EXPECT_EQ(l->prev, nullptr);
    EXPECT_EQ(kolist_length(l), 2);
    EXPECT_EQ(kolist_free(l), 2);
}

TEST(Kolist, SortIsAscendingAndLaterRunFirstOnTies)
{
    kolist_t *l = kolist_sort(make({ 5, 1, 4, 1, 3 }), cmp_long);
    EXPECT_EQ(values(l), (std::vector<long>{ 1, 1, 3, 4, 5 }));
    // values follows next links alone, so the back links need their own check after sorting.
    for (kolist_t *n = l; n && n->next; n = n->next)
        EXPECT_EQ(n->next->prev, n);
    l = kolist_insert_sorted(l, (void *)2, cmp_long);
    EXPECT_EQ(values(l), (std::vector<long>{ 1, 1, 2, 3, 4, 5 }));
    kolist_free(l);

    // Two equal keys in different runs: the later one comes first.
    long a = 7, b = 7;
    // The data are addresses of two equal numbers, so the comparison sees a tie while the pointers
    // still tell which element came first.
    kolist_t *t = kolist_append(kolist_append(nullptr, &a), &b);
    t = kolist_sort(t, [](const void *x, const void *y) { return *(const long *)x - *(const long *)y > 0 ? 1 : (*(const long *)x == *(const long *)y ? 0 : -1); });
    EXPECT_EQ(t->data, &b);
    kolist_free(t);
}

TEST(Kolist, ArraysFindAndForeach)
{
    int count = -1;
    // The count starts at -1 to show that a null list sets it to 0.
    EXPECT_EQ(kolist_to_array(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
    kolist_t *l = make({ 4, 5, 6 });
    void **data = kolist_to_data_array(l, &count);
    EXPECT_EQ(count, 3);
    kolist_t *copy = kolist_from_data_array(data, count);
    kro_free(data);
    EXPECT_EQ(values(copy), values(l));
    kolist_t **nodes = kolist_to_array(copy, &count);
    // Swapping the outer entries of the node array turns 4, 5, 6 into 6, 5, 4 once the list is
    // rebuilt from it.
    std::swap(nodes[0], nodes[2]);
    copy = kolist_from_array(nodes, count);
    kro_free(nodes);
    EXPECT_EQ(values(copy), (std::vector<long>{ 6, 5, 4 }));
    // Without a compare function the first node matches.
    EXPECT_EQ(kolist_find_custom(l, nullptr, nullptr), l);
    EXPECT_EQ(kolist_find_custom(l, [](void *, void *) { return 1; }, nullptr), nullptr);
    EXPECT_EQ(kolist_find(l, (void *)5), l->next);
    // The callback gives 0 for 6, the element after 5, so the -7 must be kept from the earlier
    // call.
    EXPECT_EQ(kolist_foreach(l, [](void *d, void *) { return (long)d == 5 ? -7 : 0; }, nullptr), -7);
    // A copy is appended because its nodes become part of l; appending copy itself would make the
    // two frees below release the same nodes twice.
    l = kolist_append_list(l, kolist_copy(copy));
    EXPECT_EQ(values(l), (std::vector<long>{ 4, 5, 6, 6, 5, 4 }));
    kolist_free(l);
    kolist_free(copy);
}

// Kept at file scope because a lambda passed as a plain function pointer cannot capture a local.
int freed;

TEST(Kolist, LockedList)
{
    kolist_locked_t *l = kolist_locked_create();
    kolist_locked_append(l, (void *)1);
    kolist_locked_prepend(l, (void *)2);
    EXPECT_EQ(kolist_locked_length(l), 2);
    EXPECT_NE(kolist_locked_find(l, (void *)1), nullptr);
    freed = 0;
    EXPECT_EQ(kolist_locked_free_all(l, [](void *) { freed++; }), 2);
    EXPECT_EQ(freed, 2);
}

std::string printed(const std::function<void(benta_t *)> &body)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    benta_t b;
    EXPECT_EQ(benta_init(&b, pvs), 0);
    body(&b);
    // The text is a separate allocation from the buffer, so it is copied into out and freed on its
    // own.
    char *s = kro_pvs_buffer_get(pvs);
    std::string out = s ? s : "";
    kro_free(s);
    kro_pvs_destroy(pvs);
    return out;
}

TEST(Benta, BlocksAndInheritance)
{
    EXPECT_EQ(printed([](benta_t *b) {
                  benta_push(b, "ports");
                  benta_iprintf(b, "up %d", 1);
                  benta_pop(b);
              }),
              "        ports = {\n            up 1\n        }\n");
    EXPECT_EQ(printed([](benta_t *b) {
                  benta_push(b, "outer");
                  benta_t inner;
                  // Initialising from another printer's inherit_pvs returns 1 instead of 0 and
                  // takes over its level, 3 after one push.
                  EXPECT_EQ(benta_init(&inner, &b->inherit_pvs), 1);
                  EXPECT_EQ(inner.level, 3);
                  benta_push(&inner, "inner");
                  benta_pop(&inner);
                  EXPECT_EQ(b->level, 3);
                  benta_iprintfn(b, "a");
                  benta_uprintf(b, "b%{8bits}\n", 1);
                  // With no pop string, the pop lowers the level but prints no closing brace, so
                  // "low" follows at eight spaces.
                  b->pop_string = nullptr;
                  benta_pop(b);
                  benta_iprintf(b, "low");
              }),
              "        outer = {\n            inner = {\n            }\n            ab00000001\n        low\n");
    benta_t b = {};
    b.level = 77;
    // A failed init leaves level as it was, and the inherit_pvs of the zeroed struct still accepts
    // a print.
    EXPECT_EQ(benta_init(&b, nullptr), -1);
    EXPECT_EQ(b.level, 77);
    EXPECT_EQ(kro_pvs_printf(&b.inherit_pvs, "x"), 0);
    // Even at level 0 one space comes before the text.
    EXPECT_EQ(printed([](benta_t *b) {
                  b->level = 0;
                  benta_iprintf(b, "x");
              }),
              " x\n");
}

TEST(Config, TablesLookupAndShow)
{
    // Looked-up values are the settings' source text, so string settings keep their quotation
    // marks.
    EXPECT_STREQ(benta_config_lookup("BENTA_CONFIG_DEFAULT_PUSH_STRING"), "\" = {\"");
    EXPECT_EQ(benta_config_lookup("nope"), nullptr);
    EXPECT_STREQ(kro_config_lookup("KRO_CONFIG_ENV_ARGV_NAME"), "\"KRO_ENV_ARGV\"");
    EXPECT_EQ(kro_config_show(kro_pvs_none), 21);
    EXPECT_EQ(benta_config_show(kro_pvs_none), 12);
    EXPECT_EQ(kolist_config_show(kro_pvs_none), 7);
    EXPECT_EQ(kro_valgrind_status(), -1);
}

}  // namespace
