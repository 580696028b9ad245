// quenta::cnetlink: the kernel state mirror. It owns the thread "netlink",
// a libnl cache manager with seven caches of kernel state and the modules
// that turn kernel changes into switch programming. Every kernel change is
// dispatched, and every switch-interface call of the mirror is made, on the
// netlink thread.
//
// Run control, registration and the two queues may be used from any thread;
// everything else belongs to the netlink thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <velt/common/caddress.h>
#include <velt/common/cthread.h>

#include "netlink/heap_trimmer.h"
#include "netlink/netlink-utils.h"
#include "netlink/nl_obj.h"

extern "C" {
struct nl_addr;
struct nl_cache;
struct nl_cache_mngr;
struct nl_msg;
struct nl_object;
struct nl_sock;
struct rtnl_bridge_vlan;
struct rtnl_link;
struct rtnl_neigh;
struct rtnl_nh;
struct rtnl_route;
}

namespace quenta {

class nl_bond;
class nl_bridge;
class nl_interface;
class nl_l3;
class nl_vlan;
class nl_vxlan;
class port_manager;
class switch_interface;
struct nh_params;
struct packet;

namespace nl37 {
class change_router;
}
namespace test {
class cnetlink_peer;
}

enum nl_cache_t {
  NL_ADDR_CACHE,
  NL_LINK_CACHE,
  NL_NEIGH_CACHE,
  NL_ROUTE_CACHE,
  NL_NEXTHOP_CACHE,
  NL_MDB_CACHE,
  NL_BRIDGE_VLAN_CACHE,
  NL_MAX_CACHE,
};

class cnetlink final : public velt::cthread_env {
public:
  // A frame for a Linux port interface.
  struct nl_pkt_in {
    uint32_t port_id;
    packet *pkt; // owned by the queue until handed on
  };
  // A bridging entry that idled out in the switch.
  struct fdb_ev {
    uint32_t port_id;
    uint16_t vid;
    velt::caddress_ll mac;
  };

  enum nl_state : uint32_t {
    running = 0,
    start_requested = 1,
    stop_requested = 2,
    stopped = 3,
  };

  // Queued records beyond these are dropped: a burst of packet-ins or idle
  // notifications must not take the daemon's memory.
  static constexpr size_t max_queued_packets = 4096;
  static constexpr size_t max_queued_fdb_events = 65536;

  cnetlink();
  ~cnetlink() override;
  cnetlink(const cnetlink &) = delete;
  cnetlink &operator=(const cnetlink &) = delete;

  void set_tapmanager(std::shared_ptr<port_manager> pm);

  // --- run control and registration: any thread ---------------------------
  void start();
  void stop();
  void resend_state();
  void register_switch(switch_interface *swi);
  // Stops and waits until the stop is carried out (from another thread and
  // with a switch registered).
  void unregister_switch(switch_interface *swi);
  void switch_connected();
  nl_state get_state() const { return state.load(); }
  // The number of switch connections so far; any thread.
  uint32_t switch_connection() const { return connection.load(); }

  // --- the queues: any thread ----------------------------------------------
  // Takes ownership of the packet.
  void learn_l2(uint32_t port_id, packet *pkt);
  void fdb_timeout(uint32_t port_id, uint16_t vid,
                   const velt::caddress_ll &mac);

  // --- services for the modules: netlink thread ----------------------------
  nl_cache *get_cache(nl_cache_t slot) const { return caches[slot]; }
  int send_nl_msg(nl_msg *msg);
  static int load_from_file(const std::string &path, int base);
  int set_nl_socket_buffer_sizes(nl_sock *sk);

