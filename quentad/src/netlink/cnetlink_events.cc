// Kernel events: every change of a cache reaches nl_cb_v2 on the netlink
// thread and is dispatched by message type and action to the module that
// mirrors that kind of object.
#include <linux/if.h>
#include <linux/rtnetlink.h>

#include <cassert>
#include <cstring>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <netlink/cache.h>
#include <netlink/object.h>
#include <netlink/route/addr.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/route.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"

// Each change passes through three choices: nl_cb_v2 decides whether it is applied at all,
// netlink_event_apply picks a handler by message type, and the handler picks a call by action.
// Additions hand on the new object, deletions the old one, and changes usually both. Links and
// bridging entries go to methods of cnetlink itself, IP addresses, routes and neighbours to l3,
// multicast and per-VLAN entries to the bridge if there is one. Next-hop objects and changed
// addresses end in the log. links_gone and the route identities are noted before the first choice,
// so they also cover changes that are then not applied.
DECLARE_bool(multicast);

namespace quenta {

namespace {

// Compares libnl's type name for the object. Null gives false, so callers can test an object that
// the action did not supply.
bool is_link(nl_object *obj) {
  return obj && std::strcmp(nl_object_get_type(obj), "route/link") == 0;
}

// The kernel removes the routes and next-hop objects of a link that goes
// down or away without a notification: the ifindex of such a link, else 0.
int link_went_away(nl_object *old_obj, nl_object *new_obj, int action) {
  // These casts come before the type is known. The pointers are read only behind is_link, whose
  // false result short-circuits the conditions below.
  auto *old_link = reinterpret_cast<rtnl_link *>(old_obj);
  auto *new_link = reinterpret_cast<rtnl_link *>(new_obj);
  bool gone = false;
  switch (action) {
  case NL_ACT_DEL:
    // Only the AF_UNSPEC object stands for the device itself. An AF_BRIDGE link object has the
    // same ifindex but is the bridge's view of a port, and its deletion means that the port left
    // the bridge while the device may live on.
    gone = is_link(old_obj) && rtnl_link_get_family(old_link) == AF_UNSPEC;
    break;
  case NL_ACT_CHANGE:
    // Only the step from up to down counts: flags 0x1003 to 0x1002 clear IFF_UP (0x1) and report
    // the link, while a link that was already down gives 0. IFF_UP is the administrative state, so
    // a mere loss of carrier is not reported.
    gone = is_link(old_obj) && is_link(new_obj) &&
           rtnl_link_get_family(new_link) == AF_UNSPEC &&
           (rtnl_link_get_flags(old_link) & IFF_UP) &&
           !(rtnl_link_get_flags(new_link) & IFF_UP);
    break;
  default:
    break;
  }
  // gone implies that old_link passed is_link, so it is not null here. Interface indexes start at
  // 1, which leaves 0 free to mean no link.
  return gone ? rtnl_link_get_ifindex(old_link) : 0;
}

// The log lines of the handlers: what arrived, by action.
void log_received(const char *handler, const char *kind, const nl_obj &obj,
                  const char *new_word = "new") {
  if (!VLOG_IS_ON(2))
    return;
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    VLOG(2) << handler << ": " << new_word << " " << kind << " "
            << obj.get_new_obj();
    break;
  case NL_ACT_CHANGE:
    VLOG(2) << handler << ": change new " << kind << " " << obj.get_new_obj();
    VLOG(2) << handler << ": change old " << kind << " " << obj.get_old_obj();
    break;
  case NL_ACT_DEL:
    VLOG(2) << handler << ": del " << kind << " " << obj.get_old_obj();
    break;
  default:
    break;
  }
}

// The objects an action needs are there.
void check_objects(const nl_obj &obj) {
  // The asserts vanish in a build with NDEBUG. An unknown action passes through, and the handler's
  // own default branch reports it.
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    assert(obj.get_new_obj() && "obj.get_new_obj()");
    break;
  case NL_ACT_DEL:
    assert(obj.get_old_obj() && "obj.get_old_obj()");
    break;
  case NL_ACT_CHANGE:
    assert(obj.get_new_obj() && "obj.get_new_obj()");
    assert(obj.get_old_obj() && "obj.get_old_obj()");
    break;
  default:
    break;
  }
}

// The object whose type and family decide the dispatch. A deletion has just the old object; other
// actions, unknown ones included, are judged by the new one.
nl_object *subject(const nl_obj &obj) {
  return obj.get_action() == NL_ACT_DEL ? obj.get_old_obj()
                                        : obj.get_new_obj();
}

// An unchecked cast, valid only once the message type has settled what kind of object this is.
// Null stays null.
template <typename T> T *as(nl_object *o) { return reinterpret_cast<T *>(o); }

} // namespace

