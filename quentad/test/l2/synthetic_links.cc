/*
 * The spec builders fill a link_spec, link_message writes it as an RTM_NEWLINK message, and libnl
 * parses that into an object which put stores in the mirror's link cache. The created, updated and
 * deleted methods pair such a cache change with the matching call into the mirror, whereas the
 * bridge VLAN and multicast methods change their caches without telling it. The caches are the
 * shared state, so a link must be cached before it can be updated or deleted. Failures surface as
 * exceptions, and a borrowed pointer lasts until its object is replaced or removed.
 */
#include "synthetic_links.h"

#include <linux/if_arp.h>
#include <linux/if_bridge.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <netinet/in.h>

#include <cstring>
#include <stdexcept>

#include <netlink/attr.h>
#include <netlink/cache.h>
#include <netlink/msg.h>
#include <netlink/object.h>
#include <netlink/route/link.h>

#include <velt/common/caddress.h>

#include "netlink/libnl37.h"

namespace quenta::test {

namespace {

// Lets a unique_ptr own the message, so that a half-built one is freed when check or nest throws.
struct msg_deleter {
  void operator()(nl_msg *m) const { nlmsg_free(m); }
};
using msg_ptr = std::unique_ptr<nl_msg, msg_deleter>;

// libnl's put functions return a negative code, for instance when the message has no room left.
// Throwing here keeps an incomplete message from reaching the parser.
void check(int rc) {
  if (rc < 0)
    throw std::runtime_error("building a netlink message failed");
}

// Opens a nested attribute. The caller must hand the result to nla_nest_end, which writes the
// length from here to the message's current end, so inner nests have to be closed before outer
// ones.
nlattr *nest(nl_msg *msg, int type) {
  nlattr *a = nla_nest_start(msg, NLA_F_NESTED | type);
  if (!a)
    throw std::runtime_error("building a netlink message failed");
  return a;
}

// Writes the type-specific part of a plain link: what it is (kind) and what it is to its master
// (slave kind). A field left at -1 has its attribute omitted, so the parsed object looks like one
// whose kernel did not report it.
void put_linkinfo(nl_msg *msg, const link_spec &s) {
  if (s.kind.empty() && s.slave_kind.empty())
    return;
  nlattr *info = nest(msg, IFLA_LINKINFO);
  if (!s.kind.empty()) {
    check(nla_put_string(msg, IFLA_INFO_KIND, s.kind.c_str()));
    nlattr *data = nest(msg, IFLA_INFO_DATA);
    if (s.kind == "bridge") {
      if (s.vlan_filtering >= 0)
        check(nla_put_u8(msg, IFLA_BR_VLAN_FILTERING,
                         static_cast<uint8_t>(s.vlan_filtering)));
      if (s.ageing_time >= 0)
        check(nla_put_u32(msg, IFLA_BR_AGEING_TIME,
                          static_cast<uint32_t>(s.ageing_time)));
    } else if (s.kind == "bond") {
      if (s.bond_mode >= 0)
        check(nla_put_u8(msg, IFLA_BOND_MODE, static_cast<uint8_t>(s.bond_mode)));
    } else if (s.kind == "vlan") {
      check(nla_put_u16(msg, IFLA_VLAN_ID, static_cast<uint16_t>(s.vlan_id)));
      // The protocol travels in network byte order, 0x8100 as the bytes 81 00, while the VLAN id
      // above is in host order.
      check(nla_put_u16(msg, IFLA_VLAN_PROTOCOL, htons(s.vlan_proto)));
    } else if (s.kind == "vrf" && s.vrf_table >= 0) {
      check(nla_put_u32(msg, IFLA_VRF_TABLE,
                        static_cast<uint32_t>(s.vrf_table)));
    }
    nla_nest_end(msg, data);
  }
  if (!s.slave_kind.empty()) {
    check(nla_put_string(msg, IFLA_INFO_SLAVE_KIND, s.slave_kind.c_str()));
    nlattr *data = nest(msg, IFLA_INFO_SLAVE_DATA);
    // State 0 is a real value, the active member, so the test is for negative and not for zero.
    if (s.slave_kind == "bond" && s.bond_slave_state >= 0)
      check(nla_put_u8(msg, IFLA_BOND_SLAVE_STATE,
                       static_cast<uint8_t>(s.bond_slave_state)));
    nla_nest_end(msg, data);
  }
  nla_nest_end(msg, info);
}

// The bridge's view of a port: its options and its VLANs.
void put_bridge_port(nl_msg *msg, const link_spec &s) {
  nlattr *protinfo = nest(msg, IFLA_PROTINFO);
  if (s.stp_state >= 0)
    check(nla_put_u8(msg, IFLA_BRPORT_STATE, static_cast<uint8_t>(s.stp_state)));
  check(nla_put_u8(msg, IFLA_BRPORT_UNICAST_FLOOD, s.unicast_flood));
  check(nla_put_u8(msg, IFLA_BRPORT_LEARNING, 1));
  check(nla_put_u8(msg, IFLA_BRPORT_LOCKED, s.locked));
  nla_nest_end(msg, protinfo);

  nlattr *spec = nest(msg, IFLA_AF_SPEC);
  for (const auto &v : s.vlans) {
    // One attribute per VLAN. A VLAN that is both PVID and untagged gets the flags 0x2 | 0x4 =
    // 0x6, a plain tagged one gets 0.
    bridge_vlan_info info{};
    info.vid = v.vid;
    info.flags = static_cast<uint16_t>((v.pvid ? BRIDGE_VLAN_INFO_PVID : 0) |
                                       (v.untagged ? BRIDGE_VLAN_INFO_UNTAGGED
                                                   : 0));
    check(nla_put(msg, IFLA_BRIDGE_VLAN_INFO, sizeof(info), &info));
  }
  nla_nest_end(msg, spec);
}

msg_ptr new_message(int type) {
  msg_ptr msg(nlmsg_alloc_simple(type, 0));
  if (!msg)
    throw std::bad_alloc();
  // nl_msg_parse picks the parser by protocol and message type, so without the protocol it would
  // not find one for this message.
  nlmsg_set_proto(msg.get(), NETLINK_ROUTE);
  return msg;
}

msg_ptr link_message(const link_spec &s) {
  msg_ptr msg = new_message(RTM_NEWLINK);
  ifinfomsg ifi{};
  ifi.ifi_family = static_cast<unsigned char>(s.family);
  ifi.ifi_type = ARPHRD_ETHER;
  ifi.ifi_index = s.ifindex;
  ifi.ifi_flags = s.up ? IFF_UP | IFF_RUNNING : 0;
  // The fixed header has to come before the attributes, because the parser looks for them right
  // behind it.
  check(nlmsg_append(msg.get(), &ifi, sizeof(ifi), NLMSG_ALIGNTO));
  check(nla_put_string(msg.get(), IFLA_IFNAME, s.name.c_str()));
  velt::caddress_ll mac(s.mac);
  check(nla_put(msg.get(), IFLA_ADDRESS, 6, mac.somem()));
  check(nla_put_u32(msg.get(), IFLA_MTU, 1500));
  // No master is expressed by leaving the attribute out, which is how a spec with master 0 makes a
  // port leave its bridge or bond.
  if (s.master)
    check(nla_put_u32(msg.get(), IFLA_MASTER, static_cast<uint32_t>(s.master)));
  if (s.lower)
    check(nla_put_u32(msg.get(), IFLA_LINK, static_cast<uint32_t>(s.lower)));
  // The family decides which half of the spec is sent: kind and slave kind are ignored for
  // AF_BRIDGE, and the STP state, flags and VLANs for the others.
  if (s.family == AF_BRIDGE)
    put_bridge_port(msg.get(), s);
  else
    put_linkinfo(msg.get(), s);
  return msg;
}

// Parser callback. The parser drops its own reference once this returns, so the object is kept by
// taking another. Objects after the first are ignored.
void keep_first(nl_object *o, void *arg) {
  auto *out = static_cast<nl_object **>(arg);
  if (!*out) {
    nl_object_get(o);
    *out = o;
  }
}

// Parses with the raw attributes recorded, as the mirror's own parsing does.
nl_object *parse_message(nl_msg *msg) {
  // The callback is empty because parsing a message here is not yet an event. The scope must
  // surround nl_msg_parse.
  nl37::change_router router([](nl_cache *, nl_object *, nl_object *, uint64_t,
                                int, void *) {},
                             nullptr);
  nl37::change_router::scope scope(router);
  // Stays null when the message parses without yielding an object, which counts as a failure too.
  // On success the caller owns the reference taken by keep_first.
  nl_object *out = nullptr;
  if (nl_msg_parse(msg, keep_first, &out) < 0 || !out)
    throw std::runtime_error("libnl did not parse the made-up message");
  return out;
}

rtnl_link *as_link(nl_object *o) { return reinterpret_cast<rtnl_link *>(o); }

msg_ptr mdb_message(int type, int bridge, int port, uint16_t vid,
                    const std::string &group, const std::string &source) {
  msg_ptr msg = new_message(type);
  br_port_msg bpm{};
  bpm.family = AF_BRIDGE;
  bpm.ifindex = static_cast<uint32_t>(bridge);
  check(nlmsg_append(msg.get(), &bpm, sizeof(bpm), NLMSG_ALIGNTO));
  br_mdb_entry e{};
  e.ifindex = static_cast<uint32_t>(port);
  e.state = MDB_PERMANENT;
  e.vid = vid;
  // The group's form selects the entry type. A MAC address such as 01:00:5e:01:02:03 fails both
  // inet_pton calls, since six groups without "::" are no IPv6 address, and ends up as a layer-2
  // entry with protocol 0.
  if (inet_pton(AF_INET, group.c_str(), &e.addr.u.ip4) == 1) {
    e.addr.proto = htons(ETH_P_IP);
  } else if (inet_pton(AF_INET6, group.c_str(), &e.addr.u.ip6) == 1) {
    e.addr.proto = htons(ETH_P_IPV6);
  } else {
    velt::caddress_ll mac(group);
    std::memcpy(e.addr.u.mac_addr, mac.somem(), ETH_ALEN);
    e.addr.proto = 0;
  }
  nlattr *db = nest(msg.get(), MDBA_MDB);
  nlattr *entry = nest(msg.get(), MDBA_MDB_ENTRY);
  nlattr *info = nla_nest_start(msg.get(), MDBA_MDB_ENTRY_INFO);
  if (!info)
    throw std::bad_alloc();
  // This attribute starts with the bare struct and carries its optional attributes behind it, so
  // the struct is appended directly, padded to the attribute alignment.
  check(nlmsg_append(msg.get(), &e, sizeof(e), NLA_ALIGNTO));
  if (!source.empty()) {
    unsigned char src[16];
    bool v4 = inet_pton(AF_INET, source.c_str(), src) == 1;
    if (!v4 && inet_pton(AF_INET6, source.c_str(), src) != 1)
      throw std::invalid_argument("bad source " + source);
    // The length, 4 or 16 bytes, tells an IPv4 source from an IPv6 one.
    check(nla_put(msg.get(), MDBA_MDB_EATTR_SOURCE, v4 ? 4 : 16, src));
  }
  nla_nest_end(msg.get(), info);
  nla_nest_end(msg.get(), entry);
  nla_nest_end(msg.get(), db);
  return msg;
}

} // namespace

link_spec bridge_spec(int ifindex, const std::string &name, int vlan_filtering,
                      int ageing_time) {
  link_spec s;
  s.ifindex = ifindex;
  s.name = name;
  s.kind = "bridge";
  s.mac = "02:00:00:00:0b:00";
  s.vlan_filtering = vlan_filtering;
  s.ageing_time = ageing_time;
  return s;
}

link_spec port_spec(int ifindex, const std::string &name, int master) {
  link_spec s;
  s.ifindex = ifindex;
  s.name = name;
  s.kind = "tun";
  // The remainder keeps the last part at two digits, 10 to 99: ifindex 1001 gives 1001 % 90 = 11
  // and so ":21". Ports whose ifindexes differ by 90 share an address.
  s.mac = "02:00:00:00:00:" + std::to_string(10 + ifindex % 90);
  s.master = master;
  if (master)
    s.slave_kind = "bridge";
  return s;
}

// Describes the second object of a bridged port: same ifindex as the plain link but family
// AF_BRIDGE, so both can be cached side by side.
link_spec bridge_port_spec(int ifindex, const std::string &name, int master,
                           std::vector<port_vlan> vlans, int stp_state) {
  link_spec s = port_spec(ifindex, name, master);
  s.family = AF_BRIDGE;
  s.kind.clear();
  s.slave_kind.clear();
  s.vlans = std::move(vlans);
  s.stp_state = stp_state;
  return s;
}

link_spec bond_spec(int ifindex, const std::string &name, int mode,
                    int master) {
  link_spec s;
  s.ifindex = ifindex;
  s.name = name;
  s.kind = "bond";
  s.mac = "02:00:00:00:0d:00";
  s.bond_mode = mode;
  s.master = master;
  if (master)
    s.slave_kind = "bridge";
  return s;
}

link_spec bond_member_spec(int ifindex, const std::string &name, int bond,
                           int state) {
  // Called without a master, so that port_spec does not mark the port as a bridge member before
  // the bond is filled in.
  link_spec s = port_spec(ifindex, name);
  s.master = bond;
  s.slave_kind = "bond";
  s.bond_slave_state = state;
  return s;
}

link_spec vlan_spec(int ifindex, const std::string &name, int lower, int vid,
                    uint16_t proto, int master) {
  link_spec s;
  s.ifindex = ifindex;
  s.name = name;
  s.kind = "vlan";
  s.mac = "02:00:00:00:0a:00";
  s.lower = lower;
  s.vlan_id = vid;
  s.vlan_proto = proto;
  s.master = master;
  if (master)
    s.slave_kind = "bridge";
  return s;
}

link_spec vrf_spec(int ifindex, const std::string &name, uint32_t table) {
  link_spec s;
  s.ifindex = ifindex;
  s.name = name;
  s.kind = "vrf";
  s.mac = "02:00:00:00:0f:00";
  s.vrf_table = static_cast<int>(table);
  return s;
}

// Works on its own copy and overwrites any earlier master. With vrf 0 both master and slave kind
// are cleared, so the link looks as if it had left.
link_spec in_vrf(link_spec s, int vrf) {
  s.master = vrf;
  s.slave_kind = vrf ? "vrf" : "";
  return s;
}

nl_ptr<rtnl_link> synthetic_links::parse(const link_spec &spec) {
  msg_ptr msg = link_message(spec);
  return nl_ptr<rtnl_link>(as_link(parse_message(msg.get())));
}

rtnl_link *synthetic_links::put(const link_spec &spec) {
  nl_cache *cache = nl.get_cache(NL_LINK_CACHE);
  // The old object has to go before the new one with the same key is added. This drops the cache's
  // reference, so pointers borrowed earlier become invalid unless their holder took a reference.
  if (rtnl_link *old = nl.get_link(spec.ifindex, spec.family))
    nl_cache_remove(OBJ_CAST(old));
  nl_ptr<rtnl_link> link = parse(spec);
  if (nl_cache_add(cache, OBJ_CAST(link.get())) < 0)
    throw std::runtime_error("the link cache did not take the object");
  // The cache holds a reference of its own.
  return nl.get_link(spec.ifindex, spec.family);
}

// The object is cached before the mirror is told, so the mirror's handlers can find it there.
rtnl_link *synthetic_links::created(const link_spec &spec) {
  rtnl_link *link = put(spec);
  nl.link_created(link);
  return link;
}

rtnl_link *synthetic_links::updated(const link_spec &spec) {
  rtnl_link *cached = nl.get_link(spec.ifindex, spec.family);
  if (!cached)
    throw std::runtime_error("no object to update");
  // put removes the old object from the cache, so a reference of our own keeps it alive until
  // link_updated has compared it with the new one.
  nl_object_get(OBJ_CAST(cached));
  nl_ptr<rtnl_link> old(cached);
  rtnl_link *link = put(spec);
  nl.link_updated(old.get(), link);
  return link;
}

void synthetic_links::deleted(int ifindex, int family) {
  rtnl_link *cached = nl.get_link(ifindex, family);
  if (!cached)
    throw std::runtime_error("no object to delete");
  nl_object_get(OBJ_CAST(cached));
  nl_ptr<rtnl_link> old(cached);
  // Here the order is reversed: the object leaves the cache first, and the mirror is handed the
  // version kept alive by the reference above.
  nl_cache_remove(OBJ_CAST(cached));
  nl.link_deleted(old.get());
}

void synthetic_links::put_bridge_vlan(int ifindex, uint16_t vid,
                                      uint8_t stp_state) {
  msg_ptr msg = new_message(RTM_NEWVLAN);
  br_vlan_msg bvm{};
  bvm.family = AF_BRIDGE;
  bvm.ifindex = static_cast<uint32_t>(ifindex);
  check(nlmsg_append(msg.get(), &bvm, sizeof(bvm), NLMSG_ALIGNTO));
  nlattr *entry = nest(msg.get(), BRIDGE_VLANDB_ENTRY);
  bridge_vlan_info info{};
  info.vid = vid;
  check(nla_put(msg.get(), BRIDGE_VLANDB_ENTRY_INFO, sizeof(info), &info));
  check(nla_put_u8(msg.get(), BRIDGE_VLANDB_ENTRY_STATE, stp_state));
  nla_nest_end(msg.get(), entry);
  // Only the cache changes. A test that wants the state applied passes the entry to the bridge
  // itself.
  if (nl_cache_parse_and_add(nl.get_cache(NL_BRIDGE_VLAN_CACHE),
                             msg.get()) < 0)
    throw std::runtime_error("the bridge VLAN cache did not take the entry");
}

nl37::mdb_entry *synthetic_links::put_mdb(int bridge, int port, uint16_t vid,
                                          const std::string &group,
                                          const std::string &source) {
  msg_ptr msg = mdb_message(RTM_NEWMDB, bridge, port, vid, group, source);
  nl_cache *cache = nl.get_cache(NL_MDB_CACHE);
  if (nl_cache_parse_and_add(cache, msg.get()) < 0)
    throw std::runtime_error("the multicast database did not take the entry");
  // Parsing the same message again yields an object with the same key, which serves to find the
  // cached entry.
  nl_object *needle = parse_message(msg.get());
  nl_object *found = nl_cache_search(cache, needle);
  nl_object_put(needle);
  if (!found)
    throw std::runtime_error("the entry is not in the multicast database");
  nl_object_put(found); // the cache keeps its own
  return reinterpret_cast<nl37::mdb_entry *>(found);
}

nl_ptr<nl37::mdb_entry> synthetic_links::remove_mdb(int bridge, int port,
                                                    uint16_t vid,
                                                    const std::string &group,
                                                    const std::string &source) {
  // The message is never sent or added to the cache, it only provides the key for the search.
  msg_ptr msg = mdb_message(RTM_DELMDB, bridge, port, vid, group, source);
  nl_object *needle = parse_message(msg.get());
  nl_object *found = nl_cache_search(nl.get_cache(NL_MDB_CACHE), needle);
  nl_object_put(needle);
  if (!found)
    throw std::runtime_error("no such entry in the multicast database");
  // The search returned a reference of its own, so the entry survives its removal from the cache,
  // and nl_ptr passes that reference to the caller.
  nl_cache_remove(found);
  return nl_ptr<nl37::mdb_entry>(reinterpret_cast<nl37::mdb_entry *>(found));
}

} // namespace quenta::test
