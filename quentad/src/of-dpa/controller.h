// quenta::controller: the OpenFlow 1.3 controller of the local OF-DPA switch
// agent and the one implementation of quenta::switch_interface. It accepts
// datapath connections only and serves one datapath at a time.
//
// Threads: the OpenFlow library's pool threads run the endpoint handlers;
// the controller's own thread runs the port-statistics timer; the netlink
// thread calls almost every switch-interface operation, one at a time; the
// tap thread calls enqueue; gRPC workers call get_statistics.
#pragma once

#include <atomic>
#include <bitset>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <velt/common/cthread.h>
#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofhelloelems.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "netlink/nbi.h"
#include "of-dpa/controller_open_gate.h"
#include "of-dpa/switch_interface.h"

namespace quenta {

class ofdpa_client;

class controller : public velt::cvelbase,
                   public virtual velt::cthread_env,
                   public switch_interface {
public:
  controller(std::unique_ptr<quenta::nbi> nbi,
             const velt::openflow::cofhello_elem_versionbitmap &versionbitmap,
             uint16_t ofdpa_rpcd_port);
  ~controller() override;

  controller(const controller &) = delete;
  controller &operator=(const controller &) = delete;

  // --- endpoint handlers ---------------------------------------------------
  void handle_dpt_open(velt::cveldpt &dpt) override;
  void handle_dpt_close(const uint32_t &dptid) override;
  void handle_conn_established(velt::cveldpt &dpt,
                               const velt::cauxid &auxid) override;
  void handle_conn_terminated(velt::cveldpt &dpt,
                              const velt::cauxid &auxid) override;
  void handle_conn_refused(velt::cveldpt &dpt,
                           const velt::cauxid &auxid) override;
  void handle_conn_failed(velt::cveldpt &dpt,
                          const velt::cauxid &auxid) override;
  void handle_conn_negotiation_failed(velt::cveldpt &dpt,
                                      const velt::cauxid &auxid) override;
  void handle_conn_congestion_occurred(velt::cveldpt &dpt,
                                       const velt::cauxid &auxid) override;
  void handle_conn_congestion_solved(velt::cveldpt &dpt,
                                     const velt::cauxid &auxid) override;

  void handle_features_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                             velt::openflow::cofmsg_features_reply &msg) override;
  void handle_desc_stats_reply(
      velt::cveldpt &dpt, const velt::cauxid &auxid,
      velt::openflow::cofmsg_desc_stats_reply &msg) override;
  void handle_port_stats_reply(
      velt::cveldpt &dpt, const velt::cauxid &auxid,
      velt::openflow::cofmsg_port_stats_reply &msg) override;
  void handle_port_desc_stats_reply(
      velt::cveldpt &dpt, const velt::cauxid &auxid,
      velt::openflow::cofmsg_port_desc_stats_reply &msg) override;
  void handle_port_desc_stats_reply_timeout(velt::cveldpt &dpt,
                                            uint32_t xid) override;
  void handle_desc_stats_reply_timeout(velt::cveldpt &dpt,
                                       uint32_t xid) override;
  void handle_packet_in(velt::cveldpt &dpt, const velt::cauxid &auxid,
                        velt::openflow::cofmsg_packet_in &msg) override;
  void handle_barrier_reply(velt::cveldpt &dpt, const velt::cauxid &auxid,
                            velt::openflow::cofmsg_barrier_reply &msg) override;
  void handle_barrier_reply_timeout(velt::cveldpt &dpt, uint32_t xid) override;
  void handle_flow_removed(velt::cveldpt &dpt, const velt::cauxid &auxid,
                           velt::openflow::cofmsg_flow_removed &msg) override;
  void handle_port_status(velt::cveldpt &dpt, const velt::cauxid &auxid,
                          velt::openflow::cofmsg_port_status &msg) override;
  // The switch-side forms of these two stay visible.
  using velt::cvelctl_env::handle_error_message;
  using velt::cvelctl_env::handle_experimenter_message;
  void handle_error_message(velt::cveldpt &dpt, const velt::cauxid &auxid,
                            velt::openflow::cofmsg_error &msg) override;
  void handle_experimenter_message(
      velt::cveldpt &dpt, const velt::cauxid &auxid,
      velt::openflow::cofmsg_experimenter &msg) override;

