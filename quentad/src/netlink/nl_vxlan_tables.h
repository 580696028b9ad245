// The VXLAN mirror's four tunnel tables, shared by its units. Hashed
// multimaps whose look-ups compare every key field, so that each key is
// present at most once. Netlink thread only.
#pragma once

#include <map>
#include <unordered_map>

#include "netlink/nl_vxlan.h"

namespace quenta {

struct pport_vlan_hash {
  size_t operator()(const pport_vlan &k) const;
};
struct tunnel_nh_hash {
  size_t operator()(const tunnel_nh &k) const;
};

struct vxlan_tables_t {
  std::unordered_multimap<pport_vlan, access_tunnel_port, pport_vlan_hash>
      access_tunnel_ports;
  std::unordered_multimap<endpoint_port, endpoint_tunnel_port,
                          endpoint_port_hash>
      endpoint_tunnel_ports;
  std::unordered_multimap<tunnel_nh, tunnel_nh_port, tunnel_nh_hash>
      tunnel_next_hops;
  std::map<uint32_t, tunnel_nh> tunnel_next_hop_ids;
};

vxlan_tables_t &tables();

// The entry of the key in a table, or the table's end.
template <typename Table, typename Key>
typename Table::iterator find_it(Table &table, const Key &key) {
  auto range = table.equal_range(key);
  for (auto it = range.first; it != range.second; ++it)
    if (it->first == key)
      return it;
  return table.end();
}

template <typename Table, typename Key>
typename Table::mapped_type *find_in(Table &table, const Key &key) {
  auto it = find_it(table, key);
  return it == table.end() ? nullptr : &it->second;
}

} // namespace quenta
