/*
 * Checks how socket addresses are built, copied, ordered, printed and moved to and from raw bytes,
 * then how resolver entries wrap them and how a resolver query fills an indexed list of entries.
 * csockaddr keeps its address in a byte buffer that saddr points into; length() follows the family
 * found in those bytes, while salen is stored separately and can differ. The caddrinfo tests build
 * on that, since packing an entry also hands over its address, and the last tests set hints before
 * calling resolve().
 */
#include <velt/common/caddrinfos.h>
#include <velt/common/csockaddr.h>

#include <arpa/inet.h>
#include <netdb.h>

#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace velt {
namespace {

using bytes = std::vector<uint8_t>;

TEST(CSockAddr, BuiltFromFamilyTextAndPort) {
  csockaddr v4(AF_INET, "10.0.0.1", 6653);
  EXPECT_EQ(16u, v4.length());
  EXPECT_EQ(16u, v4.salen);
  EXPECT_EQ(AF_INET, v4.get_family());
  // Port and address lie in network byte order after the two family bytes: 6653 is 0x19fd, stored
  // as 0x19, 0xfd, followed by 10, 0, 0, 1.
  EXPECT_EQ(bytes({0x19, 0xfd, 0x0a, 0x00, 0x00, 0x01}),
            bytes(v4.somem() + 2, v4.somem() + 8));
  EXPECT_EQ("inet4:10.0.0.1:6653", v4.str());
  EXPECT_EQ(reinterpret_cast<struct sockaddr *>(v4.somem()), v4.saddr);

  csockaddr v6(AF_INET6, "::1", 6653);
  EXPECT_EQ(28u, v6.length());
  EXPECT_EQ(28u, v6.salen);
  EXPECT_EQ("inet6:::1:6653", v6.str());
  // The IPv6 address starts at offset 8, after family, port and flow information, so the final 1
  // of ::1 is its byte 15.
  EXPECT_EQ(1, v6.somem()[8 + 15]);

  try {
    csockaddr bad(1, "x", 1);
    FAIL();
  } catch (const eInvalid &e) {
    // The qualified call bypasses any override of what() and yields the plain text given to the
    // base class.
    EXPECT_EQ("csockaddr::csockaddr() unsupported family",
              std::string(e.std::runtime_error::what()));
  }
  try {
    // inet_pton() accepts only the full four-part form for AF_INET, so three parts fail.
    csockaddr bad(AF_INET, "10.0.1", 1);
    FAIL();
  } catch (const eSysCall &e) {
    EXPECT_EQ("inet_pton()", e.get_key("exception"));
  }
}

TEST(CSockAddr, DefaultHasRoomForAnyAddress) {
  csockaddr a;
  EXPECT_EQ(110u, a.memlen());
  EXPECT_EQ(110u, a.salen);
  EXPECT_EQ(0, a.get_family());
  EXPECT_EQ("", a.str());
  uint8_t buf[128];
  const char *text = "csockaddr::length() unsupported family";
  // The plus turns each lambda into a plain function pointer, giving the braced list a single
  // type. With family 0, pack() and unpack() fail with the same text as length(), however large
  // the buffer.
  for (auto op : {+[](csockaddr &s, uint8_t *b) { s.length(); },
                  +[](csockaddr &s, uint8_t *b) { s.pack(b, 128); },
                  +[](csockaddr &s, uint8_t *b) { s.unpack(b, 128); }}) {
    try {
      op(a, buf);
      FAIL();
    } catch (const eInvalid &e) {
      EXPECT_EQ(text, std::string(e.std::runtime_error::what()));
    }
  }
  // What accept() writes through saddr is read back.
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(80);
  sin.sin_addr.s_addr = htonl(0x7f000001);
  // This bypasses the class, so str() has to work from the bytes present when it is called.
  memcpy(a.saddr, &sin, sizeof(sin));
  EXPECT_EQ("inet4:127.0.0.1:80", a.str());
}

TEST(CSockAddr, PackAndUnpack) {
  csockaddr v4(AF_INET, "10.0.0.1", 6653);
  uint8_t buf[32];
  EXPECT_THROW(v4.pack(buf, 15), eInvalid);
  // A null buffer or a zero length makes pack() return quietly, although 15 bytes, one short of an
  // IPv4 address, throw.
  v4.pack(nullptr, 32);
  v4.pack(buf, 0);
  v4.pack(buf, 16);
  EXPECT_EQ(0, memcmp(buf, v4.somem(), 16));

  csockaddr v6(AF_INET6, "2001:db8::2", 1);
  try {
    // The object's current family sets the minimum: it holds IPv6 and needs 28 bytes, even though
    // the 16 offered are a complete IPv4 address.
    v6.unpack(buf, 16);
    FAIL();
  } catch (const eInvalid &e) {
    EXPECT_EQ("csockaddr::unpack() salen too short",
              std::string(e.std::runtime_error::what()));
  }
  uint8_t v6bytes[28];
  v6.pack(v6bytes, sizeof(v6bytes));
  // An IPv4 object needs at least 16 bytes and takes all 28 here. The new family raises length()
  // to 28, but salen stays 16.
  v4.unpack(v6bytes, sizeof(v6bytes));
  EXPECT_EQ(28u, v4.length());
  EXPECT_EQ(16u, v4.salen);
  EXPECT_EQ("inet6:2001:db8::2:1", v4.str());
  EXPECT_EQ(reinterpret_cast<struct sockaddr *>(v4.somem()), v4.saddr);
  v4.unpack(nullptr, 28);
  EXPECT_EQ(28u, v4.length());
}

TEST(CSockAddr, CopiesOrderAndPrint) {
  csockaddr a(AF_INET, "10.0.0.1", 6653);
  csockaddr b(a);
  EXPECT_EQ(a, b);
  // A copy must point saddr at its own buffer; a pointer copied as it stands would still refer to
  // a.
  EXPECT_EQ(reinterpret_cast<struct sockaddr *>(b.somem()), b.saddr);
  csockaddr c;
  c = a;
  EXPECT_EQ(reinterpret_cast<struct sockaddr *>(c.somem()), c.saddr);
  EXPECT_EQ("inet4:10.0.0.1:6653", c.str());

  std::map<csockaddr, int> m;
  // Inserted in the reverse of the expected order: IPv4 sorts before IPv6, and the lower address
  // comes first within a family.
  m[csockaddr(AF_INET6, "::1", 1)] = 6;
  m[csockaddr(AF_INET, "10.0.0.2", 1)] = 2;
  m[csockaddr(AF_INET, "10.0.0.1", 1)] = 1;
  std::vector<int> order;
  for (const auto &kv : m)
    order.push_back(kv.second);
  EXPECT_EQ((std::vector<int>{1, 2, 6}), order);

  std::ostringstream os;
  os << a << csockaddr(AF_INET6, "::1", 7) << csockaddr();
  EXPECT_EQ("<csockaddr >\n<caddress_in4 10.0.0.1 >\n<portno: 6653 >\n"
            "<csockaddr >\n<caddress_in6 ::1 >\n<portno: 7 >\n"
            "<csockaddr >\n",
            os.str());
}

TEST(CAddrInfo, PackAndUnpackResolverEntries) {
  caddrinfo info(AI_PASSIVE, AF_INET, SOCK_STREAM, IPPROTO_TCP,
                 csockaddr(AF_INET, "192.0.2.1", 443));
  EXPECT_EQ(sizeof(struct addrinfo), info.length());
  struct addrinfo ai = {};
  EXPECT_THROW(info.pack(&ai, 47), eInvalid);
  info.pack(&ai, sizeof(ai));
  EXPECT_EQ(AI_PASSIVE, ai.ai_flags);
  EXPECT_EQ(SOCK_STREAM, ai.ai_socktype);
  EXPECT_EQ(16u, ai.ai_addrlen);

  caddrinfo back;
  back.unpack(&ai, sizeof(ai));
  EXPECT_EQ(IPPROTO_TCP, back.get_ai_protocol());
  EXPECT_EQ("inet4:192.0.2.1:443", back.get_ai_addr().str());
  EXPECT_EQ(16u, back.get_ai_addr().salen);

  // Each row spoils one thing in a good entry: a length one below 16, a missing address despite a
  // correct length, and a family that is refused although its length is ample.
  const struct {
    int family;
    socklen_t addrlen;
    bool has_addr;
    const char *text;
  } bad[] = {
      {AF_INET, 15, true, "caddrinfo::unpack() ai_addr_len too short"},
      {AF_INET, 16, false, "caddrinfo::unpack() ai_addr_len too short"},
      {AF_UNIX, 110, true, "csockaddr::length() unsupported family"},
  };
  for (const auto &c : bad) {
    struct addrinfo entry = ai;
    entry.ai_family = c.family;
    entry.ai_addrlen = c.addrlen;
    if (!c.has_addr)
      entry.ai_addr = nullptr;
    caddrinfo target;
    try {
      target.unpack(&entry, sizeof(entry));
      FAIL() << c.text;
    } catch (const eInvalid &e) {
      EXPECT_EQ(c.text, std::string(e.std::runtime_error::what()));
    }
  }
  EXPECT_THROW(back.unpack(&ai, 47), eInvalid);
}

TEST(CAddrInfos, ResolveKeepsResolverOrder) {
  caddrinfos infos("", "6653");
  infos.set_hints().set_ai_flags(AI_PASSIVE);
  infos.set_hints().set_ai_socktype(SOCK_STREAM);
  infos.resolve();

  // The same question asked of the resolver directly.
  struct addrinfo hint = {};
  // The hints must match those given to infos; the family stays unspecified, so both IPv4 and IPv6
  // entries may come back.
  hint.ai_flags = AI_PASSIVE;
  hint.ai_socktype = SOCK_STREAM;
  struct addrinfo *res = nullptr;
  ASSERT_EQ(0, getaddrinfo(nullptr, "6653", &hint, &res));
  uint32_t n = 0;
  for (struct addrinfo *ai = res; ai; ai = ai->ai_next, ++n) {
    // Entry n is the resolver's nth result. Stopping here when one is absent keeps get_addr_info()
    // from throwing before the list is freed.
    ASSERT_TRUE(infos.has_addr_info(n));
    EXPECT_EQ(ai->ai_family, infos.get_addr_info(n).get_ai_family());
    EXPECT_EQ(6653, infos.get_addr_info(n).get_ai_addr().get_port());
  }
  freeaddrinfo(res);
  EXPECT_EQ(n, infos.size());
  EXPECT_GE(n, 1u);

  caddrinfos numeric("127.0.0.1", "80");
  // A numeric host needs no name lookup, so the result does not depend on the machine's name
  // service.
  numeric.set_hints().set_ai_flags(AI_NUMERICHOST);
  numeric.set_hints().set_ai_socktype(SOCK_STREAM);
  numeric.resolve();
  EXPECT_EQ("inet4:127.0.0.1:80", numeric.get_addr_info(0).get_ai_addr().str());
}

TEST(CAddrInfos, FailuresKeepThePreviousResults) {
  caddrinfos infos("::1", "1");
  infos.set_hints().set_ai_flags(AI_NUMERICHOST);
  infos.resolve();
  ASSERT_TRUE(infos.has_addr_info(0));
  infos.set_node("not an address");
  try {
    infos.resolve();
    FAIL();
  } catch (const eSysCall &e) {
    // Only the start is compared, since the rest of the message may vary.
    EXPECT_EQ(0u, e.get_key("exception").find("getaddrinfo() "));
  }
  EXPECT_EQ("inet6:::1:1", infos.get_addr_info(0).get_ai_addr().str());
  try {
    infos.get_addr_info(5);
    FAIL();
  } catch (const eAddrInfoNotFound &e) {
    EXPECT_STREQ("caddrinfos::get_addr_info()", e.what());
  }
  // An index can be added without filling those before it, and the new entry starts with family 0.
  // By contrast, set_addr_info() on an existing index keeps its contents.
  infos.add_addr_info(5);
  EXPECT_EQ(0, infos.get_addr_info(5).get_ai_family());
  infos.set_addr_info(0);
  EXPECT_EQ(AF_INET6, infos.get_addr_info(0).get_ai_family());
  infos.drop_addr_info(5);
  EXPECT_FALSE(infos.has_addr_info(5));
}

} // namespace
} // namespace velt
