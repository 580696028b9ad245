// Strings, bytes, name maps, enumerations and the data-type parser.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vornp/kro.h>

namespace {

// Takes over a string returned by the library, copies it and frees it. Null becomes "(null)" so
// that it stays distinct from an empty string in the comparisons.
std::string own(char *s)
{
    std::string out = s ? s : "(null)";
    kro_free(s);
    return out;
}

TEST(KroStrings, CopiesAndFormatting)
{
    std::string long_text(200, 'a');
    // kro_fstrdup cuts its result, here at 126 of the 200 characters; kro_dfstrdup is the variant
    // without that limit.
    EXPECT_EQ(own(kro_fstrdup("%s", long_text.c_str())), std::string(126, 'a'));
    char buf[3];
    // Returns the full source length, 5, although only two characters and the terminator fit. A
    // result not below the buffer size therefore means the text was cut.
    EXPECT_EQ(kro_strlcpy(buf, "hello", sizeof(buf)), 5);
    EXPECT_STREQ(buf, "he");
    // The tab and the non-ASCII byte 0x80 are both unprintable and each becomes a dot.
    EXPECT_EQ(own(kro_pstrdup("a\tb\x80", '.')), "a.b.");
    EXPECT_EQ(kro_pstrdup(nullptr, '.'), nullptr);
}

TEST(KroStrings, SplitAndJoin)
{
    // Empty fields are dropped, so "a,,b" gives two words. Text with no words still gives a token
    // object, with a count of 0.
    struct Case {
        const char *text;
        std::vector<std::string> words;
    } cases[] = {
        { "a,,b", { "a", "b" } },
        { "", {} },
        { ",,,", {} },
        { "one", { "one" } },
        { ",x,y,", { "x", "y" } },
    };
    for (const auto &c : cases) {
        kro_tokens_t *t = kro_strsplit(c.text, ",");
        ASSERT_EQ(t->count, (int)c.words.size()) << c.text;
        for (int i = 0; i < t->count; i++)
            EXPECT_EQ(t->words[i], c.words[i]);
        // The word array ends with a null pointer as well as carrying a count, so it can be walked
        // either way.
        EXPECT_EQ(t->words[t->count], nullptr);
        kro_tokens_free(t);
    }
    // kro_strjoin takes an array of char pointers, which string literals cannot fill in C++, hence
    // the writable arrays.
    char x[] = "x", y[] = "y", z[] = "z";
    char *words[] = { x, y, z };
    EXPECT_EQ(own(kro_strjoin(", ", words, 3)), "x, y, z");
    EXPECT_EQ(own(kro_strjoin(", ", words, 1)), "x");
    EXPECT_EQ(kro_strjoin(", ", words, 0), nullptr);
}

TEST(KroBytes, FromString)
{
    // Separators are skipped and the digits are packed in pairs. A last odd digit becomes the high
    // half of its byte: "1 2 3" gives 0x12 and 0x30.
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "0A:0b:c", { 0x0a, 0x0b, 0xc0 } },
        { "ff", { 0xff } },
        { "1 2 3", { 0x12, 0x30 } },
    };
    for (const auto &c : cases) {
        int len = -1;
        uint8_t *b = kro_bytes_from_string(c.text, &len);
        ASSERT_EQ(len, (int)c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(b, b + len), c.bytes) << c.text;
        kro_free(b);
    }
    // The odd starting value shows whether the length was written: "NULL" sets it to 0, but empty
    // text leaves it at 9. Callers should test the pointer, not the length.
    int len = 9;
    EXPECT_EQ(kro_bytes_from_string("NULL", &len), nullptr);
    EXPECT_EQ(len, 0);
    len = 9;
    EXPECT_EQ(kro_bytes_from_string("", &len), nullptr);
    EXPECT_EQ(len, 9);
}

TEST(KroBytes, ToString)
{
    const uint8_t three[] = { 1, 2, 3 };
    uint8_t twenty[20];
    for (int i = 0; i < 20; i++)
        twenty[i] = i;
    EXPECT_EQ(own(kro_bytes_to_string(three, 3, 0)), "(3):010203");
    // A width of 0 gives the compact form with the count in front. A width of 16 gives spaced
    // bytes, and offsets appear only once the data needs more than one row.
    EXPECT_EQ(own(kro_bytes_to_string(three, 3, 16)), "01 02 03 ");
    EXPECT_EQ(own(kro_bytes_to_string(twenty, 20, 16)),
              "  0000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n  0010: 10 11 12 13 \n");
}

