/*
 * Runs the link-layer and IPv4/IPv6 address classes through text parsing, printing, raw buffers,
 * socket addresses and ordering. Each test builds an address one way and reads it back another, so
 * a byte-order slip in either direction shows up. Failures are checked by exception type, and
 * often by exact text, which callers may therefore see as fixed. The tests share no state and can
 * run in any order.
 */
#include <velt/common/caddress.h>

#include <arpa/inet.h>

#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace velt {
namespace {

using bytes = std::vector<uint8_t>;

bytes content(const cmemory &m) {
  return bytes(m.somem(), m.somem() + m.memlen());
}

TEST(CAddressLL, TextForms) {
  struct text_case {
    const char *start;
    const char *text;
    const char *expected;
  };
  const text_case cases[] = {
      {"00:00:00:00:00:00", "AA:bb:0C:d:E:ff", "aa:bb:0c:0d:0e:ff"},
      {"00:00:00:00:00:00", "01:02:03", "01:02:03:00:00:00"},
      {"11:22:33:44:55:66", "01:zz:03:04:05:06", "01:22:33:44:55:66"},
      {"11:22:33:44:55:66", "", "11:22:33:44:55:66"},
      {"00:00:00:00:00:00", "01:80:C2:00:00:14", "01:80:c2:00:00:14"},
  };
  for (const auto &c : cases) {
    // The address starts from a known value, because str2addr overwrites only the bytes it can
    // parse. In the "zz" row byte 1 keeps its 0x22 from the start value, and the empty text
    // changes nothing at all.
    caddress_ll a(c.start);
    a.str2addr(c.text);
    EXPECT_EQ(c.expected, a.addr2str()) << c.text;
    EXPECT_EQ(6u, a.length());
  }
}

TEST(CAddressLL, MacAsNumber) {
  caddress_ll a;
  a.set_mac(0x0000112233445566ULL);
  EXPECT_EQ("11:22:33:44:55:66", a.addr2str());
  EXPECT_EQ(0x0000112233445566ULL, a.get_mac());
  // Only the low 48 bits count: the 0xffff on top is dropped, so b equals a and get_mac returns
  // zeros there.
  caddress_ll b(0xffff112233445566ULL);
  EXPECT_EQ(a, b);
  EXPECT_EQ(0x0000112233445566ULL, b.get_mac());
}

TEST(CAddressLL, Classification) {
  struct class_case {
    const char *text;
    bool multicast, broadcast, null;
  };
  // The multicast mark is the lowest bit of the first byte: 0x01 has it, 0x02 does not. Broadcast
  // has it too, so ff:ff:ff:ff:ff:ff answers yes to both questions.
  const class_case cases[] = {
      {"01:00:5e:00:00:01", true, false, false},
      {"02:00:00:00:00:01", false, false, false},
      {"00:00:00:00:00:00", false, false, true},
      {"ff:ff:ff:ff:ff:ff", true, true, false},
  };
  for (const auto &c : cases) {
    caddress_ll a(c.text);
    EXPECT_EQ(c.multicast, a.is_multicast()) << c.text;
    EXPECT_EQ(c.broadcast, a.is_broadcast()) << c.text;
    EXPECT_EQ(c.null, a.is_null()) << c.text;
  }
}

TEST(CAddressLL, OrderAndMask) {
  caddress_ll a("00:11:22:33:44:55");
  EXPECT_LT(a, caddress_ll("00:11:22:33:44:56"));
  // The first byte weighs most: 01:00:00:00:00:00 is greater than 00:11:22:33:44:55 although all
  // its later bytes are smaller.
  EXPECT_LT(a, caddress_ll("01:00:00:00:00:00"));
  EXPECT_FALSE(caddress_ll("01:00:00:00:00:00") < a);
  std::map<caddress_ll, int> m;
  m[caddress_ll("02:00:00:00:00:00")] = 2;
  m[caddress_ll("01:00:00:00:00:00")] = 1;
  EXPECT_EQ(1, m.begin()->second);
  caddress_ll masked =
      caddress_ll("01:23:45:67:89:ab") & caddress_ll("ff:ff:ff:00:00:00");
  EXPECT_EQ("01:23:45:00:00:00", masked.addr2str());
}

TEST(CAddressLL, FromBuffer) {
  // A longer buffer is accepted and only its first six bytes are used; five bytes are one too few
  // and throw.
  uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  caddress_ll a(eight, sizeof(eight));
  EXPECT_EQ(6u, a.length());
  EXPECT_EQ("01:02:03:04:05:06", a.addr2str());
  try {
    caddress_ll b(eight, 5);
    FAIL();
  } catch (const eAddressInval &e) {
    EXPECT_STREQ("caddress_ll::caddress_ll() buflen too short", e.what());
  }
}

TEST(CAddress, PackUnpack) {
  caddress_ll a("01:02:03:04:05:06");
  uint8_t five[5];
  try {
    a.unpack(five, 5);
    FAIL();
  } catch (const eAddressInval &e) {
    EXPECT_STREQ("caddress::unpack() buflen too short", e.what());
  }
  // Both directions refuse a buffer shorter than the address. A longer one is fine: unpack below
  // takes six of seven bytes and the length stays 6.
  EXPECT_THROW(a.pack(five, 5), eAddressInval);
  uint8_t seven[7] = {9, 8, 7, 6, 5, 4, 3};
  a.unpack(seven, 7);
  EXPECT_EQ(6u, a.length());
  EXPECT_EQ("09:08:07:06:05:04", a.addr2str());

  caddress_in4 v4("10.0.0.1");
  uint8_t three[3];
  EXPECT_THROW(v4.pack(three, 3), eAddressInval);
  // The 0xee filler shows that pack writes just the four address bytes and leaves the rest of the
  // buffer alone.
  uint8_t eight[8] = {0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee, 0xee};
  v4.pack(eight, 8);
  EXPECT_EQ(bytes({10, 0, 0, 1, 0xee, 0xee, 0xee, 0xee}),
            bytes(eight, eight + 8));
}

TEST(CAddressIn, TextConversion) {
  caddress_in4 v4;
  v4.str2addr("10.0.0.1");
  EXPECT_EQ(bytes({10, 0, 0, 1}), content(v4));
  EXPECT_EQ("10.0.0.1", v4.addr2str());
  EXPECT_EQ(0x0a000001u, v4.get_addr_hbo());
  try {
    // inet_pton wants all four parts, so this short form fails. The failed call must leave the
    // earlier address in place, which is checked after the catch.
    v4.str2addr("10.0.1");
    FAIL();
  } catch (const eSysCall &e) {
    EXPECT_EQ("inet_pton()", e.get_key("exception"));
  }
  EXPECT_EQ("10.0.0.1", v4.addr2str());

  caddress_in6 v6("2001:db8::1");
  bytes expected = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0,
                    0,    0,    0,    0,    0, 0, 0, 1};
  EXPECT_EQ(expected, content(v6));
  EXPECT_EQ("2001:db8::1", v6.addr2str());
  EXPECT_THROW(v6.str2addr("2001:db8:::1"), eSysCall);
  EXPECT_EQ("2001:db8::1", v6.addr2str());
  // Comparison follows network byte order. Read as little-endian integers the two would be
  // 0xffffff09 and 0x0000000a, and the order would come out reversed.
  EXPECT_LT(caddress_in4("9.255.255.255"), caddress_in4("10.0.0.0"));
}