// data carries the cnetlink, as a static callback has no this pointer.
void cnetlink::nl_cb_v2(nl_cache *cache, nl_object *old_obj,
                        nl_object *new_obj, uint64_t diff, int action,
                        void *data) {
  // Called by libnl: nothing may unwind through its C frames.
  try {
    VLOG(3) << ": cache=" << cache << ", diff=" << diff
            << ", action=" << action << " old_obj=" << old_obj
            << " new_obj=" << new_obj;
    assert(data && "data");
    auto *nl = static_cast<cnetlink *>(data);
    if (int ifindex = link_went_away(old_obj, new_obj, action))
      nl->links_gone.insert(ifindex);
    // The cache is compared, not the object type. A deletion brings no new object and so adds no
    // identity.
    if (new_obj && cache == nl->caches[NL_ROUTE_CACHE])
      nl->note_route_key(new_obj);
    // Until a requested stop is carried out the modules still hold what
    // they mirrored: a change in that window is theirs too.
    const nl_state st = nl->state;
    // Both comparisons use the one value read above, because another thread may request a stop in
    // between. In start_requested and stopped, or before a switch is registered, the change goes
    // no further.
    if ((st != running && st != stop_requested) || !nl->swi)
      return;
    nl_obj obj(action, old_obj, new_obj);
    nl->netlink_event_apply(obj);
  } catch (const std::exception &e) {
    // The failed change is skipped and the callback returns normally, so later changes are still
    // delivered.
    LOG(ERROR) << __FUNCTION__ << ": failed to apply kernel event: "
               << e.what();
  } catch (...) {
    LOG(ERROR) << __FUNCTION__ << ": failed to apply kernel event";
  }
}

void cnetlink::netlink_event_apply(const nl_obj &obj) {
  // Type and family are both read from the subject, so nothing below can do without it. A deletion
  // without an old object, for example, ends here.
  if (!subject(obj)) {
    LOG(ERROR) << __FUNCTION__ << ": invalid action " << obj.get_action();
    return;
  }
  // The message type tells only the kind of object, so the NEW and DEL types share a case and the
  // action gives the direction. A deleted link taken from the cache can still carry RTM_NEWLINK.
  int type = nl_object_get_msgtype(subject(obj));
  switch (type) {
  case RTM_NEWLINK:
  case RTM_DELLINK:
    route_link_apply(obj);
    break;
  case RTM_NEWADDR:
  case RTM_DELADDR:
    route_addr_apply(obj);
    break;
  case RTM_NEWROUTE:
  case RTM_DELROUTE:
    route_route_apply(obj);
    break;
  case RTM_NEWNEIGH:
  case RTM_DELNEIGH:
    route_neigh_apply(obj);
    break;
  case RTM_NEWMDB:
  case RTM_DELMDB:
    assert(FLAGS_multicast && "FLAGS_multicast");
    route_mdb_apply(obj);
    break;
  case RTM_NEWNEXTHOP:
  case RTM_DELNEXTHOP:
    route_nh_apply(obj);
    break;
  case RTM_NEWVLAN:
  case RTM_DELVLAN:
    route_bridge_vlan_apply(obj);
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": unexpected netlink type " << type;
  }
}

void cnetlink::route_link_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "link", obj);
  // No family is filtered here: the bridge's AF_BRIDGE view of a port reaches the same three link
  // methods as the device itself.
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    link_created(as<rtnl_link>(obj.get_new_obj()));
    break;
  case NL_ACT_CHANGE:
    link_updated(as<rtnl_link>(obj.get_old_obj()),
                 as<rtnl_link>(obj.get_new_obj()));
    break;
  case NL_ACT_DEL:
    link_deleted(as<rtnl_link>(obj.get_old_obj()));
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid netlink action "
               << obj.get_action();
  }
}

void cnetlink::route_addr_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "addr", obj);
  int family = rtnl_addr_get_family(as<rtnl_addr>(subject(obj)));
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    // Additions have one method per address family, while deletions of both families share
    // del_l3_addr.
    if (family == AF_INET)
      l3->add_l3_addr(as<rtnl_addr>(obj.get_new_obj()));
    else if (family == AF_INET6)
      l3->add_l3_addr_v6(as<rtnl_addr>(obj.get_new_obj()));
    else
      LOG(ERROR) << __FUNCTION__ << ": unsupported family " << family;
    break;
  case NL_ACT_CHANGE:
    // No module is told of a changed address; what was set up when it was added stays until its
    // deletion.
    if (family == AF_INET)
      LOG(WARNING) << __FUNCTION__ << ": changed IPv4 (not supported)";
    else if (family == AF_INET6)
      VLOG(2) << __FUNCTION__ << ": changed IPv6 not supported";
    else
      LOG(WARNING) << __FUNCTION__ << ": unsupported family: " << family;
    break;
  case NL_ACT_DEL:
    if (family == AF_INET || family == AF_INET6)
      l3->del_l3_addr(as<rtnl_addr>(obj.get_old_obj()));
    else
      LOG(WARNING) << __FUNCTION__ << ": unsupported family: " << family;
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid netlink action "
               << obj.get_action();
  }
}

