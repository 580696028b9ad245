/*
 * Builds the OpenFlow flow-mod and group-mod messages that program an OF-DPA switch pipeline; each
 * public method returns one finished message and sends nothing. Flow builders start from flow(),
 * which fixes table, command, priority and cookie, and then add match fields and instructions;
 * group builders start from group() and fill buckets. The methods are const and share just the
 * driver's idle_timeout and max_len settings. A switch refuses a flow or group that points to a
 * group it does not know, so the target group has to be installed first. An enable method and its
 * disable partner must agree on the fields, cookies and priorities that the delete compares.
 */
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/base.h>
#include <velt/ofdpa/cofaction_copy_field.h>

namespace velt {
namespace openflow {

using namespace ofdpa;

namespace {

// A check that holds in every build type: the caller gets an error, never an
// entry whose VLAN or group bits spilled into neighbouring fields.
[[noreturn]] void check_failed(const char *text, const char *func, int line) {
  // The function and line are those of the failing check, because the macro below expands __func__
  // and __LINE__ where it is used; a plain function could not pick them up itself.
  throw eInvalid(text, __FILE__, func, line);
}
// Both arms of the conditional are void, so the check works as an ordinary statement, also under
// an if without braces. The text arm lets a caller replace the stringified condition as the error
// message.
#define OFDPA_CHECK_MSG(expr, text) ((expr) ? (void)0 : check_failed(text, __func__, __LINE__))
#define OFDPA_CHECK(expr) OFDPA_CHECK_MSG(expr, #expr)

// These are the command codes of the OpenFlow flow-mod message. A strict command hits the one
// entry with exactly the same match and priority. A plain MODIFY or DELETE ignores priority and
// hits every entry whose match is equal or narrower, so a delete on VLAN 10 alone also takes an
// entry on VLAN 10 plus a MAC, unless a cookie mask holds it back.
enum : uint8_t { ADD = 0, MODIFY = 1, MODIFY_STRICT = 2, DELETE = 3, DELETE_STRICT = 4 };
enum : uint16_t { SEND_FLOW_REM = 1 };
// This bit sits just above the 12-bit VLAN id and says that a tag exists. A match on 0 without it
// means an untagged frame.
constexpr uint16_t OFPVID_PRESENT = 0x1000;
// As a cookie mask this makes a delete compare the whole cookie; a mask of 0 makes it ignore the
// cookie.
constexpr uint64_t ALL_COOKIE_BITS = ~0ULL;

// The class number takes the top byte and leaves 56 bits for a port or index, for example
// cookie_class(3) | 7 is 0x0300000000000007. Class numbers are chosen per table, so the same
// number in two tables is unrelated.
constexpr uint64_t cookie_class(uint64_t n) { return n << 56; }
// VLAN 10 becomes 0x100a. The id is not cut to 12 bits here, so callers that need the limit check
// it first.
constexpr uint16_t tagged(uint16_t vid) { return vid | OFPVID_PRESENT; }

// Sets what every flow-mod here needs. Timeouts, flags and the cookie mask are left for the
// builder to add where it wants them.
cofflowmod flow(uint8_t version, uint8_t table, uint8_t command, uint16_t priority, uint64_t cookie) {
  cofflowmod fm(version);
  fm.set_table_id(table);
  fm.set_command(command);
  fm.set_priority(priority);
  fm.set_cookie(cookie);
  return fm;
}

// Builders call this once for each field and rely on getting the same list back, so that the
// fields add up. The same holds for the instruction helpers below.
coxmatches &matches(cofflowmod &fm) { return fm.set_match().set_matches(); }

void goto_table(cofflowmod &fm, uint8_t table) { fm.set_instructions().set_inst_goto_table().set_table_id(table); }

// Apply-actions run at once and in index order while the packet is in the table, so builders must
// number them in the order they have to happen.
cofactions &apply_actions(cofflowmod &fm) {
  return fm.set_instructions().set_inst_apply_actions().set_actions();
}

// Write-actions only collect in the packet's action set, which runs when the packet leaves the
// pipeline. A later table can therefore still replace or clear them, as some policy ACL entries
// do.
cofactions &write_actions(cofflowmod &fm) {
  return fm.set_instructions().set_inst_write_actions().set_actions();
}

// VRF 0 stands for no VRF: the field is left out instead of being matched as zero.
void add_vrf_match(cofflowmod &fm, uint16_t vrf) {
  if (vrf)
    add_exp_match(matches(fm), coxmatch_ofb_vrf(vrf));
}

cofgroupmod group(uint8_t version, uint16_t command, uint8_t type, uint32_t group_id) {
  return cofgroupmod(version, command, type, group_id);
}

// For groups with exactly one bucket, which gets id 0. The actions of a bucket are applied as an
// action set.
cofactions &single_bucket(cofgroupmod &gm) { return gm.set_buckets().add_bucket(0).set_actions(); }

// Bucket n holds one group action to the n-th member in ascending order.
void group_member_buckets(cofgroupmod &gm, const std::set<uint32_t> &members) {
  // Counts the bucket ids from 0 without gaps: members {9, 3, 7} give bucket 0 to 3, bucket 1 to 7
  // and bucket 2 to 9. An empty set adds no bucket at all.
  uint32_t n = 0;
  for (uint32_t member : members)
    gm.set_buckets().add_bucket(n++).set_actions().add_action_group(cindex(0)).set_group_id(member);
}

// Same numbering as group_member_buckets, but here the members are port numbers and each bucket
// outputs directly instead of chaining to another group.
void output_member_buckets(cofgroupmod &gm, const std::set<uint32_t> &members) {
  uint32_t n = 0;
  for (uint32_t member : members)
    gm.set_buckets().add_bucket(n++).set_actions().add_action_output(cindex(0)).set_port_no(member);
}

// Tells whether a group id may be chained behind an L3 interface group; enable_group_l3_interface
// rejects anything else.
bool is_l2_interface_type(uint32_t group_id) {
  switch (get_group_type(group_id)) {
    case GROUP_L2_INTERFACE:
    case GROUP_L2_UNFILTERED_INTERFACE:
    case GROUP_L2_TRUNK_INTERFACE:
    case GROUP_L2_TRUNK_UNFILTERED_INTERFACE:
      return true;
    default:
      return false;
  }
}

// A MAC argument equal to this value means that the rewrite groups leave the address of the frame
// as it is.
const caddress_ll null_mac;

}  // namespace

// ---- ingress port table 0 ------------------------------------------------

cofflowmod velt_ofdpa_fm_driver::enable_overlay_tunnel(uint8_t v, uint32_t tunnel_id) const {
  // Packets of the tunnel jump from table 0 straight to bridging, past the VLAN and termination
  // MAC tables, since the bridging entries for overlays match on the tunnel id and not on a VLAN.
  cofflowmod fm = flow(v, TABLE_INGRESS_PORT, ADD, 3, cookie_class(7));
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  add_exp_match(matches(fm), coxmatch_ofb_lmep_id(0));
  goto_table(fm, TABLE_BRIDGING);
  return fm;
}

// The delete is not strict, so it finds the entry although it names neither the LMEP id nor the
// priority 3 that enable_overlay_tunnel used.
cofflowmod velt_ofdpa_fm_driver::disable_overlay_tunnel(uint8_t v, uint32_t tunnel_id) const {
  cofflowmod fm = flow(v, TABLE_INGRESS_PORT, DELETE, 0, cookie_class(7));
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  return fm;
}

// ---- VLAN table 10 and VLAN 1 table 11 -----------------------------------

cofflowmod velt_ofdpa_fm_driver::enable_port_vid_ingress(uint8_t v, uint32_t port, uint16_t vid, uint16_t vrf,
                                                         bool pop_tag) const {
  // A larger value would run into the present bit or the bits above it: 0x1005 would look like
  // VLAN 5 once tagged.
  OFDPA_CHECK(vid < 0x1000);
  // The two variants have different cookie classes but the same match and priority, so for one
  // port and VLAN an ADD of one replaces the other.
  cofflowmod fm = flow(v, TABLE_VLAN, ADD, 3, pop_tag ? cookie_class(5) : cookie_class(0));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  // Numbers the actions without gaps whichever are present. With a VRF and pop_tag the order is
  // VRF 0, pop 1, outer id 2; without a VRF the pop takes index 0.
  uint32_t next = 0;
  if (vrf)
    add_set_field(apply_actions(fm), cindex(next++), coxmatch_ofb_vrf(vrf));
  // First half of handling double tags: the outer tag is removed and its id kept in the OVID
  // field, because after the pop the VLAN field shows the inner tag. Table 11 then matches both
  // ids, through the entry of enable_port_pop_tag_ingress. Outer VLAN 200 is stored as 0x10c8.
  if (pop_tag) {
    apply_actions(fm).add_action_pop_vlan(cindex(next++));
    add_set_field(apply_actions(fm), cindex(next++), coxmatch_ofb_ovid(tagged(vid)));
    goto_table(fm, TABLE_VLAN_1);
  } else {
    goto_table(fm, TABLE_TERMINATION_MAC);
  }
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_port_vid_ingress(uint8_t v, uint32_t port, uint16_t vid, uint16_t vrf,
                                                          bool pop_tag) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = flow(v, TABLE_VLAN, DELETE, 3, pop_tag ? cookie_class(5) : cookie_class(0));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  add_vrf_match(fm, vrf);
  return fm;
}

// Puts untagged frames of a port into its default VLAN. The assigned id is what the later tables
// match on, so from here on the frame is treated like a tagged one.
cofflowmod velt_ofdpa_fm_driver::enable_port_pvid_ingress(uint8_t v, uint32_t port, uint16_t vid,
                                                          uint16_t vrf) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = flow(v, TABLE_VLAN, ADD, 3, cookie_class(1));
  matches(fm).add_ofb_in_port(port);
  // Zero without the present bit matches frames that carry no tag; it is not VLAN id 0.
  matches(fm).add_ofb_vlan_vid(0);
  uint32_t next = 0;
  if (vrf)
    add_set_field(apply_actions(fm), cindex(next++), coxmatch_ofb_vrf(vrf));
  // The index is 1 when a VRF was set before and 0 otherwise. The value carries the present bit,
  // so VLAN 10 is written as 0x100a.
  apply_actions(fm).add_action_set_field(cindex(next)).set_oxm(coxmatch_ofb_vlan_vid(tagged(vid)));
  goto_table(fm, TABLE_TERMINATION_MAC);
  return fm;
}

// Matches on the untagged value, so entries for tagged VLANs on the same port stay. The vid is
// checked but does not take part in the match: a port has one default VLAN entry.
cofflowmod velt_ofdpa_fm_driver::disable_port_pvid_ingress(uint8_t v, uint32_t port, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = flow(v, TABLE_VLAN, DELETE, 3, cookie_class(1));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(0);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_port_vid_allow_all(uint8_t v, uint32_t port) const {
  // Priority 7 beats the 3 of the per-VLAN entries in this table, so a tagged frame that fits both
  // kinds takes this one.
  cofflowmod fm = flow(v, TABLE_VLAN, ADD, 7, cookie_class(3));
  matches(fm).add_ofb_in_port(port);
  // Value and mask cover the present bit alone, so any tagged frame fits, whatever its VLAN id.
  matches(fm).add_ofb_vlan_vid(OFPVID_PRESENT, OFPVID_PRESENT);
  goto_table(fm, TABLE_TERMINATION_MAC);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_port_vid_allow_all(uint8_t v, uint32_t port) const {
  cofflowmod fm = flow(v, TABLE_VLAN, DELETE, 7, cookie_class(3));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(OFPVID_PRESENT, OFPVID_PRESENT);
  return fm;
}

// Second half of the double tag handling: vid is the inner tag that the pop in table 10 exposed,
// ovid the outer id saved there. For outer 200 and inner 10 it matches 0x100a in the VLAN field
// and 0x10c8 in the OVID field, so it needs the pop_tag entry of enable_port_vid_ingress for VLAN
// 200 on the same port.
cofflowmod velt_ofdpa_fm_driver::enable_port_pop_tag_ingress(uint8_t v, uint32_t port, uint16_t vid, uint16_t ovid,
                                                             uint16_t vrf) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = flow(v, TABLE_VLAN_1, ADD, 3, cookie_class(3));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  add_exp_match(matches(fm), coxmatch_ofb_ovid(tagged(ovid)));
  if (vrf)
    add_set_field(apply_actions(fm), cindex(0), coxmatch_ofb_vrf(vrf));
  goto_table(fm, TABLE_TERMINATION_MAC);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_port_pop_tag_ingress(uint8_t v, uint32_t port, uint16_t vid, uint16_t ovid,
                                                              uint16_t vrf) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = flow(v, TABLE_VLAN_1, DELETE, 3, cookie_class(3));
  matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  add_exp_match(matches(fm), coxmatch_ofb_ovid(tagged(ovid)));
  add_vrf_match(fm, vrf);
  return fm;
}

// ---- termination MAC table 20 ---------------------------------------------

namespace {

// Port 0 and vid 0 leave the field out: the entry holds for every port or VLAN.
cofflowmod tmac_unicast(uint8_t v, uint8_t command, uint64_t cookie, uint16_t eth_type, uint32_t port,
                        uint16_t vid, const caddress_ll &mac) {
  // Enable and disable both come through here so that match and priority are identical, which the
  // strict delete depends on. With port 0 and vid 0 a non-strict delete would also remove entries
  // of the same MAC that are bound to a port or VLAN.
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_TERMINATION_MAC, command, 2, cookie);
  if (port)
    matches(fm).add_ofb_in_port(port);
  matches(fm).add_ofb_eth_type(eth_type);
  if (vid)
    matches(fm).add_ofb_vlan_vid(tagged(vid));
  matches(fm).add_ofb_eth_dst(mac);
  // A delete carries no instructions, so the jump to routing belongs to the ADD alone.
  if (command == ADD)
    goto_table(fm, velt_ofdpa_fm_driver::TABLE_UNICAST_ROUTING);
  return fm;
}

// Leaves out the instructions, because the ranges differ in what follows: the IP multicast ranges
// go on to multicast routing, the link-local range goes to the controller. Each enable method adds
// its own.
cofflowmod tmac_range(uint8_t v, uint8_t command, uint64_t cookie, uint16_t eth_type, const caddress_ll &mac,
                      const caddress_ll &mask) {
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_TERMINATION_MAC, command, 2, cookie);
  matches(fm).add_ofb_eth_type(eth_type);
  matches(fm).add_ofb_eth_dst(mac, mask);
  return fm;
}

// Value and mask fix the first 25 bits, which gives 01:00:5e:00:00:00 to 01:00:5e:7f:ff:ff, the
// block that IPv4 multicast addresses map into.
const caddress_ll ipv4_mcast_mac("01:00:5e:00:00:00");
const caddress_ll ipv4_mcast_mask("ff:ff:ff:80:00:00");
// IPv6 multicast puts the low 32 bits of the group address behind 33:33, so just the first two
// bytes are fixed.
const caddress_ll ipv6_mcast_mac("33:33:00:00:00:00");
const caddress_ll ipv6_mcast_mask("ff:ff:00:00:00:00");

}  // namespace

