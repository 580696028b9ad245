#include <velt/common/cvelbase.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include <glog/logging.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg.h>

extern "C" void libvelt_is_present() {}

namespace velt {

namespace {

void set_int_opt(int sd, int level, int name, int value, const char *what) {
  if (::setsockopt(sd, level, name, &value, sizeof(value)) < 0)
    throw eSysCall(what);
}

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Deletes one of `deleting` outside the registry's lock (a handle's
// destructor waits for its channel's callbacks, which may need the lock);
// false when there was none. in_deletion, when given, names it under the
// lock while it goes, so that a late report of a connection under deletion
// is known for what it is.
template <class H>
bool delete_one(crwlock &lock, std::set<H *> &deleting, H **in_deletion = nullptr) {
  H *doomed;
  {
    AcquireReadWriteLock guard(lock);
    if (deleting.empty())
      return false;
    doomed = *deleting.begin();
    deleting.erase(deleting.begin());
    if (in_deletion != nullptr)
      *in_deletion = doomed;
  }
  delete doomed;
  if (in_deletion != nullptr) {
    AcquireReadWriteLock guard(lock);
    *in_deletion = nullptr;
  }
  return true;
}
} // namespace

std::set<cvelbase *> cvelbase::velbases;
crwlock cvelbase::velbases_rwlock;

void cvelbase::initialize(uint32_t num_app_threads) { cthread::pool_initialize(num_app_threads, 8, 1); }

void cvelbase::terminate() { cthread::pool_terminate(); }

cvelbase::cvelbase() {
  {
    AcquireReadWriteLock guard(velbases_rwlock);
    if (velbases.empty())
      initialize(16);
    velbases.insert(this);
  }
  thread_num = cthread::get_mgt_thread_num_from_pool();
  VLOG(1) << "cvelbase" << "thread: " << cthread::thread(thread_num).get_thread_name();
}

cvelbase::~cvelbase() {
  shutdown();
  AcquireReadWriteLock guard(velbases_rwlock);
  velbases.erase(this);
  if (velbases.empty())
    terminate();
}

void cvelbase::shutdown() {
  if (shutting_down.exchange(1) != 0)
    return;
  // Bounded, so a handler blocked on the caller shows as a stall, not a hang.
  for (int i = 0; i < 5000 && active_calls.load() > 0; ++i)
    usleep(1000);
  try {
    cthread &t = cthread::thread(thread_num);
    t.drop_wakeup(this);
    t.drop_fds(this);
    t.drop_timers(this);
  } catch (...) {
  }
  close_dpt_socks();
  close_ctl_socks();
  // Taken out under the locks, deleted outside them: a handle's connection
  // may be reporting into this base right now, and it only returns once it
  // sees the shutdown flag; it must not wait for a lock held here while its
  // own deletion waits for it.
  std::vector<cveldpt *> dead_dpts;
  std::vector<cvelctl *> dead_ctls;
  {
    AcquireReadWriteLock guard(dpts_rwlock);
    for (auto &kv : dpts)
      dead_dpts.push_back(kv.second);
    dpts.clear();
    // Handles still waiting for their deletion go with the base.
    dead_dpts.insert(dead_dpts.end(), dpts_closing.begin(), dpts_closing.end());
    dpts_closing.clear();
    dead_dpts.insert(dead_dpts.end(), dpts_deleting.begin(), dpts_deleting.end());
    dpts_deleting.clear();
  }
  {
    AcquireReadWriteLock guard(ctls_rwlock);
    for (auto &kv : ctls)
      dead_ctls.push_back(kv.second);
    ctls.clear();
    dead_ctls.insert(dead_ctls.end(), ctls_closing.begin(), ctls_closing.end());
    ctls_closing.clear();
    dead_ctls.insert(dead_ctls.end(), ctls_deleting.begin(), ctls_deleting.end());
    ctls_deleting.clear();
  }
  for (auto *dpt : dead_dpts)
    delete dpt;
  for (auto *ctl : dead_ctls)
    delete ctl;
  // Connections still negotiating and ended ones waiting: their callbacks
  // into this base return at once from here on.
  std::vector<cvelconn *> dead_conns;
  {
    AcquireReadWriteLock guard(conns_rwlock);
    dead_conns.assign(conns_unattached.begin(), conns_unattached.end());
    for (auto &kv : conns_closing)
      dead_conns.push_back(kv.first);
    dead_conns.insert(dead_conns.end(), conns_deleting.begin(), conns_deleting.end());
    conns_unattached.clear();
    conns_closing.clear();
    conns_deleting.clear();
  }
  for (auto *conn : dead_conns)
    delete conn;
}

// ----------------------------------------------------------------- listening

int cvelbase::listen(const csockaddr &addr) {
  const int sd = ::socket(addr.get_family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sd < 0)
    throw eSysCall("socket()");
  try {
    const int fl = ::fcntl(sd, F_GETFL);
    if (fl < 0)
      throw eSysCall("fnctl() F_GETFL");
    if (::fcntl(sd, F_SETFL, fl | O_NONBLOCK) < 0)
      throw eSysCall("fcntl() F_SETGL");
    set_int_opt(sd, SOL_SOCKET, SO_REUSEADDR, 1, "setsockopt() SOL_SOCKET, SO_REUSEADDR");
    set_int_opt(sd, IPPROTO_TCP, TCP_NODELAY, 1, "setsockopt() IPPROTO_TCP, TCP_NODELAY");
    set_int_opt(sd, SOL_SOCKET, SO_RCVLOWAT, 1, "setsockopt() SOL_SOCKET, SO_RCVLOWAT");
    int nodelay = 0;
    socklen_t len = sizeof(nodelay);
    if (::getsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) < 0)
      throw eSysCall("getsockopt() IPPROTO_TCP, TCP_NODELAY");
    csockaddr bound(addr);
    if (::bind(sd, bound.saddr, bound.salen) < 0)
      throw eSysCall("bind");
    // A burst of switches connecting at once must not lose SYNs and wait a
    // second each: the largest queue the kernel allows.
    if (::listen(sd, SOMAXCONN) < 0)
      throw eSysCall("listen");
  } catch (...) {
    // The descriptor is not handed out on failure.
    ::close(sd);
    throw;
  }
  return sd;
}