  // --- cache queries: netlink thread ---------------------------------------
  nl_ptr<rtnl_link> get_link_by_ifindex(int ifindex) const;
  rtnl_link *get_link(int ifindex, int family) const;
  nl_ptr<rtnl_route> get_route_by_nh_params(const nh_params &p) const;
  // Remembers the identity of a route that entered the route cache, for
  // get_route_by_nh_params.
  void note_route_key(nl_object *route);
  rtnl_nh *get_nh_by_id(uint32_t nhid) const;
  rtnl_neigh *get_neighbour(int ifindex, nl_addr *a) const;
  uint32_t get_port_id(int ifindex) const;
  uint32_t get_port_id(rtnl_link *link) const;
  // The ifindex whose switch port the link is on: the lower link of a VLAN
  // device (also in the bridge's view of one), else the link's own.
  int get_port_ifindex(rtnl_link *link) const;
  int get_ifindex_by_port_id(uint32_t port_id) const;
  bool is_switch_interface(rtnl_link *link) const;
  bool is_switch_interface(int ifindex) const;
  bool is_bridge_interface(rtnl_link *link) const;
  bool is_bridge_interface(int ifindex) const;
  bool is_bridge_configured(rtnl_link *link) const;
  // The ifindex of the mirrored bridge, 0 while there is none.
  int get_bridge_ifindex() const { return bridge_ifindex; }
  void get_bridge_ports(int br_ifindex, std::deque<rtnl_link *> *link_list) const;
  void get_vlan_links(int ifindex, std::deque<rtnl_link *> *vlan_list) const;
  void get_vlans(int ifindex, std::deque<uint16_t> *vlan_list) const;
  rtnl_link *get_vlan_link(int ifindex, int vid) const;
  std::set<uint32_t> get_bond_members_by_lag(rtnl_link *bond_link) const;
  std::set<uint32_t> get_bond_members_by_port_id(uint32_t port_id) const;
  uint16_t get_vrf_table_id(rtnl_link *link) const;
  std::deque<rtnl_neigh *> search_fdb(uint16_t vid, nl_addr *lladdr) const;

  // --- link life cycle: netlink thread -------------------------------------
  void link_created(rtnl_link *link);
  void link_updated(rtnl_link *old_link, rtnl_link *new_link);
  void link_deleted(rtnl_link *link);
  void add_termination_mac(rtnl_link *link);
  void remove_termination_mac(rtnl_link *link);
  int update_on_mac_change(rtnl_link *old_link, rtnl_link *new_link);
  int add_l3_addresses(rtnl_link *link);
  int remove_l3_addresses(rtnl_link *link);
  bool has_l3_addresses(rtnl_link *link);
  // done: the routes handled already in this pass, skipped and added to.
  int add_l3_routes(rtnl_link *link, std::set<rtnl_route *> *done = nullptr);
  int remove_l3_routes(rtnl_link *link,
                       std::set<rtnl_route *> *done = nullptr);
  int add_l3_configuration(rtnl_link *link);
  int remove_l3_configuration(rtnl_link *link);
  // The IPv4 and IPv6 neighbours the kernel has on the link, borrowed.
  std::deque<rtnl_neigh *> get_l3_neighbours(rtnl_link *link) const;

  // --- kernel events: netlink thread ---------------------------------------
  static void nl_cb_v2(nl_cache *cache, nl_object *old_obj,
                       nl_object *new_obj, uint64_t diff, int action,
                       void *data);
  void netlink_event_apply(const nl_obj &obj);
  void route_link_apply(const nl_obj &obj);
  void route_addr_apply(const nl_obj &obj);
  void route_route_apply(const nl_obj &obj);
  void route_neigh_apply(const nl_obj &obj);
  void route_nh_apply(const nl_obj &obj);
  void route_mdb_apply(const nl_obj &obj);
  void route_bridge_vlan_apply(const nl_obj &obj);

  void neigh_ll_created(rtnl_neigh *neigh);
  void neigh_ll_updated(rtnl_neigh *old_neigh, rtnl_neigh *new_neigh);
  void neigh_ll_deleted(rtnl_neigh *neigh);
  bool check_ll_neigh(rtnl_neigh *neigh) const;

  int handle_source_mac_learn();
  int handle_fdb_timeout();

  // --- velt::cthread_env ---------------------------------------------------
  void handle_wakeup(velt::cthread &thread) override;
  // What a new switch connection asks of this thread (forget the old
  // switch's objects, replay the kernel state): false when a newer
  // connection came meanwhile.
  bool work_for_connection(uint32_t serving);
  // Takes up a switch connection told of since the thread took up its
  // last, before the next kernel change is looked at.
  void take_up_newer_connection();
  static int take_up_before_message(nl_msg *, void *self);
  static void take_up_before_change(void *self);
  void handle_timeout(velt::cthread &thread, uint32_t timer_id) override;
  void handle_read_event(velt::cthread &thread, int fd) override;
  void handle_write_event(velt::cthread &thread, int fd) override;

private:
  friend class test::cnetlink_peer; // runs test probes on the netlink thread

