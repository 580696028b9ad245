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
#include <velt/common/openflow/cofhelloelems.h>

extern "C" {
// Marker symbol of the library.
void libvelt_is_present();
}

namespace velt {

class cvelbase : public virtual cthread_env, public cvelconn_env, public cveldpt_env {
public:
  enum cvelbase_timer_t { TIMER_ID_DROP_CTLS = 0, TIMER_ID_DROP_DPTS = 1 };
  // Seconds a closed handle waits before it is deleted.
  static constexpr int64_t DROP_DELAY = 60;

  cvelbase();
  cvelbase(const cvelbase &) = delete;
  cvelbase &operator=(const cvelbase &) = delete;
  ~cvelbase() override;

  static void initialize(uint32_t num_app_threads);
  static void terminate();

  // A new non-blocking listening socket bound to addr; the caller owns it.
  int listen(const csockaddr &addr);
  // Listens for switches on addr (once per address).
  void dpt_sock_listen(const csockaddr &addr);
  void close_dpt_socks();

  // Registry of datapath handles.
  cveldpt &set_dpt(const uint64_t &dpid);
  cveldpt &set_dpt(const uint32_t &dptid, bool strict);
  const cveldpt &get_dpt(const uint32_t &dptid) const;
  cveldpt &get_dpt(const uint32_t &dptid);
  void drop_dpt(uint32_t dptid);
  size_t dpts_size() const;
  size_t dpts_closing_size() const;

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
  uint32_t lowest_free_dptid() const;
  cveldpt *find_dpt_by_dpid(uint64_t dpid) const;
  void arm_timer(uint32_t timer_id);
  void accept_all(int sd, cvelconn::cvelconn_mode_t mode);

  uint32_t thread_num = 0;
  std::atomic<uint32_t> shutting_down{0};
  std::map<uint32_t, cveldpt *> dpts;
  crwlock dpts_rwlock;
  std::set<cveldpt *> dpts_closing;
  std::map<csockaddr, int> dpt_sockets;
  crwlock dpt_sockets_rwlock;

  static std::set<cvelbase *> velbases;
  static crwlock velbases_rwlock;
};

} // namespace velt
