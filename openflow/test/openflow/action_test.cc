/*
 * Takes OpenFlow actions from objects to wire bytes and back, and exercises the indexed list that
 * holds them. A table drives the main test: an entry adds one action to a list, the list is packed
 * and compared with the expected bytes, then unpacked into a second list that must pack the same.
 * The other tests cover the version gates, the port check of output, replacing and dropping by
 * index, unknown types, the value slot a set-field uses, and the exact text forms. The version is
 * the wire number throughout, so 1 is OpenFlow 1.0, 3 is 1.2 and 4 is 1.3.
 */
#include <gtest/gtest.h>

#include <velt/common/openflow/cofactions.h>

#include "test_util.h"

using namespace velt;
using namespace velt::openflow;
using oftest::bytes;
using oftest::hex;

namespace {
// One row of the round-trip test. `wire` is the whole packed action in hex, padding included; its
// blanks only group the fields. `version` also decides whether the row is run a second time, since
// a row with 4 is repeated as 3.
struct action_case {
  const char *what;
  uint8_t version;
  std::function<void(cofactions &)> add;  // adds one action at index 0
  const char *wire;
};

// Each wire text starts with a 2-byte type and a 2-byte length. The length counts header and
// padding and is a multiple of 8. For set_field eth_dst that is 4 bytes of action header, 4 of OXM
// header and 6 of address, 14 in all, padded to 16 (0x10). Output takes 8 bytes in 1.0, where the
// port has 16 bits, and 16 bytes in 1.2 and 1.3, where it has 32.
const action_case action_cases[] = {
    {"output 1.0", 1, [](cofactions &l) { l.add_action_output(cindex(0)).set_port_no(0xfffd); },
     "0000 0008 fffd 0080"},
    {"output 1.3", 4, [](cofactions &l) { l.add_action_output(cindex(0)).set_port_no(0xfffffffd); },
     "0000 0010 fffffffd 0080 000000000000"},
    {"output 1.2", 3, [](cofactions &l) { l.add_action_output(cindex(0)).set_port_no(7); },
     "0000 0010 00000007 0080 000000000000"},
    {"set_vlan_vid", 1, [](cofactions &l) { l.add_action_set_vlan_vid(cindex(0)).set_vlan_vid(5); }, "0001 0008 0005 0000"},
    {"set_vlan_pcp", 1, [](cofactions &l) { l.add_action_set_vlan_pcp(cindex(0)).set_vlan_pcp(3); }, "0002 0008 03 000000"},
    {"strip_vlan", 1, [](cofactions &l) { l.add_action_strip_vlan(cindex(0)); }, "0003 0008 00000000"},
    {"set_dl_src", 1,
     [](cofactions &l) { l.add_action_set_dl_src(cindex(0)).set_macaddr(caddress_ll("00:11:22:33:44:55")); },
     "0004 0010 001122334455 000000000000"},
    {"set_dl_dst", 1,
     [](cofactions &l) { l.add_action_set_dl_dst(cindex(0)).set_macaddr(caddress_ll("66:77:88:99:aa:bb")); },
     "0005 0010 66778899aabb 000000000000"},
    {"set_nw_src", 1, [](cofactions &l) { l.add_action_set_nw_src(cindex(0)).set_nw_addr(caddress_in4("10.0.0.1")); },
     "0006 0008 0a000001"},
    {"set_nw_dst", 1, [](cofactions &l) { l.add_action_set_nw_dst(cindex(0)).set_nw_addr(caddress_in4("10.0.0.2")); },
     "0007 0008 0a000002"},
    {"set_nw_tos", 1, [](cofactions &l) { l.add_action_set_nw_tos(cindex(0)).set_nw_tos(0x20); }, "0008 0008 20 000000"},
    {"set_tp_src", 1, [](cofactions &l) { l.add_action_set_tp_src(cindex(0)).set_tp_port(80); }, "0009 0008 0050 0000"},
    {"set_tp_dst", 1, [](cofactions &l) { l.add_action_set_tp_dst(cindex(0)).set_tp_port(443); }, "000a 0008 01bb 0000"},
    {"enqueue", 1, [](cofactions &l) {
       // Six padding bytes follow the 16-bit port to align the queue id: 4 + 2 + 6 + 4 = 16.
       auto &a = l.add_action_enqueue(cindex(0));
       a.set_port_no(3);
       a.set_queue_id(9);
     }, "000b 0010 0003 000000000000 00000009"},
    {"vendor", 1, [](cofactions &l) {
       auto &a = l.add_action_vendor(cindex(0));
       a.set_exp_id(0x2320);
       uint8_t body[] = {1, 2, 3, 4, 5, 6, 7, 8};
       // 4 + 4 + 8 is already 16, so no padding follows the body.
       a.set_exp_body(cmemory(body, 8));
     }, "ffff 0010 00002320 0102030405060708"},
    {"copy_ttl_out", 4, [](cofactions &l) { l.add_action_copy_ttl_out(cindex(0)); }, "000b 0008 00000000"},
    {"copy_ttl_in", 3, [](cofactions &l) { l.add_action_copy_ttl_in(cindex(0)); }, "000c 0008 00000000"},
    {"set_mpls_ttl", 4, [](cofactions &l) { l.add_action_set_mpls_ttl(cindex(0)).set_mpls_ttl(64); }, "000f 0008 40 000000"},
    {"dec_mpls_ttl", 4, [](cofactions &l) { l.add_action_dec_mpls_ttl(cindex(0)); }, "0010 0008 00000000"},
    {"push_vlan", 4, [](cofactions &l) { l.add_action_push_vlan(cindex(0)).set_eth_type(0x8100); }, "0011 0008 8100 0000"},
    {"pop_vlan", 4, [](cofactions &l) { l.add_action_pop_vlan(cindex(0)); }, "0012 0008 00000000"},
    {"push_mpls", 4, [](cofactions &l) { l.add_action_push_mpls(cindex(0)).set_eth_type(0x8847); }, "0013 0008 8847 0000"},
    {"pop_mpls", 4, [](cofactions &l) { l.add_action_pop_mpls(cindex(0)).set_eth_type(0x0800); }, "0014 0008 0800 0000"},
    {"set_queue", 4, [](cofactions &l) { l.add_action_set_queue(cindex(0)).set_queue_id(7); }, "0015 0008 00000007"},
    {"group", 3, [](cofactions &l) { l.add_action_group(cindex(0)).set_group_id(0x0b000001); }, "0016 0008 0b000001"},
    {"set_nw_ttl", 4, [](cofactions &l) { l.add_action_set_nw_ttl(cindex(0)).set_nw_ttl(9); }, "0017 0008 09 000000"},
    {"dec_nw_ttl", 4, [](cofactions &l) { l.add_action_dec_nw_ttl(cindex(0)); }, "0018 0008 00000000"},
    {"set_field vlan_vid", 4,
     [](cofactions &l) { l.add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_vlan_vid(0x1005)); },
     "0019 0010 80000c02 1005 000000000000"},
    {"set_field eth_dst", 4,
     [](cofactions &l) { l.add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_eth_dst(caddress_ll("00:00:00:00:00:01"))); },
     "0019 0010 80000606 000000000001 0000"},
    {"set_field ipv6_dst", 4,
     [](cofactions &l) { l.add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_ipv6_dst(caddress_in6("2001:db8::1"))); },
     "0019 0018 80003610 20010db8000000000000000000000001"},
    {"set_field experimenter", 4, [](cofactions &l) {
       // The low byte of the OXM header, 5, counts the 4-byte experimenter id and the 1-byte
       // value. With both headers that makes 4 + 4 + 4 + 1 = 13 bytes, padded to 16.
       coxmatch_exp e(0xffff0005u, 0x00001234);
       uint8_t v = 7;
       e.set_value(cmemory(&v, 1));
       l.add_action_set_field(cindex(0)).set_oxm(e);
     }, "0019 0010 ffff0005 00001234 07 000000"},
    {"experimenter", 4, [](cofactions &l) {
       auto &a = l.add_action_experimenter(cindex(0));
       a.set_exp_id(0x00d0f0);
       uint8_t body[] = {9, 9, 9};
       // 4 + 4 + 3 = 11 bytes, so five zero bytes fill up to 16.
       a.set_exp_body(cmemory(body, 3));
     }, "ffff 0010 0000d0f0 090909 0000000000"},
    {"push_pbb", 4, [](cofactions &l) { l.add_action_push_pbb(cindex(0)).set_eth_type(0x88e7); }, "001a 0008 88e7 0000"},
    {"pop_pbb", 4, [](cofactions &l) { l.add_action_pop_pbb(cindex(0)); }, "001b 0008 00000000"},
};
}  // namespace

