// A switch interface that records every call in order: the operation, its
// arguments as text and the name of the calling thread. Results are 0 unless
// a test sets one; out-parameter ids count up from 1. Frames handed to
// enqueue are kept as bytes. Thread-safe; tests wait on the log.
#pragma once

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <velt/common/caddress.h>

#include "netlink/packet.h"
#include "of-dpa/switch_interface.h"
#include "of-dpa/switch_work.h"

namespace quenta::test {

// Stands in for a switch by turning each recorded operation into one log entry. An override fills
// any out-parameter first, then hands its own name and arguments to record(), which renders them
// as text, appends the entry, picks the result, wakes waiting tests and last runs on_call. No
// switch state is modelled: adding something twice or removing what was never added is logged and
// answered like any other call. Log, frames, configured results and the id counter share one
// mutex, and tests read them through copies or wait on them. Results must be set before the calls
// they are meant for, as each is looked up while its call is recorded.
class recording_switch : public switch_interface {
public:
  struct call {
    // The bare function name without class or parameter types, so overloads such as the IPv4 and
    // IPv6 forms of l3_unicast_host_add share one op.
    std::string op;
    // Joined with commas and no blanks, in the order the override passes them to record(), for
    // example "1,10,0".
    std::string args;
    // At most 15 characters, the Linux limit for thread names; empty if the name could not be
    // read.
    std::string thread;
    // Made as work of an earlier switch connection than the calling
    // thread was told of: the controller refuses such a call.
    bool superseded = false;
    // This is the key that wait_for_call() and set_call_result() compare with, so a change of
    // format breaks every text that tests spell out. Port 2 leaving LAG 131073 gives
    // "lag_remove_member(131073,2)".
    std::string text() const { return op + "(" + args + ")"; }
  };
  // Called after each call is recorded, on the calling thread.
  std::function<void(const call &)> on_call;

