#pragma once
// The base from which an OpenFlow application derives: it starts the
// library's threads, listens and accepts, turns established connections into
// datapath handles, arbitrates nothing it does not own, and offers every
// event and message as an overridable operation whose default does nothing.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include <velt/common/cauxid.h>
#include <velt/common/crwlock.h>
#include <velt/common/csockaddr.h>
#include <velt/common/cthread.h>
#include <velt/common/cvelconn.h>
#include <velt/common/cveldpt.h>
#include <velt/common/cveldpt_env.h>
#include <velt/common/cctlid.h>
#include <velt/common/cvelctl.h>
#include <velt/common/cvelctl_env.h>
#include <velt/common/openflow/cofhelloelems.h>

extern "C" {
// Marker symbol of the library.
void libvelt_is_present();
}

namespace velt {

namespace openflow {
class cofmsg_stats_request;
} // namespace openflow

class cvelbase : public virtual cthread_env, public cvelconn_env, public cvelctl_env, public cveldpt_env {
public:
  enum cvelbase_timer_t {
    TIMER_ID_DROP_CTLS = 0,
    TIMER_ID_DROP_DPTS = 1,
    TIMER_ID_DROP_CONNS = 2,
    // Accepting again after the process ran out of descriptors or memory.
    TIMER_ID_ACCEPT_RETRY = 3,
    // The next slice of closed handles whose delay has passed.
    TIMER_ID_DELETE_SLICE = 4,
  };
  // Seconds a closed handle waits before it is deleted.
  static constexpr int64_t DROP_DELAY = 60;
  // Seconds an accepted connection that failed or closed before it joined
  // a handle waits before it is deleted: it reports such an end with more
  // than one event, so it must not go inside the first.
  static constexpr int64_t CONN_DROP_DELAY = 2;
  // Nanoseconds the listeners pause when the process has no descriptor or
  // memory left for a new connection.
  static constexpr int64_t ACCEPT_RETRY_NS = 100 * 1000 * 1000;
  // Closed handles are deleted a slice at a time, on the management thread,
  // which also accepts and runs every channel's drop timer: a slice takes
  // the thread for about this long (plus one handle's deletion) ...
  static constexpr int64_t DELETE_SLICE_NS = 2 * 1000 * 1000;
  // ... and the thread is free for at least this long before the next one.
  static constexpr int64_t DELETE_PAUSE_NS = 1000 * 1000;

  cvelbase();
  cvelbase(const cvelbase &) = delete;
  cvelbase &operator=(const cvelbase &) = delete;
  ~cvelbase() override;

  // Stops listening and deletes every handle, so that nothing calls into
  // this object any more. A derived class calls it first thing in its
  // destructor: events arriving while the derived part is torn down would
  // otherwise reach a half-destroyed object. The base's destructor calls it
  // as well; a second call does nothing.
  void shutdown();

  static void initialize(uint32_t num_app_threads);
  static void terminate();

  // A new non-blocking listening socket bound to addr; the caller owns it.
  int listen(const csockaddr &addr);
  // Listens for switches on addr (once per address).
  void dpt_sock_listen(const csockaddr &addr);
  void close_dpt_socks();
  // Listens for controllers on addr (once per address); this side is then a
  // switch.
  void ctl_sock_listen(const csockaddr &addr);
  void close_ctl_socks();

  // Registry of datapath handles.
  cveldpt &set_dpt(const uint64_t &dpid);
  cveldpt &set_dpt(const uint32_t &dptid, bool strict);
  const cveldpt &get_dpt(const uint32_t &dptid) const;
  cveldpt &get_dpt(const uint32_t &dptid);
  void drop_dpt(uint32_t dptid);
  size_t dpts_size() const;
  size_t dpts_closing_size() const;

  // Registry of controller handles.
  cvelctl &add_ctl();
  cvelctl &set_ctl(const cctlid &ctlid, bool strict);
  const cvelctl &get_ctl(const cctlid &ctlid) const;
  cvelctl &get_ctl(const cctlid &ctlid);
  void drop_ctl(cctlid ctlid);
  size_t ctls_size() const;
  size_t ctls_closing_size() const;

  // Accepted connections not yet part of a handle: still negotiating, and
  // ended ones waiting for deletion.
  size_t conns_unattached_size() const;
  size_t conns_closing_size() const;