// Frames sent to the router's own MAC are lifted to unicast routing by this entry. IPv4 and IPv6
// need one entry each, since the match includes the EtherType; the cookie classes 0 and 1 keep
// them apart.
cofflowmod velt_ofdpa_fm_driver::enable_tmac_ipv4_unicast_mac(uint8_t v, uint32_t port, uint16_t vid,
                                                              const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  return tmac_unicast(v, ADD, cookie_class(0), 0x0800, port, vid, mac);
}

// Port, VLAN and MAC must be those given to the enable method, including any 0 used as a wildcard,
// because a strict delete does not find an entry with a different match.
cofflowmod velt_ofdpa_fm_driver::disable_tmac_ipv4_unicast_mac(uint8_t v, uint32_t port, uint16_t vid,
                                                               const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  return tmac_unicast(v, DELETE_STRICT, cookie_class(0), 0x0800, port, vid, mac);
}

cofflowmod velt_ofdpa_fm_driver::enable_tmac_ipv6_unicast_mac(uint8_t v, uint32_t port, uint16_t vid,
                                                              const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  return tmac_unicast(v, ADD, cookie_class(1), 0x86dd, port, vid, mac);
}

cofflowmod velt_ofdpa_fm_driver::disable_tmac_ipv6_unicast_mac(uint8_t v, uint32_t port, uint16_t vid,
                                                               const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  return tmac_unicast(v, DELETE_STRICT, cookie_class(1), 0x86dd, port, vid, mac);
}

