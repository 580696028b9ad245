// The parts of the libnl compatibility unit that install() puts in place.
// Only the unit's own sources include this header.
#pragma once

struct nl_cache;
struct nl_object;

namespace quenta::nl37 {

class change_router;

// Route cache semantics: replace on new, next-hop subsets on delete, kernel
// prefix routes told apart by interface.
void install_route_semantics();
// Wrappers around the parsers and the object life cycle of route/link,
// route/neigh and route/route that keep the raw attributes.
void install_raw_attribute_hooks();
// Hash tables for caches of switch size.
void size_hash_tables();
// The next-hop, bridge-VLAN and multicast-database cache types.
int register_cache_types();
int register_nh_type();
int register_bridge_vlan_type();
int register_mdb_type();

// Off while a resync fills its fresh cache on this thread: that fill is no
// change of the routed cache.
void set_change_detection(bool on);

// What a change implies beyond what the kernel reports: a bridge VLAN that
// becomes its port's PVID takes the flag from the port's former PVID.
void bridge_vlan_settle_pvid(change_router &router, nl_cache *cache,
                             nl_object *obj);

// Whether two objects carry the same raw attributes.
bool raw_attributes_equal(const nl_object *a, const nl_object *b);

} // namespace quenta::nl37