void cvelbase::dpt_sock_listen(const csockaddr &addr) {
  AcquireReadWriteLock guard(dpt_sockets_rwlock);
  if (dpt_sockets.count(addr))
    return;
  const int sd = listen(addr);
  dpt_sockets[addr] = sd;
  cthread &t = cthread::thread(thread_num);
  t.add_fd(this, sd, false, true);
  t.add_read_fd(this, sd, false, true);
}

void cvelbase::close_dpt_socks() {
  AcquireReadWriteLock guard(dpt_sockets_rwlock);
  for (auto &kv : dpt_sockets) {
    ::close(kv.second);
    try {
      cthread::thread(thread_num).drop_read_fd(kv.second, false);
    } catch (...) {
    }
  }
  dpt_sockets.clear();
}

void cvelbase::ctl_sock_listen(const csockaddr &addr) {
  AcquireReadWriteLock guard(ctl_sockets_rwlock);
  if (ctl_sockets.count(addr))
    return;
  const int sd = listen(addr);
  ctl_sockets[addr] = sd;
  cthread &t = cthread::thread(thread_num);
  t.add_fd(this, sd, false, true);
  t.add_read_fd(this, sd, false, true);
}

void cvelbase::close_ctl_socks() {
  AcquireReadWriteLock guard(ctl_sockets_rwlock);
  for (auto &kv : ctl_sockets) {
    ::close(kv.second);
    try {
      cthread::thread(thread_num).drop_read_fd(kv.second, false);
    } catch (...) {
    }
  }
  ctl_sockets.clear();
}

void cvelbase::handle_read_event(cthread &thread, int sd) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  // While the listeners pause, the retry timer takes what is waiting.
  if (cthread::thread(thread_num).has_timer(this, TIMER_ID_ACCEPT_RETRY))
    return;
  {
    AcquireReadLock guard(dpt_sockets_rwlock);
    for (auto &kv : dpt_sockets)
      if (kv.second == sd) {
        accept_all(sd, cvelconn::MODE_PEER_IS_DATAPATH);
        return;
      }
  }
  AcquireReadLock guard(ctl_sockets_rwlock);
  for (auto &kv : ctl_sockets)
    if (kv.second == sd) {
      accept_all(sd, cvelconn::MODE_PEER_IS_CONTROLLER);
      return;
    }
}

void cvelbase::accept_on_all_listeners() {
  {
    AcquireReadLock guard(dpt_sockets_rwlock);
    for (auto &kv : dpt_sockets)
      if (!accept_all(kv.second, cvelconn::MODE_PEER_IS_DATAPATH))
        return;
  }
  AcquireReadLock guard(ctl_sockets_rwlock);
  for (auto &kv : ctl_sockets)
    if (!accept_all(kv.second, cvelconn::MODE_PEER_IS_CONTROLLER))
      return;
}