// Takes no port or VLAN, so one entry serves the whole switch. It gives just IPv4 frames in the
// multicast MAC range access to the multicast routing table.
cofflowmod velt_ofdpa_fm_driver::enable_tmac_ipv4_multicast_mac(uint8_t v) const {
  cofflowmod fm = tmac_range(v, ADD, cookie_class(2), 0x0800, ipv4_mcast_mac, ipv4_mcast_mask);
  goto_table(fm, TABLE_MULTICAST_ROUTING);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_tmac_ipv4_multicast_mac(uint8_t v) const {
  return tmac_range(v, DELETE, cookie_class(2), 0x0800, ipv4_mcast_mac, ipv4_mcast_mask);
}

cofflowmod velt_ofdpa_fm_driver::enable_tmac_ipv6_multicast_mac(uint8_t v) const {
  cofflowmod fm = tmac_range(v, ADD, cookie_class(3), 0x86dd, ipv6_mcast_mac, ipv6_mcast_mask);
  goto_table(fm, TABLE_MULTICAST_ROUTING);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_tmac_ipv6_multicast_mac(uint8_t v) const {
  return tmac_range(v, DELETE, cookie_class(3), 0x86dd, ipv6_mcast_mac, ipv6_mcast_mask);
}

// The EtherType 3 is what the switch agent expects of a link-local range
// entry, not the frames' EtherType.
cofflowmod velt_ofdpa_fm_driver::enable_tmac_bpdu_multicast_mac(uint8_t v, const caddress_ll &mac,
                                                                const caddress_ll &mask) const {
  cofflowmod fm = tmac_range(v, ADD, cookie_class(5), 0x0003, mac, mask);
  // The copy to the controller is an apply-action, so it leaves at once. There is no goto, so
  // processing of the frame ends in this table.
  auto &out = apply_actions(fm).add_action_output(cindex(0));
  // The reserved controller port has to be looked up by protocol version, as OpenFlow did not keep
  // one number for it across versions.
  out.set_port_no(base::get_ofpp_controller_port(v));
  out.set_max_len(max_len);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_tmac_bpdu_multicast_mac(uint8_t v, const caddress_ll &mac,
                                                                 const caddress_ll &mask) const {
  return tmac_range(v, DELETE, cookie_class(5), 0x0003, mac, mask);
}

// ---- unicast routing table 30 ---------------------------------------------

namespace {

// Host entries decrement the TTL first, prefix entries bind the group first;
// group 0 sends the packets to the controller instead.
void route_actions(cofflowmod &fm, uint8_t v, uint32_t group, bool ttl_first, uint16_t max_len) {
  // Both branches continue to the policy ACL. As the output or group is merely written to the
  // action set, an ACL entry with clear can still cancel it.
  goto_table(fm, velt_ofdpa_fm_driver::TABLE_POLICY_ACL);
  cofactions &write = write_actions(fm);
  // This branch returns before the TTL action, so a packet handed to the controller keeps its TTL.
  if (!group) {
    auto &out = write.add_action_output(cindex(0));
    out.set_port_no(base::get_ofpp_controller_port(v));
    out.set_max_len(max_len);
    return;
  }
  // The two indexes swap together, so positions 0 and 1 are filled in both cases: a host entry has
  // TTL at 0 and group at 1, a prefix entry the reverse.
  write.add_action_dec_nw_ttl(cindex(ttl_first ? 0 : 1));
  write.add_action_group(cindex(ttl_first ? 1 : 0)).set_group_id(group);
}

}  // namespace

// Host routes have priority 3 and prefix routes 2, so a host entry wins over any prefix that
// covers it. With update set the message is a MODIFY, which changes the instructions of an
// existing entry and adds nothing if there is none; without it the ADD installs the entry or
// replaces an identical one.
cofflowmod velt_ofdpa_fm_driver::enable_ipv4_unicast_host(uint8_t v, const caddress_in4 &dst, uint32_t group,
                                                          bool update, uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, update ? MODIFY : ADD, 3, cookie_class(0));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst);
  add_vrf_match(fm, vrf);
  route_actions(fm, v, group, true, max_len);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_ipv4_unicast_host(uint8_t v, const caddress_in4 &dst, uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, DELETE, 3, cookie_class(0));
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst);
  add_vrf_match(fm, vrf);
  return fm;
}

// The IPv6 twin of the IPv4 host route. The cookie classes of this table are 0 and 1 for IPv4 host
// and prefix routes, 2 and 3 for IPv6.
cofflowmod velt_ofdpa_fm_driver::enable_ipv6_unicast_host(uint8_t v, const caddress_in6 &dst, uint32_t group,
                                                          bool update, uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, update ? MODIFY : ADD, 3, cookie_class(2));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst);
  add_vrf_match(fm, vrf);
  route_actions(fm, v, group, true, max_len);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_ipv6_unicast_host(uint8_t v, const caddress_in6 &dst, uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, DELETE, 3, cookie_class(2));
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst);
  add_vrf_match(fm, vrf);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_ipv4_unicast_lpm(uint8_t v, const caddress_in4 &dst,
                                                         const caddress_in4 &mask, uint32_t group, bool update,
                                                         uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, update ? MODIFY_STRICT : ADD, 2, cookie_class(1));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst, mask);
  add_vrf_match(fm, vrf);
  route_actions(fm, v, group, false, max_len);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_ipv4_unicast_lpm(uint8_t v, const caddress_in4 &dst,
                                                          const caddress_in4 &mask, uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, DELETE_STRICT, 2, cookie_class(1));
  // Adds a second condition: the cookie must be exactly the prefix class of this address family.
  fm.set_cookie_mask(ALL_COOKIE_BITS);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst, mask);
  add_vrf_match(fm, vrf);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_ipv6_unicast_lpm(uint8_t v, const caddress_in6 &dst,
                                                         const caddress_in6 &mask, uint32_t group, bool update,
                                                         uint16_t vrf) const {
  // Strict on update, as for IPv4: 2001:db8::/32 must not drag 2001:db8:1::/48 along to its new
  // group.
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, update ? MODIFY_STRICT : ADD, 2, cookie_class(3));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst, mask);
  add_vrf_match(fm, vrf);
  route_actions(fm, v, group, false, max_len);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_ipv6_unicast_lpm(uint8_t v, const caddress_in6 &dst,
                                                          const caddress_in6 &mask, uint16_t vrf) const {
  // Address, mask, VRF, priority 2 and cookie class 3 must all equal those of the installed entry,
  // or nothing is removed.
  cofflowmod fm = flow(v, TABLE_UNICAST_ROUTING, DELETE_STRICT, 2, cookie_class(3));
  fm.set_cookie_mask(ALL_COOKIE_BITS);
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst, mask);
  add_vrf_match(fm, vrf);
  return fm;
}

// ---- multicast routing table 40 -------------------------------------------

cofflowmod velt_ofdpa_fm_driver::enable_ipv4_multicast_host(uint8_t v, uint32_t port, uint16_t vid,
                                                            const caddress_in4 &dst, bool update,
                                                            uint16_t vrf) const {
  // The address is matched in full together with the VLAN, so the same group address needs an
  // entry in each VLAN that receives it.
  cofflowmod fm = flow(v, TABLE_MULTICAST_ROUTING, update ? MODIFY : ADD, 2, cookie_class(0));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  add_vrf_match(fm, vrf);
  // The id is computed from port and vid exactly as enable_group_l3_multicast does, so that group
  // must have been installed with the same two values.
  write_actions(fm).add_action_group(cindex(1)).set_group_id(group_id_l3_multicast(port, vid));
  goto_table(fm, TABLE_POLICY_ACL);
  return fm;
}

// One delete removes the entries of the group address in every VLAN.
cofflowmod velt_ofdpa_fm_driver::disable_ipv4_multicast_host(uint8_t v, const caddress_in4 &dst,
                                                             uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_MULTICAST_ROUTING, DELETE, 0, cookie_class(1));
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst);
  add_vrf_match(fm, vrf);
  return fm;
}

// Same scheme as for IPv4, with class 1 as the cookie. Both families point to the L3 multicast
// group of the same port and VLAN, so they can share it.
cofflowmod velt_ofdpa_fm_driver::enable_ipv6_multicast_host(uint8_t v, uint32_t port, uint16_t vid,
                                                            const caddress_in6 &dst, bool update,
                                                            uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_MULTICAST_ROUTING, update ? MODIFY : ADD, 2, cookie_class(1));
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  add_vrf_match(fm, vrf);
  write_actions(fm).add_action_group(cindex(1)).set_group_id(group_id_l3_multicast(port, vid));
  goto_table(fm, TABLE_POLICY_ACL);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_ipv6_multicast_host(uint8_t v, const caddress_in6 &dst,
                                                             uint16_t vrf) const {
  cofflowmod fm = flow(v, TABLE_MULTICAST_ROUTING, DELETE, 0, cookie_class(1));
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst);
  add_vrf_match(fm, vrf);
  return fm;
}