TEST(OfActions, EveryTypePerVersionRoundTrips) {
  for (const auto &c : action_cases) {
    // Actions of OpenFlow 1.3 are also tried as 1.2, where all but the PBB ones exist.
    for (uint8_t version : {c.version, c.version == 4 ? uint8_t(3) : uint8_t(0)}) {
      // 0 stands for "no second run" for rows that are not version 4.
      if (!version)
        continue;
      SCOPED_TRACE(std::string(c.what) + " v" + std::to_string(version));
      cofactions list(version);
      if (version == 3 && std::string(c.what).find("pbb") != std::string::npos) {
        // The gate acts when the action is added, so there is nothing to pack for this row.
        EXPECT_THROW(c.add(list), eBadVersion);
        continue;
      }
      c.add(list);
      bytes wire = oftest::packed(list);
      // Both sides go through to_hex(), so a mismatch prints in one readable format whatever the
      // grouping in the table.
      EXPECT_EQ(oftest::to_hex(wire), oftest::to_hex(hex(c.wire)));
      cofactions back(version);
      // unpack() reports a type it does not know on stderr and skips it. Empty output shows that
      // the type was recognised in this version.
      testing::internal::CaptureStderr();
      back.unpack(wire.data(), wire.size());
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ASSERT_EQ(back.size(), 1u);
      EXPECT_EQ(oftest::packed(back), wire);
      // The list holds a single action, so the length field read from its header must equal the
      // whole wire size.
      EXPECT_EQ(back.get_actions().begin()->second->get_length(), wire.size());
      // A copy is deep and packs the same.
      cofactions copy(back);
      EXPECT_EQ(oftest::packed(copy), wire);
      // Every concrete text form writes and ends with the common line.
      std::string t = oftest::text(back);
      EXPECT_NE(t.find("<cofaction ofp-version:" + std::to_string(version)), std::string::npos);
    }
  }
}