TEST(KroEnums, AccessorsAndMaps)
{
    // An invalid value still yields a text, not null, so kro_error_valid is the way to tell the
    // two apart.
    EXPECT_STREQ(kro_error_name(-4), "-invalid value for enum type 'kro_error'");
    EXPECT_EQ(kro_error_valid(-3), 1);
    EXPECT_EQ(kro_error_valid(-4), 0);
    EXPECT_STREQ(kro_error_desc(-1), "One of the function parameters was invalid.");
    int v = 0;
    EXPECT_EQ(kro_log_flag_value("syslog_crit", &v), 0);
    EXPECT_EQ(v, 12);
    EXPECT_EQ(kro_log_flag_value("nope", &v), -1);
    // This lookup takes the mask, 131072 = 1 << 17, whereas kro_log_flag_value above deals in bit
    // positions such as 12.
    EXPECT_STREQ(kro_log_bit_name(131072), "syslog_debug");
    EXPECT_STREQ(kro_log_option_desc(2), "None");
    EXPECT_STREQ(kro_log_handler_flag_name(8), "to_stderr");
    const char *name = nullptr;
    // The map lookups return 1 when found and 0 when not, unlike the 0 and -1 of the enumeration
    // accessors.
    EXPECT_EQ(kro_map_si_i(&name, 3, kro_log_option_map, 0), 1);
    EXPECT_STREQ(name, "timestamp");
    EXPECT_EQ(kro_map_si_s(nullptr, nullptr, kro_log_option_map, 0), 0);
}

TEST(KroDatatypes, FsInt)
{
    // Text that does not start as a number is tried as hexadecimal, so "ff" is 255. "12abc" stops
    // at 12 and ignores the rest instead of failing.
    struct Case {
        const char *text;
        int rv, value;
    } cases[] = { { "ff", 0, 255 }, { "0x10", 0, 16 }, { "12abc", 0, 12 }, { "-3", 0, -3 }, { "zz", -1, 0 } };
    for (const auto &c : cases) {
        int v = 0;
        EXPECT_EQ(kro_datatype_fs_int(c.text, &v), c.rv) << c.text;
        if (!c.rv) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    EXPECT_EQ(kro_datatype_fs_int(nullptr, nullptr), -1);
}

// Parses one text against spec and returns the messages the parser printed, with its result in rv.
// The argument array must end with a null pointer. A result of "(null)" means nothing was
// reported. The string from the buffer is a separate copy, so it may be read after the vector is
// destroyed.
std::string parse_messages(const char *text, const char *spec, int *rv, int *dst)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char *texts[] = { (char *)text, nullptr };
    *rv = kro_sparse(texts, pvs, spec, dst);
    char *s = kro_pvs_buffer_get(pvs);
    kro_pvs_destroy(pvs);
    return own(s);
}

TEST(KroDatatypes, ParserMessages)
{
    int rv, v = -1;
    EXPECT_EQ(parse_messages("yes", "b", &rv, &v), "'yes' is not a valid boolean\n");
    EXPECT_EQ(rv, -1);
    EXPECT_EQ(parse_messages("TRUE", "b", &rv, &v), "(null)");
    EXPECT_EQ(v, 1);
    // 4095 is the largest accepted value; 4096 and -1 are refused below.
    EXPECT_EQ(parse_messages("4095", "{vlan}", &rv, &v), "(null)");
    EXPECT_EQ(rv, 0);
    EXPECT_EQ(v, 4095);
    parse_messages("4096", "{vlan}", &rv, &v);
    EXPECT_EQ(rv, -1);
    parse_messages("-1", "{vlan}", &rv, &v);
    EXPECT_EQ(rv, -1);
    // -2 means the specification names a type that cannot be parsed, while -1 means the input was
    // bad. errno gives the same message because it can be printed but has no parser.
    EXPECT_EQ(parse_messages("x", "{nosuch}", &rv, &v), "<bug: no handler for type '.:nosuch'>\n");
    EXPECT_EQ(rv, -2);
    EXPECT_EQ(parse_messages("x", "{errno}", &rv, &v), "<bug: no handler for type '.:errno'>\n");
    EXPECT_EQ(parse_messages("x", "{", &rv, &v), "(null)");
    EXPECT_EQ(rv, -1);
}