// ---- bridging table 50 ----------------------------------------------------

namespace {

// Shared start of the bridging entries. The mask matters for deletes: 0 selects by match alone,
// ALL_COOKIE_BITS requires the exact cookie as well. An ADD does not compare cookies.
cofflowmod bridging(uint8_t v, uint8_t command, uint16_t priority, uint64_t cookie, uint64_t cookie_mask) {
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_BRIDGING, command, priority, cookie);
  fm.set_cookie_mask(cookie_mask);
  return fm;
}

// The group is written, not applied, so the frame passes the policy ACL before it is sent. An ACL
// entry can still redirect it with another group or clear it.
void bridging_write_group(cofflowmod &fm, uint32_t group) {
  write_actions(fm).add_action_group(cindex(0)).set_group_id(group);
  goto_table(fm, velt_ofdpa_fm_driver::TABLE_POLICY_ACL);
}

}  // namespace

// The cookie carries the port so that a flow-removed message of an idled-out
// entry names it.
cofflowmod velt_ofdpa_fm_driver::add_bridging_unicast_vlan(uint8_t v, uint32_t port, uint16_t vid,
                                                           const caddress_ll &mac, bool filtered,
                                                           bool trunk) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = bridging(v, ADD, 3, port, 0);
  fm.set_idle_timeout(idle_timeout);
  // A removal message is requested only when entries can age out, so that the controller learns of
  // idle addresses. With timeout 0 the entry stays until deleted.
  if (idle_timeout)
    fm.set_flags(SEND_FLOW_REM);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  // The filtered group ids contain port and VLAN, the unfiltered ones just the port. For port 3
  // and VLAN 10, filtered without trunk gives group_id_l2_interface(3, 10), while unfiltered gives
  // the same id for each VLAN on port 3. The flags must fit the group that was enabled for the
  // port.
  uint32_t group_id = filtered ? (trunk ? group_id_l2_trunk_interface(port, vid) : group_id_l2_interface(port, vid))
                               : (trunk ? group_id_l2_trunk_unfiltered_interface(port)
                                        : group_id_l2_unfiltered_interface(port));
  bridging_write_group(fm, group_id);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_unicast_vlan(uint8_t v, uint32_t port, uint16_t vid,
                                                              const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  // With mask 0 the cookie is not compared, so MAC and VLAN alone select the entry. It goes even
  // if it was installed for a different port.
  cofflowmod fm = bridging(v, DELETE, 3, port, 0);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  return fm;
}