  // cthread_env: timer 10 is the port-statistics poll; every other id
  // belongs to the endpoint base.
  void handle_timeout(velt::cthread &thread, uint32_t timer_id) override;

  // --- switch_interface ----------------------------------------------------
  int port_set_learn(uint32_t port_id,
                     sai_bridge_port_fdb_learning_t mode) override;
  int port_set_move_learn(uint32_t port_id,
                          sai_bridge_port_fdb_learning_t mode) override;
  int lag_create(uint32_t *lag_id, std::string name, uint8_t mode) override;
  int lag_remove(uint32_t lag_id) override;
  int lag_add_member(uint32_t lag_id, uint32_t port_id) override;
  int lag_remove_member(uint32_t lag_id, uint32_t port_id) override;
  int lag_set_member_active(uint32_t lag_id, uint32_t port_id,
                            uint8_t active) override;
  int lag_set_mode(uint32_t lag_id, uint8_t mode) override;

  int overlay_tunnel_add(uint32_t tunnel_id) override;
  int overlay_tunnel_remove(uint32_t tunnel_id) override;

  int l2_set_idle_timeout(uint16_t duration) override;
  int l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) override;
  int l2_addr_add(uint32_t port, uint16_t vid, const velt::caddress_ll &mac,
                  bool filtered, bool permanent, bool update) override;
  int l2_addr_remove(uint32_t port, uint16_t vid,
                     const velt::caddress_ll &mac) override;
  int l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id,
                          const velt::caddress_ll &mac,
                          bool permanent) override;
  int l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport,
                             const velt::caddress_ll &mac) override;

  int l2_multicast_group_join(uint32_t port, uint16_t vid,
                              const velt::caddress_ll &mac) override;
  int l2_multicast_group_leave(uint32_t port, uint16_t vid,
                               const velt::caddress_ll &mac,
                               bool keep_disabled) override;
  int l2_multicast_group_rejoin_all_in_vlan(uint32_t port,
                                            uint16_t vid) override;
  int l2_multicast_group_leave_all_in_vlan(uint32_t port,
                                           uint16_t vid) override;

  int l3_termination_add(uint32_t sport, uint16_t vid,
                         const velt::caddress_ll &dmac) override;
  int l3_termination_add_v6(uint32_t sport, uint16_t vid,
                            const velt::caddress_ll &dmac) override;
  int l3_termination_remove(uint32_t sport, uint16_t vid,
                            const velt::caddress_ll &dmac) override;
  int l3_termination_remove_v6(uint32_t sport, uint16_t vid,
                               const velt::caddress_ll &dmac) override;

  int l3_egress_create(uint32_t port, uint16_t vid,
                       const velt::caddress_ll &src_mac,
                       const velt::caddress_ll &dst_mac,
                       uint32_t *l3_interface_id) override;
  int l3_egress_update(uint32_t port, uint16_t vid,
                       const velt::caddress_ll &src_mac,
                       const velt::caddress_ll &dst_mac,
                       uint32_t *l3_interface_id) override;
  int l3_egress_remove(uint32_t l3_interface_id) override;

  int l3_unicast_host_add(const velt::caddress_in4 &ipv4_dst,
                          uint32_t l3_interface_id, bool is_ecmp,
                          bool update_route, uint16_t vrf_id) override;
  int l3_unicast_host_remove(const velt::caddress_in4 &ipv4_dst,
                             uint16_t vrf_id) override;
  int l3_unicast_host_add(const velt::caddress_in6 &ipv6_dst,
                          uint32_t l3_interface_id, bool is_ecmp,
                          bool update_route, uint16_t vrf_id) override;
  int l3_unicast_host_remove(const velt::caddress_in6 &ipv6_dst,
                             uint16_t vrf_id) override;
  int l3_unicast_route_add(const velt::caddress_in4 &ipv4_dst,
                           const velt::caddress_in4 &mask,
                           uint32_t l3_interface_id, bool is_ecmp,
                           bool update_route, uint16_t vrf_id) override;
  int l3_unicast_route_remove(const velt::caddress_in4 &ipv4_dst,
                              const velt::caddress_in4 &mask,
                              uint16_t vrf_id) override;
  int l3_unicast_route_add(const velt::caddress_in6 &ipv6_dst,
                           const velt::caddress_in6 &mask,
                           uint32_t l3_interface_id, bool is_ecmp,
                           bool update_route, uint16_t vrf_id) override;
  int l3_unicast_route_remove(const velt::caddress_in6 &ipv6_dst,
                              const velt::caddress_in6 &mask,
                              uint16_t vrf_id) override;

  int l3_ecmp_add(uint32_t *l3_ecmp_id,
                  const std::set<uint32_t> &l3_interface_ids) override;
  int l3_ecmp_update(uint32_t l3_ecmp_id,
                     const std::set<uint32_t> &l3_interface_ids) override;
  int l3_ecmp_remove(uint32_t l3_ecmp_id) override;

  int ingress_port_vlan_accept_all(uint32_t port) override;
  int ingress_port_vlan_drop_accept_all(uint32_t port) override;
  int ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid,
                            uint16_t vrf_id) override;
  int ingress_port_vlan_remove(uint32_t port, uint16_t vid, bool pvid,
                               uint16_t vrf_id) override;
  int ingress_port_pvid_add(uint32_t port, uint16_t vid) override;
  int ingress_port_pvid_remove(uint32_t port, uint16_t vid) override;

  int egress_port_vlan_accept_all(uint32_t port) override;
  int egress_port_vlan_drop_accept_all(uint32_t port) override;
  int egress_port_vlan_add(uint32_t port, uint16_t vid, bool untagged,
                           bool update) override;
  int egress_port_vlan_remove(uint32_t port, uint16_t vid) override;
  int egress_bridge_port_vlan_add(uint32_t port, uint16_t vid,
                                  bool untagged) override;
  int egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) override;

  int add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override;
  int del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override;

  int ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) override;
  int ingress_port_stacked_vlan_disable(uint32_t port, uint16_t vid) override;
  int ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid, uint16_t vid,
                                uint16_t vrf_id) override;
  int ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid, uint16_t vid,
                                   uint16_t vrf_id) override;
  int egress_port_push_vlan_add(uint32_t port, uint16_t vid,
                                uint16_t ovid) override;
  int egress_port_push_vlan_remove(uint32_t port, uint16_t vid,
                                   uint16_t ovid) override;
  int set_egress_tpid(uint32_t port) override;
  int delete_egress_tpid(uint32_t port) override;

  int port_set_config(uint32_t port_id, const velt::caddress_ll &mac,
                      bool up) override;
  int port_knet_create(uint32_t port_id) override;
  int port_knet_delete(uint32_t port_id) override;
  int enqueue(uint32_t port_id, packet *pkt) override;
  int subscribe_to(swi_flags flags) override;
  bool is_connected() override;
  int get_statistics(uint64_t port_no, uint32_t number_of_counters,
                     const sai_port_stat_t *counter_ids,
                     uint64_t *counters) override;

  int tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) override;
  int tunnel_tenant_delete(uint32_t tunnel_id) override;
  int tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac,
                             uint64_t dst_mac, uint32_t physical_port,
                             uint16_t vlan_id) override;
  int tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac,
                             uint64_t dst_mac, uint32_t physical_port,
                             uint16_t vlan_id) override;
  int tunnel_next_hop_delete(uint32_t next_hop_id) override;
  int tunnel_access_port_create(uint32_t port_id, const std::string &port_name,
                                uint32_t physical_port, uint16_t vlan_id,
                                bool untagged) override;
  int tunnel_enpoint_create(uint32_t port_id, const std::string &port_name,
                            uint32_t remote_ipv4, uint32_t local_ipv4,
                            uint32_t ttl, uint32_t next_hop_id,
                            uint32_t terminator_udp_dst_port,
                            uint32_t initiator_udp_dst_port,
                            uint32_t udp_src_port_if_no_entropy,
                            bool use_entropy) override;
  int tunnel_port_delete(uint32_t port_id) override;
  int tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) override;
  int tunnel_port_tenant_remove(uint32_t port_id, uint32_t tunnel_id) override;

  int ofdpa_stg_create(uint16_t vlan_id) override;
  int ofdpa_stg_destroy(uint16_t vlan_id) override;
  int ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id,
                               uint8_t state) override;

  // One L2 multicast group of a VLAN; identified by (mac, vid).
  struct multicast_entry {
    uint16_t vid;
    velt::caddress_ll mac;
    uint32_t index;  // of the OF-DPA L2 multicast group within the VLAN, >= 1
    std::set<uint32_t> interface_groups;
    std::set<uint32_t> disabled_interface_groups;
  };

