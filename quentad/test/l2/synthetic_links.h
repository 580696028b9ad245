// Kernel objects made up by a test: links (interfaces and bridge-port views)
// and bridge VLAN entries built as the kernel's rtnetlink messages and
// parsed by libnl exactly as the mirror parses what the kernel sends, so
// that the layer-2 modules can be driven where the kernel lacks VLAN
// filtering and bonds. The objects go into the mirror's caches under
// ifindexes the namespace does not use, and the events reach the mirror as
// the cache manager would hand them on. Netlink thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netlink/cnetlink.h"
#include "netlink/netlink-utils.h"

namespace quenta::nl37 {
struct mdb_entry;
}

namespace quenta::test {

struct port_vlan {
  uint16_t vid;
  bool pvid = false;
  bool untagged = false;
};

struct link_spec {
  int ifindex = 0;
  std::string name;
  int family = AF_UNSPEC; // AF_BRIDGE: the bridge's view of a port
  std::string mac = "02:00:00:00:00:00";
  int master = 0;
  int lower = 0;           // IFLA_LINK: the lower link of a VLAN
  std::string kind;        // "bridge", "bond", "vlan", "vrf", "tun", "vxlan", ""
  std::string slave_kind;  // "bond", "bridge", "vrf", ""
  bool up = true;
  int vlan_id = 0;         // kind "vlan"
  uint16_t vlan_proto = 0x8100;
  int vlan_filtering = -1; // kind "bridge"; -1: not sent
  int ageing_time = -1;    // kind "bridge", centiseconds; -1: not sent
  int bond_mode = -1;      // kind "bond"
  int bond_slave_state = -1; // slave kind "bond"
  int vrf_table = -1;      // kind "vrf"
  // AF_BRIDGE only:
  int stp_state = -1;
  bool locked = false;
  bool unicast_flood = true;
  std::vector<port_vlan> vlans;
};

// Builders of the common objects.
link_spec bridge_spec(int ifindex, const std::string &name,
                      int vlan_filtering = 1, int ageing_time = 30000);
link_spec port_spec(int ifindex, const std::string &name, int master = 0);
link_spec bridge_port_spec(int ifindex, const std::string &name, int master,
                           std::vector<port_vlan> vlans, int stp_state = 3);
link_spec bond_spec(int ifindex, const std::string &name, int mode = 4,
                    int master = 0);
link_spec bond_member_spec(int ifindex, const std::string &name, int bond,
                           int state);
link_spec vlan_spec(int ifindex, const std::string &name, int lower, int vid,
                    uint16_t proto = 0x8100, int master = 0);
link_spec vrf_spec(int ifindex, const std::string &name, uint32_t table);
// A link as a member of a VRF (or, with 0, of none).
link_spec in_vrf(link_spec s, int vrf);

class synthetic_links {
public:
  explicit synthetic_links(cnetlink &nl) : nl(nl) {}

  // A link object parsed from the message the kernel would send, with the
  // raw attributes the mirror reads; not in any cache.
  static nl_ptr<rtnl_link> parse(const link_spec &spec);

  // Puts the object into the link cache in place of any with its ifindex
  // and family; the cached object (borrowed).
  rtnl_link *put(const link_spec &spec);

  // The events of the cache manager: the object enters, changes or leaves
  // the cache, and the mirror is told.
  rtnl_link *created(const link_spec &spec);
  rtnl_link *updated(const link_spec &spec);
  void deleted(int ifindex, int family);

  // A bridge VLAN entry with its per-VLAN STP state, in the mirror's bridge
  // VLAN cache.
  void put_bridge_vlan(int ifindex, uint16_t vid, uint8_t stp_state);

  // A membership in the bridge's multicast database: the group is an IPv4
  // or IPv6 address or, for a layer-2 entry, a MAC address. put_mdb puts
  // it into the mirror's cache (the cached object, borrowed); remove_mdb
  // takes it out again and hands it over.
  nl37::mdb_entry *put_mdb(int bridge, int port, uint16_t vid,
                           const std::string &group,
                           const std::string &source = "");
  nl_ptr<nl37::mdb_entry> remove_mdb(int bridge, int port, uint16_t vid,
                                     const std::string &group,
                                     const std::string &source = "");

private:
  cnetlink &nl;
};

} // namespace quenta::test
