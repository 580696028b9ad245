// The extended formatter, print vectors and data-type conversions.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

#include <vornp/kro.h>

namespace {

// Turns a buffer vector into a std::string and releases both the vector and the string it gave
// out, so pvs must not be used afterwards. kro_pvs_buffer_get returns null when nothing was
// printed; that becomes an empty string here, so a test that cares about the difference has to
// call it directly.
std::string take(kro_pvs_t *pvs)
{
    char *s = kro_pvs_buffer_get(pvs);
    std::string out = s ? s : "";
    kro_free(s);
    kro_pvs_destroy(pvs);
    return out;
}

// Runs one kro_printf on a fresh buffer vector and lets take collect and destroy it, so no text
// from an earlier call can leak into the result.
template <typename... Args> std::string fmt(const char *f, Args... args)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    kro_printf(pvs, f, args...);
    return take(pvs);
}

// Builds the reference text with the C library from the same arguments. snprintf cuts at 511
// characters here, so the compared formats must stay short.
template <typename... Args> std::string libc(const char *f, Args... args)
{
    char buf[512];
    snprintf(buf, sizeof(buf), f, args...);
    return buf;
}

TEST(KroFormat, PlainFormatsMatchSnprintf)
{
    EXPECT_EQ(fmt("%d|%5d|%-5d|%05d", 42, -7, 3, 12), libc("%d|%5d|%-5d|%05d", 42, -7, 3, 12));
    EXPECT_EQ(fmt("%x %X %#o %u", 255u, 255u, 8u, 4000000000u), libc("%x %X %#o %u", 255u, 255u, 8u, 4000000000u));
    // 300 does not fit a char, so %hhd has to narrow it to 300 - 256 = 44. 1LL << 40 needs more
    // than 32 bits and would come out wrong if read as an int.
    EXPECT_EQ(fmt("%ld %lld %zu %hhd", -5L, 1LL << 40, (size_t)9, 300), libc("%ld %lld %zu %hhd", -5L, 1LL << 40, (size_t)9, 300));
    EXPECT_EQ(fmt("%f %.2e %g %a", 1.5, 12345.678, 0.0001, 2.0), libc("%f %.2e %g %a", 1.5, 12345.678, 0.0001, 2.0));
    // The int behind the long double shows that the argument list is still in step after the wider
    // argument.
    EXPECT_EQ(fmt("%Lf after %d", (long double)2.25, 3), libc("%Lf after %d", (long double)2.25, 3));
    EXPECT_EQ(fmt("%s-%c-%%-%p", "str", 'z', (void *)0x1234), libc("%s-%c-%%-%p", "str", 'z', (void *)0x1234));
    // Each star uses up an int before the value: 5 and 7 go to %*d, then 6, 2 and "abcdef" print
    // "ab" padded to six, which must leave 9 for the last %d.
    EXPECT_EQ(fmt("%*d|%-*.*s|%d", 5, 7, 6, 2, "abcdef", 9), libc("%*d|%-*.*s|%d", 5, 7, 6, 2, "abcdef", 9));
    EXPECT_EQ(fmt("100%% done %d", 1), "100% done 1");
    EXPECT_EQ(fmt("no conversions"), "no conversions");
}

TEST(KroFormat, DataTypeConversions)
{
    const uint8_t mac[6] = { 0x00, 0x1a, 0xff, 0x0b, 0xc0, 0x01 };
    char sys[128];

    EXPECT_EQ(fmt("port %{mac} up", mac), "port 00:1a:ff:0b:c0:01 up");
    // The wording of strerror differs between platforms, so the expected text is built at run
    // time.
    snprintf(sys, sizeof(sys), "open: %s.", strerror(ENOENT));
    EXPECT_EQ(fmt("open: %{errno}.", ENOENT), sys);
    EXPECT_EQ(fmt("%{8bits}", 5), "00000101");
    EXPECT_EQ(fmt("%{vlan}", 100), "100");
    // Any nonzero value counts as true, hence 3 prints True.
    EXPECT_EQ(fmt("%{bool}/%{bool}", 3, 0), "True/False");
    // The address is a host-order integer whose top byte comes first: 0xc0 is 192, 0xa8 is 168.
    EXPECT_EQ(fmt("%{ipv4a}", 0xc0a80001u), "192.168.0.1");
    EXPECT_EQ(fmt("%{ip4conn}", "10.0.0.1", 40000), "10.0.0.1:40000");
    EXPECT_EQ(fmt("%{kro_error} x", -2), "-2::not_found: The requested object was not found. x");
    // This type takes two arguments, the text and the character that stands in for an unprintable
    // one such as the tab.
    EXPECT_EQ(fmt("%{pstr}", "a\tb", '.'), "a.b");
    EXPECT_EQ(fmt("%d %{signal} %s", 1, 9, "end"), "1 9 end");
}

TEST(KroFormat, BitmapListsEveryBitUpToTheLast)
{
    kro_bitmap_t *b = kro_bitmap_alloc(nullptr, 40);
    // A bitmap with no bits set prints None, while a null pointer prints NULL further down.
    EXPECT_EQ(fmt("%{kro_bitmap}", b), "None");
    kro_bitmap_bit_set(b, 0);
    // Bit 33 lies beyond the first 32 bits and 39 is the last index of a 40-bit map, so a scan
    // that stops early loses one of them.
    kro_bitmap_bit_set(b, 33);
    kro_bitmap_bit_set(b, 39);
    EXPECT_EQ(fmt("%{kro_bitmap}", b), "0 33 39 ");
    EXPECT_EQ(fmt("%{kro_bitmap}", (kro_bitmap_t *)nullptr), "NULL");
    kro_bitmap_free(b);
}