TEST(OfActions, VersionGates) {
  cofactions v13(4);
  // The add_ and set_ forms each have a gate, and the text names the function that was called.
  EXPECT_EQ(oftest::thrown<eBadVersion>([&] { v13.add_action_set_vlan_vid(cindex(0)); }),
            "cofactions::add_action_set_vlan_vid() invalid version");
  cofactions v12(3);
  EXPECT_EQ(oftest::thrown<eBadVersion>([&] { v12.set_action_push_pbb(cindex(0)); }),
            "cofactions::set_action_push_pbb() invalid version");
  // A list made without a version has version 0: it accepts output, while the group gate refuses
  // it.
  cofactions v0;
  EXPECT_NO_THROW(v0.add_action_output(cindex(0)));
  EXPECT_THROW(v0.add_action_group(cindex(1)), eBadVersion);

  // The constructor takes a version this action does not exist in; the refusal comes from length()
  // and pack().
  cofaction_set_vlan_vid vid(4);
  bytes b(8);
  // rfind(text, 0) == 0 means "starts with", so whatever follows the fixed part of the message is
  // left open.
  EXPECT_EQ(oftest::thrown<eBadVersion>([&] { vid.length(); }).rfind("cofaction_set_vlan_vid::length() invalid version", 0), 0u);
  // A null buffer makes pack() return before the version is looked at, so this call passes while
  // the next one throws.
  EXPECT_NO_THROW(vid.pack(nullptr, 8));
  EXPECT_THROW(vid.pack(b.data(), b.size()), eBadVersion);

  // Type 11 is enqueue in 1.0 and copy_ttl_out later; type 1 has no 1.3 kind.
  bytes t11 = hex("000b 0010 0003 000000000000 00000009");
  cofactions l10(1);
  l10.unpack(t11.data(), t11.size());
  EXPECT_TRUE(l10.get_action_enqueue(cindex(0)).get_queue_id() == 9);
  bytes t11b = hex("000b 0008 00000000");
  cofactions l13(4);
  l13.unpack(t11b.data(), t11b.size());
  EXPECT_NO_THROW(l13.get_action_copy_ttl_out(cindex(0)));
  // Both kinds share type number 11, so the list answers true for enqueue although it has just
  // read a copy_ttl_out.
  EXPECT_TRUE(l13.has_action_enqueue(cindex(0)));
  bytes t1 = hex("0001 0008 0005 0000");
  // A type known from another version throws, unlike type 13 in ListOrderAndUnknownTypes, which is
  // reported and skipped.
  EXPECT_THROW(l13.unpack(t1.data(), t1.size()), eBadVersion);
}