void cvelbase::accept_later() {
  cthread &t = cthread::thread(thread_num);
  if (!t.has_timer(this, TIMER_ID_ACCEPT_RETRY))
    t.add_timer(this, TIMER_ID_ACCEPT_RETRY, ctimespec::now() + ctimespec(0, ACCEPT_RETRY_NS));
}

// The watch is edge-triggered: a listener whose queue is left with
// connections in it is never reported again. So every call empties the
// queue, or leaves it to the retry timer.
bool cvelbase::accept_all(int sd, cvelconn::cvelconn_mode_t mode) {
  for (;;) {
    sockaddr_storage ss{};
    socklen_t len = 110;
    const int fd = ::accept4(sd, reinterpret_cast<sockaddr *>(&ss), &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      if (!start_connection(fd, mode)) {
        accept_later();
        return false;
      }
      continue;
    }
    const int err = errno;
    switch (err) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return true;
      // The connection went before it was taken, or the kernel passes on an
      // error of the new socket: the ones behind it are still there.
      case ECONNABORTED:
      case EINTR:
      case EPROTO:
      case EPERM:
      case ENETDOWN:
      case ENETUNREACH:
      case EHOSTDOWN:
      case EHOSTUNREACH:
      case ENONET:
      case ENOPROTOOPT:
      case EOPNOTSUPP:
        continue;
      default:
        // Out of descriptors or memory, or something unforeseen: pause
        // briefly, the connections stay queued meanwhile.
        VLOG(1) << "handle_read_event accept failed: " << err << ": " << strerror(err)
                << ", accepting again in " << ACCEPT_RETRY_NS / 1000000 << " ms";
        accept_later();
        return false;
    }
  }
}

bool cvelbase::start_connection(int fd, cvelconn::cvelconn_mode_t mode) {
  cvelconn *conn;
  try {
    conn = new cvelconn(this);
  } catch (const std::exception &e) {
    VLOG(1) << "handle_read_event no connection for sd=" << fd << ": " << e.what();
    ::close(fd);
    return false;
  }
  {
    AcquireReadWriteLock guard(conns_rwlock);
    conns_unattached.insert(conn);
  }
  try {
    if (use_tls) {
      cvelsock &s = conn->get_socket();
      s.capath = capath;
      s.cafile = cafile;
      s.certfile = certfile;
      s.keyfile = keyfile;
      s.password = password;
      s.verify_mode = verify_mode;
      s.verify_depth = verify_depth;
      s.ciphers = ciphers;
      conn->tls_accept(fd, versionbitmap, mode);
    } else {
      conn->tcp_accept(fd, versionbitmap, mode);
    }
  } catch (const std::exception &e) {
    // A peer that reset before it was taken has no address any more, and a
    // set-up call may fail: that one connection ends, reported like any
    // other, and its descriptor with it.
    VLOG(1) << "handle_read_event connection set-up failed for sd=" << fd << ": " << e.what();
    if (conn->get_socket().get_sd() != fd)
      ::close(fd);
    try {
      conn->close();
    } catch (const std::exception &e2) {
      VLOG(1) << "handle_read_event close failed: " << e2.what();
    }
  }
  return true;
}

// ------------------------------------------------------------------ registry

uint32_t cvelbase::lowest_free_dptid() const {
  uint32_t id = 0;
  for (auto &kv : dpts) {
    if (kv.first != id)
      break;
    ++id;
  }
  return id;
}

cveldpt *cvelbase::find_dpt_by_dpid(uint64_t dpid) const {
  for (auto &kv : dpts)
    if (kv.second->get_dpid() == dpid)
      return kv.second;
  return nullptr;
}

cveldpt &cvelbase::set_dpt(const uint64_t &dpid) {
  AcquireReadWriteLock guard(dpts_rwlock);
  if (cveldpt *dpt = find_dpt_by_dpid(dpid))
    return *dpt;
  const uint32_t id = lowest_free_dptid();
  auto *dpt = new cveldpt(this, id);
  dpts[id] = dpt;
  return *dpt;
}

