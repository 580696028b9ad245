#include <velt/common/cvelchan.h>

#include <memory>
#include <vector>

#include <unistd.h>

#include <glog/logging.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/cvelchan";
} // namespace

cvelchan::cvelchan(cvelchan_env *env) : env(env) {
  thread_num = cthread::get_mgt_thread_num_from_pool();
  VLOG(4) << "cvelchan" << "thread: " << cthread::thread(thread_num).get_thread_name();
}

cvelchan::~cvelchan() { quiesce(); }

void cvelchan::quiesce() {
  if (state.exchange(STATE_DESTROYING) == STATE_DESTROYING)
    return;
  // A callback that entered before the flag was set finishes first; one that
  // enters later returns at once. Bounded, so a mistaken delete from inside
  // a callback shows as a stall, not a hang.
  for (int i = 0; i < 5000 && active_calls.load() > 0; ++i)
    usleep(1000);
  try {
    cthread &t = cthread::thread(thread_num);
    t.drop_wakeup(this);
    t.drop_fds(this);
    t.drop_timers(this);
  } catch (...) {
  }
  // Deleted outside the locks: a connection's destructor waits for a
  // callback of its socket thread that may itself be waiting for them.
  std::vector<cvelconn *> dead;
  {
    AcquireReadWriteLock guard(conns_dropped_rwlock);
    dead.assign(conns_dropped.begin(), conns_dropped.end());
    conns_dropped.clear();
  }
  {
    AcquireReadWriteLock guard(conns_rwlock);
    for (auto &kv : conns)
      dead.push_back(kv.second);
    conns.clear();
  }
  for (auto *conn : dead)
    delete conn;
}

void cvelchan::arm_drop_timer(int64_t delay) {
  cthread &t = cthread::thread(thread_num);
  // The first arming wins: a connection parked meanwhile goes with it.
  if (!t.has_timer(this, TIMER_ID_DROP_CONNS))
    t.add_timer(this, TIMER_ID_DROP_CONNS, ctimespec::now() + ctimespec(delay, 0));
}

void cvelchan::park(cvelconn *conn, int64_t delay) {
  conn->set_env(nullptr);
  {
    AcquireReadWriteLock guard(conns_dropped_rwlock);
    conns_dropped.insert(conn);
  }
  arm_drop_timer(delay);
}

cvelconn &cvelchan::add_conn(cvelconn *conn) {
  if (conn == nullptr)
    throw eVelChanInval("cvelchan::add_conn() null pointer", unit, "add_conn", __LINE__);
  const cauxid auxid = conn->get_auxid();
  cvelconn *old = nullptr;
  cvelconn *kept = nullptr;
  {
    AcquireReadWriteLock guard(conns_rwlock);
    auto it = conns.find(auxid);
    if (it != conns.end() && it->second != conn) {
      if (it->second->get_serial() > conn->get_serial())
        kept = it->second;
      else
        old = it->second;
    }
    if (kept == nullptr) {
      conns[auxid] = conn;
      conn->set_env(this);
      if (auxid.get_id() == 0)
        ofp_version.store(conn->get_version());
    }
  }
  if (kept != nullptr) {
    // Silenced first, closed outside the lock: it reports nothing.
    VLOG(2) << "add_conn: a connection made before the channel's for auxid=" << auxid.str()
            << " is left, raddr=" << conn->get_raddr().str();
    conn->set_env(nullptr);
    conn->close();
    park(conn, DROP_DELAY_REPLACED);
    return *kept;
  }
  // Reported after the lock: the owner may look at the channel while it
  // hears of the replaced connection (the lock is not recursive; taken
  // twice by one thread it throws, and the new connection was lost). What
  // the old one reports from now on, its own late close included, is no
  // longer admitted; it is silenced first all the same, and parked after
  // the report, so that the drop timer cannot take it away during it.
  if (old != nullptr) {
    old->set_env(nullptr);
    cvelchan_env::call_env(env).handle_closed(*this, *old);
    park(old, DROP_DELAY_REPLACED);
  }
  return *conn;
}

cvelconn &cvelchan::get_conn(const cauxid &auxid) const {
  AcquireReadLock guard(conns_rwlock);
  auto it = conns.find(auxid);
  if (it == conns.end()) {
    eVelChanNotFound e("cvelchan::get_conn() auxid not found", unit, "get_conn", __LINE__);
    e.set_key("auxid", static_cast<unsigned int>(auxid.get_id()));
    throw e;
  }
  return *it->second;
}