TEST(OfActions, OutputChecksAndEdits) {
  // Port 0 is refused in each version tried, and so is the 32-bit 0xffffffff in 1.2 and 1.3. The
  // 16-bit 0xffff of 1.0 passes, so the upper bound depends on the version.
  struct {
    uint8_t version;
    uint32_t port;
    bool ok;
  } cases[] = {{4, 0xfffffffd, true}, {4, 0, false}, {4, 0xffffffff, false},
               {3, 0xffffffff, false}, {1, 0, false}, {1, 0xffff, true}};
  for (auto &c : cases) {
    cofaction_output out(c.version, c.port);
    if (c.ok)
      EXPECT_NO_THROW(out.check_prerequisites());
    else
      EXPECT_THROW(out.check_prerequisites(), eBadActionBadOutPort);
  }

  cofaction_output fresh(4);
  // length() computes the packed size, while get_length() reads the header field, which holds the
  // bare 4 header bytes until pack() fills it in.
  EXPECT_EQ(fresh.length(), 16u);
  EXPECT_EQ(fresh.get_length(), 4);
  // The 0xee filler shows which bytes pack() writes: the six padding bytes at the end keep their
  // old contents.
  bytes b(16, 0xee);
  fresh.pack(b.data(), b.size());
  EXPECT_EQ(oftest::to_hex(b), "00 00 00 10 00 00 00 00 00 80 ee ee ee ee ee ee");
  EXPECT_EQ(fresh.get_length(), 16);
  EXPECT_THROW(fresh.pack(b.data(), 15), eInvalid);

  cofactions l(4);
  l.add_action_output(cindex(0));
  // An add_ on a used index replaces the action there, whatever its kind, so the output is gone.
  l.add_action_group(cindex(0));
  EXPECT_FALSE(l.has_action_output(cindex(0)));
  EXPECT_EQ(l.count_action_output(0), 0u);
  // A set_ call does not replace another kind. Asking for output where a group sits throws
  // eInvalid; asking for a group where an output sits throws std::bad_cast.
  EXPECT_THROW(l.set_action_output(cindex(0)), eInvalid);
  l.add_action_output(cindex(1)).set_port_no(1);
  EXPECT_THROW(l.set_action_group(cindex(1)), std::bad_cast);
  // On a free index set_ creates the action; on an index of the same kind it returns the existing
  // one, so the port is still 2 in the next line.
  l.set_action_output(cindex(2)).set_port_no(2);
  EXPECT_EQ(l.set_action_output(cindex(2)).get_port_no(), 2u);
  l.add_action_output(cindex(3)).set_port_no(2);
  // Port 0 counts every output, here those at indexes 1, 2 and 3. Port 2 counts only the outputs
  // to that port, at indexes 2 and 3.
  EXPECT_EQ(l.count_action_output(0), 3u);
  EXPECT_EQ(l.count_action_output(2), 2u);
  EXPECT_EQ(l.actions_output_ports(), (std::list<uint32_t>{1, 2, 2}));
  // Here 0 is the type number of output and no wildcard: the list has four actions, and the group
  // is not counted.
  EXPECT_EQ(l.count_action_type(0), 3u);
  // Adding over index 2 yields a fresh output with the default max_len of 128, the 0x0080 seen in
  // the packed bytes above.
  EXPECT_EQ(l.add_action_output(cindex(2)).get_max_len(), 128);

  // Dropping from a free index is ignored for output but throws for group.
  EXPECT_NO_THROW(l.drop_action_output(cindex(9)));
  EXPECT_THROW(l.drop_action_group(cindex(9)), eActionInvalType);
  // Index 0 holds a group, and a get_ for another kind treats that as not found.
  EXPECT_THROW(l.get_action_push_vlan(cindex(0)), eActionNotFound);
  // The list passes its new version on to the actions it already holds.
  l.set_version(3);
  EXPECT_EQ(l.get_action_group(cindex(0)).get_version(), 3);
}