cveldpt &cvelbase::set_dpt(const uint32_t &dptid, bool strict) {
  AcquireReadWriteLock guard(dpts_rwlock);
  auto it = dpts.find(dptid);
  if (it != dpts.end())
    return *it->second;
  if (strict)
    throw eVelBaseNotFound("velt::cvelbase::set_dpt() dptid not found");
  auto *dpt = new cveldpt(this, dptid);
  dpts[dptid] = dpt;
  return *dpt;
}

const cveldpt &cvelbase::get_dpt(const uint32_t &dptid) const {
  AcquireReadLock guard(dpts_rwlock);
  auto it = dpts.find(dptid);
  if (it == dpts.end())
    throw eVelBaseNotFound("velt::cvelbase::get_dpt() dptid not found");
  return *it->second;
}

cveldpt &cvelbase::get_dpt(const uint32_t &dptid) {
  return const_cast<cveldpt &>(static_cast<const cvelbase *>(this)->get_dpt(dptid));
}

size_t cvelbase::dpts_size() const {
  AcquireReadLock guard(dpts_rwlock);
  return dpts.size();
}

size_t cvelbase::dpts_closing_size() const {
  AcquireReadLock guard(dpts_rwlock);
  return dpts_closing.size() + dpts_deleting.size();
}

void cvelbase::arm_timer(uint32_t timer_id) {
  cthread &t = cthread::thread(thread_num);
  if (!t.has_timer(this, timer_id))
    t.add_timer(this, timer_id, ctimespec::now() + ctimespec(DROP_DELAY, 0));
}

void cvelbase::drop_dpt(uint32_t dptid) {
  AcquireReadWriteLock guard(dpts_rwlock);
  auto it = dpts.find(dptid);
  if (it != dpts.end())
    drop_dpt_locked(it);
}

void cvelbase::drop_dpt_locked(std::map<uint32_t, cveldpt *>::iterator it) {
  VLOG(2) << "drop_dpt" << " datapath detached dptid=" << it->first;
  cveldpt *dpt = it->second;
  dpt->set_env(nullptr);
  dpt->get_channel().clear();
  dpts_closing.insert(dpt);
  dpts.erase(it);
  arm_timer(TIMER_ID_DROP_DPTS);
}

void cvelbase::handle_timeout(cthread &thread, uint32_t timer_id) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  if (timer_id == TIMER_ID_DROP_CTLS) {
    handles_due(ctls_rwlock, ctls_closing, ctls_deleting);
    delete_slice();
  } else if (timer_id == TIMER_ID_DROP_DPTS) {
    handles_due(dpts_rwlock, dpts_closing, dpts_deleting);
    delete_slice();
  } else if (timer_id == TIMER_ID_DELETE_SLICE) {
    delete_slice();
  } else if (timer_id == TIMER_ID_DROP_CONNS) {
    delete_dropped_conns();
  } else if (timer_id == TIMER_ID_ACCEPT_RETRY) {
    accept_on_all_listeners();
  }
}

template <class H>
void cvelbase::handles_due(crwlock &lock, std::set<H *> &closing, std::set<H *> &deleting) {
  AcquireReadWriteLock guard(lock);
  // However many: the set changes hands whole. Those of an earlier expiry
  // still waiting join them (only when deleting took longer than the delay).
  if (deleting.empty())
    deleting.swap(closing);
  else
    deleting.merge(closing);
}

// Thousands of handles may be due at once, after a peer that came and went
// with ever new ids, and as many connections that ended before they joined
// one, after a flood of peers that reset: deleted all in one go they kept
// the management thread (and with it every accept and every channel's drop
// timer) for seconds.
void cvelbase::delete_slice() {
  const int64_t until = monotonic_ns() + DELETE_SLICE_NS;
  bool ctls_left = true, dpts_left = true, conns_left = true;
  while ((ctls_left || dpts_left || conns_left) && monotonic_ns() < until) {
    if (ctls_left)
      ctls_left = delete_one(ctls_rwlock, ctls_deleting);
    if (dpts_left)
      dpts_left = delete_one(dpts_rwlock, dpts_deleting);
    if (conns_left)
      conns_left = delete_one(conns_rwlock, conns_deleting, &conn_in_deletion);
  }
  {
    AcquireReadLock guard(ctls_rwlock);
    ctls_left = !ctls_deleting.empty();
  }
  {
    AcquireReadLock guard(dpts_rwlock);
    dpts_left = !dpts_deleting.empty();
  }
  {
    AcquireReadLock guard(conns_rwlock);
    conns_left = !conns_deleting.empty();
  }
  // Later than now, so that the loop goes through its wait, its accepts and
  // its other timers before the next slice.
  if (ctls_left || dpts_left || conns_left)
    cthread::thread(thread_num)
        .add_timer(this, TIMER_ID_DELETE_SLICE, ctimespec::now() + ctimespec(0, DELETE_PAUSE_NS));
}

