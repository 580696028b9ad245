/*
 * Checks the port description codec by setting fields, comparing the packed bytes with
 * hand-written wire images and decoding them into fresh objects. The version given at construction
 * picks the layout, so the same setters lead to different sizes and offsets. A port owns a
 * property list, and a list of ports keys its entries by port number. Length faults are expected
 * as eInvalid and unsupported versions as eBadVersion.
 */
#include <gtest/gtest.h>

#include <sstream>

#include <velt/common/openflow/cofports.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace ofdesc_test;

namespace {
// Gives ports of different versions the same field values, so that a difference in the packed
// bytes comes from the layout alone. Both speeds are 10000000, or 0x989680, which the version 1
// layout does not carry.
cofport sample_port(uint8_t version) {
  cofport p(version);
  p.set_port_no(7);
  p.set_hwaddr(caddress_ll("00:11:22:33:44:55"));
  p.set_name("eth7");
  p.set_config(0x41);
  p.set_state(0x4);
  auto &eth = p.set_properties().set_port_desc_ethernet();
  eth.set_curr(0x820);
  eth.set_advertised(0x2820);
  eth.set_supported(0x2fff);
  eth.set_peer(0x20);
  eth.set_curr_speed(10000000);
  eth.set_max_speed(10000000);
  return p;
}
}  // namespace

TEST(PortDescProps, EthernetAndLengthFields) {
  // Type 0 and length 0x20: 8 header bytes, then six 32-bit values numbered 1 to 6 so that swapped
  // fields would show.
  bytes b = hex("00000020 00000000 00000001 00000002 00000003 00000004 00000005 00000006");
  cofportdesc_props props(5);
  props.unpack(b.data(), b.size());
  EXPECT_EQ(props.get_port_desc_ethernet().get_max_speed(), 6u);
  EXPECT_EQ(packed(props), b);
  // bad[3] is the low byte of the property's length. A length of 0 would leave the parser standing
  // on the same property, and 8 covers the header but none of the six values.
  for (uint16_t len : {0, 8}) {
    bytes bad = b;
    bad[3] = static_cast<uint8_t>(len);
    EXPECT_THROW(props.unpack(bad.data(), bad.size()), eInvalid) << len;
  }
  // A version 4 list can hold an ethernet property but has no wire form of its own, so measuring
  // it throws while reading the property back still works.
  cofportdesc_props v4(4);
  v4.add_port_desc_ethernet();
  EXPECT_THROW(v4.length(), eBadVersion);
  EXPECT_NO_THROW(v4.get_port_desc_ethernet());
}

// A longer property from a peer is stepped over by its own length field.
TEST(PortDescProps, LongerPropertyAdvancesByItsLength) {
  // Both properties claim 0x28, or 40 bytes. A parser that advanced by the 32 known ethernet bytes
  // would take the first ffffffff for a header. The last optical word splits into 0x1234 and
  // 0x5678.
  bytes b = hex("00000028 00000000 00000001 00000002 00000003 00000004 00000005 00000006 ffffffff ffffffff"
                "00010028 00000000 0000000a 00000000 00000000 00000000 00000000 00000000 00000000 12345678");
  cofportdesc_props props(5);
  props.unpack(b.data(), b.size());
  EXPECT_EQ(props.get_port_desc_ethernet().get_curr(), 1u);
  EXPECT_EQ(props.get_port_desc_optical().get_supported(), 10u);
  EXPECT_EQ(props.get_port_desc_optical().get_tx_pwr_min(), 0x1234u);
  EXPECT_EQ(props.get_port_desc_optical().get_tx_pwr_max(), 0x5678u);
}