TEST(OfActions, ListOrderAndUnknownTypes) {
  cofactions l(4);
  // Packing follows the index and not the order of adding: with index 3 dropped, the ports come
  // out as 1, 5, 9.
  l.add_action_output(cindex(5)).set_port_no(5);
  l.add_action_output(cindex(1)).set_port_no(1);
  l.add_action_output(cindex(0xffffffff)).set_port_no(9);
  l.add_action_output(cindex(3)).set_port_no(3);
  l.drop_action(cindex(3));
  bytes b = oftest::packed(l);
  cofactions back(4);
  back.unpack(b.data(), b.size());
  EXPECT_EQ(back.actions_output_ports(), (std::list<uint32_t>{1, 5, 9}));
  // Indexes are not on the wire. unpack() numbers from 0, so the action once at 0xffffffff is now
  // at 2.
  EXPECT_TRUE(back.has_action(cindex(2)));

  // The middle action has type 0x000d, printed in decimal as 13. It is stepped over by its length
  // of 8, and the next action gets index 1, so no gap remains. The three outputs read before are
  // gone, because unpack() replaces the contents.
  bytes three = hex("0012 0008 00000000  000d 0008 00000000  0018 0008 00000000");
  testing::internal::CaptureStderr();
  back.unpack(three.data(), three.size());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[velt][cofactions][unpack] unknown action type:13\n");
  EXPECT_EQ(back.size(), 2u);
  EXPECT_TRUE(back.has_action_dec_nw_ttl(cindex(1)));

  cofactions empty(4);
  EXPECT_EQ(empty.length(), 0u);
  EXPECT_EQ(oftest::text(empty), "<cofactions ofp-version:4 #actions:0 >\n");
  // A null buffer returns before the old contents are cleared, so the two actions stay.
  back.unpack(nullptr, 8);
  EXPECT_EQ(back.size(), 2u);

  // A copy of a 1.0 list keeps index and contents and is independent.
  cofactions src(1);
  src.add_action_enqueue(cindex(7)).set_queue_id(4);
  cofactions copy(1);
  copy = src;
  copy.set_action_enqueue(cindex(7)).set_queue_id(5);
  EXPECT_EQ(src.get_action_enqueue(cindex(7)).get_queue_id(), 4u);
}