// ------------------------------------------------------ accepted connections

void cvelbase::drop_unattached(cvelconn &conn) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  AcquireReadWriteLock guard(conns_rwlock);
  // A late report of one already on its way out must not bring it back for
  // a second deletion.
  if (conns_deleting.count(&conn) > 0 || &conn == conn_in_deletion)
    return;
  conns_unattached.erase(&conn);
  // A second report of the same end keeps the first time.
  conns_closing.emplace(&conn, ctimespec::now());
  cthread &t = cthread::thread(thread_num);
  if (!t.has_timer(this, TIMER_ID_DROP_CONNS))
    t.add_timer(this, TIMER_ID_DROP_CONNS, ctimespec::now() + ctimespec(CONN_DROP_DELAY, 0));
}

void cvelbase::delete_dropped_conns() {
  {
    AcquireReadWriteLock guard(conns_rwlock);
    const ctimespec due = ctimespec::now() - ctimespec(CONN_DROP_DELAY, 0);
    ctimespec next;
    bool more = false;
    for (auto it = conns_closing.begin(); it != conns_closing.end();) {
      if (it->second <= due) {
        conns_deleting.insert(it->first);
        it = conns_closing.erase(it);
        continue;
      }
      if (!more || it->second < next)
        next = it->second;
      more = true;
      ++it;
    }
    if (more)
      cthread::thread(thread_num).add_timer(this, TIMER_ID_DROP_CONNS, next + ctimespec(CONN_DROP_DELAY, 0));
  }
  delete_slice();
}

size_t cvelbase::conns_unattached_size() const {
  AcquireReadLock guard(conns_rwlock);
  return conns_unattached.size();
}

size_t cvelbase::conns_closing_size() const {
  AcquireReadLock guard(conns_rwlock);
  return conns_closing.size() + conns_deleting.size();
}

void cvelbase::handle_recv(cvelconn &conn, openflow::cofmsg *msg) { delete msg; }

void cvelbase::handle_established(cvelconn &conn, uint8_t ofp_version) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  if (conn.get_mode() != cvelconn::MODE_PEER_IS_CONTROLLER && conn.get_mode() != cvelconn::MODE_PEER_IS_DATAPATH) {
    drop_unattached(conn);
    return;
  }
  {
    AcquireReadWriteLock guard(conns_rwlock);
    conns_unattached.erase(&conn);
  }
  if (conn.get_mode() == cvelconn::MODE_PEER_IS_CONTROLLER) {
    cvelctl *ctl;
    {
      AcquireReadWriteLock guard(ctls_rwlock);
      ctl = &new_ctl_locked();
      ctl->set_accepted(true);
      ctl->get_channel().add_conn(&conn);
    }
    const cauxid auxid = conn.get_auxid();
    if (auxid.get_id() == 0) {
      VLOG(2) << "handle_established" << " controller attached ctlid=" << ctl->get_ctlid().str()
              << " version=" << static_cast<unsigned>(ctl->get_version());
      handle_ctl_open(*ctl);
    }
    VLOG(2) << "handle_established" << " connection established ctlid=" << ctl->get_ctlid().str()
            << " auxid=" << auxid.str() << " laddr=" << conn.get_laddr().str()
            << " raddr=" << conn.get_raddr().str() << " version=" << static_cast<unsigned>(conn.get_version());
    handle_conn_established(*ctl, auxid);
    return;
  }
  cveldpt *dpt;
  {
    // Search and creation under one lock: two connections of a new switch
    // that come up together still share one handle.
    AcquireReadWriteLock guard(dpts_rwlock);
    dpt = find_dpt_by_dpid(conn.get_dpid());
    if (dpt == nullptr) {
      const uint32_t id = lowest_free_dptid();
      dpt = new cveldpt(this, id);
      dpts[id] = dpt;
    }
    dpt->set_dpid(conn.get_dpid());
    // An earlier connection of the switch whose handshake was handled after
    // that of its successor: the channel leaves it, and nothing is told.
    if (&dpt->get_channel().add_conn(&conn) != &conn)
      return;
  }
  const cauxid auxid = conn.get_auxid();
  if (auxid.get_id() == 0) {
    VLOG(2) << "handle_established" << " datapath attached dptid=" << dpt->get_dptid()
            << " version=" << static_cast<unsigned>(dpt->get_version());
    handle_dpt_open(*dpt);
  }
  VLOG(2) << "handle_established" << " connection established dptid=" << dpt->get_dptid()
          << " auxid=" << auxid.str() << " laddr=" << conn.get_laddr().str() << " raddr=" << conn.get_raddr().str()
          << " version=" << static_cast<unsigned>(conn.get_version());
  handle_conn_established(*dpt, auxid);
}