TEST(KroDatatypes, KeywordRangeAndChoice)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    char get[] = "get", seven[] = "7", blue[] = "blue";
    char *texts[] = { get, seven, blue, nullptr };
    int value = 0, index = 0;
    // {%get} only matches the word and takes no argument. r takes a pointer, the two limits and a
    // name; c takes a pointer, a label, the number of choices and the choices. blue is index 1,
    // counted from 0.
    EXPECT_EQ(kro_sparse(texts, pvs, "{%get}rc", &value, 1, 10, "count", &index, "colour", 2, "red", "blue"), 0);
    EXPECT_EQ(value, 7);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(kro_sparse(texts, pvs, "{%set}", nullptr), -1);
    // Starting at texts + 1 skips the keyword, so r sees 7, which is above the limit of 5.
    EXPECT_EQ(kro_sparse(texts + 1, pvs, "r", &value, 1, 5, "count"), -1);
    char *s = kro_pvs_buffer_get(pvs);
    // Messages from both failed calls collect in the same vector, in call order.
    EXPECT_EQ(own(s), "expected 'set', not 'get'\nvalue 7 [for argument count] must be between 1 and 5.\n");
    kro_pvs_destroy(pvs);
}

TEST(KroDatatypes, AddressesAndData)
{
    // Messages are thrown away here because only the return codes and parsed values matter.
    kro_pvs_t *pvs = kro_pvs_none;
    char host[32];
    int port = 0;
    char conn[] = ":8080", bad[] = "1.2.3.4:70000";
    char *t1[] = { conn, nullptr }, *t2[] = { bad, nullptr };
    EXPECT_EQ(kro_sparse(t1, pvs, "{ip4conn}", host, &port), 0);
    EXPECT_STREQ(host, "127.0.0.1");
    EXPECT_EQ(port, 8080);
    EXPECT_EQ(kro_sparse(t2, pvs, "{ip4conn}", host, &port), -1);

    uint8_t mac[6];
    // Groups are hexadecimal, so 100 is 256 and does not fit a byte; the third address has too few
    // groups.
    char m1[] = "00:11:22:aa:bb:cc", m2[] = "00:11:22:aa:bb:100", m3[] = "00:11:22";
    char *tm1[] = { m1, nullptr }, *tm2[] = { m2, nullptr }, *tm3[] = { m3, nullptr };
    EXPECT_EQ(kro_sparse(tm1, pvs, "{mac}", mac), 0);
    EXPECT_EQ(mac[3], 0xaa);
    EXPECT_EQ(kro_sparse(tm2, pvs, "{mac}", mac), -1);
    EXPECT_EQ(kro_sparse(tm3, pvs, "{mac}", mac), -1);

    uint32_t ip = 0;
    char a1[] = "10.1.2.3", a2[] = "10.1.2.256", a3[] = "10.1.2";
    char *ta1[] = { a1, nullptr }, *ta2[] = { a2, nullptr }, *ta3[] = { a3, nullptr };
    EXPECT_EQ(kro_sparse(ta1, pvs, "{ipv4a}", &ip), 0);
    // The first octet lands in the top byte, the same host order that printing this type expects.
    EXPECT_EQ(ip, 0x0a010203u);
    EXPECT_EQ(kro_sparse(ta2, pvs, "{ipv4a}", &ip), -1);
    EXPECT_EQ(kro_sparse(ta3, pvs, "{ipv4a}", &ip), -1);

    uint8_t block[2];
    // cap passes the size of the block in; three bytes of input do not fit into two.
    int cap = 2;
    char d1[] = "aabbcc";
    char *td1[] = { d1, nullptr };
    kro_pvs_t *msgs = kro_pvs_buffer_create();
    EXPECT_EQ(kro_sparse(td1, msgs, "{idata}", block, &cap), -1);
    // The specific reason comes first, followed by the parser's general message.
    EXPECT_EQ(own(kro_pvs_buffer_get(msgs)), "too much data.\n'aabbcc' is not a valid data string\n");
    kro_pvs_destroy(msgs);
}