// Flushes the addresses learned on a port, in one VLAN or, with vid 0xffff, in all of them. No MAC
// is matched; the exact cookie does the selecting. Unicast entries carry the bare port number as
// cookie, so multicast and flood entries, which have a class in the top byte, are left alone.
cofflowmod velt_ofdpa_fm_driver::remove_bridging_unicast_vlan_all(uint8_t v, uint32_t port, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000 || (uint16_t)-1 == vid);
  cofflowmod fm = bridging(v, DELETE, 2, port, ALL_COOKIE_BITS);
  // 0xffff passes the check above as the marker for every VLAN and must not reach tagged(), so the
  // VLAN field is left out.
  if (vid != 0xffff)
    matches(fm).add_ofb_vlan_vid(tagged(vid));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::add_bridging_multicast_vlan(uint8_t v, uint32_t index, uint16_t vid,
                                                             const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  // The cookie holds class 1 and the multicast index. The index should fit 16 bits, since the
  // group id below takes just those while the cookie takes all of it.
  cofflowmod fm = bridging(v, ADD, 3, cookie_class(1) | index, 0);
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  bridging_write_group(fm, group_id_l2_multicast(static_cast<uint16_t>(index), vid));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_multicast_vlan(uint8_t v, uint32_t index, uint16_t vid,
                                                                const caddress_ll &mac) const {
  OFDPA_CHECK(vid < 0x1000);
  // MAC and VLAN select the entry; the index in the cookie has no influence because the mask is 0.
  cofflowmod fm = bridging(v, DELETE, 3, cookie_class(1) | index, 0);
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  return fm;
}

// Catches frames of a VLAN whose destination has no entry of its own. It matches the VLAN alone at
// priority 2, below the 3 of the unicast and multicast entries, so it applies when neither of them
// does.
cofflowmod velt_ofdpa_fm_driver::add_bridging_dlf_vlan(uint8_t v, uint16_t vid, uint32_t group) const {
  OFDPA_CHECK(vid < 0x1000);
  cofflowmod fm = bridging(v, ADD, 2, cookie_class(2), 0);
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  bridging_write_group(fm, group);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_dlf_vlan(uint8_t v, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000);
  // The full cookie mask is essential. The match is just the VLAN and the delete is not strict, so
  // without the mask it would also remove the unicast and multicast entries of that VLAN.
  cofflowmod fm = bridging(v, DELETE, 2, cookie_class(2), ALL_COOKIE_BITS);
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::add_bridging_unicast_overlay(uint8_t v, uint32_t lport, uint32_t tunnel_id,
                                                              const caddress_ll &mac) const {
  // The tunnel port goes into the low bits of the cookie, for example port 7 gives
  // 0x0300000000000007, which lets remove_bridging_unicast_overlay_all_lport find the entries by
  // port.
  cofflowmod fm = bridging(v, ADD, 5, cookie_class(3) | lport, ALL_COOKIE_BITS);
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  // Overlay unicast outputs straight to the tunnel port, so unlike the VLAN entries it needs no
  // group to exist beforehand.
  write_actions(fm).add_action_output(cindex(0)).set_port_no(lport);
  goto_table(fm, TABLE_POLICY_ACL);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_unicast_overlay(uint8_t v, uint32_t tunnel_id,
                                                                 const caddress_ll &mac) const {
  // Tunnel and MAC select the entry; the port is not needed, as cookie and mask are both 0.
  cofflowmod fm = bridging(v, DELETE, 5, 0, 0);
  matches(fm).add_ofb_eth_dst(mac);
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_unicast_overlay_all_lport(uint8_t v, uint32_t lport) const {
  // There is no match field at all: the exact cookie is what limits this delete to one tunnel
  // port. Without the mask it would empty the whole bridging table.
  return bridging(v, DELETE, 5, cookie_class(3) | lport, ALL_COOKIE_BITS);
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_unicast_overlay_all_tunnel(uint8_t v, uint32_t tunnel_id) const {
  cofflowmod fm = bridging(v, DELETE, 5, 0, 0);
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  return fm;
}

// Counterpart of add_bridging_dlf_vlan for a tunnel. Priority 4 lies below the 5 of the overlay
// unicast entries, so known addresses are sent to their port and the rest go to the group.
cofflowmod velt_ofdpa_fm_driver::add_bridging_dlf_overlay(uint8_t v, uint16_t tunnel_id, uint32_t group) const {
  cofflowmod fm = bridging(v, ADD, 4, cookie_class(5), 0);
  fm.set_idle_timeout(idle_timeout);
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  bridging_write_group(fm, group);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_bridging_dlf_overlay(uint8_t v, uint16_t tunnel_id) const {
  // As with the VLAN variant, the exact cookie keeps the unicast entries of the same tunnel, which
  // a match on the tunnel id alone would also cover.
  cofflowmod fm = bridging(v, DELETE, 4, cookie_class(5), ALL_COOKIE_BITS);
  matches(fm).add_ofb_tunnel_id(tunnel_id);
  return fm;
}

// ---- policy ACL table 60 --------------------------------------------------

namespace {

// The parameter is an int so that -1 cannot collide with a real length, as those run from 0 to
// 65535.
constexpr int OUTPUT_DEFAULT_LEN = -1;  // keep the output action's own max_len

// A copy of the packet to the controller; the frame keeps its action set
// unless clear is set.
cofflowmod policy_to_controller(uint8_t v, uint8_t command, uint16_t priority, uint64_t cookie,
                                uint16_t idle_timeout, int max_len, bool clear) {
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_POLICY_ACL, command, priority, cookie);
  fm.set_idle_timeout(idle_timeout);
  // Output is an apply-action, so the controller gets its copy immediately and independently of
  // what the action set does later.
  auto &out = apply_actions(fm).add_action_output(cindex(0));
  out.set_port_no(base::get_ofpp_controller_port(v));
  if (max_len != OUTPUT_DEFAULT_LEN)
    out.set_max_len(static_cast<uint16_t>(max_len));
  // Clearing discards the group or output that bridging or routing wrote, so the frame ends at the
  // controller and is not forwarded. The order of the two calls does not matter, since OpenFlow
  // runs apply before clear.
  if (clear)
    fm.set_instructions().set_inst_clear_actions();
  return fm;
}

const caddress_in4 ipv4_broadcast("255.255.255.255");
const caddress_in4 ipv4_vrrp("224.0.0.18");
const caddress_ll lacp_mac("01:80:c2:00:00:02");
// Together with the mask below this covers the 16 addresses 01:80:c2:00:00:00 to
// 01:80:c2:00:00:0f. lacp_mac lies inside that range.
const caddress_ll stp_mac("01:80:c2:00:00:00");
const caddress_ll stp_mask("ff:ff:ff:ff:ff:f0");

}  // namespace

// The controller gets a copy of each ARP frame while normal forwarding goes on, so hosts still
// receive requests and replies directly.
cofflowmod velt_ofdpa_fm_driver::enable_policy_arp(uint8_t v, bool update) const {
  cofflowmod fm = policy_to_controller(v, update ? MODIFY : ADD, 2, cookie_class(3), idle_timeout,
                                       OUTPUT_DEFAULT_LEN, false);
  matches(fm).add_ofb_eth_type(0x0806);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_policy_udp(uint8_t v, uint16_t eth_type, int16_t udp_src,
                                                   int16_t udp_dst) const {
  // The cookie class depends on the address family: 3 for IPv4 and 0 for any other EtherType.
  cofflowmod fm = policy_to_controller(v, ADD, 2, eth_type == 0x0800 ? cookie_class(3) : cookie_class(0),
                                       idle_timeout, max_len, false);
  matches(fm).add_ofb_eth_type(eth_type);
  matches(fm).add_ofb_ip_proto(17);
  // The ports arrive as signed 16-bit values, and the cast restores the upper half of the range:
  // -16384 becomes port 49152. Both ports are matched, and 0 is taken literally, not as a
  // wildcard.
  matches(fm).add_ofb_udp_src(static_cast<uint16_t>(udp_src));
  matches(fm).add_ofb_udp_dst(static_cast<uint16_t>(udp_dst));
  return fm;
}

// Narrower than enable_policy_udp: just datagrams to the limited broadcast address are copied, so
// unicast traffic on the same ports does not reach the controller through this entry.
cofflowmod velt_ofdpa_fm_driver::enable_policy_broadcast_udp(uint8_t v, int16_t udp_src, int16_t udp_dst) const {
  cofflowmod fm = policy_to_controller(v, ADD, 2, cookie_class(3), idle_timeout, max_len, false);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(ipv4_broadcast);
  matches(fm).add_ofb_ip_proto(17);
  matches(fm).add_ofb_udp_src(static_cast<uint16_t>(udp_src));
  matches(fm).add_ofb_udp_dst(static_cast<uint16_t>(udp_dst));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_policy_vrrp(uint8_t v) const {
  cofflowmod fm = policy_to_controller(v, ADD, 2, cookie_class(3), idle_timeout, max_len, false);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(ipv4_vrrp);
  matches(fm).add_ofb_ip_proto(112);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_policy_ipv4_multicast(uint8_t v, const caddress_in4 &dst,
                                                              const caddress_in4 &mask) const {
  cofflowmod fm = policy_to_controller(v, ADD, 2, cookie_class(3), idle_timeout, OUTPUT_DEFAULT_LEN, false);
  matches(fm).add_ofb_eth_type(0x0800);
  matches(fm).add_ofb_ipv4_dst(dst, mask);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_policy_ipv6_multicast(uint8_t v, const caddress_in6 &dst,
                                                              const caddress_in6 &mask) const {
  cofflowmod fm = policy_to_controller(v, ADD, 2, cookie_class(0), idle_timeout, OUTPUT_DEFAULT_LEN, false);
  matches(fm).add_ofb_eth_type(0x86dd);
  matches(fm).add_ofb_ipv6_dst(dst, mask);
  return fm;
}

// Frames to the given MAC range end at the controller: clear is set, so whatever bridging or
// routing had chosen for them is dropped.
cofflowmod velt_ofdpa_fm_driver::enable_policy_l2(uint8_t v, const caddress_ll &mac, const caddress_ll &mask) const {
  cofflowmod fm = policy_to_controller(v, ADD, 2, cookie_class(3), idle_timeout, max_len, true);
  matches(fm).add_ofb_eth_dst(mac, mask);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_policy_l2(uint8_t v, const caddress_ll &mac,
                                                   const caddress_ll &mask) const {
  cofflowmod fm = flow(v, TABLE_POLICY_ACL, DELETE, 2, cookie_class(3));
  matches(fm).add_ofb_eth_dst(mac, mask);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::enable_policy_specific_lacp(uint8_t v, const caddress_ll &mac, uint16_t timeout,
                                                             uint32_t port) const {
  // Priority 10 beats the 8 of enable_policy_8021d, whose MAC range includes the LACP address.
  // Without that the general entry could take the frames and this one would age out. The timeout
  // is the caller's, not the driver's idle_timeout.
  cofflowmod fm = policy_to_controller(v, ADD, 10, cookie_class(3), timeout, max_len, true);
  // Requested unconditionally, so the controller is told when this source has sent no LACP frame
  // on the port for the whole timeout. A timeout of 0 means the entry does not age out.
  fm.set_flags(SEND_FLOW_REM);
  matches(fm).add_ofb_eth_type(0x8809);
  matches(fm).add_ofb_eth_dst(lacp_mac);
  matches(fm).add_ofb_eth_src(mac);
  matches(fm).add_ofb_in_port(port);
  return fm;
}

// Without ETH_SRC: the LACP entries of every partner on the port.
cofflowmod velt_ofdpa_fm_driver::disable_policy_specific_lacp(uint8_t v, uint32_t port) const {
  // The priority differs from the 10 used on install, which does no harm because a plain DELETE
  // ignores it.
  cofflowmod fm = flow(v, TABLE_POLICY_ACL, DELETE, 2, cookie_class(3));
  matches(fm).add_ofb_eth_type(0x8809);
  matches(fm).add_ofb_eth_dst(lacp_mac);
  matches(fm).add_ofb_in_port(port);
  return fm;
}

// Traps the link-local bridge protocol range and keeps those frames from being forwarded, as clear
// is set. On update a MODIFY changes the existing entry and installs none if it is missing.
cofflowmod velt_ofdpa_fm_driver::enable_policy_8021d(uint8_t v, bool update) const {
  cofflowmod fm = policy_to_controller(v, update ? MODIFY : ADD, 8, cookie_class(3), idle_timeout, max_len, true);
  matches(fm).add_ofb_eth_dst(stp_mac, stp_mask);
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_policy_8021d(uint8_t v) const {
  cofflowmod fm = flow(v, TABLE_POLICY_ACL, DELETE, 8, cookie_class(3));
  matches(fm).add_ofb_eth_dst(stp_mac, stp_mask);
  return fm;
}

namespace {

// The fields of a caller's match that a policy entry takes. Masked fields
// enter with their value ANDed with the mask, so the entry never carries bits
// outside its mask. An IPv4 or ARP address given without a mask enters as
// it is; enable and disable take the same fields, so a delete still finds
// its entry.
void copy_acl_match(coxmatches &to, const cofmatch &match) {
  const coxmatches &from = match.get_matches();
  // Fields absent from the caller's match stay absent, so they act as wildcards in the entry.
  if (from.has_ofb_in_port())
    to.add_ofb_in_port(from.get_ofb_in_port().get_u32value());
  if (from.has_ofb_eth_type())
    to.add_ofb_eth_type(from.get_ofb_eth_type().get_u16value());
  if (from.has_ofb_eth_src()) {
    const auto &f = from.get_ofb_eth_src();
    if (f.get_oxm_hasmask())
      to.add_ofb_eth_src(f.get_u48masked_value_as_lladdr(), f.get_u48mask_as_lladdr());
    else
      to.add_ofb_eth_src(f.get_u48value_as_lladdr());
  }
  if (from.has_ofb_eth_dst()) {
    const auto &f = from.get_ofb_eth_dst();
    if (f.get_oxm_hasmask())
      to.add_ofb_eth_dst(f.get_u48masked_value_as_lladdr(), f.get_u48mask_as_lladdr());
    else
      to.add_ofb_eth_dst(f.get_u48value_as_lladdr());
  }
  if (from.has_ofb_vlan_vid()) {
    const auto &f = from.get_ofb_vlan_vid();
    if (f.get_oxm_hasmask()) {
      // The mask is applied before the check, so bits that the mask excludes cannot make it fail.
      uint16_t vid = f.get_u16value() & f.get_u16mask();
      OFDPA_CHECK_MSG((vid & ~OFPVID_PRESENT & 0xffff) < 0x1000,
                      "(matches.get_vlan_vid() & ~OFPVID_PRESENT) < 0x1000");
      to.add_ofb_vlan_vid(vid, f.get_u16mask());
    } else {
      // The present bit is taken out first, so 0x1005 is tested as 5 and passes, while 0x2005
      // stays 0x2005 and throws. Plain 0, the untagged match, passes too.
      OFDPA_CHECK_MSG((f.get_u16value() & ~OFPVID_PRESENT & 0xffff) < 0x1000,
                      "(matches.get_vlan_vid_value() & ~OFPVID_PRESENT) < 0x1000");
      to.add_ofb_vlan_vid(f.get_u16value());
    }
  }
  if (from.has_ofb_vlan_pcp())
    to.add_ofb_vlan_pcp(from.get_ofb_vlan_pcp().get_u8value());
  if (from.has_ofb_ipv4_src()) {
    const auto &f = from.get_ofb_ipv4_src();
    if (f.get_oxm_hasmask())
      to.add_ofb_ipv4_src(f.get_u32masked_value_as_addr(), f.get_u32mask_as_addr());
    else
      to.add_ofb_ipv4_src(f.get_u32value_as_addr());
  }
  if (from.has_ofb_ipv4_dst()) {
    const auto &f = from.get_ofb_ipv4_dst();
    if (f.get_oxm_hasmask())
      to.add_ofb_ipv4_dst(f.get_u32masked_value_as_addr(), f.get_u32mask_as_addr());
    else
      to.add_ofb_ipv4_dst(f.get_u32value_as_addr());
  }
  if (from.has_ofb_ip_proto())
    to.add_ofb_ip_proto(from.get_ofb_ip_proto().get_u8value());
  if (from.has_ofb_ip_dscp())
    to.add_ofb_ip_dscp(from.get_ofb_ip_dscp().get_u8value());
  if (from.has_ofb_ip_ecn())
    to.add_ofb_ip_ecn(from.get_ofb_ip_ecn().get_u8value());
  if (from.has_ofb_tcp_src())
    to.add_ofb_tcp_src(from.get_ofb_tcp_src().get_u16value());
  if (from.has_ofb_udp_src())
    to.add_ofb_udp_src(from.get_ofb_udp_src().get_u16value());
  if (from.has_ofb_sctp_src())
    to.add_ofb_sctp_src(from.get_ofb_sctp_src().get_u16value());
  if (from.has_ofb_icmpv4_type())
    to.add_ofb_icmpv4_type(from.get_ofb_icmpv4_type().get_u8value());
  if (from.has_ofb_icmpv4_code())
    to.add_ofb_icmpv4_code(from.get_ofb_icmpv4_code().get_u8value());
  if (from.has_ofb_tcp_dst())
    to.add_ofb_tcp_dst(from.get_ofb_tcp_dst().get_u16value());
  if (from.has_ofb_udp_dst())
    to.add_ofb_udp_dst(from.get_ofb_udp_dst().get_u16value());
  if (from.has_ofb_sctp_dst())
    to.add_ofb_sctp_dst(from.get_ofb_sctp_dst().get_u16value());
  // The ARP sender address is handled as a raw 32-bit number, so the AND is written out here where
  // the other fields use a masked getter.
  if (from.has_ofb_arp_spa()) {
    const auto &f = from.get_ofb_arp_spa();
    if (f.get_oxm_hasmask())
      to.add_ofb_arp_spa(f.get_u32value() & f.get_u32mask(), f.get_u32mask());
    else
      to.add_ofb_arp_spa(f.get_u32value());
  }
}

}  // namespace

// General entry point for policy entries; the send-to-rewrite methods are built on it. The cookie
// is the caller's handle: disable_policy_acl_generic compares it in full, so it has to be kept to
// remove the entry later.
cofflowmod velt_ofdpa_fm_driver::enable_policy_acl_generic(uint8_t v, const cofmatch &match, bool clear,
                                                           uint32_t meter_id, uint32_t goto_table_id,
                                                           uint64_t cookie, const cofactions &apply,
                                                           const cofactions &write) const {
  cofflowmod fm = flow(v, TABLE_POLICY_ACL, ADD, 2, cookie);
  fm.set_idle_timeout(idle_timeout);
  if (idle_timeout)
    fm.set_flags(SEND_FLOW_REM);
  copy_acl_match(matches(fm), match);
  cofinstructions &inst = fm.set_instructions();
  // Meter 0 means no meter; OpenFlow numbers meters from 1.
  if (meter_id)
    inst.set_inst_meter().set_meter_id(meter_id);
  // Table 0 can serve as the mark for no jump, because a goto may only lead to a higher table
  // number.
  if (goto_table_id)
    inst.set_inst_goto_table().set_table_id(static_cast<uint8_t>(goto_table_id));
  // Clear together with write yields exactly the new actions, since OpenFlow runs clear before
  // write whatever the order of the calls here.
  if (clear)
    inst.set_inst_clear_actions();
  // An empty list produces no instruction instead of an empty one.
  if (apply.size()) {
    cofactions &a = inst.set_inst_apply_actions().set_actions();
    a = apply;
    // Set after the assignment, because the caller's list may have been built for another protocol
    // version and the message must be uniform.
    a.set_version(v);
  }
  if (write.size()) {
    cofactions &w = inst.set_inst_write_actions().set_actions();
    w = write;
    w.set_version(v);
  }
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::disable_policy_acl_generic(uint8_t v, const cofmatch &match,
                                                            uint64_t cookie) const {
  cofflowmod fm = flow(v, TABLE_POLICY_ACL, DELETE, 2, cookie);
  // The match is copied by the same routine as on install, and the delete is not strict, so
  // narrower entries would also fit. The exact cookie limits it to the entries installed under
  // that cookie.
  fm.set_cookie_mask(ALL_COOKIE_BITS);
  copy_acl_match(matches(fm), match);
  return fm;
}

// Diverts frames of one VLAN and destination MAC into a group, for instance one built by
// enable_group_l2_rewrite. Clear is not needed: an action set holds one group action, so the one
// written here replaces the one from bridging.
cofflowmod velt_ofdpa_fm_driver::enable_send_to_l2_rewrite(uint8_t v, uint16_t vid, const caddress_ll &mac,
                                                           uint32_t group, uint64_t cookie) const {
  cofmatch match(v, OFPMT_OXM);
  match.set_matches().add_ofb_vlan_vid(tagged(vid));
  match.set_matches().add_ofb_eth_dst(mac);
  cofactions write(v);
  write.add_action_group(cindex(0)).set_group_id(group);
  return enable_policy_acl_generic(v, match, false, 0, 0, cookie, cofactions(v), write);
}

cofflowmod velt_ofdpa_fm_driver::disable_send_to_l2_rewrite(uint8_t v, uint16_t vid, const caddress_ll &mac,
                                                            uint64_t cookie) const {
  cofmatch match(v, OFPMT_OXM);
  match.set_matches().add_ofb_vlan_vid(tagged(vid));
  match.set_matches().add_ofb_eth_dst(mac);
  return disable_policy_acl_generic(v, match, cookie);
}

// Leaving out the MAC makes the non-strict delete cover every destination in the VLAN. Other ACL
// entries of that VLAN survive, because their cookies differ from the one given.
cofflowmod velt_ofdpa_fm_driver::disable_send_to_l2_rewrite_all(uint8_t v, uint16_t vid, uint64_t cookie) const {
  cofmatch match(v, OFPMT_OXM);
  match.set_matches().add_ofb_vlan_vid(tagged(vid));
  return disable_policy_acl_generic(v, match, cookie);
}

// ---- egress VLAN table 210 and egress TPID table 235 ----------------------

namespace {

// Entries of table 210 hold only for frames that an unfiltered L2 group
// marked as allowed to change VLAN.
cofflowmod egress_vlan(uint8_t v, uint8_t command, uint32_t port, uint16_t vid) {
  // Push and rewrite entries share this match and priority. For one port and VLAN the later ADD
  // therefore replaces the earlier one, and either delete method removes whichever is installed.
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_EGRESS_VLAN, command, 2, cookie_class(4));
  // The match is on the output port in the action set, as the frame is already on its way out; the
  // ingress port plays no part.
  add_exp_match(matches(fm), coxmatch_ofb_actset_output(port));
  add_exp_match(matches(fm), coxmatch_ofb_allow_vlan_translation(1));
  matches(fm).add_ofb_vlan_vid(tagged(vid));
  return fm;
}

cofflowmod egress_tpid(uint8_t v, uint8_t command, uint32_t port) {
  cofflowmod fm = flow(v, velt_ofdpa_fm_driver::TABLE_EGRESS_TPID, command, 2, cookie_class(0));
  add_exp_match(matches(fm), coxmatch_ofb_actset_output(port));
  // Fits any tagged frame leaving by the port, so one entry covers all VLANs.
  matches(fm).add_ofb_vlan_vid(OFPVID_PRESENT, OFPVID_PRESENT);
  return fm;
}

// Copies the 16 bits of one field into another.
experimental::ext320::cofaction_body_copy_field copy_field_body(uint32_t src_oxm_id, uint32_t dst_oxm_id) {
  experimental::ext320::cofaction_body_copy_field body(24);
  body.set_exp_type(experimental::ext320::ONF_ET_COPY_FIELD);
  body.set_n_bits(16);
  body.set_src_offset(0);
  body.set_dst_offset(0);
  // The two zeros are the experimenter ids of source and destination; both fields used here are
  // standard ones that need none.
  body.set_oxm_ids(src_oxm_id, 0, dst_oxm_id, 0);
  return body;
}

// These are OXM headers: the upper 16 bits are the class and the field number sits above the mask
// bit and the length byte. So 0x80000c00 is class 0x8000 with field 6, and 0x80010200 is class
// 0x8001 with field 1. The length byte is 0 in both.
constexpr uint32_t OXM_ID_VLAN_VID = 0x80000c00;
constexpr uint32_t OXM_ID_PACKET_REG_1 = 0x80010200;

}  // namespace

cofflowmod velt_ofdpa_fm_driver::enable_vlan_egress_push_tag(uint8_t v, uint32_t port, uint16_t vid,
                                                             uint16_t outer_vid) const {
  cofflowmod fm = egress_vlan(v, ADD, port, vid);
  // The push has to come before the set-field, which acts on the outermost tag: in the other order
  // the inner VLAN would be overwritten. For vid 10 and outer_vid 200 the frame leaves with 10
  // inside and 200, written as 0x10c8, outside.
  apply_actions(fm).add_action_push_vlan(cindex(0)).set_eth_type(0x8100);
  apply_actions(fm).add_action_set_field(cindex(1)).set_oxm(coxmatch_ofb_vlan_vid(tagged(outer_vid)));
  goto_table(fm, TABLE_EGRESS_AFTER_VLAN);
  return fm;
}

// The outer VLAN is not part of the match, so the last argument is ignored; it keeps the signature
// parallel to the enable method.
cofflowmod velt_ofdpa_fm_driver::disable_vlan_egress_push_tag(uint8_t v, uint32_t port, uint16_t vid,
                                                              uint16_t) const {
  return egress_vlan(v, DELETE, port, vid);
}

// Replaces the VLAN id and leaves the number of tags alone: a frame in VLAN 10 with new_vid 20
// goes out with 0x1014. It takes effect just for ports reached through an unfiltered group.
cofflowmod velt_ofdpa_fm_driver::rewrite_vlan_egress(uint8_t v, uint32_t port, uint16_t vid, uint16_t new_vid) const {
  cofflowmod fm = egress_vlan(v, ADD, port, vid);
  apply_actions(fm).add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_vlan_vid(tagged(new_vid)));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_rewritten_vlan_egress(uint8_t v, uint32_t port, uint16_t vid,
                                                              uint16_t) const {
  return egress_vlan(v, DELETE, port, vid);
}

// The outer tag gets TPID 0x88a8 and keeps its VLAN id: the id is saved in
// packet register 1 across the pop and the push.
cofflowmod velt_ofdpa_fm_driver::set_port_tpid(uint8_t v, uint32_t port) const {
  // The indexes 0 to 3 are a strict sequence, since these actions run in order. VLAN 200 is first
  // saved to the register, then the old tag is popped, a new one pushed and 200 copied back.
  // Without the save, the pushed tag would take its id from the inner tag, or 0 if there is none.
  cofflowmod fm = egress_tpid(v, ADD, port);
  cofactions &apply = apply_actions(fm);
  auto &save = apply.add_action_experimenter(cindex(0));
  save.set_exp_id(experimental::ext320::ONF_EXPERIMENTER_ID);
  save.set_exp_body(copy_field_body(OXM_ID_VLAN_VID, OXM_ID_PACKET_REG_1));
  apply.add_action_pop_vlan(cindex(1));
  apply.add_action_push_vlan(cindex(2)).set_eth_type(0x88a8);
  auto &restore = apply.add_action_experimenter(cindex(3));
  restore.set_exp_id(experimental::ext320::ONF_EXPERIMENTER_ID);
  restore.set_exp_body(copy_field_body(OXM_ID_PACKET_REG_1, OXM_ID_VLAN_VID));
  return fm;
}

cofflowmod velt_ofdpa_fm_driver::remove_port_tpid(uint8_t v, uint32_t port) const {
  return egress_tpid(v, DELETE, port);
}

// ---- L2 groups --------------------------------------------------------------

namespace {

// A filtered interface marks the frame with allow-VLAN-translation 0, an
// unfiltered one with 1.
void l2_interface_bucket(cofgroupmod &gm, uint32_t port, bool untagged, uint8_t allow_translation) {
  cofactions &actions = single_bucket(gm);
  // Actions are numbered without gaps: an untagged port has pop 0, mark 1, output 2; a tagged one
  // has mark 0, output 1.
  uint32_t next = 0;
  if (untagged)
    actions.add_action_pop_vlan(cindex(next++));
  add_set_field(actions, cindex(next++), coxmatch_ofb_allow_vlan_translation(allow_translation));
  actions.add_action_output(cindex(next)).set_port_no(port);
}

}  // namespace

// Final step for a frame leaving a port in one VLAN; with untagged set, the tag is removed on the
// way out. Use update for an id that exists, since OpenFlow rejects an ADD of a known group and a
// MODIFY of an unknown one.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_interface(uint8_t v, uint32_t port, uint16_t vid, bool untagged,
                                                            bool update) const {
  OFDPA_CHECK(vid < 0x1000);
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_interface(port, vid));
  l2_interface_bucket(gm, port, untagged, 0);
  return gm;
}

// Deleting a group also makes the switch drop the flow entries that point to it, so bridging
// entries using this port and VLAN go with it.
cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_interface(uint8_t v, uint32_t port, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000);
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_interface(port, vid));
}

// Differs from the plain interface group in the type inside the id, so both can exist for the same
// port and VLAN. Flows must name the matching kind, as add_bridging_unicast_vlan does through its
// trunk flag.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_trunk_interface(uint8_t v, uint32_t port, uint16_t vid,
                                                                  bool untagged, bool update) const {
  OFDPA_CHECK(vid < 0x1000);
  cofgroupmod gm =
      group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_trunk_interface(port, vid));
  l2_interface_bucket(gm, port, untagged, 0);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_trunk_interface(uint8_t v, uint32_t port, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000);
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_trunk_interface(port, vid));
}

// One group serves all VLANs of the port, so it has no pop step and tags stay on. Its mark of 1 is
// what lets the entries of egress table 210 match afterwards.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_unfiltered_interface(uint8_t v, uint32_t port) const {
  cofgroupmod gm = group(v, OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_unfiltered_interface(port));
  l2_interface_bucket(gm, port, false, 1);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_unfiltered_interface(uint8_t v, uint32_t port) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_unfiltered_interface(port));
}

cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_trunk_unfiltered_interface(uint8_t v, uint32_t port) const {
  cofgroupmod gm = group(v, OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_trunk_unfiltered_interface(port));
  l2_interface_bucket(gm, port, false, 1);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_trunk_unfiltered_interface(uint8_t v, uint32_t port) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_trunk_unfiltered_interface(port));
}

// Changes any of VLAN, source MAC and destination MAC and then hands the frame to the L2 group. A
// vid of 0 or a null MAC leaves that field unchanged.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_rewrite(uint8_t v, uint32_t index, uint32_t l2_interface,
                                                          uint16_t vid, caddress_ll src_mac,
                                                          caddress_ll dst_mac) const {
  OFDPA_CHECK(vid < 0x1000);
  cofgroupmod gm = group(v, OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_rewrite(index));
  cofactions &actions = single_bucket(gm);
  // With just a destination MAC given, it gets index 0 and the group index 1; with nothing given,
  // the group stands alone at 0.
  uint32_t next = 0;
  if (vid)
    actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_vlan_vid(tagged(vid)));
  if (src_mac != null_mac)
    actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_eth_src(src_mac));
  if (dst_mac != null_mac)
    actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_eth_dst(dst_mac));
  actions.add_action_group(cindex(next)).set_group_id(l2_interface);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_rewrite(uint8_t v, uint32_t index) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_rewrite(index));
}