// ----------------------------------------------------- datapath handle events

void cvelbase::handle_established(cveldpt &dpt, uint8_t ofp_version) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_established" << " datapath attached dptid=" << dpt.get_dptid() << " dpid=" << dpt.get_dpid()
          << " version=" << static_cast<unsigned>(dpt.get_version());
  handle_dpt_open(dpt);
}

void cvelbase::handle_closed(cveldpt &dpt) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  const uint32_t dptid = dpt.get_dptid();
  {
    // Against the join of a new main connection, which holds the registry
    // for writing: one that joined after the channel let the old
    // connection's close through has replaced that connection, silently as
    // any replacement, and its open is reported; the old close is not,
    // lest the application end what the new connection runs.
    AcquireReadLock guard(dpts_rwlock);
    auto it = dpts.find(dptid);
    if (it != dpts.end() && it->second == &dpt && dpt.get_channel().is_established()) {
      VLOG(2) << "handle_closed" << " datapath back dptid=" << dptid << " dpid=" << dpt.get_dpid();
      return;
    }
  }
  VLOG(2) << "handle_closed" << " datapath detached dptid=" << dptid << " dpid=" << dpt.get_dpid();
  handle_dpt_close(dptid);
  if (is_shutting_down())
    return;
  AcquireReadWriteLock guard(dpts_rwlock);
  auto it = dpts.find(dptid);
  // Dropped meanwhile: the number may be another handle's by now.
  if (it == dpts.end() || it->second != &dpt)
    return;
  // The switch may be back on a new main connection that joined the handle
  // while the close was handled (a restarted switch connects again at
  // once): its open has been reported, and the handle is that connection's.
  if (dpt.get_channel().is_established()) {
    VLOG(2) << "handle_closed" << " datapath back dptid=" << dptid << " dpid=" << dpt.get_dpid();
    return;
  }
  drop_dpt_locked(it);
}

#define VELT_CVELBASE_CONN_LOG(dpt, conn, text)                                \
  " " text " dptid=" << (dpt).get_dptid() << " auxid=" << (conn).get_auxid().str() << " laddr="             \
                     << (conn).get_laddr().str() << " raddr=" << (conn).get_raddr().str()                    \
                     << " version=" << static_cast<unsigned>((conn).get_version())

void cvelbase::handle_established(cveldpt &dpt, cvelconn &conn, uint8_t ofp_version) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_established" << VELT_CVELBASE_CONN_LOG(dpt, conn, "connection established");
  handle_conn_established(dpt, conn.get_auxid());
}

void cvelbase::handle_closed(cveldpt &dpt, cvelconn &conn) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_closed" << VELT_CVELBASE_CONN_LOG(dpt, conn, "connection terminated");
  handle_conn_terminated(dpt, conn.get_auxid());
}
#undef VELT_CVELBASE_CONN_LOG

#define VELT_CVELBASE_CONN_EVENT(op, text, hook)                               \
  void cvelbase::op(cveldpt &dpt, cvelconn &conn) {                            \
    if (is_shutting_down())                                                    \
      return;                                                                  \
    VLOG(2) << #op << " " text ": dptid=" << dpt.get_dptid() << ", auxid=" << conn.get_auxid().str()       \
            << ", raddr=" << conn.get_raddr().str();                           \
    hook(dpt, conn.get_auxid());                                               \
  }
VELT_CVELBASE_CONN_EVENT(handle_connect_refused, "connection refused", handle_conn_refused)
VELT_CVELBASE_CONN_EVENT(handle_connect_failed, "connection failed", handle_conn_failed)
VELT_CVELBASE_CONN_EVENT(handle_negotiation_failed, "connection negotiation failed", handle_conn_negotiation_failed)
VELT_CVELBASE_CONN_EVENT(congestion_occurred_indication, "connection congestion occurred",
                         handle_conn_congestion_occurred)
VELT_CVELBASE_CONN_EVENT(congestion_solved_indication, "connection congestion solved",
                         handle_conn_congestion_solved)