cvelconn &cvelchan::set_conn(const cauxid &auxid) {
  AcquireReadWriteLock guard(conns_rwlock);
  auto it = conns.find(auxid);
  if (it != conns.end())
    return *it->second;
  auto *conn = new cvelconn(this);
  conn->set_auxid(auxid);
  conns[auxid] = conn;
  return *conn;
}

void cvelchan::clear() {
  std::vector<cvelconn *> cleared;
  {
    AcquireReadWriteLock guard(conns_rwlock);
    // A channel being quiesced stays so.
    int normal = STATE_NORMAL;
    state.compare_exchange_strong(normal, STATE_CLEARING);
    for (auto &kv : conns) {
      // Detached first, so that closing reports nothing back here.
      kv.second->set_env(nullptr);
      cleared.push_back(kv.second);
    }
    conns.clear();
  }
  // Closed outside the map's lock: a closing connection may report on this
  // thread, and no connection is closed while the channel holds that lock.
  for (auto *conn : cleared) {
    conn->close();
    AcquireReadWriteLock guard(conns_dropped_rwlock);
    conns_dropped.insert(conn);
  }
  arm_drop_timer(DROP_DELAY_REPLACED);
  int expected = STATE_CLEARING;
  state.compare_exchange_strong(expected, STATE_NORMAL);
}

bool cvelchan::established_locked() const {
  auto it = conns.find(cauxid(0));
  return it != conns.end() && it->second->get_state() == cvelconn::STATE_ESTABLISHED;
}

bool cvelchan::is_established() const {
  AcquireReadLock guard(conns_rwlock);
  return established_locked();
}

size_t cvelchan::size() const {
  AcquireReadLock guard(conns_rwlock);
  return conns.size();
}

size_t cvelchan::dropped_size() const {
  AcquireReadLock guard(conns_dropped_rwlock);
  return conns_dropped.size();
}

cvelconn &cvelchan::usable_conn_locked(const cauxid &auxid) const {
  if (!established_locked())
    throw eVelConnNotConnected("cvelchan::send_message() channel not established", unit, "send_message",
                               __LINE__);
  auto it = conns.find(auxid);
  if (it == conns.end()) {
    eVelConnNotConnected e("cvelchan::send_message() connection not found", unit, "send_message", __LINE__);
    e.set_key("auxid", auxid.str());
    throw e;
  }
  if (it->second->get_state() != cvelconn::STATE_ESTABLISHED) {
    eVelConnNotConnected e("cvelchan::send_message() connection not established", unit, "send_message",
                           __LINE__);
    e.set_key("auxid", auxid.str());
    throw e;
  }
  return *it->second;
}

unsigned int cvelchan::send_message(const cauxid &auxid, openflow::cofmsg *msg) {
  AcquireReadLock guard(conns_rwlock);
  return usable_conn_locked(auxid).segment_and_send_message(msg);
}

unsigned int cvelchan::send_message(const cauxid &auxid, openflow::cofmsg *msg, const ctimespec &expiry) {
  AcquireReadLock guard(conns_rwlock);
  return usable_conn_locked(auxid).send_message(msg, expiry);
}

// A connection that is no longer the channel's for its auxid (replaced,
// parked or cleared away) has nothing more to say: whatever it reports, and
// however late, changes nothing here and reaches nobody, for the main
// connection as for the auxiliary ones. Its successor speaks for the auxid.
template <class Guard, class F>
bool cvelchan::admit(const char *op, const cvelconn &conn, F &&then) {
  Guard guard(conns_rwlock);
  auto it = conns.find(conn.get_auxid());
  if (it == conns.end() || it->second != &conn) {
    VLOG(4) << op << " from a connection no longer of the channel auxid=" << conn.get_auxid().str();
    return false;
  }
  then(it);
  return true;
}

template <class F>
void cvelchan::report(const char *op, cvelconn &conn, F &&call) {
  call_scope scope(*this);
  if (destroying() || !admit<AcquireReadLock>(op, conn, [](auto) {}))
    return;
  try {
    call(cvelchan_env::call_env(env));
  } catch (const eVelChanNotFound &) {
    VLOG(4) << op << "cvelchan_env not found";
  }
}

void cvelchan::handle_established(cvelconn &conn, uint8_t version) {
  report("handle_established", conn, [&](cvelchan_env &e) {
    if (conn.get_auxid().get_id() == 0) {
      ofp_version.exchange(version);
      e.handle_established(*this, version);
    }
    e.handle_established(*this, conn, version);
  });
}

