// Route cache semantics for a mirror. libnl 3.7.0 merges a new route into
// the cached one (an IPv6 replace keeps the old next hops), ignores the
// deletion of single IPv6 next hops, and takes the kernel's prefix routes of
// several interfaces (six fe80::/64 routes) for one route. The kernel sends
// complete routes on add, append and replace, so a new route replaces the
// cached one; a deletion that lists a strict subset of the cached next hops
// removes just those; a kernel prefix route's interface is part of its
// identity.
#include <linux/rtnetlink.h>

#include <netlink/route/route.h>

#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

namespace quenta::nl37 {

namespace {

constexpr uint64_t route_attr_oif = 0x000400; // ROUTE_ATTR_OIF of libnl

uint64_t (*route_compare_orig)(nl_object *, nl_object *, uint64_t, int);

bool same_addr(nl_addr *a, nl_addr *b) {
  return (!a && !b) || (a && b && nl_addr_cmp(a, b) == 0);
}

// Next hops are matched on interface and gateway, not on flags or weight,
// which the kernel does not repeat in a deletion.
bool same_nexthop(rtnl_nexthop *a, rtnl_nexthop *b) {
  return rtnl_route_nh_get_ifindex(a) == rtnl_route_nh_get_ifindex(b) &&
         same_addr(rtnl_route_nh_get_gateway(a),
                   rtnl_route_nh_get_gateway(b)) &&
         same_addr(rtnl_route_nh_get_via(a), rtnl_route_nh_get_via(b));
}

rtnl_nexthop *find_nexthop(rtnl_route *r, rtnl_nexthop *nh) {
  for (int i = 0; i < rtnl_route_get_nnexthops(r); i++) {
    rtnl_nexthop *candidate = rtnl_route_nexthop_n(r, i);
    if (same_nexthop(candidate, nh))
      return candidate;
  }
  return nullptr;
}

int route_update(nl_object *old_obj, nl_object *new_obj) {
  auto *cached = reinterpret_cast<rtnl_route *>(old_obj);
  auto *msg = reinterpret_cast<rtnl_route *>(new_obj);
  int listed = rtnl_route_get_nnexthops(msg);
  if (nl_object_get_msgtype(new_obj) != RTM_DELROUTE || listed < 1 ||
      listed >= rtnl_route_get_nnexthops(cached))
    return -NLE_OPNOTSUPP; // replace, or delete the whole route
  for (int i = 0; i < listed; i++)
    if (!find_nexthop(cached, rtnl_route_nexthop_n(msg, i)))
      return -NLE_OPNOTSUPP;
  for (int i = 0; i < listed; i++) {
    rtnl_nexthop *gone = find_nexthop(cached, rtnl_route_nexthop_n(msg, i));
    rtnl_route_remove_nexthop(cached, gone);
    rtnl_route_nh_free(gone);
  }
  return 0;
}

// The interface of a route the kernel made for an address's prefix: protocol
// kernel, one next hop without gateway. 0 for any other route.
int kernel_prefix_oif(rtnl_route *r) {
  if (rtnl_route_get_protocol(r) != RTPROT_KERNEL ||
      rtnl_route_get_nnexthops(r) != 1)
    return 0;
  rtnl_nexthop *nh = rtnl_route_nexthop_n(r, 0);
  if (rtnl_route_nh_get_gateway(nh) || rtnl_route_nh_get_via(nh))
    return 0;
  return rtnl_route_nh_get_ifindex(nh);
}

uint64_t route_compare(nl_object *a, nl_object *b, uint64_t attrs,
                       int flags) {
  uint64_t diff = route_compare_orig(a, b, attrs, flags);
  if ((flags & id_comparison) &&
      kernel_prefix_oif(reinterpret_cast<rtnl_route *>(a)) !=
          kernel_prefix_oif(reinterpret_cast<rtnl_route *>(b)))
    diff |= route_attr_oif;
  return diff;
}

} // namespace

void install_route_semantics() {
  nl_cache_ops *ops = nl_cache_ops_lookup_safe("route/route");
  nl_object_ops *oo = ops->co_obj_ops;
  oo->oo_update = route_update;
  route_compare_orig = oo->oo_compare;
  oo->oo_compare = route_compare;
  nl_cache_ops_put(ops);
}

} // namespace quenta::nl37