protected:
  // Ends every call into the object: OpenFlow events, the statistics timer
  // and its thread. The destructor runs it; a class derived from the
  // controller runs it first in its own destructor, so that no event calls
  // a virtual operation while the derived part goes. Runs once.
  void quiesce();

private:
  // The operation frame (controller_frame.h): body(velt::cveldpt&) -> int.
  // With dptid_in_log a missing handle is logged with the number looked for.
  template <typename Body>
  int dpt_call(Body &&body, bool dptid_in_log = false) noexcept;

  // --- ports and statistics (connection core) ------------------------------
  void request_port_stats();

  // The current RPC client; every user takes its own reference first.
  std::shared_ptr<ofdpa_client> rpc_client() const;

  // --- members, in declaration order ---------------------------------------
  std::unique_ptr<quenta::nbi> nbi;
  std::atomic<uint32_t> subscribed_flags{0};
  std::atomic<uint32_t> dptid{0};
  velt::openflow::velt_ofdpa_fm_driver fm_driver;
  std::mutex flood_groups_mutex;
  std::mutex stats_mutex;
  std::mutex conn_mutex;
  std::map<uint16_t, std::set<uint32_t>> flood_groups;
  std::map<uint16_t, std::set<uint32_t>> lags;
  std::map<uint16_t, std::set<uint32_t>> overlay_flood_members;
  std::map<uint16_t, uint32_t> vlan_stg;
  uint32_t next_stg_id = 2;
  std::bitset<512> stg_used;
  std::list<multicast_entry> multicast_groups;
  velt::cthread thread;
  velt::openflow::cofportstatsarray port_stats_cache;
  uint32_t next_egress_id = 1;
  std::set<uint32_t> free_egress_ids;
  uint32_t next_ecmp_id = 1;
  std::set<uint32_t> free_ecmp_ids;
  uint16_t l2_idle_timeout = 300;
  std::atomic<bool> connected{false};
  // Holds back the RPC-backed calls of other threads while an open that
  // told the Linux side of its connection has not yet set connected.
  open_gate gate;
  std::shared_ptr<ofdpa_client> ofdpa;
  uint16_t ofdpa_rpcd_port;
  int32_t port_stats_interval = 2;
  // Seconds the switch has for its port list; when it is asked again, it
  // is busy, and gets longer.
  static constexpr int port_desc_timeout = 2;
  static constexpr int port_desc_retry_timeout = 10;
  // The port list of the current connection was handed over.
  std::atomic<bool> ports_listed{false};
  // The datapath opens so far, and the one whose connection was torn down
  // last; conn_mutex.
  uint64_t connection_number = 0;
  uint64_t torn_down = 0;
  // The ports whose devices the Linux side was asked to make (port id to
  // name) and the open whose port list asked for them; conn_mutex. A port
  // list of another connection first removes them all: nothing of an
  // earlier switch agent stays beside the current one's ports.
  std::map<uint32_t, std::string> port_devices;
  uint64_t port_devices_connection = 0;
  // The delete records handed over remove those devices; conn_mutex.
  void port_devices_deleted(const std::deque<nbi::port_notification_data> &records);
  // Asks a connected switch for its port list again, saying why.
  void ask_for_ports(velt::cveldpt &dpt, const char *caller, const char *why);

  // --- switch programming: helpers of controller_l2.cc, controller_vlan.cc,
  // controller_subscriptions.cc, controller_l3.cc, controller_overlay.cc and
  // controller_lag_stg.cc --------------------------------------------------
  //
  // flood_groups_mutex guards every map that a datapath open or close
  // changes on an OpenFlow thread while the netlink thread works with it:
  // flood_groups, lags, multicast_groups,
  // overlay_flood_members, vlan_stg, stg_used and next_stg_id. It is held
  // only while one of them is read or changed, never while a message is
  // built or sent or an RPC call runs.
