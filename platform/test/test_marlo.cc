// JSON lookups by dotted path, number texts, file records and the YAML-like print.
#include <gtest/gtest.h>

#include <string>

#include <vornp/marlo.h>

#include "support/test_root.h"

namespace {

// Owns a parsed document for the length of a test. Items that lookups return point into this tree,
// so they must not be used after it is gone. An instance must not be copied, because both copies
// would delete the same root.
struct Tree {
    cJSON *root;
    explicit Tree(const char *text) : root(cJSON_Parse(text)) {}
    ~Tree() { cJSON_Delete(root); }
};

TEST(Marlo, PathLookups)
{
    Tree t("{\"fan\": {\"speed\": 7, \"Half\": 7.5, \"hex\": \"0x1F\", \"dec\": \"31\", \"on\": true,"
           " \"list\": [1]}}");
    // Empty path segments are skipped and names match without regard to case, so ".FAN.SPEED."
    // finds speed. A missing name gives -2, while an item of the wrong kind, or a step below a
    // number, gives -1. A string counts as an integer only in hex form: "0x1F" yields 31, but "31"
    // is refused.
    struct Case {
        const char *path;
        int rv;
        int value;
    } cases[] = {
        { "fan.speed", 0, 7 }, { "fan..speed", 0, 7 }, { ".FAN.SPEED.", 0, 7 }, { "fan.speed.deeper", -1, 0 },
        { "fan.missing", -2, 0 }, { "fan.half", -1, 0 }, { "fan.hex", 0, 31 }, { "fan.dec", -1, 0 },
        { "fan.on", -1, 0 },    { "fan.list.0", -1, 0 },
    };
    for (const auto &c : cases) {
        // No row expects -1, so a lookup that reports success without storing a value is caught.
        int v = -1;
        EXPECT_EQ(marlo_lookup_int(t.root, &v, "%s", c.path), c.rv) << c.path;
        if (!c.rv) {
            EXPECT_EQ(v, c.value) << c.path;
        }
    }
    // The bogus start value shows that the empty path really stores the root. A null root is
    // reported as a missing item, -2.
    cJSON *item = (cJSON *)1;
    EXPECT_EQ(marlo_lookup(t.root, &item, ""), 0);
    EXPECT_EQ(item, t.root);
    EXPECT_EQ(marlo_lookup(nullptr, &item, "x"), -2);
    // The path is a printf-style format, here giving "fan.nothing", and the default comes back
    // because that item is absent.
    EXPECT_EQ(marlo_lookup_int_default(t.root, 99, "fan.%s", "nothing"), 99);
    EXPECT_STREQ(marlo_lookup_string_default(t.root, (char *)"d", "fan.hex"), "0x1F");
    EXPECT_DOUBLE_EQ(marlo_lookup_double_default(t.root, 1.0, "fan.half"), 7.5);
    EXPECT_EQ(marlo_lookup_bool_default(t.root, 0, "fan.on"), 1);
    // A number is not taken as a boolean, so the result is the default 5 and neither 7 nor 1.
    EXPECT_EQ(marlo_lookup_bool_default(t.root, 5, "fan.speed"), 5);
}

TEST(Marlo, SvalueTexts)
{
    Tree t("{\"a\": 3, \"b\": 3.0e12, \"c\": 0.25, \"d\": 1e-9, \"e\": true, \"f\": \"s\", \"g\": null,"
           " \"h\": -2147483648}");
    // Whole numbers print without a fraction even beyond 32 bits, so 3.0e12 becomes 3000000000000.
    // Other numbers get six decimals, and 1e-9 switches to exponent form because six decimals
    // would show only zeros. JSON null has no text and fails with -1.
    struct Case {
        const char *key;
        int rv;
        const char *text;
    } cases[] = { { "a", 0, "3" },        { "b", 0, "3000000000000" }, { "c", 0, "0.250000" },
                  { "d", 0, "1.000000e-09" }, { "e", 0, "true" }, { "f", 0, "s" },
                  { "g", -1, nullptr },   { "h", 0, "-2147483648" } };
    for (const auto &c : cases) {
        char *s = nullptr;
        EXPECT_EQ(marlo_lookup_svalue(t.root, &s, "%s", c.key), c.rv) << c.key;
        if (c.text) {
            EXPECT_STREQ(s, c.text) << c.key;
        }
        // The caller owns the text, also when the item was already a string, as with "f".
        kro_free(s);
    }
}

TEST(Marlo, ParseErrorsAndFiles)
{
    TestRoot root;
    // The stray x is the first character of the third line, which is the position expected in the
    // log text further down.
    root.write("/cfg/bad3.json", "{\n\"a\": 1\nx}\n");
    // A tab advances the reported column by eight, so the brace after it is at column 9 although
    // it is the second character.
    root.write("/cfg/badtab.json", "\t}");
    root.write("/cfg/empty.json", "");
    // The return codes tell the cases apart: -1 for a syntax error, -3 for an empty file and -2
    // for a missing one. The null argument means that the tree is not wanted.
    EXPECT_EQ(marlo_parse_file("/cfg/bad3.json", nullptr), -1);
    EXPECT_EQ(marlo_parse_file("/cfg/badtab.json", nullptr), -1);
    EXPECT_EQ(marlo_parse_file("/cfg/empty.json", nullptr), -3);
    EXPECT_EQ(marlo_parse_file("/cfg/none.json", nullptr), -2);

    kro_pvs_t *pvs = kro_pvs_buffer_create();
    // The log is sent to a buffer so its text can be compared. The former target must be put back
    // before the buffer is destroyed, or later messages would go to freed memory.
    kro_pvs_t *old = kro_log_pvs_set(&__kro_log_marlo__, pvs);
    // A timestamp would differ on each run and make an exact comparison impossible.
    kro_log_option_set(&__kro_log_marlo__, KRO_LOG_OPTION_TIMESTAMP, 0);
    marlo_parse_file("/cfg/bad3.json", nullptr);
    marlo_parse_file("/cfg/badtab.json", nullptr);
    char *s = kro_pvs_buffer_get(pvs);
    EXPECT_STREQ(s, "[marlo] /cfg/bad3.json: Error at line 3 col 1: [x}]\n\n"
                    "[marlo] /cfg/badtab.json: Error at line 1 col 9: [}]\n\n");
    kro_free(s);
    kro_log_pvs_set(&__kro_log_marlo__, old);
    kro_log_option_set(&__kro_log_marlo__, KRO_LOG_OPTION_TIMESTAMP, 1);
    kro_pvs_destroy(pvs);

    marlo_file_t jf = {};
    // The file does not exist yet, so the default text "{}" supplies the tree and the open
    // succeeds.
    EXPECT_EQ(marlo_file_open("/cfg/live.json", &jf, "{}"), 0);
    EXPECT_NE(jf.root, nullptr);
    // With 0 as the second argument a reload does work only if the file has changed: 0 means
    // nothing new, 1 means a new tree was loaded.
    EXPECT_EQ(marlo_file_reload(&jf, 0), 0);
    root.write("/cfg/live.json", "{\"x\": 1}");
    EXPECT_EQ(marlo_file_reload(&jf, 0), 1);
    EXPECT_EQ(marlo_lookup_int_default(jf.root, 0, "x"), 1);
    // A nonzero second argument reloads even an unchanged file.
    EXPECT_EQ(marlo_file_reload(&jf, 1), 1);
    root.write("/cfg/live.json", "{\"x\": ");
    // A failed parse leaves no tree behind. The earlier one is not kept, so pointers into it must
    // be dropped before any reload.
    EXPECT_EQ(marlo_file_reload(&jf, 1), -1);
    EXPECT_EQ(jf.root, nullptr);
    marlo_file_close(&jf);
    EXPECT_EQ(marlo_file_open("/cfg/none.json", &jf, nullptr), -2);
    // A default that does not parse is no help, and the result is still the missing-file code -2.
    EXPECT_EQ(marlo_file_open("/cfg/none.json", &jf, "{"), -2);
    EXPECT_EQ(marlo_file_open("/cfg/empty.json", &jf, nullptr), -3);
    marlo_file_close(&jf);
}

TEST(Marlo, YamlGolden)
{
    Tree t("{\"name\": \"sw1\", \"up\": true, \"ratio\": 0.5, \"none\": null,"
           " \"ports\": [1, {\"id\": 2, \"tags\": [\"a\"]}], \"fan\": {\"rpm\": 9000}}");
    char *s = marlo_yaml_str(t.root);
    // Top-level keys start at column four and each nesting level adds two spaces. In a list, the
    // first key of an object follows the dash, while its later keys line up with the dash itself,
    // as "tags" does below "id".
    EXPECT_STREQ(s, "    name: sw1\n"
                    "    up: True\n"
                    "    ratio: 0.500000\n"
                    "    none: None\n"
                    "    ports:\n"
                    "      -       1\n"
                    "      -       id: 2\n"
                    "      tags:\n"
                    "        -         a\n"
                    "    fan:\n"
                    "      rpm: 9000\n");
    kro_free(s);
    Tree empty("{}");
    // An empty object gives a null pointer and not an empty string, so callers must check before
    // they print.
    EXPECT_EQ(marlo_yaml_str(empty.root), nullptr);
}

TEST(Marlo, FlagsAndStrings)
{
    // The entry with the null name ends the table. The value 5 is 1 + 4, so "present" and "f2b"
    // are set and "failed" is not.
    static const kro_map_si_t map[] = { { "present", 1 }, { "failed", 2 }, { "f2b", 4 }, { nullptr, 0 } };
    cJSON *flags = marlo_flags(5, map);
    char *s = marlo_json_str(flags);
    EXPECT_STREQ(s, "{\n\t\"present\":\ttrue,\n\t\"failed\":\tfalse,\n\t\"f2b\":\ttrue\n}");
    // This text is released with free(), unlike the YAML text, which goes to kro_free().
    free(s);
    cJSON_Delete(flags);
    cJSON *array = marlo_flag_array(5, map);
    uint32_t v = 0;
    EXPECT_EQ(marlo_array_to_flags(array, &v, map), 0);
    EXPECT_EQ(v, 5u);
    // One element that is not a string makes the whole conversion fail, although the names before
    // it are valid. An unknown name has the same effect below.
    cJSON_AddItemToArray(array, cJSON_CreateNumber(1));
    EXPECT_EQ(marlo_array_to_flags(array, &v, map), -1);
    cJSON_Delete(array);
    Tree bad("[\"present\", \"nope\"]");
    EXPECT_EQ(marlo_array_to_flags(bad.root, &v, map), -1);
    EXPECT_EQ(marlo_array_to_flags(nullptr, &v, map), -1);

    cJSON *obj = cJSON_CreateObject();
    // The %{mac} conversion takes a pointer to six raw bytes and writes them as two-digit hex
    // pairs.
    marlo_add_string_to_object(obj, "mac", "%{mac}", (const uint8_t *)"\x01\x02\x03\x04\x05\x06");
    char *text = nullptr;
    EXPECT_EQ(marlo_lookup_string(obj, &text, "mac"), 0);
    // The text is compared while obj still exists and is not freed on its own.
    EXPECT_STREQ(text, "01:02:03:04:05:06");
    cJSON_Delete(obj);
}

}  // namespace