void cnetlink::route_route_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "route", obj);
  int family = rtnl_route_get_family(as<rtnl_route>(subject(obj)));
  // Routes of other families, such as MPLS, stop here before the L3 module sees them.
  if (family != AF_INET && family != AF_INET6) {
    LOG(WARNING) << __FUNCTION__ << ": family not supported: " << family;
    return;
  }
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    l3->add_l3_route(as<rtnl_route>(obj.get_new_obj()));
    break;
  case NL_ACT_CHANGE:
    l3->update_l3_route(as<rtnl_route>(obj.get_old_obj()),
                        as<rtnl_route>(obj.get_new_obj()));
    break;
  case NL_ACT_DEL:
    l3->del_l3_route(as<rtnl_route>(obj.get_old_obj()));
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid action " << obj.get_action();
  }
}

void cnetlink::route_neigh_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "neigh", obj);
  int family = rtnl_neigh_get_family(as<rtnl_neigh>(subject(obj)));
  // One family value selects the handler for both objects of a change, so the old object must
  // agree with the new one.
  if (obj.get_action() == NL_ACT_CHANGE)
    assert(family ==
               rtnl_neigh_get_family(as<rtnl_neigh>(obj.get_old_obj())) &&
           "family");
  if (family != AF_BRIDGE && family != AF_INET && family != AF_INET6) {
    LOG(ERROR) << __FUNCTION__ << ": invalid family " << family;
    return;
  }
  // One of these is null for an addition or a deletion; a branch below uses just what its action
  // supplies.
  auto *old_n = as<rtnl_neigh>(obj.get_old_obj());
  auto *new_n = as<rtnl_neigh>(obj.get_new_obj());
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    // AF_BRIDGE neighbours are forwarding entries of a bridge and are handled by this class; IPv4
    // and IPv6 neighbours belong to the L3 module.
    if (family == AF_BRIDGE)
      neigh_ll_created(new_n);
    else
      l3->add_l3_neigh(new_n);
    break;
  case NL_ACT_CHANGE:
    if (family == AF_BRIDGE)
      neigh_ll_updated(old_n, new_n);
    else
      l3->update_l3_neigh(old_n, new_n);
    break;
  case NL_ACT_DEL:
    if (family == AF_BRIDGE)
      neigh_ll_deleted(old_n);
    else
      l3->del_l3_neigh(old_n);
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid netlink action "
               << obj.get_action();
  }
}

void cnetlink::route_nh_apply(const nl_obj &obj) {
  // The L3 module reads next-hop objects from the cache when it needs them.
  check_objects(obj);
  log_received(__FUNCTION__, "nh", obj);
  int action = obj.get_action();
  // The three known actions need no call, so only an unknown one is reported.
  if (action != NL_ACT_NEW && action != NL_ACT_CHANGE && action != NL_ACT_DEL)
    LOG(ERROR) << __FUNCTION__ << ": invalid action " << action;
}

void cnetlink::route_mdb_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "mdb", obj, "add");
  auto *old_m = reinterpret_cast<nl37::mdb_entry *>(obj.get_old_obj());
  auto *new_m = reinterpret_cast<nl37::mdb_entry *>(obj.get_new_obj());
  switch (obj.get_action()) {
  case NL_ACT_NEW:
    // One bridge method serves all three actions: a null old entry means added, a null new entry
    // means removed. Without a bridge object the event is dropped.
    if (bridge)
      bridge->mdb_update(nullptr, new_m);
    break;
  case NL_ACT_CHANGE:
    if (bridge)
      bridge->mdb_update(old_m, new_m);
    break;
  case NL_ACT_DEL:
    if (bridge)
      bridge->mdb_update(old_m, nullptr);
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid action " << obj.get_action();
  }
}

void cnetlink::route_bridge_vlan_apply(const nl_obj &obj) {
  check_objects(obj);
  log_received(__FUNCTION__, "bridge-vlan", obj);
  switch (obj.get_action()) {
  case NL_ACT_NEW:
  case NL_ACT_CHANGE:
    // An addition and a change take the same path, because only the new state is handed on and the
    // old one is not compared.
    if (bridge)
      bridge->set_pvlan_stp(as<rtnl_bridge_vlan>(obj.get_new_obj()));
    break;
  case NL_ACT_DEL:
    if (bridge)
      bridge->drop_pvlan_stp(as<rtnl_bridge_vlan>(obj.get_old_obj()));
    break;
  default:
    LOG(ERROR) << __FUNCTION__ << ": invalid action " << obj.get_action();
  }
}

} // namespace quenta