// Each frame is copied to every member, and the members are ids of groups that must already exist.
// An update replaces the whole bucket list, so pass the complete set and not just the change. An
// empty set gives a group without buckets, which drops the frames.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_multicast(uint8_t v, uint16_t index, uint16_t vid,
                                                            const std::set<uint32_t> &members, bool update) const {
  OFDPA_CHECK(vid < 0x1000);
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_ALL, group_id_l2_multicast(index, vid));
  group_member_buckets(gm, members);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_multicast(uint8_t v, uint16_t index, uint16_t vid) const {
  OFDPA_CHECK(vid < 0x1000);
  return group(v, OFPGC_DELETE, OFPGT_ALL, group_id_l2_multicast(index, vid));
}

// Built like the multicast group, also with the full member set on update, but vid comes before
// index here and the other way round in enable_group_l2_multicast. Both are 16-bit numbers, so the
// compiler does not notice a swap.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_flood(uint8_t v, uint16_t vid, uint16_t index,
                                                        const std::set<uint32_t> &members, bool update) const {
  OFDPA_CHECK(vid < 0x1000);
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_ALL, group_id_l2_flood(vid, index));
  group_member_buckets(gm, members);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_flood(uint8_t v, uint16_t vid, uint16_t index) const {
  OFDPA_CHECK(vid < 0x1000);
  return group(v, OFPGC_DELETE, OFPGT_ALL, group_id_l2_flood(vid, index));
}