#undef VELT_CVELBASE_CONN_EVENT

// -------------------------------------------------------- controller registry

cvelctl &cvelbase::new_ctl_locked() {
  uint64_t id = 0;
  for (auto &kv : ctls) {
    if (kv.first.get_ctlid() != id)
      break;
    ++id;
  }
  auto *ctl = new cvelctl(this, cctlid(id));
  ctls[cctlid(id)] = ctl;
  return *ctl;
}

cvelctl &cvelbase::add_ctl() {
  AcquireReadWriteLock guard(ctls_rwlock);
  return new_ctl_locked();
}

cvelctl &cvelbase::set_ctl(const cctlid &ctlid, bool strict) {
  AcquireReadWriteLock guard(ctls_rwlock);
  auto it = ctls.find(ctlid);
  if (it != ctls.end())
    return *it->second;
  if (strict)
    throw eVelBaseNotFound("velt::cvelbase::set_ctl() ctlid not found");
  auto *ctl = new cvelctl(this, ctlid);
  ctls[ctlid] = ctl;
  return *ctl;
}

const cvelctl &cvelbase::get_ctl(const cctlid &ctlid) const {
  AcquireReadLock guard(ctls_rwlock);
  auto it = ctls.find(ctlid);
  if (it == ctls.end())
    throw eVelBaseNotFound("velt::cvelbase::get_ctl() ctlid not found");
  return *it->second;
}

cvelctl &cvelbase::get_ctl(const cctlid &ctlid) {
  return const_cast<cvelctl &>(static_cast<const cvelbase *>(this)->get_ctl(ctlid));
}

size_t cvelbase::ctls_size() const {
  AcquireReadLock guard(ctls_rwlock);
  return ctls.size();
}

size_t cvelbase::ctls_closing_size() const {
  AcquireReadLock guard(ctls_rwlock);
  return ctls_closing.size() + ctls_deleting.size();
}

void cvelbase::drop_ctl(cctlid ctlid) {
  AcquireReadWriteLock guard(ctls_rwlock);
  auto it = ctls.find(ctlid);
  if (it == ctls.end())
    return;
  VLOG(2) << "drop_ctl" << " controller detached ctlid=" << ctlid.str();
  cvelctl *ctl = it->second;
  ctl->get_channel().clear();
  ctls_closing.insert(ctl);
  ctls.erase(it);
  arm_timer(TIMER_ID_DROP_CTLS);
}

// ---------------------------------------------------- controller handle events

void cvelbase::handle_established(cvelctl &ctl, uint8_t ofp_version) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_established" << " controller attached ctlid=" << ctl.get_ctlid().str()
          << " version=" << static_cast<unsigned>(ctl.get_version());
  handle_ctl_open(ctl);
}

void cvelbase::handle_closed(cvelctl &ctl) {
  call_scope scope(*this);
  if (is_shutting_down())
    return;
  const cctlid id = ctl.get_ctlid();
  VLOG(2) << "handle_closed" << " controller detached ctlid=" << id.str();
  handle_ctl_close(id);
  if (ctl.is_accepted() && !is_shutting_down())
    drop_ctl(id);
}

#define VELT_CVELBASE_CTL_CONN_LOG(ctl, conn, text)                              " " text " ctlid=" << (ctl).get_ctlid().str() << " auxid=" << (conn).get_auxid().str() << " laddr="                            << (conn).get_laddr().str() << " raddr=" << (conn).get_raddr().str()                                         << " version=" << static_cast<unsigned>((conn).get_version())

void cvelbase::handle_established(cvelctl &ctl, cvelconn &conn, uint8_t ofp_version) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_established" << VELT_CVELBASE_CTL_CONN_LOG(ctl, conn, "connection established");
  handle_conn_established(ctl, conn.get_auxid());
}

void cvelbase::handle_closed(cvelctl &ctl, cvelconn &conn) {
  if (is_shutting_down())
    return;
  VLOG(2) << "handle_closed" << VELT_CVELBASE_CTL_CONN_LOG(ctl, conn, "connection terminated");
  handle_conn_terminated(ctl, conn.get_auxid());
}
#undef VELT_CVELBASE_CTL_CONN_LOG