TEST(PortDescProps, UnknownSkippedExperimenterRoundTrip) {
  // Type 7 takes 16 bytes and is dropped. The experimenter length 0x11 is 12 fixed bytes plus 5 of
  // body, counted without padding, so repacking gives the input from offset 16 on.
  bytes b = hex("00070010 00000000 00000000 00000000"
                "ffff0011 00002320 00000009 0102030405");
  cofportdesc_props props(5);
  props.unpack(b.data(), b.size());
  EXPECT_THROW(props.get_port_desc_ethernet(), ePortDescPropNotFound);
  const auto &exp = props.get_port_desc_experimenter();
  EXPECT_EQ(exp.get_exp_id(), 0x2320u);
  EXPECT_EQ(exp.get_exp_body().memlen(), 5u);
  EXPECT_EQ(props.length(), 17u);
  EXPECT_EQ(packed(props), bytes(b.begin() + 16, b.end()));
  try {
    props.get_port_desc_optical();
    FAIL();
  } catch (ePortDescPropNotFound &e) {
    EXPECT_STREQ(e.what(), "cofportdescprops::get_port_desc_optical() not found");
  }
}

TEST(PortDescProps, PackShortAndNull) {
  cofportdesc_props props(5);
  props.add_port_desc_ethernet().set_curr_speed(1000000);
  // One byte less than an ethernet property needs.
  bytes small(31);
  EXPECT_THROW(props.pack(small.data(), small.size()), eInvalid);
  // With a null buffer pack returns without throwing.
  props.pack(nullptr, 32);
  // Adding a property that is already there replaces it, so the speed of 1000000 is gone.
  EXPECT_EQ(props.add_port_desc_ethernet().get_curr_speed(), 0u);
  cofportdesc_props empty(5);
  EXPECT_EQ(empty.length(), 0u);
}

// The 16-bit length field bounds the experimenter body: one byte more is
// refused, not packed under a wrapped length.
TEST(PortDescProps, ExperimenterBodyBoundedByLengthField) {
  // Twelve bytes come before the body: 65523 gives a length of 65535, the largest that fits, while
  // 65524 gives 65536, which would wrap to 0.
  for (size_t body : {size_t(0xffff - 12), size_t(0xffff - 11)}) {
    SCOPED_TRACE(body);
    cofportdesc_props props(5);
    props.add_port_desc_experimenter().set_exp_body().resize(body);
    bytes b(props.length());
    if (body + 12 > 0xffff) {
      EXPECT_THROW(props.pack(b.data(), b.size()), eInvalid);
      continue;
    }
    props.pack(b.data(), b.size());
    // Type 0xffff, then length 0xffff.
    EXPECT_EQ(to_hex(bytes(b.begin(), b.begin() + 4)), "ffffffff");
    cofportdesc_props back(5);
    back.unpack(b.data(), b.size());
    EXPECT_EQ(back.get_port_desc_experimenter().get_exp_body().memlen(), body);
  }
}

TEST(Port, LayoutsPerVersion) {
  struct tc {
    uint8_t version;
    const char *wire;
  } cases[] = {
      {1, "0007 001122334455 65746837000000000000000000000000 00000041 00000004"
          "00000820 00002820 00002fff 00000020"},
      {4, "00000007 00000000 001122334455 0000 65746837000000000000000000000000 00000041 00000004"
          "00000820 00002820 00002fff 00000020 00989680 00989680"},
      {3, "00000007 00000000 001122334455 0000 65746837000000000000000000000000 00000041 00000004"
          "00000820 00002820 00002fff 00000020 00989680 00989680"},
  };
  // Version 1 takes 2+6+16+4+4+16 = 48 bytes. Versions 3 and 4 take 64, with a 4-byte port number,
  // padding and the two speeds.
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.version));
    cofport p = sample_port(c.version);
    bytes want = hex(c.wire);
    EXPECT_EQ(p.length(), want.size());
    EXPECT_EQ(packed(p), want);
    cofport back(c.version);
    back.unpack(want.data(), want.size());
    EXPECT_EQ(packed(back), want);
    EXPECT_EQ(back.get_name(), "eth7");
    EXPECT_EQ(back.get_hwaddr().str(), "00:11:22:33:44:55");
    bytes small(want.size() - 1);
    EXPECT_THROW(back.unpack(small.data(), small.size()), eInvalid);
    EXPECT_THROW(back.pack(small.data(), small.size()), eInvalid);
  }
}