TEST(OfActions, SetFieldSlots) {
  // The slot follows the width of the field's value, not the OXM length. In the second row the
  // length byte is 4 because a 2-byte mask follows the 2-byte value, yet the slot is still the
  // 16-bit one.
  struct {
    const char *wire;
    uint32_t kind;
  } cases[] = {
      {"0019 0010 80000c02 1005 000000000000", cofaction_set_field::KIND_16},
      {"0019 0010 80000d04 1005 0fff 00000000", cofaction_set_field::KIND_16},
      {"0019 0010 80000e01 05 00000000000000", cofaction_set_field::KIND_8},
      {"0019 0010 80004a03 123456 0000000000", cofaction_set_field::KIND_24},
      {"0019 0010 80001604 0a000001 00000000", cofaction_set_field::KIND_32},
      {"0019 0010 80000408 0102030405060708", cofaction_set_field::KIND_64},
      {"0019 0018 80003610 20010db8000000000000000000000001", cofaction_set_field::KIND_128},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.wire);
    bytes b = hex(c.wire);
    cofactions l(4);
    l.unpack(b.data(), b.size());
    EXPECT_EQ(l.get_action_set_field(cindex(0)).get_kind(), c.kind);
    EXPECT_EQ(oftest::to_hex(oftest::packed(l)), oftest::to_hex(b));
  }
  // A fresh set-field holds no field; read back, its class 0 is refused.
  cofactions fresh(4);
  fresh.add_action_set_field(cindex(0));
  bytes fb = oftest::packed(fresh);
  EXPECT_EQ(oftest::to_hex(fb), "00 19 00 08 00 00 00 00");
  EXPECT_THROW(fresh.unpack(fb.data(), fb.size()), eBadActionBadSetType);
  cofaction_set_field sf(4);
  sf.set_oxm(coxmatch_ofb_vlan_vid(5));
  // A field set without a mask reads back with a mask of all ones.
  EXPECT_EQ(sf.get_oxm_16().get_u16mask(), 0xffff);
  // 4 + 4 + 2 = 10 bytes, rounded up to 16.
  EXPECT_EQ(sf.length(), 16u);
}

TEST(OfActions, TextForms) {
  // Each action writes its own line first and the common line after it. The common line says
  // length:4 because nothing has been packed, so the header field still has its initial value.
  cofaction_set_vlan_pcp pcp(1, 0xa);
  EXPECT_EQ(oftest::text(pcp), "<cofaction_set_vlan_pcp pcp:oxa >\n<cofaction ofp-version:1 type:0x2 length:4 >\n");
  cofaction_set_dl_src dl(1, caddress_ll("00:11:22:33:44:55"));
  EXPECT_EQ(oftest::text(dl), "<cofaction_set_dl_src macaddr:<caddress_ll 00:11:22:33:44:55 >\n >\n"
                              "<cofaction ofp-version:1 type:0x4 length:4 >\n");
  cofaction_enqueue enq(1);
  std::ostringstream os;
  // The qualified call writes the common line alone, without the part that belongs to enqueue.
  cofaction::dump(os, enq);
  EXPECT_EQ(os.str(), "<cofaction ofp-version:1 type:0xb length:4 >\n");
  cofaction_vendor ven(1);
  std::ostringstream os2;
  cofaction::dump(os2, ven);
  EXPECT_EQ(os2.str(), "<cofaction ofp-version:1 type:0xffff length:4 >\n");
  cofaction_output out(4, 0xfffffffd, 0xffff);
  EXPECT_EQ(oftest::text(out), "<cofaction_output port-no: 0xfffffffd max-len: 0xffff>\n"
                               "<cofaction ofp-version:4 type:0x0 length:4 >\n");
}