#define VELT_CVELBASE_CTL_EVENT(op, text, hook)                                  void cvelbase::op(cvelctl &ctl, cvelconn &conn) {                                if (is_shutting_down())                                                          return;                                                                      VLOG(2) << #op << " " text ": ctlid=" << ctl.get_ctlid().str() << ", auxid=" << conn.get_auxid().str()              << ", raddr=" << conn.get_raddr().str();                               hook(ctl, conn.get_auxid());                                                 }
VELT_CVELBASE_CTL_EVENT(handle_connect_refused, "connection refused", handle_conn_refused)
VELT_CVELBASE_CTL_EVENT(handle_connect_failed, "connection failed", handle_conn_failed)
VELT_CVELBASE_CTL_EVENT(handle_negotiation_failed, "connection negotiation failed", handle_conn_negotiation_failed)
VELT_CVELBASE_CTL_EVENT(congestion_occurred_indication, "connection congestion occurred",
                        handle_conn_congestion_occurred)
VELT_CVELBASE_CTL_EVENT(congestion_solved_indication, "connection congestion solved",
                        handle_conn_congestion_solved)
#undef VELT_CVELBASE_CTL_EVENT

void cvelbase::role_request_rcvd(cvelctl &ctl, uint32_t role, uint64_t generation_id) {
  enum { NOCHANGE = 0, EQUAL = 1, MASTER = 2, SLAVE = 3 };
  AcquireReadWriteLock guard(ctls_rwlock);
  const bool stale =
      generation_is_defined &&
      openflow::cofrole::distance(static_cast<int64_t>(generation_id), static_cast<int64_t>(cached_generation_id)) < 0;
  if (stale) {
    if (role == MASTER || role == SLAVE)
      throw eRoleRequestStale("eRoleRequestStale");
    ctl.set_generation_id(cached_generation_id);
  } else {
    cached_generation_id = generation_id;
    generation_is_defined = true;
    ctl.set_generation_id(generation_id);
    if (role == MASTER) {
      for (auto &kv : ctls)
        if (kv.first != ctl.get_ctlid() && kv.second->get_role().get_role() == MASTER)
          kv.second->set_role(SLAVE);
    }
    if (role == MASTER || role == SLAVE) {
      ctl.set_async_config(ctl.get_async_config_role_default_template());
      ctl.set_role(role);
      return;
    }
  }
  if (role == EQUAL) {
    ctl.set_async_config(ctl.get_async_config_role_default_template());
    ctl.set_role(EQUAL);
  }
}

template <class F>
void cvelbase::broadcast(const char *what, F &&send) {
  AcquireReadLock guard(ctls_rwlock);
  bool reached = false;
  std::exception_ptr failure;
  for (auto &kv : ctls) {
    if (!kv.second->is_established())
      continue;
    // One controller's failure keeps the message from none of the others.
    try {
      send(*kv.second);
      reached = true;
    } catch (const std::exception &e) {
      VLOG(1) << what << " ctlid=" << kv.first.str() << " error: " << e.what();
      if (!failure)
        failure = std::current_exception();
    }
  }
  if (failure)
    std::rethrow_exception(failure);
  if (!reached)
    throw eVelBaseNotConnected(std::string("velt::cvelbase::") + what + "() not connected");
}

void cvelbase::send_packet_in_message(const cauxid &auxid, uint32_t buffer_id, uint16_t total_len, uint8_t reason,
                                      uint8_t table_id, uint64_t cookie, uint16_t in_port,
                                      const openflow::cofmatch &match, const uint8_t *data, size_t datalen) {
  broadcast("send_packet_in_message", [&](cvelctl &ctl) {
    ctl.send_packet_in_message(auxid, buffer_id, total_len, reason, table_id, cookie, in_port, match, data, datalen);
  });
}

void cvelbase::send_flow_removed_message(const cauxid &auxid, const openflow::cofmatch &match, uint64_t cookie,
                                         uint16_t priority, uint8_t reason, uint8_t table_id, uint32_t duration_sec,
                                         uint32_t duration_nsec, uint16_t idle_timeout, uint16_t hard_timeout,
                                         uint64_t packet_count, uint64_t byte_count) {
  broadcast("send_flow_removed_message", [&](cvelctl &ctl) {
    ctl.send_flow_removed_message(auxid, match, cookie, priority, reason, table_id, duration_sec, duration_nsec,
                                  idle_timeout, hard_timeout, packet_count, byte_count);
  });
}

void cvelbase::send_port_status_message(const cauxid &auxid, uint8_t reason, const openflow::cofport &port) {
  broadcast("send_port_status_message", [&](cvelctl &ctl) { ctl.send_port_status_message(auxid, reason, port); });
}

} // namespace velt