TEST(Port, Version5WithProperties) {
  cofport p(5);
  // A new version 5 port has no properties and packs to 40 bytes, with its own length at offsets 4
  // and 5. One ethernet property adds 32, giving 72.
  EXPECT_EQ(p.length(), 40u);
  bytes b = packed(p);
  EXPECT_EQ(b[5], 40);
  p.set_port_no(3);
  p.set_properties().add_port_desc_ethernet().set_curr_speed(1000);
  bytes full = packed(p);
  EXPECT_EQ(full.size(), 72u);
  EXPECT_EQ(full[5], 72);
  cofport back(5);
  back.unpack(full.data(), full.size());
  EXPECT_EQ(back.get_properties().get_port_desc_ethernet().get_curr_speed(), 1000u);
  cofport hdr(5);
  hdr.unpack(b.data(), b.size());
  EXPECT_THROW(hdr.get_properties().get_port_desc_ethernet(), ePortDescPropNotFound);
}

TEST(Port, NamesAndNumbers) {
  cofport p(1);
  // The name field is 16 bytes at offset 8 and keeps 15 characters plus a NUL. The port number is
  // cut to its low 16 bits, so 0x10002 goes out as 2.
  p.set_name("abcdefghijklmnopqrst");
  p.set_port_no(0x10002);
  bytes b = packed(p);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(&b[8]), 15), "abcdefghijklmno");
  EXPECT_EQ(b[23], 0);
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[1], 2);
  cofport q(1);
  // Version 1 has no speed on the wire, so unpack must leave the value set here untouched.
  q.set_properties().set_port_desc_ethernet().set_curr_speed(10000000);
  q.unpack(b.data(), b.size());
  EXPECT_EQ(q.get_port_no(), 2u);
  EXPECT_EQ(q.get_properties().get_port_desc_ethernet().get_curr_speed(), 10000000u);
  // A name that fills all 16 bytes without a NUL must be read up to the field's end and no
  // further.
  for (int i = 0; i < 16; i++)
    b[8 + i] = 'x';
  q.unpack(b.data(), b.size());
  EXPECT_EQ(q.get_name(), std::string(16, 'x'));
}

TEST(Port, StateOpsAndPortMod) {
  cofport v1(1), v4(4), v5(5);
  EXPECT_THROW(v1.link_state_set_blocked(), eBadVersion);
  EXPECT_THROW(v5.link_state_set_blocked(), eBadVersion);
  EXPECT_THROW(v5.link_state_phy_is_up(), eBadVersion);
  v1.link_state_phy_down();
  EXPECT_FALSE(v1.link_state_phy_is_up());
  EXPECT_TRUE(v1.link_state_is_link_down());
  v4.link_state_set_live();
  EXPECT_TRUE(v4.link_state_is_live());
  v4.link_state_clr_live();
  EXPECT_FALSE(v4.link_state_is_live());
  v4.set_properties().set_port_desc_ethernet().set_advertised(0x20);
  // An advertised value of 0 means no change, so 0x20 stays.
  v4.recv_port_mod(0x1, 0x1, 0);
  EXPECT_TRUE(v4.config_is_port_down());
  EXPECT_EQ(v4.get_properties().get_port_desc_ethernet().get_advertised(), 0x20u);
  // Version 4 does not take over config bit 0x2, so config stays 0x1, yet the advertised value
  // still changes. Version 1 accepts the same bit.
  v4.recv_port_mod(0x2, 0x2, 0x40);
  EXPECT_EQ(v4.get_config(), 0x1u);
  EXPECT_EQ(v4.get_properties().get_port_desc_ethernet().get_advertised(), 0x40u);
  v1.recv_port_mod(0x2, 0x2, 0);
  EXPECT_EQ(v1.get_config(), 0x2u);
  cofport v2(2);
  EXPECT_THROW(v2.recv_port_mod(0, 0, 0), eBadVersion);
}

TEST(Port, SetVersionReachesPropertiesAndStats) {
  cofport p(4);
  p.set_version(3);
  EXPECT_EQ(p.get_properties().get_version(), 3);
  EXPECT_EQ(p.get_properties().get_port_desc_ethernet().get_version(), 3);
  EXPECT_EQ(p.get_port_stats().get_version(), 3);
}