public:
  // The open handler cleared the switch (flows, groups, tunnels and
  // spanning-tree groups): forget the groups, flood members, spanning-tree
  // groups and LAGs the switch no longer holds, so that the replay that
  // follows creates them anew instead of modifying what is gone. LAG
  // numbers go on counting for the whole process.
  void switch_cleared();

private:
  // What a closed datapath connection leaves behind: its ports are deleted
  // (and with them their port devices), then the switch is reported down.
  void tear_down_connection(uint32_t closed, const char *func);

  // Templates of controller_ops.h. dpt_send: body(op_sender&, version)
  // queues the operation's messages in order; the first one the library
  // drops ends the operation. dpt_send_to refuses a port the switch does not
  // have first (-EINVAL). rpc_call: the connection check (-EAGAIN; while
  // an open is under way on another thread, after waiting for its end),
  // then call(ofdpa_client&); rpc_call_unchecked skips the check.
  template <typename Body>
  int dpt_send(Body &&body, bool dptid_in_log = false) noexcept;
  template <typename Body>
  int dpt_send_to(const char *func, uint32_t port_id, Body &&body) noexcept;
  template <typename Call> int rpc_call(const char *func, Call &&call) noexcept;
  template <typename Call>
  int rpc_call_unchecked(const char *func, Call &&call) noexcept;

  // A port id the switch can forward to: a physical port of the datapath's
  // port table, a LAG of lags, or a tunnel port (made over RPC, so the
  // controller has no record of it).
  bool port_known(velt::cveldpt &dpt, uint32_t port_id);
  int l3_termination(uint32_t sport, uint16_t vid,
                     const velt::caddress_ll &dmac, bool ipv6, bool add);
  // Host entries (mask null) and prefix entries of either family.
  template <typename Addr>
  int unicast_route_add(const Addr &dst, const Addr *mask,
                        uint32_t l3_interface_id, bool is_ecmp,
                        bool update_route, uint16_t vrf_id);
  template <typename Addr>
  int unicast_route_remove(const Addr &dst, const Addr *mask, uint16_t vrf_id);
  // The walks of the groups of a VLAN that hold a port (or remember it).
  int l2_multicast_groups_of_port(uint32_t port, uint16_t vid, bool rejoin);
  // The checks of a LAG id and the change of its member set.
  int lag_member_change(const char *func, uint32_t lag_id, uint32_t port_id,
                        bool add);
  using next_hop_call = int (ofdpa_client::*)(uint32_t, uint64_t, uint64_t,
                                              uint32_t, uint16_t);
  int tunnel_next_hop(const char *func, next_hop_call call,
                      uint32_t next_hop_id, uint64_t src_mac,
                      uint64_t dst_mac, uint32_t physical_port,
                      uint16_t vlan_id);
};

} // namespace quenta
