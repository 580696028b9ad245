// Source-MAC learning and FDB ageing: frames for the Linux port interfaces
// and idled-out bridging entries cross from the OpenFlow threads to the
// netlink thread in two bounded queues, and the bridge's forwarding entries
// come back as AF_BRIDGE neighbour events.
#include <linux/neighbour.h>

#include <chrono>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>

#include "netlink/cnetlink.h"
#include "netlink/libnl37.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_output.h"
#include "netlink/nl_vxlan.h"
#include "netlink/packet.h"
#include "netlink/port_manager.h"
#include "quentad_flags.h"

namespace quenta {

namespace {

nl_object *obj(void *p) { return static_cast<nl_object *>(p); }

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

} // namespace

// At most one warning a second about dropped records, with their count.
void cnetlink::log_drop(const char *what, std::atomic<uint64_t> &counter) {
  ++counter;
  int64_t now = now_ms();
  int64_t last = last_drop_log_ms.load();
  if (now - last < 1000 || !last_drop_log_ms.compare_exchange_strong(last, now))
    return;
  LOG(WARNING) << what << ": queue full, dropped " << counter.exchange(0)
               << " records";
}

void cnetlink::learn_l2(uint32_t port_id, packet *pkt) {
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(pi_mutex);
    if (packet_in.size() >= max_queued_packets)
      dropped = true;
    else
      packet_in.push_back(nl_pkt_in{port_id, pkt});
  }
  if (dropped) {
    packet_free(pkt);
    log_drop(__FUNCTION__, dropped_packets);
    return;
  }
  VLOG(2) << __FUNCTION__ << ": got pkt " << static_cast<void *>(pkt)
          << " for port_id=" << port_id;
  wake_netlink_thread();
}

void cnetlink::fdb_timeout(uint32_t port_id, uint16_t vid,
                           const velt::caddress_ll &mac) {
  bool dropped = false;
  {
    std::lock_guard<std::mutex> lock(fdb_ev_mutex);
    if (fdb_evts.size() >= max_queued_fdb_events)
      dropped = true;
    else
      fdb_evts.push_back(fdb_ev{port_id, vid, mac});
  }
  if (dropped) {
    log_drop(__FUNCTION__, dropped_fdb_events);
    return;
  }
  VLOG(2) << __FUNCTION__ << ": got port_id=" << port_id << ", vid=" << vid
          << ", mac=" << mac;
  wake_netlink_thread();
}

// The record is queued: a failed wake-up must not make the caller take the
// packet back. The next wake-up serves it.
void cnetlink::wake_netlink_thread() {
  try {
    thread.wakeup(this);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": " << e.what();
  }
}

// Serves at most the batch limit of records from the front of a queue and
// puts the rest back ahead of whatever arrived meanwhile. serve returns
// false to stop early (the record stays queued). The number left.
template <typename Rec>
int cnetlink::serve_queue(std::mutex &lock, std::deque<Rec> &queue,
                          bool (cnetlink::*serve)(Rec &), const char *what) {
  std::deque<Rec> local;
  {
    std::lock_guard<std::mutex> guard(lock);
    local.swap(queue);
  }
  for (int served = 0; served < nl_proc_max && !local.empty(); ++served) {
    if (!(this->*serve)(local.front()))
      break;
    local.pop_front();
  }
  if (local.empty())
    return 0;
  int left = static_cast<int>(local.size());
  VLOG(3) << what << ": " << left << " not processed";
  std::lock_guard<std::mutex> guard(lock);
  queue.insert(queue.begin(), local.begin(), local.end());
  return left;
}

bool cnetlink::serve_packet(nl_pkt_in &rec) {
  if (state != running)
    return false;
  port_man->enqueue(rec.port_id, rec.pkt);
  return true;
}

bool cnetlink::serve_fdb_event(fdb_ev &rec) {
  if (state != running)
    return false;
  // The switch reports an entry of a trunk with the LAG id: the kernel has
  // it on the bond.
  int ifindex = get_ifindex_by_port_id(rec.port_id);
  rtnl_link *br_port = ifindex ? get_link(ifindex, AF_BRIDGE) : nullptr;
  if (br_port)
    bridge->fdb_timeout(br_port, rec.vid, rec.mac);
  return true;
}

int cnetlink::handle_source_mac_learn() {
  return serve_queue(pi_mutex, packet_in, &cnetlink::serve_packet,
                     "handle_source_mac_learn: packets");
}

int cnetlink::handle_fdb_timeout() {
  if (!bridge) {
    // Nothing can be aged without a bridge: the records are stale, not
    // pending. Keeping them would spin the thread until a bridge appears.
    size_t dropped;
    {
      std::lock_guard<std::mutex> lock(fdb_ev_mutex);
      dropped = fdb_evts.size();
      fdb_evts.clear();
    }
    if (dropped)
      VLOG(1) << __FUNCTION__ << ": no bridge, dropped " << dropped
              << " events";
    return 0;
  }
  return serve_queue(fdb_ev_mutex, fdb_evts, &cnetlink::serve_fdb_event,
                     "handle_fdb_timeout: events");
}

// --- bridge forwarding entries ---------------------------------------------------

