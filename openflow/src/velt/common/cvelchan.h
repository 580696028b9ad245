#pragma once
// One OpenFlow channel: the main connection (auxid 0) and the auxiliary
// connections that link this endpoint with one peer. The channel owns its
// connections, reports their events to its owning handle, and parks every
// connection it lets go until its drop timer deletes it, so that no
// connection is deleted inside one of its own callbacks.

#include <atomic>
#include <cstdint>
#include <map>
#include <set>

#include <velt/common/cauxid.h>
#include <velt/common/crwlock.h>
#include <velt/common/ctimespec.h>
#include <velt/common/cthread.h>
#include <velt/common/cvelchan_env.h>
#include <velt/common/cvelconn.h>

namespace velt {

class cvelchan : public cthread_env, public cvelconn_env {
public:
  enum cvelchan_state_t { STATE_NORMAL = 0, STATE_CLEARING = 3, STATE_DESTROYING = 4 };
  enum cvelchan_timer_t { TIMER_ID_DROP_CONNS = 0 };
  // Seconds a parked connection waits: replaced or cleared, and closed.
  static constexpr int64_t DROP_DELAY_REPLACED = 8;
  static constexpr int64_t DROP_DELAY_CLOSED = 60;

  explicit cvelchan(cvelchan_env *env);
  cvelchan(const cvelchan &) = delete;
  cvelchan &operator=(const cvelchan &) = delete;
  ~cvelchan() override;

  // cthread_env
  void handle_wakeup(cthread &thread) override {}
  void handle_timeout(cthread &thread, uint32_t timer_id) override;
  void handle_read_event(cthread &thread, int fd) override {}
  void handle_write_event(cthread &thread, int fd) override {}

  // cvelconn_env
  void handle_established(cvelconn &conn, uint8_t ofp_version) override;
  void handle_closed(cvelconn &conn) override;
  void handle_connect_refused(cvelconn &conn) override;
  void handle_connect_failed(cvelconn &conn) override;
  void handle_accept_failed(cvelconn &conn) override;
  void handle_negotiation_failed(cvelconn &conn) override;
  void handle_recv(cvelconn &conn, openflow::cofmsg *msg) override;
  void congestion_occurred_indication(cvelconn &conn) override;
  void congestion_solved_indication(cvelconn &conn) override;
  void handle_transaction_timeout(cvelconn &conn, uint32_t xid, uint8_t type, uint16_t multipart_type) override;

  // Takes over an established connection; one with the same auxid is
  // reported closed and parked. A connection made before the one the
  // channel holds for its auxid is stale (the peer has come back since and
  // its handshake was merely handled late): it is closed and parked, and
  // the channel's connection, which stays, is returned.
  cvelconn &add_conn(cvelconn *conn);
  cvelconn &get_conn(const cauxid &auxid) const;
  // The connection of auxid, created (unconnected) when there is none.
  cvelconn &set_conn(const cauxid &auxid);
  // Detaches, closes and parks every connection; reports nothing.
  void clear();
  // Ends the channel for good: no report to the owner starts any more, one
  // under way on another thread is waited for, and every connection is
  // deleted. The owner calls it first thing in its destructor, so that
  // nothing a report can reach is gone while one runs, whatever the order
  // of its members. The destructor calls it too; a second call does nothing.
  void quiesce();
  bool is_established() const;
  // The connection's send result; throws eVelConnNotConnected, leaving msg
  // with the caller, when the channel or that connection is not up.
  unsigned int send_message(const cauxid &auxid, openflow::cofmsg *msg);
  unsigned int send_message(const cauxid &auxid, openflow::cofmsg *msg, const ctimespec &expiry);

  uint8_t get_version() const { return ofp_version.load(); }
  uint32_t get_thread_num() const { return thread_num; }
  size_t size() const;
  size_t dropped_size() const;
  // Runs f on each connection in auxid order, under the map's read lock.
  template <class F>
  void for_each_conn(F &&f) const {
    AcquireReadLock guard(conns_rwlock);
    for (auto &kv : conns)
      f(static_cast<const cvelconn &>(*kv.second));
  }

private:
  bool destroying() const { return state.load() == STATE_DESTROYING; }
  bool established_locked() const;
  cvelconn &usable_conn_locked(const cauxid &auxid) const;
  // Parks conn (detached) and arms the drop timer unless it is armed.
  void park(cvelconn *conn, int64_t delay);
  void arm_drop_timer(int64_t delay);
  // The door of every report of a connection: true when conn is still the
  // channel's connection for its auxid. `then` runs on its entry in conns
  // under the same hold of the map's lock (a Guard of conns_rwlock).
  template <class Guard, class F>
  bool admit(const char *op, const cvelconn &conn, F &&then);
  // A report of conn passed on to the owner, once admitted.
  template <class F>
  void report(const char *op, cvelconn &conn, F &&call);

  // Callbacks running on connection threads right now; the destructor
  // waits for them, so none of them outlives the channel.
  struct call_scope {
    explicit call_scope(const cvelchan &c) : chan(c) { ++chan.active_calls; }
    ~call_scope() { --chan.active_calls; }
    const cvelchan &chan;
  };
  mutable std::atomic<int> active_calls{0};
  // Closes of the main connection that work through a copy of conns: the
  // drop timer deletes no parked connection meanwhile, since one in the
  // copy may have been parked after it was taken. Raised under
  // conns_rwlock.
  std::atomic<int> snapshots_in_use{0};

  cvelchan_env *env;
  uint32_t thread_num;
  std::atomic<int> state{STATE_NORMAL};
  std::map<cauxid, cvelconn *> conns;
  crwlock conns_rwlock;
  std::atomic<uint8_t> ofp_version{0};
  std::set<cvelconn *> conns_dropped;
  crwlock conns_dropped_rwlock;
};

} // namespace velt
