/*
 * Checks the two connection identifiers for text form and order, and the random source for range,
 * independent seeding and failure to read its device. The device path is a static member, so the
 * last test changes it for the whole process and puts it back at the end.
 */
#include <velt/common/cauxid.h>
#include <velt/common/cctlid.h>
#include <velt/common/crandom.h>
#include <velt/common/exception.h>

#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

namespace velt {
namespace {

TEST(CAuxId, TextForms) {
  const struct {
    uint8_t id;
    const char *text;
  } cases[] = {{0, "0"}, {10, "a"}, {16, "10"}, {255, "ff"}};
  for (const auto &c : cases)
    EXPECT_EQ(c.text, cauxid(c.id).str());
  std::ostringstream os;
  // The stream form prints the id in decimal, while str() gives hexadecimal: 16 appears here as 16
  // but there as "10".
  os << cauxid(16);
  EXPECT_EQ("<cauxid id:16 >\n", os.str());
  EXPECT_EQ(0, cauxid().get_id());
  EXPECT_LT(cauxid(1), cauxid(2));
  EXPECT_EQ(cauxid(3), cauxid(3));
  EXPECT_NE(cauxid(3), cauxid(4));
}

TEST(CCtlId, TextAndOrder) {
  EXPECT_EQ("18446744073709551615", cctlid(UINT64_MAX).str());
  EXPECT_EQ(UINT64_MAX, cctlid(UINT64_MAX).get_ctlid());
  std::map<cctlid, int> m;
  m[cctlid(10)] = 10;
  m[cctlid(2)] = 2;
  // Keys sort as numbers; as text "10" would come before "2".
  EXPECT_EQ(2, m.begin()->second);
  EXPECT_EQ(cctlid(5), cctlid(5));
  EXPECT_NE(cctlid(5), cctlid(6));
}

TEST(CRandom, RangesAndSeeds) {
  crandom a, b;
  std::set<uint32_t> seen_a, seen_b;
  for (int i = 0; i < 1000; ++i) {
    double r = a.rand();
    EXPECT_GE(r, 0.0);
    EXPECT_LE(r, 1.0);
    EXPECT_LE(a.uint8(), 255);
    EXPECT_LE(a.uint16(), 65535);
    seen_a.insert(a.uint32());
    seen_b.insert(b.uint32());
    a.uint64();
  }
  // Different seeds give different sequences (with overwhelming likelihood).
  EXPECT_NE(seen_a, seen_b);
  EXPECT_GT(seen_a.size(), 900u);
}

TEST(CRandom, UnreadableDevice) {
  std::string saved = crandom::DEV_URANDOM;
  crandom::DEV_URANDOM = "/nonexistent/urandom";
  try {
    crandom r;
    FAIL();
  } catch (const eSysCall &e) {
    EXPECT_EQ("crandom::crandom() open() for /dev/urandom failed",
              e.get_key("exception"));
    // The message lives under the "exception" key; the runtime_error base carries an empty text.
    EXPECT_EQ("", std::string(e.std::runtime_error::what()));
  }
  crandom::DEV_URANDOM = "/dev/null"; // opens, but yields no bytes
  EXPECT_THROW(crandom(), eSysCall);
  crandom::DEV_URANDOM = saved;
}

} // namespace
} // namespace velt