// ---- L3 and overlay groups -----------------------------------------------

// The VLAN of the chained L2 group becomes the frame's VLAN; the unfiltered
// types carry none and give 0x1000.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l3_unicast(uint8_t v, uint32_t index, const caddress_ll &src_mac,
                                                          const caddress_ll &dst_mac, uint32_t l2_interface,
                                                          bool update) const {
  // Limits the chained group to four types, as the VLAN for the set-field below is read from its
  // id.
  OFDPA_CHECK(0 == get_group_type(l2_interface) || 11 == get_group_type(l2_interface) ||
              12 == get_group_type(l2_interface) || 13 == get_group_type(l2_interface));
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_INDIRECT, group_id_l3_unicast(index));
  cofactions &actions = single_bucket(gm);
  actions.add_action_set_field(cindex(0)).set_oxm(coxmatch_ofb_eth_src(src_mac));
  actions.add_action_set_field(cindex(1)).set_oxm(coxmatch_ofb_eth_dst(dst_mac));
  // The VLAN comes out of the group id and not from an argument, so the frame cannot end up in a
  // VLAN other than the one its L2 group serves. A filtered group for VLAN 10 gives 0x100a.
  actions.add_action_set_field(cindex(2)).set_oxm(coxmatch_ofb_vlan_vid(tagged(get_group_vid(l2_interface))));
  actions.add_action_group(cindex(3)).set_group_id(l2_interface);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l3_unicast(uint8_t v, uint32_t index) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l3_unicast(index));
}