TEST(KroDatatypes, MapAndFlagMapTypes)
{
    static const kro_map_si_t names[] = { { "alpha", 1 }, { "alpine", 2 }, { nullptr, 0 } };
    static const kro_map_si_t flags[] = { { "a", 1 }, { "b", 4 }, { nullptr, 0 } };
    ASSERT_EQ(kro_datatype_register_map(0, "test_names", "test name", names), 0);
    ASSERT_EQ(kro_datatype_register_fmap(0, "test_flags", "test flags", flags), 0);

    // A name may be given in part and in any case, provided it fits one entry: "al" fits both and
    // finds nothing, "pine" occurs only in alpine.
    EXPECT_EQ(kro_datatype_map_find_value(names, "al"), nullptr);
    EXPECT_EQ(kro_datatype_map_find_value(names, "ALPHA"), &names[0]);
    EXPECT_EQ(kro_datatype_map_find_value(names, "pine"), &names[1]);

    kro_pvs_t *pvs = kro_pvs_buffer_create();
    // 5 is 1 | 4 and lists a and b. 0 prints without brackets, 8 has no name and leaves the list
    // empty, and 9 is not in the name map.
    kro_printf(pvs, "%{test_flags}|%{test_flags}|%{test_flags}|%{test_names}|%{test_names}", 5, 0, 8, 2, 9);
    EXPECT_EQ(own(kro_pvs_buffer_get(pvs)), "0x00000005 [ a,b ]|0x00000000|0x00000008 [  ]|alpine|[Unknown]");
    // Emptied so that the next comparison sees only the parser's messages.
    kro_pvs_buffer_reset(pvs);

    int v = 0;
    char al[] = "al", ab[] = "a,b", ax[] = "a,x";
    char *t1[] = { al, nullptr }, *t2[] = { ab, nullptr }, *t3[] = { ax, nullptr };
    EXPECT_EQ(kro_sparse(t1, pvs, "{test_names}", &v), -1);
    EXPECT_EQ(own(kro_pvs_buffer_get(pvs)),
              "al is not a valid test name. Choices are: alpha, alpine \n'al' is not a valid test name\n");
    EXPECT_EQ(kro_sparse(t2, pvs, "{test_flags}", &v), 0);
    EXPECT_EQ(v, 5);
    // One unknown name makes the whole list fail, even though a is valid.
    EXPECT_EQ(kro_sparse(t3, pvs, "{test_flags}", &v), -1);
    kro_pvs_destroy(pvs);
    // Types are registered for the whole process, so they are removed again for the other tests.
    kro_datatype_unregister(0, "test_names");
    kro_datatype_unregister(0, "test_flags");
    EXPECT_EQ(kro_datatype_find(0, "test_flags"), nullptr);
}

// Print handler that stands in for the built-in one. It must read exactly one argument, even
// unused, or later conversions would pick up the wrong one. The text is handed over as a string
// from kro_strdup.
int replacement_mac(kro_datatype_context_t *, va_list *vargs, char **text)
{
    (void)va_arg(*vargs, const uint8_t *);
    *text = kro_strdup("MAC!");
    return 0;
}

TEST(KroDatatypes, RegistrationReplacesAndRefusesIncompleteRecords)
{
    kro_datatype_t *builtin = kro_datatype_find(0, "mac");
    ASSERT_NE(builtin, nullptr);
    // Copied by value, because the registration that follows may change the record the pointer
    // refers to.
    kro_datatype_t saved = *builtin;
    EXPECT_EQ(kro_datatype_register(0, "mac", "MAC address", nullptr, replacement_mac, nullptr), 0);
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    kro_printf(pvs, "%{mac}", (const uint8_t *)"abcdef");
    EXPECT_EQ(own(kro_pvs_buffer_get(pvs)), "MAC!");
    kro_pvs_destroy(pvs);
    // Puts the built-in type back, since other tests in this process print %{mac} too.
    EXPECT_EQ(kro_datatype_register_struct(&saved), 0);
    EXPECT_EQ(kro_datatype_register(0, nullptr, nullptr, nullptr, replacement_mac, nullptr), -1);
    // A record needs a name and at least one handler function; lacking either, it is refused with
    // -1.
    EXPECT_EQ(kro_datatype_register(0, "x", nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(kro_datatype_register_struct(nullptr), -1);
    // The one-letter form and the full name lead to the same record.
    EXPECT_EQ(kro_datatype_find('b', nullptr), kro_datatype_find(0, "bool"));
    EXPECT_EQ(kro_datatype_find(0, nullptr), nullptr);
}

}  // namespace