TEST(KroFormat, BadFormatsAreReportedInTheOutput)
{
    // An unknown type replaces the whole output, including the text before it, while an unclosed
    // brace keeps that text and adds a marker.
    EXPECT_EQ(fmt("before %{nosuchtype} after", 1), "{error:unknown type nosuchtype}");
    EXPECT_EQ(fmt("text %{mac"), "text %BADFORMAT");
    // A conversion that the string ends too early to complete is copied through as it stands.
    EXPECT_EQ(fmt("trailing %"), "trailing %");
    EXPECT_EQ(fmt("value %5l"), "value %5l");
    // A type that cannot print never has its missing operation called.
    EXPECT_EQ(fmt("%{int}", 5), "{error:type int cannot be printed}");
}

TEST(KroPvs, BufferVectorPiecesAndIteration)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    int size = 0;

    EXPECT_EQ(kro_pvs_buffer_get(pvs), nullptr);
    EXPECT_EQ(kro_pvs_buffer_size(pvs), 0);
    // The return value counts the terminator, so "ab" gives 3. kro_pvs_buffer_size leaves
    // terminators out and reports 4 for "ab" and "cd" together.
    EXPECT_EQ(kro_pvs_printf(pvs, "ab"), 3);
    kro_pvs_printf(pvs, "%s", "cd");
    char *all = kro_pvs_buffer_get(pvs);
    EXPECT_STREQ(all, "abcd");
    kro_free(all);
    EXPECT_EQ(kro_pvs_buffer_size(pvs), 4);
    // Iteration returns the pieces as they were printed, not the joined text. After the last piece
    // it returns null once, and the next call starts again at the first.
    EXPECT_STREQ(kro_pvs_buffer_iterate(pvs, &size), "ab");
    EXPECT_EQ(size, 3);
    EXPECT_STREQ(kro_pvs_buffer_iterate(pvs, &size), "cd");
    EXPECT_EQ(kro_pvs_buffer_iterate(pvs, &size), nullptr);
    EXPECT_STREQ(kro_pvs_buffer_iterate(pvs, &size), "ab");
    kro_pvs_buffer_reset(pvs);
    EXPECT_EQ(kro_pvs_buffer_size(pvs), 0);
    // -1 marks a vector that is not a buffer, which keeps it distinct from an empty buffer's 0.
    EXPECT_EQ(kro_pvs_buffer_size(kro_pvs_stdout), -1);
    EXPECT_EQ(kro_pvs_buffer_get(kro_pvs_stdout), nullptr);
    kro_pvs_destroy(pvs);
}

TEST(KroPvs, DisabledVectorCountsButPrintsNothing)
{
    kro_pvs_t *pvs = kro_pvs_buffer_create();
    kro_pvs_enable(pvs, 0);
    // A disabled vector returns 0 and stores nothing, yet its calls counter still goes up.
    EXPECT_EQ(kro_pvs_printf(pvs, "x"), 0);
    EXPECT_EQ(kro_pvs_printf(pvs, "y"), 0);
    EXPECT_EQ(pvs->calls, 2);
    EXPECT_EQ(kro_pvs_buffer_size(pvs), 0);
    EXPECT_EQ(kro_pvs_enable(nullptr, 1), -1);
    EXPECT_EQ(kro_pvs_printf(nullptr, "x"), 0);
    EXPECT_STREQ(kro_pvs_desc_get(nullptr), "NULL");
    EXPECT_STREQ(kro_pvs_desc_get(kro_pvs_stderr), "{stderr}");
    EXPECT_EQ(kro_pvs_isatty(kro_pvs_none), -1);
    kro_pvs_destroy(kro_pvs_stdout);  // static vectors survive
    EXPECT_EQ(kro_pvs_printf(kro_pvs_none, "gone"), 0);
    kro_pvs_destroy(pvs);
}

TEST(KroPvs, FileVectorWritesAndDescribesItsPath)
{
    char path[] = "/tmp/kro_pvs_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // mkstemp only serves to reserve a unique name; the vector opens the path itself.
    close(fd);
    kro_pvs_t *pvs = kro_pvs_fopen(path, "w");
    ASSERT_NE(pvs, nullptr);
    EXPECT_EQ(std::string(kro_pvs_desc_get(pvs)), std::string("file:") + path);
    kro_printf(pvs, "mac=%{mac}\n", (const uint8_t *)"\x01\x02\x03\x04\x05\x06");
    // The vector is destroyed before the file is read, because its output may still be buffered
    // until then.
    kro_pvs_destroy(pvs);
    FILE *fp = fopen(path, "r");
    char line[64] = { 0 };
    ASSERT_NE(fgets(line, sizeof(line), fp), nullptr);
    fclose(fp);
    unlink(path);
    EXPECT_STREQ(line, "mac=01:02:03:04:05:06\n");
    EXPECT_EQ(kro_pvs_fopen("/nonexistent/dir/file", "w"), nullptr);
}

TEST(KroFormat, DfstrdupHasNoLengthLimit)
{
    // 500 characters is well past the 126 at which kro_fstrdup cuts its result.
    std::string long_text(500, 'q');
    char *s = kro_dfstrdup("%s%{vlan}", long_text.c_str(), 7);
    EXPECT_EQ(std::string(s), long_text + "7");
    kro_free(s);
    // An empty result comes back as null, so callers must check before using the string.
    EXPECT_EQ(kro_dfstrdup("%s", ""), nullptr);
}

}  // namespace