TEST(Ports, UnpackCases) {
  cofport a = sample_port(4), b = sample_port(4);
  b.set_port_no(9);
  bytes two = packed(a);
  bytes pb = packed(b);
  two.insert(two.end(), pb.begin(), pb.end());
  // Two bytes cannot hold another port and are ignored.
  bytes with_tail = two;
  with_tail.push_back(1);
  with_tail.push_back(2);
  cofports list(4);
  list.unpack(with_tail.data(), with_tail.size());
  EXPECT_EQ(list.keys(), (std::list<uint32_t>{7, 9}));
  EXPECT_EQ(packed(list), two);
  // same number twice: the later stays
  bytes dup = packed(a);
  cofport a2 = sample_port(4);
  a2.set_name("later");
  bytes pa2 = packed(a2);
  dup.insert(dup.end(), pa2.begin(), pa2.end());
  // The list still held 7 and 9, so a size of 1 also shows that unpack drops the earlier content.
  list.unpack(dup.data(), dup.size());
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(list.get_port(7).get_name(), "later");
  cofports v1(1);
  // One byte short of a version 1 port gives an empty list, not an error.
  bytes b47(47);
  v1.unpack(b47.data(), b47.size());
  EXPECT_EQ(v1.size(), 0u);
  cofports v5(5);
  // An empty body passes even for version 5, which is refused once there are bytes to read.
  v5.unpack(nullptr, 0);
  EXPECT_THROW(v5.unpack(two.data(), two.size()), eBadVersion);
  EXPECT_EQ(v5.size(), 0u);
}

TEST(Ports, AddSetDropGetCopy) {
  cofports list(4);
  // set_port returns the existing entry, while add_port puts a new one in its place.
  list.add_port(3).set_name("old");
  EXPECT_EQ(list.set_port(3).get_name(), "old");
  cofport &fresh = list.add_port(3);
  EXPECT_EQ(fresh.get_name(), "");
  EXPECT_EQ(fresh.get_port_no(), 3u);
  // Dropping an unknown number does nothing, but getting it throws.
  list.drop_port(99);
  EXPECT_THROW(list.get_port(99), ePortsNotFound);
  list.add_port(1);
  list.add_port(2);
  // Three ports of 64 bytes; in version 1 they take 3 * 48 = 144.
  EXPECT_EQ(list.length(), 192u);
  bytes small(191);
  EXPECT_THROW(list.pack(small.data(), small.size()), eInvalid);
  cofports copy(list);
  copy.set_port(1).set_name("changed");
  EXPECT_EQ(list.get_port(1).get_name(), "");
  cofports v1(1);
  for (uint32_t n : {1, 2, 3})
    v1.add_port(n);
  EXPECT_EQ(v1.length(), 144u);
  std::ostringstream os;
  os << cofports(4);
  EXPECT_EQ(os.str(), "<cofports #ports:0 >\n");
}

TEST(Port, TextForm) {
  cofport p(4);
  p.set_port_no(3);
  p.set_name("eth3");
  p.set_properties().set_port_desc_ethernet().set_curr_speed(0x2710);
  std::ostringstream os;
  os << p;
  EXPECT_EQ(os.str(),
            "<cofport >\n<portno: 3 >\n<hwaddr: 00:00:00:00:00:00 >\n<name: eth3 >\n<config: 0 >\n<state: 0 >\n"
            "<cofportdesc_prop_ethernet version: 4 >\n<cofportdesc_prop version: 4 type: 0x0>\n<curr: 0x0 >\n"
            "<advertised: 0x0 >\n<supported: 0x0 >\n<peer: 0x0 >\n<curr_speed: 0x2710 >\n<max_speed: 0x0 >\n");
  // The list prints a count line and then the port's own text unchanged.
  cofports list(4);
  list.add_port(3) = p;
  std::ostringstream ls;
  ls << list;
  EXPECT_EQ(ls.str(), "<cofports #ports:1 >\n" + os.str());
}