bool cnetlink::check_ll_neigh(rtnl_neigh *neigh) const {
  if (!bridge) {
    VLOG(1) << __FUNCTION__ << ": bridge not set";
    return false;
  }
  if (rtnl_neigh_get_master(neigh) != bridge_ifindex) {
    VLOG(1) << __FUNCTION__ << ": bridge not ours for neighour " << obj(neigh);
    return false;
  }
  int ifindex = rtnl_neigh_get_ifindex(neigh);
  if (ifindex == 0) {
    VLOG(1) << __FUNCTION__ << ": no ifindex for neighbour " << obj(neigh);
    return false;
  }
  rtnl_link *port_link = get_link(ifindex, AF_UNSPEC);
  if (!port_link) {
    LOG(ERROR) << __FUNCTION__ << ": unknown link ifindex=" << ifindex
               << " of L2 neighbour";
    return false;
  }
  if (nl_addr_cmp(rtnl_neigh_get_lladdr(neigh),
                  rtnl_link_get_addr(port_link)) == 0) {
    VLOG(2) << __FUNCTION__ << ": bridge port mac address is ignored";
    return false;
  }
  uint32_t ext_flags = 0;
  if (nl37::neigh_get_ext_flags(neigh, &ext_flags) == 0 &&
      (ext_flags & NTF_EXT_LOCKED)) {
    VLOG(1) << __FUNCTION__ << ": state is locked for neighour " << obj(neigh);
    return false;
  }
  return true;
}

void cnetlink::neigh_ll_created(rtnl_neigh *neigh) {
  if (!check_ll_neigh(neigh))
    return;
  int ifindex = rtnl_neigh_get_ifindex(neigh);
  rtnl_link *port_link = get_link(ifindex, AF_UNSPEC);
  rtnl_link *br_link = get_link(ifindex, AF_BRIDGE);
  if (port_link)
    VLOG(2) << __FUNCTION__ << ": base link: " << obj(port_link);
  if (br_link)
    VLOG(2) << __FUNCTION__ << ": br link: " << obj(br_link);
  if (vxlan->add_l2_neigh(neigh, port_link, br_link) == 0)
    return;
  try {
    bridge->add_neigh_to_fdb(neigh, false);
  } catch (const std::exception &e) {
    LOG(ERROR) << __FUNCTION__ << ": failed to add mac to fdb";
  }
  // A static entry is the network manager's word on where a MAC is,
  // perhaps given after a permanent neighbour with that MAC.
  if (is_static_fdb_entry(neigh))
    resolve_bridge_neighbours_of(neigh);
}

bool cnetlink::is_static_fdb_entry(rtnl_neigh *entry) {
  return rtnl_neigh_get_state(entry) & (NUD_NOARP | NUD_PERMANENT);
}

// The bridge's neighbours with the entry's MAC in its VLAN (on the bridge's
// VLAN interface, or on the bridge itself for its untagged VLAN) are
// reached through the entry's port: one that had no egress for want of the
// entry gets it now.
void cnetlink::resolve_bridge_neighbours_of(rtnl_neigh *entry) {
  int vid = rtnl_neigh_get_vlan(entry);
  nl_addr *mac = rtnl_neigh_get_lladdr(entry);
  if (!bridge || vid <= 0 || !mac)
    return;
  std::deque<rtnl_link *> links;
  if (rtnl_link *vlan_link = get_vlan_link(bridge_ifindex, vid))
    links.push_back(vlan_link);
  if (vid == FLAGS_port_untagged_vid)
    if (rtnl_link *br = get_link(bridge_ifindex, AF_UNSPEC))
      links.push_back(br);
  for (rtnl_link *link : links)
    for (rtnl_neigh *n : get_l3_neighbours(link)) {
      nl_addr *lladdr = rtnl_neigh_get_lladdr(n);
      if (lladdr && nl_addr_cmp(lladdr, mac) == 0)
        l3->add_l3_neigh(n);
    }
}

void cnetlink::neigh_ll_updated(rtnl_neigh *old_neigh, rtnl_neigh *new_neigh) {
  bool old_ok = check_ll_neigh(old_neigh);
  bool new_ok = check_ll_neigh(new_neigh);
  if (old_ok && !new_ok) {
    neigh_ll_deleted(old_neigh);
  } else if (!old_ok && new_ok) {
    neigh_ll_created(new_neigh);
  } else if (old_ok && new_ok) {
    auto is_vxlan = [this](rtnl_neigh *n) {
      rtnl_link *l = get_link(rtnl_neigh_get_ifindex(n), AF_UNSPEC);
      return l && get_link_type(l) == LT_VXLAN;
    };
    if (is_vxlan(old_neigh) || is_vxlan(new_neigh))
      LOG(WARNING) << __FUNCTION__
                   << ": neighbor update for VXLAN neighbors not supported";
    else
      bridge->add_neigh_to_fdb(new_neigh, true);
  }
}

void cnetlink::neigh_ll_deleted(rtnl_neigh *neigh) {
  if (!check_ll_neigh(neigh))
    return;
  int ifindex = rtnl_neigh_get_ifindex(neigh);
  rtnl_link *port_link = get_link(ifindex, AF_UNSPEC);
  // An entry of a VXLAN access port went into the tenant when it came, so
  // its overlay entry goes with it.
  uint32_t port_id = get_port_id(ifindex);
  int vlan = rtnl_neigh_get_vlan(neigh);
  bool on_access_port = port_id && vlan > 0 && vlan < 4096 &&
                        get_access_tunnel_port(
                            port_id, static_cast<uint16_t>(vlan)).port_id;
  if (port_link && (get_link_type(port_link) == LT_VXLAN || on_access_port))
    vxlan->delete_l2_neigh(neigh, port_link, get_link(ifindex, AF_BRIDGE));
  else
    bridge->remove_neigh_from_fdb(neigh);
}

} // namespace quenta
