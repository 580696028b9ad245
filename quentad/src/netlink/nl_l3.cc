// The shared L3 records. Addresses, neighbours and routes are not mirrored
// yet: every operation is accepted without a switch call, and queries find
// nothing.
#include "netlink/nl_l3.h"

#include <glog/logging.h>
#include <netlink/addr.h>

#include "netlink/nl_vlan.h"

namespace quenta {

// --- nh_stub, net_params ------------------------------------------------------

nh_stub::nh_stub(nl_addr *nh, int ifindex, uint32_t nhid)
    : nh(nh ? nl_addr_get(nh) : nullptr), ifindex(ifindex), nhid(nhid) {
  VLOG(4) << "nh_stub: this=" << this;
}

nh_stub::nh_stub(const nh_stub &other)
    : nh(other.nh ? nl_addr_get(other.nh) : nullptr), ifindex(other.ifindex),
      nhid(other.nhid) {
  VLOG(4) << "nh_stub: this=" << this
          << ", refcnt=" << (nh ? nl_addr_shared(nh) : 0);
}

nh_stub &nh_stub::operator=(const nh_stub &other) {
  if (this != &other) {
    nl_addr *held = other.nh ? nl_addr_get(other.nh) : nullptr;
    if (nh)
      nl_addr_put(nh);
    nh = held;
    ifindex = other.ifindex;
    nhid = other.nhid;
  }
  return *this;
}

nh_stub::~nh_stub() {
  VLOG(4) << "~nh_stub: this=" << this
          << ", refcnt=" << (nh ? nl_addr_shared(nh) : 0);
  if (nh)
    nl_addr_put(nh);
}

namespace {
int addr_cmp(nl_addr *a, nl_addr *b) {
  if (!a || !b)
    return (a != nullptr) - (b != nullptr);
  return nl_addr_cmp(a, b);
}
} // namespace

bool nh_stub::operator<(const nh_stub &other) const {
  int c = addr_cmp(nh, other.nh);
  if (c != 0)
    return c < 0;
  if (nhid != other.nhid)
    return nhid < other.nhid;
  return ifindex < other.ifindex;
}

bool nh_stub::operator==(const nh_stub &other) const {
  return addr_cmp(nh, other.nh) == 0 && ifindex == other.ifindex &&
         nhid == other.nhid;
}

net_params::net_params(nl_addr *addr, int ifindex)
    : addr(addr ? nl_addr_get(addr) : nullptr), ifindex(ifindex) {
  VLOG(4) << "net_params: this=" << this;
}

net_params::net_params(const net_params &other)
    : addr(other.addr ? nl_addr_get(other.addr) : nullptr),
      ifindex(other.ifindex) {
  VLOG(4) << "net_params: this=" << this
          << ", refcnt=" << (addr ? nl_addr_shared(addr) : 0);
}

net_params &net_params::operator=(const net_params &other) {
  if (this != &other) {
    nl_addr *held = other.addr ? nl_addr_get(other.addr) : nullptr;
    if (addr)
      nl_addr_put(addr);
    addr = held;
    ifindex = other.ifindex;
  }
  return *this;
}

net_params::~net_params() {
  VLOG(4) << "~net_params: this=" << this
          << ", refcnt=" << (addr ? nl_addr_shared(addr) : 0);
  if (addr)
    nl_addr_put(addr);
}

// --- nl_l3 --------------------------------------------------------------------

nl_l3::nl_l3(std::shared_ptr<nl_vlan> vlan, cnetlink *nl)
    : vlan(std::move(vlan)), nl(nl) {}
nl_l3::~nl_l3() = default;

void nl_l3::register_switch_interface(switch_interface *s) { sw = s; }

int nl_l3::init() { return 0; }
int nl_l3::add_l3_addr(rtnl_addr *) { return 0; }
int nl_l3::add_l3_addr_v6(rtnl_addr *) { return 0; }
int nl_l3::add_lo_addr_v6(rtnl_addr *) { return 0; }
int nl_l3::del_l3_addr(rtnl_addr *) { return 0; }
int nl_l3::get_l3_addrs(rtnl_link *, std::deque<rtnl_addr *> *, int) {
  return 0;
}
int nl_l3::search_neigh_cache(int, nl_addr *, int, std::list<rtnl_neigh *> *) {
  return 0;
}

int nl_l3::add_l3_neigh(rtnl_neigh *) { return 0; }
int nl_l3::update_l3_neigh(rtnl_neigh *, rtnl_neigh *) { return 0; }
int nl_l3::del_l3_neigh(rtnl_neigh *) { return 0; }
bool nl_l3::is_l3_neigh_routable(rtnl_neigh *) { return false; }
int nl_l3::update_l3_egress(int, uint16_t, nl_addr *, nl_addr *) { return 0; }

int nl_l3::add_l3_route(rtnl_route *) { return 0; }
int nl_l3::update_l3_route(rtnl_route *, rtnl_route *) { return 0; }
int nl_l3::del_l3_route(rtnl_route *) { return 0; }
int nl_l3::get_l3_routes(rtnl_link *, std::deque<rtnl_route *> *) { return 0; }
void nl_l3::get_nexthops_of_route(rtnl_route *, std::deque<rtnl_nexthop *> *) {}

void nl_l3::notify_on_nh_reachable(nh_reachable *cb, nh_params params) {
  nh_reachable_callbacks.emplace_back(cb, std::move(params));
}
void nl_l3::notify_on_nh_unreachable(nh_unreachable *cb, nh_params params) {
  nh_unreachable_callbacks.emplace_back(cb, std::move(params));
}
void nl_l3::notify_on_net_reachable(net_reachable *cb, net_params params) {
  net_reachable_callbacks.emplace_back(cb, std::move(params));
}

void nl_l3::nh_reachable_notification(rtnl_neigh *, nh_params) {}
void nl_l3::nh_unreachable_notification(rtnl_neigh *, nh_params) {}

} // namespace quenta