TEST(CAddressIn, FromSocketAddress) {
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(0xc0a80001);
  caddress_in4 a(&sin, sizeof(sin));
  EXPECT_EQ("192.168.0.1", a.addr2str());
  try {
    // One byte less than the structure is enough to be refused, even though the address bytes
    // themselves would still lie within the given length.
    caddress_in4 b(&sin, sizeof(sin) - 1);
    FAIL();
  } catch (const eAddressInval &e) {
    EXPECT_STREQ("caddress_in4::caddress_in4() invalid struct sockaddr_in",
                 e.what());
  }
  struct sockaddr_in6 sin6 = {};
  sin6.sin6_family = AF_INET6;
  inet_pton(AF_INET6, "fe80::2", &sin6.sin6_addr);
  EXPECT_EQ("fe80::2", caddress_in6(&sin6, sizeof(sin6)).addr2str());
  try {
    // struct sockaddr_in6 takes 28 bytes on Linux, so 27 is the longest length that must fail.
    caddress_in6 b(&sin6, 27);
    FAIL();
  } catch (const eAddressInval &e) {
    EXPECT_STREQ("caddress_in6::caddress_in6() invalid struct sockaddr_in6",
                 e.what());
  }
}

TEST(CAddress, StreamOutput) {
  std::ostringstream os;
  os << caddress_ll("00:11:22:33:44:55") << caddress_in4("10.0.0.1")
     << caddress_in6("::1");
  EXPECT_EQ("<caddress_ll 00:11:22:33:44:55 >\n<caddress_in4 10.0.0.1 >\n"
            "<caddress_in6 ::1 >\n",
            os.str());
}

} // namespace
} // namespace velt