// Like the unicast group, but the destination MAC is optional and there is no update: changing one
// means deleting it and adding it again.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l3_interface(uint8_t v, uint32_t index, const caddress_ll &src_mac,
                                                            uint32_t l2_interface,
                                                            const caddress_ll &dst_mac) const {
  OFDPA_CHECK_MSG(is_l2_interface_type(l2_interface), "wrong l2 group in enable_group_l3_interface");
  cofgroupmod gm = group(v, OFPGC_ADD, OFPGT_INDIRECT, group_id_l3_interface(index));
  cofactions &actions = single_bucket(gm);
  uint32_t next = 0;
  actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_eth_src(src_mac));
  // Skipping this step moves the later ones up: VLAN and group have indexes 1 and 2 without it, 2
  // and 3 with it.
  if (dst_mac != null_mac)
    actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_eth_dst(dst_mac));
  actions.add_action_set_field(cindex(next++)).set_oxm(coxmatch_ofb_vlan_vid(tagged(get_group_vid(l2_interface))));
  actions.add_action_group(cindex(next)).set_group_id(l2_interface);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l3_interface(uint8_t v, uint32_t index) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l3_interface(index));
}

// The set-field takes the VLAN id as given (only the present bit added),
// while the identifiers cut it to 12 bits.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l3_multicast(uint8_t v, uint32_t port, uint16_t vid) const {
  cofgroupmod gm = group(v, OFPGC_ADD, OFPGT_ALL, group_id_l3_multicast(port, vid));
  cofactions &actions = single_bucket(gm);
  // Relies on the filtered L2 interface group of the same port and VLAN, so
  // enable_group_l2_interface has to run first. The group sits at index 0, yet the set-field still
  // takes effect before it, because a bucket is an action set and its group action runs last.
  actions.add_action_group(cindex(0)).set_group_id(group_id_l2_interface(port, vid & 0xfff));
  actions.add_action_set_field(cindex(1)).set_oxm(coxmatch_ofb_vlan_vid(tagged(vid)));
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l3_multicast(uint8_t v, uint32_t port, uint16_t vid) const {
  return group(v, OFPGC_DELETE, OFPGT_ALL, group_id_l3_multicast(port, vid));
}

// A SELECT group sends each packet to one of its buckets instead of to all, which spreads traffic
// over equal next hops. Members are group ids; an update must list all remaining next hops.
cofgroupmod velt_ofdpa_fm_driver::enable_group_l3_ecmp(uint8_t v, uint32_t index, const std::set<uint32_t> &members,
                                                       bool update) const {
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_SELECT, group_id_l3_ecmp(index));
  group_member_buckets(gm, members);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l3_ecmp(uint8_t v, uint32_t index) const {
  return group(v, OFPGC_DELETE, OFPGT_SELECT, group_id_l3_ecmp(index));
}

cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_overlay_flood(uint8_t v, uint16_t tunnel_id, uint16_t index,
                                                                const std::set<uint32_t> &members,
                                                                bool update) const {
  cofgroupmod gm =
      group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_INDIRECT, group_id_l2_overlay_flood(tunnel_id, index));
  // The members are tunnel port numbers, not group ids as in the VLAN flood group, so nothing has
  // to be installed before them.
  output_member_buckets(gm, members);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_overlay_flood(uint8_t v, uint16_t tunnel_id,
                                                                 uint16_t index) const {
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_overlay_flood(tunnel_id, index));
}

cofgroupmod velt_ofdpa_fm_driver::enable_group_l2_overlay_multicast(uint8_t v, uint16_t tunnel_id, uint16_t index,
                                                                    const std::set<uint32_t> &members,
                                                                    bool update) const {
  // Keeps tunnel_id to 12 bits, 4095 at most. The delete method has the same limit, so both
  // compute the same group id from the same arguments.
  OFDPA_CHECK(tunnel_id < 0x1000);
  cofgroupmod gm = group(v, update ? OFPGC_MODIFY : OFPGC_ADD, OFPGT_INDIRECT,
                         group_id_l2_overlay_multicast(tunnel_id, index));
  output_member_buckets(gm, members);
  return gm;
}

cofgroupmod velt_ofdpa_fm_driver::disable_group_l2_overlay_multicast(uint8_t v, uint16_t tunnel_id,
                                                                     uint16_t index) const {
  OFDPA_CHECK(tunnel_id < 0x1000);
  return group(v, OFPGC_DELETE, OFPGT_INDIRECT, group_id_l2_overlay_multicast(tunnel_id, index));
}

}  // namespace openflow
}  // namespace velt
