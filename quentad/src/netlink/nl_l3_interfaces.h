// The records the L3 and VXLAN mirrors share: next hops, destinations and
// the one-shot reachability callbacks.
#pragma once

#include <cstdint>
#include <memory>

extern "C" {
struct nl_addr;
struct rtnl_neigh;
void nl_addr_put(struct nl_addr *);
}

namespace quenta {

// Owns one reference on a libnl address.
struct nl_addr_deleter {
  void operator()(nl_addr *a) const {
    if (a)
      nl_addr_put(a);
  }
};
using addr_ptr = std::unique_ptr<nl_addr, nl_addr_deleter>;

// One next hop of a route, or one neighbour. Holds a reference on nh.
struct nh_stub {
  nh_stub(nl_addr *nh, int ifindex, uint32_t nhid = 0);
  nh_stub(const nh_stub &other);
  nh_stub &operator=(const nh_stub &other);
  ~nh_stub();

  bool operator<(const nh_stub &other) const;
  bool operator==(const nh_stub &other) const;

  nl_addr *nh;
  int ifindex;
  uint32_t nhid; // the kernel next-hop object of the route, 0 for none
};

// A destination, a network or a host, on an interface. Holds a reference on
// addr.
struct net_params {
  net_params(nl_addr *addr, int ifindex);
  net_params(const net_params &other);
  net_params &operator=(const net_params &other);
  ~net_params();

  nl_addr *addr;
  int ifindex;
};

// One next hop of one route.
struct nh_params {
  net_params np;
  nh_stub nh;
};

// An L3 egress object or ECMP group of the switch and its number of users.
struct l3_interface {
  uint32_t l3_interface_id = 0;
  int refcnt = 0;
};

class nh_reachable {
public:
  virtual ~nh_reachable() = default;
  virtual void nh_reachable_notification(rtnl_neigh *n, nh_params p) = 0;
};

class nh_unreachable {
public:
  virtual ~nh_unreachable() = default;
  virtual void nh_unreachable_notification(rtnl_neigh *n, nh_params p) = 0;
};

class net_reachable {
public:
  virtual ~net_reachable() = default;
  virtual void net_reachable_notification(net_params p) = 0;
};

// A route whose prefix holds the destination was added, changed or
// removed: the kernel may reach the destination another way now, or not at
// all.
class net_rerouted {
public:
  virtual ~net_rerouted() = default;
  virtual void net_rerouted_notification(net_params p) = 0;
};

} // namespace quenta