  // Asynchronous messages to every controller whose channel is up; each
  // handle filters by role and configuration. Throws eVelBaseNotConnected
  // when no controller is up.
  void send_packet_in_message(const cauxid &auxid, uint32_t buffer_id, uint16_t total_len, uint8_t reason,
                              uint8_t table_id, uint64_t cookie, uint16_t in_port, const openflow::cofmatch &match,
                              const uint8_t *data, size_t datalen);
  void send_flow_removed_message(const cauxid &auxid, const openflow::cofmatch &match, uint64_t cookie,
                                 uint16_t priority, uint8_t reason, uint8_t table_id, uint32_t duration_sec,
                                 uint32_t duration_nsec, uint16_t idle_timeout, uint16_t hard_timeout,
                                 uint64_t packet_count, uint64_t byte_count);
  void send_port_status_message(const cauxid &auxid, uint8_t reason, const openflow::cofport &port);

  // cthread_env
  void handle_wakeup(cthread &thread) override {}
  void handle_timeout(cthread &thread, uint32_t timer_id) override;
  void handle_read_event(cthread &thread, int fd) override;
  void handle_write_event(cthread &thread, int fd) override {}

  // cvelconn_env: accepted connections until they join a handle.
  void handle_established(cvelconn &conn, uint8_t ofp_version) override;
  void handle_connect_refused(cvelconn &conn) override {}
  void handle_connect_failed(cvelconn &conn) override {}
  void handle_accept_failed(cvelconn &conn) override { drop_unattached(conn); }
  void handle_negotiation_failed(cvelconn &conn) override { drop_unattached(conn); }
  void handle_closed(cvelconn &conn) override { drop_unattached(conn); }
  void handle_recv(cvelconn &conn, openflow::cofmsg *msg) override;
  void congestion_occurred_indication(cvelconn &conn) override {}
  void congestion_solved_indication(cvelconn &conn) override {}
  void handle_transaction_timeout(cvelconn &conn, uint32_t xid, uint8_t type, uint16_t multipart_type) override {}