  void init_caches();
  void destroy_caches();
  void init_subsystems();
  void shutdown_subsystems();
  void carry_out_stop();
  void reprogram_l3_on_new_connection();
  void forget_lags_of_earlier_connections();
  void reprogram_overlay_on_new_connection();
  void take_up_vxlan_domains();
  void add_l3_neighbours(rtnl_link *link);
  void remove_l3_neighbours(rtnl_link *link);
  void for_l3_neighbours(rtnl_link *link, int (nl_l3::*op)(rtnl_neigh *),
                         const char *caller);
  void replay_fdb_of_port(rtnl_link *br_port);
  void resolve_bridge_neighbours_of(rtnl_neigh *fdb_entry);
  static bool is_static_fdb_entry(rtnl_neigh *entry);
  void resync_caches(const std::vector<nl_cache_t> &slots, const char *why);
  void link_bridge_attach(rtnl_link *br_port);
  void link_bridge_detach(rtnl_link *br_port);
  void own_port_device(rtnl_link *link);
  void note_link_down(rtnl_link *old_link, rtnl_link *new_link);
  uint32_t port_id_of(rtnl_link *link) const;
  template <typename Rec>
  int serve_queue(std::mutex &lock, std::deque<Rec> &queue,
                  bool (cnetlink::*serve)(Rec &), const char *what);
  bool serve_packet(nl_pkt_in &rec);
  bool serve_fdb_event(fdb_ev &rec);

  // Written once by register_switch; the netlink thread does nothing while
  // it is unset.
  std::atomic<switch_interface *> swi{nullptr};
  int bridge_ifindex = 0; // of the mirrored bridge, 0 while none
  velt::cthread thread;
  // Gives the heap back after a burst of a thousand changes or more, once
  // the kernel has been quiet for a second.
  heap_trimmer trimmer{thread, 1000, 1000};
  nl_sock *sock_mon = nullptr; // the cache manager's socket
  nl_sock *sock_tx = nullptr;  // requests of the modules, resyncs
  nl_cache_mngr *mngr = nullptr;
  std::vector<nl_cache *> caches;
  int nl_proc_max = 10;
  std::atomic<nl_state> state{stopped};
  std::shared_ptr<port_manager> port_man;
  std::unique_ptr<nl_bridge> bridge;
  std::shared_ptr<nl_interface> iface;
  std::shared_ptr<nl_bond> bond;
  std::shared_ptr<nl_vlan> vlan;
  std::shared_ptr<nl_l3> l3;
  std::shared_ptr<nl_vxlan> vxlan;
  std::mutex pi_mutex;
  std::deque<nl_pkt_in> packet_in;
  std::mutex fdb_ev_mutex;
  std::deque<fdb_ev> fdb_evts;
  std::set<int> unsupported_bridges;
  // The identities (family, table, priority, TOS) of the routes the route
  // cache has held, without their destinations: a handful.
  struct route_key {
    int family;
    uint32_t table;
    uint32_t priority;
    uint8_t tos;
    bool operator<(const route_key &o) const {
      return std::tie(family, table, priority, tos) <
             std::tie(o.family, o.table, o.priority, o.tos);
    }
  };
  std::set<route_key> route_keys;

  std::unique_ptr<nl37::change_router> router;
  std::mutex stop_mutex;
  std::condition_variable stopped_cv;
  std::atomic<bool> l3_init_requested{false};
  // Switch connections so far, and whether the LAGs of earlier ones are
  // still to be forgotten.
  std::atomic<uint32_t> connection{0};
  // The connection the netlink thread took up last (its own).
  uint32_t taken_up = 0;
  std::atomic<bool> lags_to_forget{false};
  // Whether the VXLAN overlay of an earlier connection is still to be
  // forgotten and made again.
  std::atomic<bool> overlay_to_forget{false};
  // A stop requested by resend_state, which restarts without forgetting.
  std::atomic<bool> resend_pending{false};
  std::atomic<bool> unregistering{false};
  // Links that went down or away in the batch being read: the kernel removed
  // the routes and next-hop objects on them, and a bridge's own multicast
  // memberships with it, without telling.
  std::set<int> links_gone;
  // When the last read of kernel events ended, pause included: a read soon
  // after it is part of a stream of events.
  std::chrono::steady_clock::time_point last_read_end;
  // The caches holding objects on these interfaces.
  std::vector<nl_cache_t> caches_on_links(const std::set<int> &ifindexes) const;
  // Rate limit of the drop warnings of the queues.
  std::atomic<uint64_t> dropped_packets{0};
  std::atomic<uint64_t> dropped_fdb_events{0};
  std::atomic<int64_t> last_drop_log_ms{0};
  void log_drop(const char *what, std::atomic<uint64_t> &counter);
  void wake_netlink_thread();
};

} // namespace quenta