  // --- inspection ----------------------------------------------------------
  std::vector<call> calls() const {
    // Returns a copy made under the lock, so a test can walk it while other threads go on
    // recording.
    std::lock_guard<std::mutex> lock(mutex);
    return log;
  }
  // The calls of one operation, as "op(args)".
  std::vector<std::string> calls_of(const std::string &op) const {
    std::vector<std::string> out;
    // calls() takes the lock only for its copy, and the loop runs on that copy without holding it.
    // Taking the mutex here as well would deadlock.
    for (const auto &c : calls())
      if (c.op == op)
        out.push_back(c.text());
    return out;
  }
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto &c : calls())
      out.push_back(c.text());
    return out;
  }
  std::vector<std::vector<uint8_t>> frames() const {
    // Frames carry no port; that is in the log entry of the enqueue call. With a single sending
    // thread, the nth frame belongs to the nth enqueue entry.
    std::lock_guard<std::mutex> lock(mutex);
    return sent_frames;
  }
  void clear() {
    // Only what was recorded goes away. Configured results stay in force and ids keep counting, so
    // an id handed out after clear() still differs from the earlier ones.
    std::lock_guard<std::mutex> lock(mutex);
    log.clear();
    sent_frames.clear();
  }
  // Waits until pred holds for the log, at most timeout.
  bool wait_for(const std::function<bool(const std::vector<call> &)> &pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    // pred is tested before the first wait, so a call that was already recorded satisfies it at
    // once; on timeout its last value is returned. It runs with the mutex held and must look only
    // at the log it is given: calling calls() or texts() from it would deadlock.
    return changed.wait_for(lock, timeout, [&] { return pred(log); });
  }
  bool wait_for_frames(size_t n, std::chrono::milliseconds timeout =
                                     std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex);
    // n counts all frames since the start or the last clear(), not frames that arrive after this
    // call. The wake-up comes from record(), which enqueue() calls after storing the frame.
    return changed.wait_for(lock, timeout,
                            [&] { return sent_frames.size() >= n; });
  }
  // Waits until a call of op with these arguments was recorded.
  bool wait_for_call(const std::string &text,
                     std::chrono::milliseconds timeout =
                         std::chrono::seconds(10)) {
    // The whole text must match, arguments included. A matching call from before the wait counts
    // too, so call clear() first when a repetition of the same call is expected.
    return wait_for(
        [&](const std::vector<call> &l) {
          for (const auto &c : l)
            if (c.text() == text)
              return true;
          return false;
        },
        timeout);
  }
  // Applies to every later call of op, including all its overloads, until it is set again; a
  // result of 0 restores the default. The name is not checked, so a misspelt op simply never
  // matches.
  void set_result(const std::string &op, int rc) {
    std::lock_guard<std::mutex> lock(mutex);
    results[op] = rc;
  }
  // The result of one call, "op(args)" as texts() shows it; it wins over
  // the operation's result.
  void set_call_result(const std::string &text, int rc) {
    // For calls that hand out an id, the id is part of the text and has to be predicted. If two
    // ids were given out before, the text of the next l3_egress_create ends in ",3)".
    std::lock_guard<std::mutex> lock(mutex);
    call_results[text] = rc;
  }

  // --- switch_interface ----------------------------------------------------
  int port_set_learn(uint32_t port_id,
                     sai_bridge_port_fdb_learning_t mode) override {
    return record(__func__, port_id, mode);
  }
  int port_set_move_learn(uint32_t port_id,
                          sai_bridge_port_fdb_learning_t mode) override {
    return record(__func__, port_id, mode);
  }
  // The id comes from the counter shared with egress interfaces and ECMP groups, shifted by
  // 0x20000 (131072). As the first id of a test it is 131073, logged as
  // "lag_create(131073,bond0,1)" for name bond0 and mode 1. The id is written and used up even
  // when a failing result is configured.
  int lag_create(uint32_t *lag_id, std::string name, uint8_t mode) override {
    *lag_id = 0x20000 + next_id();
    return record(__func__, *lag_id, name, mode);
  }
  int lag_remove(uint32_t lag_id) override { return record(__func__, lag_id); }
  int lag_add_member(uint32_t lag_id, uint32_t port_id) override {
    return record(__func__, lag_id, port_id);
  }
  int lag_remove_member(uint32_t lag_id, uint32_t port_id) override {
    return record(__func__, lag_id, port_id);
  }
  int lag_set_member_active(uint32_t lag_id, uint32_t port_id,
                            uint8_t active) override {
    return record(__func__, lag_id, port_id, active);
  }
  int lag_set_mode(uint32_t lag_id, uint8_t mode) override {
    return record(__func__, lag_id, mode);
  }
  int overlay_tunnel_add(uint32_t tunnel_id) override {
    return record(__func__, tunnel_id);
  }
  int overlay_tunnel_remove(uint32_t tunnel_id) override {
    return record(__func__, tunnel_id);
  }
  int l2_set_idle_timeout(uint16_t duration) override {
    return record(__func__, duration);
  }
  int l2_addr_remove_all_in_vlan(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  // The three flags appear last as 0 or 1, in the order filtered, permanent, update: a permanent
  // entry that is neither filtered nor an update ends in ",0,1,0)".
  int l2_addr_add(uint32_t port, uint16_t vid, const velt::caddress_ll &mac,
                  bool filtered, bool permanent, bool update) override {
    return record(__func__, port, vid, mac, filtered, permanent, update);
  }
  int l2_addr_remove(uint32_t port, uint16_t vid,
                     const velt::caddress_ll &mac) override {
    return record(__func__, port, vid, mac);
  }
  int l2_overlay_addr_add(uint32_t lport, uint32_t tunnel_id,
                          const velt::caddress_ll &mac,
                          bool permanent) override {
    return record(__func__, lport, tunnel_id, mac, permanent);
  }
  // Tunnel comes before port here, the reverse of l2_overlay_addr_add. For port 3 and tunnel 100
  // the add text starts "l2_overlay_addr_add(3,100," and the remove text
  // "l2_overlay_addr_remove(100,3,".
  int l2_overlay_addr_remove(uint32_t tunnel_id, uint32_t lport,
                             const velt::caddress_ll &mac) override {
    return record(__func__, tunnel_id, lport, mac);
  }
  int l2_multicast_group_join(uint32_t port, uint16_t vid,
                              const velt::caddress_ll &mac) override {
    return record(__func__, port, vid, mac);
  }
  int l2_multicast_group_leave(uint32_t port, uint16_t vid,
                               const velt::caddress_ll &mac,
                               bool keep_disabled) override {
    return record(__func__, port, vid, mac, keep_disabled);
  }
  int l2_multicast_group_rejoin_all_in_vlan(uint32_t port,
                                            uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int l2_multicast_group_leave_all_in_vlan(uint32_t port,
                                           uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int l3_termination_add(uint32_t sport, uint16_t vid,
                         const velt::caddress_ll &dmac) override {
    return record(__func__, sport, vid, dmac);
  }
  // The v6 form has a name of its own and so its own result, unlike the unicast host and route
  // calls, where only the address text tells the two families apart.
  int l3_termination_add_v6(uint32_t sport, uint16_t vid,
                            const velt::caddress_ll &dmac) override {
    return record(__func__, sport, vid, dmac);
  }
  int l3_termination_remove(uint32_t sport, uint16_t vid,
                            const velt::caddress_ll &dmac) override {
    return record(__func__, sport, vid, dmac);
  }
  int l3_termination_remove_v6(uint32_t sport, uint16_t vid,
                               const velt::caddress_ll &dmac) override {
    return record(__func__, sport, vid, dmac);
  }
  // The new id is stored before recording so that it shows up as the last argument in the log. The
  // caller gets it whatever result is configured.
  int l3_egress_create(uint32_t port, uint16_t vid,
                       const velt::caddress_ll &src_mac,
                       const velt::caddress_ll &dst_mac,
                       uint32_t *l3_interface_id) override {
    *l3_interface_id = next_id();
    return record(__func__, port, vid, src_mac, dst_mac, *l3_interface_id);
  }
  // The id is input here: it is read for the log and left unchanged, so the pointer must refer to
  // an id the caller has already set.
  int l3_egress_update(uint32_t port, uint16_t vid,
                       const velt::caddress_ll &src_mac,
                       const velt::caddress_ll &dst_mac,
                       uint32_t *l3_interface_id) override {
    return record(__func__, port, vid, src_mac, dst_mac, *l3_interface_id);
  }
  int l3_egress_remove(uint32_t l3_interface_id) override {
    return record(__func__, l3_interface_id);
  }
  int l3_unicast_host_add(const velt::caddress_in4 &dst, uint32_t id,
                          bool is_ecmp, bool update_route,
                          uint16_t vrf_id) override {
    return record(__func__, dst, id, is_ecmp, update_route, vrf_id);
  }
  int l3_unicast_host_remove(const velt::caddress_in4 &dst,
                             uint16_t vrf_id) override {
    return record(__func__, dst, vrf_id);
  }
  int l3_unicast_host_add(const velt::caddress_in6 &dst, uint32_t id,
                          bool is_ecmp, bool update_route,
                          uint16_t vrf_id) override {
    return record(__func__, dst, id, is_ecmp, update_route, vrf_id);
  }
  int l3_unicast_host_remove(const velt::caddress_in6 &dst,
                             uint16_t vrf_id) override {
    return record(__func__, dst, vrf_id);
  }
  int l3_unicast_route_add(const velt::caddress_in4 &dst,
                           const velt::caddress_in4 &mask, uint32_t id,
                           bool is_ecmp, bool update_route,
                           uint16_t vrf_id) override {
    return record(__func__, dst, mask, id, is_ecmp, update_route, vrf_id);
  }
  int l3_unicast_route_remove(const velt::caddress_in4 &dst,
                              const velt::caddress_in4 &mask,
                              uint16_t vrf_id) override {
    return record(__func__, dst, mask, vrf_id);
  }
  int l3_unicast_route_add(const velt::caddress_in6 &dst,
                           const velt::caddress_in6 &mask, uint32_t id,
                           bool is_ecmp, bool update_route,
                           uint16_t vrf_id) override {
    return record(__func__, dst, mask, id, is_ecmp, update_route, vrf_id);
  }
  int l3_unicast_route_remove(const velt::caddress_in6 &dst,
                              const velt::caddress_in6 &mask,
                              uint16_t vrf_id) override {
    return record(__func__, dst, mask, vrf_id);
  }
  // Logged as the new id followed by the members in braces. A group with id 4 over interfaces 2
  // and 3 reads "l3_ecmp_add(4,{2,3})".
  int l3_ecmp_add(uint32_t *l3_ecmp_id,
                  const std::set<uint32_t> &l3_interface_ids) override {
    *l3_ecmp_id = next_id();
    return record(__func__, *l3_ecmp_id, l3_interface_ids);
  }
  int l3_ecmp_update(uint32_t l3_ecmp_id,
                     const std::set<uint32_t> &l3_interface_ids) override {
    return record(__func__, l3_ecmp_id, l3_interface_ids);
  }
  int l3_ecmp_remove(uint32_t l3_ecmp_id) override {
    return record(__func__, l3_ecmp_id);
  }
  int ingress_port_vlan_accept_all(uint32_t port) override {
    return record(__func__, port);
  }
  int ingress_port_vlan_drop_accept_all(uint32_t port) override {
    return record(__func__, port);
  }
  int ingress_port_vlan_add(uint32_t port, uint16_t vid, bool pvid,
                            uint16_t vrf_id) override {
    return record(__func__, port, vid, pvid, vrf_id);
  }
  int ingress_port_vlan_remove(uint32_t port, uint16_t vid, bool pvid,
                               uint16_t vrf_id) override {
    return record(__func__, port, vid, pvid, vrf_id);
  }
  int ingress_port_pvid_add(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int ingress_port_pvid_remove(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int egress_port_vlan_accept_all(uint32_t port) override {
    return record(__func__, port);
  }
  int egress_port_vlan_drop_accept_all(uint32_t port) override {
    return record(__func__, port);
  }
  int egress_port_vlan_add(uint32_t port, uint16_t vid, bool untagged,
                           bool update) override {
    return record(__func__, port, vid, untagged, update);
  }
  int egress_port_vlan_remove(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int egress_bridge_port_vlan_add(uint32_t port, uint16_t vid,
                                  bool untagged) override {
    return record(__func__, port, vid, untagged);
  }
  int egress_bridge_port_vlan_remove(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int add_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override {
    return record(__func__, tunnel_id, lport_id);
  }
  int del_l2_overlay_flood(uint32_t tunnel_id, uint32_t lport_id) override {
    return record(__func__, tunnel_id, lport_id);
  }
  int ingress_port_stacked_vlan_enable(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  int ingress_port_stacked_vlan_disable(uint32_t port, uint16_t vid) override {
    return record(__func__, port, vid);
  }
  // The outer-looking order matters when matching texts: ovid stands before vid here but after it
  // in egress_port_push_vlan_add. With port 1, vid 10, ovid 200 and vrf 0 this reads
  // "(1,200,10,0)", the push "(1,10,200)".
  int ingress_port_pop_vlan_add(uint32_t port, uint16_t ovid, uint16_t vid,
                                uint16_t vrf_id) override {
    return record(__func__, port, ovid, vid, vrf_id);
  }
  int ingress_port_pop_vlan_remove(uint32_t port, uint16_t ovid, uint16_t vid,
                                   uint16_t vrf_id) override {
    return record(__func__, port, ovid, vid, vrf_id);
  }
  int egress_port_push_vlan_add(uint32_t port, uint16_t vid,
                                uint16_t ovid) override {
    return record(__func__, port, vid, ovid);
  }
  int egress_port_push_vlan_remove(uint32_t port, uint16_t vid,
                                   uint16_t ovid) override {
    return record(__func__, port, vid, ovid);
  }
  int set_egress_tpid(uint32_t port) override { return record(__func__, port); }
  int delete_egress_tpid(uint32_t port) override {
    return record(__func__, port);
  }
  int port_set_config(uint32_t port_id, const velt::caddress_ll &mac,
                      bool up) override {
    return record(__func__, port_id, mac, up);
  }
  int port_knet_create(uint32_t port_id) override {
    return record(__func__, port_id);
  }
  int port_knet_delete(uint32_t port_id) override {
    return record(__func__, port_id);
  }
  int enqueue(uint32_t port_id, packet *pkt) override {
    {
      // The lock has a scope of its own because record() takes the same non-recursive mutex. The
      // frame is stored before the call is logged, so a test that sees the enqueue entry also
      // finds its frame.
      std::lock_guard<std::mutex> lock(mutex);
      sent_frames.emplace_back(pkt->data, pkt->data + pkt->len);
    }
    // The packet is released here after its bytes were copied, even if a failing result is
    // configured; the caller must not touch or free it afterwards.
    packet_free(pkt);
    return record(__func__, port_id);
  }
  int subscribe_to(swi_flags flags) override {
    return record(__func__, flags);
  }
  // Neither this nor get_statistics() goes through record(): they leave no log entry, wake no
  // waiter and ignore configured results.
  bool is_connected() override { return true; }
  // Reports failure and leaves the caller's counter array unwritten.
  int get_statistics(uint64_t, uint32_t, const sai_port_stat_t *,
                     uint64_t *) override {
    return -1;
  }
  int tunnel_tenant_create(uint32_t tunnel_id, uint32_t vni) override {
    return record(__func__, tunnel_id, vni);
  }
  int tunnel_tenant_delete(uint32_t tunnel_id) override {
    return record(__func__, tunnel_id);
  }
  // The MAC addresses are plain integers here and are logged in decimal, not in the form
  // caddress_ll prints: 0x020000000001 appears as 2199023255553.
  int tunnel_next_hop_create(uint32_t next_hop_id, uint64_t src_mac,
                             uint64_t dst_mac, uint32_t physical_port,
                             uint16_t vlan_id) override {
    return record(__func__, next_hop_id, src_mac, dst_mac, physical_port,
                  vlan_id);
  }
  int tunnel_next_hop_modify(uint32_t next_hop_id, uint64_t src_mac,
                             uint64_t dst_mac, uint32_t physical_port,
                             uint16_t vlan_id) override {
    return record(__func__, next_hop_id, src_mac, dst_mac, physical_port,
                  vlan_id);
  }
  int tunnel_next_hop_delete(uint32_t next_hop_id) override {
    return record(__func__, next_hop_id);
  }
  int tunnel_access_port_create(uint32_t port_id, const std::string &port_name,
                                uint32_t physical_port, uint16_t vlan_id,
                                bool untagged) override {
    return record(__func__, port_id, port_name, physical_port, vlan_id,
                  untagged);
  }
  // Tests must use the spelling of this function name as it stands, since it becomes the op. Both
  // IPv4 addresses are integers and appear in decimal.
  int tunnel_enpoint_create(uint32_t port_id, const std::string &port_name,
                            uint32_t remote_ipv4, uint32_t local_ipv4,
                            uint32_t ttl, uint32_t next_hop_id,
                            uint32_t terminator_udp_dst_port,
                            uint32_t initiator_udp_dst_port,
                            uint32_t udp_src_port_if_no_entropy,
                            bool use_entropy) override {
    return record(__func__, port_id, port_name, remote_ipv4, local_ipv4, ttl,
                  next_hop_id, terminator_udp_dst_port, initiator_udp_dst_port,
                  udp_src_port_if_no_entropy, use_entropy);
  }
  int tunnel_port_delete(uint32_t port_id) override {
    return record(__func__, port_id);
  }
  int tunnel_port_tenant_add(uint32_t port_id, uint32_t tunnel_id) override {
    return record(__func__, port_id, tunnel_id);
  }
  int tunnel_port_tenant_remove(uint32_t port_id,
                                uint32_t tunnel_id) override {
    return record(__func__, port_id, tunnel_id);
  }
  int ofdpa_stg_create(uint16_t vlan_id) override {
    return record(__func__, vlan_id);
  }
  int ofdpa_stg_destroy(uint16_t vlan_id) override {
    return record(__func__, vlan_id);
  }
  int ofdpa_stg_state_port_set(uint32_t port_id, uint16_t vlan_id,
                               uint8_t state) override {
    return record(__func__, port_id, vlan_id, state);
  }

private:
  // The address types need overloads of their own: the generic put() would accept them as an exact
  // match and then fail to compile on its cast to an integer.
  static void put(std::ostream &os, const velt::caddress_ll &a) {
    os << a.str();
  }
  static void put(std::ostream &os, const velt::caddress_in4 &a) {
    os << a.str();
  }
  static void put(std::ostream &os, const velt::caddress_in6 &a) {
    os << a.str();
  }
  // A std::set iterates in ascending order, so the text does not depend on the order of insertion:
  // 3 and 2 give "{2,3}", and an empty set gives "{}".
  static void put(std::ostream &os, const std::set<uint32_t> &ids) {
    os << "{";
    const char *sep = "";
    for (uint32_t id : ids) {
      os << sep << id;
      sep = ",";
    }
    os << "}";
  }
  // Written without quotes or escapes, so a comma inside a name looks like an argument separator
  // in the text.
  static void put(std::ostream &os, const std::string &s) { os << s; }
  static void put(std::ostream &os, bool b) { os << (b ? 1 : 0); }
  // Takes integers and enums. The cast makes a uint8_t print as a number instead of a character,
  // and lets scoped enums print at all. A negative value would show as its unsigned 64-bit
  // counterpart.
  template <typename T> static void put(std::ostream &os, T v) {
    os << static_cast<uint64_t>(v);
  }

  // Shared tail of the recorded overrides. They pass __func__, which must be evaluated in the
  // override itself to yield the operation's name. The caller must not hold the mutex.
  template <typename... A> int record(const char *op, const A &...args) {
    std::ostringstream os;
    // Empty for the first argument and a comma from then on, so the text has no leading or
    // trailing comma.
    const char *sep = "";
    ((os << sep, put(os, args), sep = ","), ...);
    // 16 bytes hold the longest Linux thread name with its terminator. The initial empty string
    // remains if the lookup fails.
    char name[16] = "";
    pthread_getname_np(pthread_self(), name, sizeof(name));
    int rc;
    call made;
    {
      std::lock_guard<std::mutex> lock(mutex);
      // The values follow the field order of call. The first three are all strings, so swapping
      // them would still compile. A superseded call is only marked: it is logged and answered like
      // the others.
      log.push_back(call{op, os.str(), name, switch_work::superseded()});
      // on_call gets this copy because, once the lock is released, another thread's push_back or a
      // clear() can invalidate a reference into the log.
      made = log.back();
      auto it = results.find(op);
      rc = it == results.end() ? 0 : it->second;
      // Looked up last so that it overrides the operation's result. With -1 set for an op and 0
      // for one exact text, that one call succeeds and the others fail.
      auto one = call_results.find(log.back().text());
      if (one != call_results.end())
        rc = one->second;
    }
    // Waiters have different conditions, so all are woken. From here on the mutex is free, which
    // lets on_call use calls() or set_result() without deadlock; the result of the current call is
    // already chosen and no longer changes.
    changed.notify_all();
    if (on_call)
      on_call(made);
    return rc;
  }

  // Incremented before use, so 0 is not the first id. It locks separately from record(), so with
  // concurrent callers the order of ids can differ from the order of log entries.
  uint32_t next_id() {
    std::lock_guard<std::mutex> lock(mutex);
    return ++ids;
  }

  // Mutable because const readers such as calls() and frames() lock it too. It does not cover
  // on_call, which record() reads after releasing the lock, so set the hook before other threads
  // start calling.
  mutable std::mutex mutex;
  // Serves waits on both the log and the frames; each waiter checks its own condition again after
  // a wake-up.
  std::condition_variable changed;
  std::vector<call> log;
  std::vector<std::vector<uint8_t>> sent_frames;
  std::map<std::string, int> results;
  std::map<std::string, int> call_results;
  uint32_t ids = 0;
};

} // namespace quenta::test