#define VELT_CVELCHAN_FORWARD(op)                                              \
  void cvelchan::op(cvelconn &conn) {                                          \
    report(#op, conn, [&](cvelchan_env &e) { e.op(*this, conn); });            \
  }
VELT_CVELCHAN_FORWARD(handle_connect_refused)
VELT_CVELCHAN_FORWARD(handle_connect_failed)
VELT_CVELCHAN_FORWARD(handle_accept_failed)
VELT_CVELCHAN_FORWARD(handle_negotiation_failed)
VELT_CVELCHAN_FORWARD(congestion_occurred_indication)
VELT_CVELCHAN_FORWARD(congestion_solved_indication)
#undef VELT_CVELCHAN_FORWARD

void cvelchan::handle_recv(cvelconn &conn, openflow::cofmsg *msg) {
  // Deleted here unless the owner took it over.
  std::unique_ptr<openflow::cofmsg> held(msg);
  report("handle_recv", conn, [&](cvelchan_env &e) { e.handle_recv(*this, conn, held.release()); });
}

void cvelchan::handle_transaction_timeout(cvelconn &conn, uint32_t xid, uint8_t type, uint16_t multipart_type) {
  report("handle_transaction_timeout", conn,
         [&](cvelchan_env &e) { e.handle_transaction_timeout(*this, conn, xid, type, multipart_type); });
}

void cvelchan::handle_closed(cvelconn &conn) {
  call_scope scope(*this);
  if (destroying())
    return;
  const bool main = conn.get_auxid().get_id() == 0;
  std::vector<cvelconn *> snapshot;
  bool leaves = false;
  // Written: what the close takes from the map is of the moment the
  // connection was found to be the channel's, so that a connection that
  // joins right after is neither removed nor closed by it.
  if (!admit<AcquireReadWriteLock>("handle_closed", conn, [&](std::map<cauxid, cvelconn *>::iterator it) {
        if (main) {
          for (auto &kv : conns)
            snapshot.push_back(kv.second);
          ++snapshots_in_use;
        } else if (conn.get_socket().is_passive()) {
          conns.erase(it);
          leaves = true;
        }
      }))
    return;
  if (!main) {
    if (leaves)
      park(&conn, DROP_DELAY_CLOSED);
    cvelchan_env::call_env(env).handle_closed(*this, conn);
    return;
  }

  // The main connection closed: the whole channel goes down.
  bool parked = false;
  {
    struct done_with_snapshot {
      std::atomic<int> &n;
      ~done_with_snapshot() { --n; }
    } done{snapshots_in_use};
    for (auto *other : snapshot)
      if (other != &conn)
        other->close();
    AcquireReadWriteLock guard(conns_rwlock);
    for (auto *c : snapshot) {
      if (!c->get_socket().is_passive())
        continue;
      auto it = conns.find(c->get_auxid());
      if (it == conns.end() || it->second != c)
        continue;
      conns.erase(it);
      c->set_env(nullptr);
      AcquireReadWriteLock dguard(conns_dropped_rwlock);
      conns_dropped.insert(c);
      parked = true;
    }
  }
  if (parked)
    arm_drop_timer(DROP_DELAY_CLOSED);
  cvelchan_env::call_env(env).handle_closed(*this);
}

void cvelchan::handle_timeout(cthread &thread, uint32_t timer_id) {
  call_scope scope(*this);
  if (timer_id != TIMER_ID_DROP_CONNS || destroying())
    return;
  // Taken out under the lock, deleted outside it: the destructor waits for a
  // callback on the connection's socket thread, and that callback may be
  // closing a connection of this channel, which takes the lock.
  std::vector<cvelconn *> dead;
  {
    // Looked at and taken under one hold of the map's lock, which a close
    // takes to make its copy: none of what is taken is in a copy in use.
    AcquireReadLock guard(conns_rwlock);
    if (snapshots_in_use.load() > 0) {
      thread.add_timer(this, TIMER_ID_DROP_CONNS, ctimespec::now() + ctimespec(1, 0));
      return;
    }
    AcquireReadWriteLock dguard(conns_dropped_rwlock);
    dead.assign(conns_dropped.begin(), conns_dropped.end());
    conns_dropped.clear();
  }
  for (auto *conn : dead)
    delete conn;
}

} // namespace velt