  // Hooks of datapath and connection state changes.
  virtual void handle_dpt_open(cveldpt &dpt) {}
  virtual void handle_dpt_close(const uint32_t &dptid) {}
  virtual void handle_conn_established(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_terminated(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_refused(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_failed(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_negotiation_failed(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_congestion_occurred(cveldpt &dpt, const cauxid &auxid) {}
  virtual void handle_conn_congestion_solved(cveldpt &dpt, const cauxid &auxid) {}

  // Hooks of controller and connection state changes.
  virtual void handle_ctl_open(cvelctl &ctl) {}
  virtual void handle_ctl_close(const cctlid &ctlid) {}
  virtual void handle_conn_established(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_terminated(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_refused(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_failed(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_negotiation_failed(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_congestion_occurred(cvelctl &ctl, const cauxid &auxid) {}
  virtual void handle_conn_congestion_solved(cvelctl &ctl, const cauxid &auxid) {}

  // Offered beside the typed request handlers of cvelctl_env for
  // applications that want one entry for every multipart request; the
  // library dispatches each request by its multipart type and never calls
  // this one.
  virtual void handle_stats_request(cvelctl &ctl, const cauxid &auxid, openflow::cofmsg_stats_request &msg) {}

  // cvelctl_env: channel events of the controller handles and role
  // arbitration among the controllers.
  void handle_established(cvelctl &ctl, uint8_t ofp_version) override;
  void handle_closed(cvelctl &ctl) override;
  void handle_established(cvelctl &ctl, cvelconn &conn, uint8_t ofp_version) override;
  void handle_closed(cvelctl &ctl, cvelconn &conn) override;
  void handle_connect_refused(cvelctl &ctl, cvelconn &conn) override;
  void handle_connect_failed(cvelctl &ctl, cvelconn &conn) override;
  void handle_accept_failed(cvelctl &ctl, cvelconn &conn) override {}
  void handle_negotiation_failed(cvelctl &ctl, cvelconn &conn) override;
  void congestion_occurred_indication(cvelctl &ctl, cvelconn &conn) override;
  void congestion_solved_indication(cvelctl &ctl, cvelconn &conn) override;
  void role_request_rcvd(cvelctl &ctl, uint32_t role, uint64_t generation_id) override;

  // cveldpt_env: channel events of the datapath handles.
  void handle_established(cveldpt &dpt, uint8_t ofp_version) override;
  void handle_closed(cveldpt &dpt) override;
  void handle_established(cveldpt &dpt, cvelconn &conn, uint8_t ofp_version) override;
  void handle_closed(cveldpt &dpt, cvelconn &conn) override;
  void handle_connect_refused(cveldpt &dpt, cvelconn &conn) override;
  void handle_connect_failed(cveldpt &dpt, cvelconn &conn) override;
  void handle_accept_failed(cveldpt &dpt, cvelconn &conn) override {}
  void handle_negotiation_failed(cveldpt &dpt, cvelconn &conn) override;
  void congestion_occurred_indication(cveldpt &dpt, cvelconn &conn) override;
  void congestion_solved_indication(cveldpt &dpt, cvelconn &conn) override;

protected:
  bool is_shutting_down() const { return shutting_down.load() != 0; }

  // OpenFlow versions offered on accepted connections.
  openflow::cofhello_elem_versionbitmap versionbitmap;
  bool use_tls = false;
  std::string capath, cafile, certfile, keyfile, password, verify_mode, verify_depth, ciphers;

private:
  void drop_unattached(cvelconn &conn);
  // Under the write lock of dpts_rwlock.
  void drop_dpt_locked(std::map<uint32_t, cveldpt *>::iterator it);
  void delete_dropped_conns();
  // Moves the closed handles of one kind, their delay passed, to those
  // deleted in slices.
  template <class H>
  void handles_due(crwlock &lock, std::set<H *> &closing, std::set<H *> &deleting);
  // Deletes handles of both kinds and ended connections for one slice's
  // time; arms the next slice while some are left.
  void delete_slice();
  uint32_t lowest_free_dptid() const;
  cveldpt *find_dpt_by_dpid(uint64_t dpid) const;
  void arm_timer(uint32_t timer_id);
  // Takes every pending connection of a listener; false when it had to stop
  // before the queue was empty and the retry timer is armed.
  bool accept_all(int sd, cvelconn::cvelconn_mode_t mode);
  // Hands one accepted descriptor to a new connection; whatever fails closes
  // that one only. False when the process is out of resources.
  bool start_connection(int fd, cvelconn::cvelconn_mode_t mode);
  void accept_later();
  void accept_on_all_listeners();

  // Counts the event handlers that change the registries or create and
  // delete objects while they run; shutdown waits for those that entered
  // before it began, since they did not see it.
  struct call_scope {
    explicit call_scope(cvelbase &b) : base(b) { ++base.active_calls; }
    ~call_scope() { --base.active_calls; }
    cvelbase &base;
  };
  std::atomic<int> active_calls{0};

  uint32_t thread_num = 0;
  std::atomic<uint32_t> shutting_down{0};
  std::map<uint32_t, cveldpt *> dpts;
  crwlock dpts_rwlock;
  std::set<cveldpt *> dpts_closing;
  // Closed handles whose delay has passed, deleted a few at a time; guarded
  // by the lock of their registry.
  std::set<cveldpt *> dpts_deleting;
  cvelctl &new_ctl_locked();
  template <class F>
  void broadcast(const char *what, F &&send);

  std::map<cctlid, cvelctl *> ctls;
  crwlock ctls_rwlock;
  std::set<cvelctl *> ctls_closing;
  std::set<cvelctl *> ctls_deleting;
  std::map<csockaddr, int> ctl_sockets;
  crwlock ctl_sockets_rwlock;
  bool generation_is_defined = false;
  uint64_t cached_generation_id = ~uint64_t{0};
  std::map<csockaddr, int> dpt_sockets;
  crwlock dpt_sockets_rwlock;
  // Owned: accepted connections until they join a handle, then ended ones
  // with the time they ended.
  std::set<cvelconn *> conns_unattached;
  std::map<cvelconn *, ctimespec> conns_closing;
  // Ended ones whose delay has passed, deleted a few at a time.
  std::set<cvelconn *> conns_deleting;
  cvelconn *conn_in_deletion = nullptr;
  mutable crwlock conns_rwlock;

  static std::set<cvelbase *> velbases;
  static crwlock velbases_rwlock;
};

} // namespace velt
