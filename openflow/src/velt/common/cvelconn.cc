/*
 * Runs one OpenFlow connection over a socket: it negotiates a version, moves messages between the
 * peer and the owning cvelconn_env, watches that the peer is alive and closes. Socket callbacks
 * and timers ask run_finite_state_machine for a new state; its actions run under state_lock and
 * the owner is told once the lock is free. Handshake and echo messages are handled where they are
 * received, while the rest passes through rx_batches and rxqueues to the application thread, which
 * joins split multipart messages and delivers. Requests stay recorded by xid until a reply or
 * their expiry. Long outgoing multipart messages are split, and an owner that is no longer
 * registered shows up as eVelConnNotFound.
 */
#include <velt/common/cvelconn.h>

// The connection speaks HELLO and FEATURES; it is built once the message
// layer provides them.
#if __has_include(<velt/common/openflow/messages/cofmsg_hello.h>)

#include <glog/logging.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <sstream>
#include <thread>
#include <type_traits>

#include <velt/common/openflow/messages/cofmsg_echo.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_hello.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/cvelconn";
using namespace velt::openflow;

// These numbers hold for versions 3 and 4. In version 1 the stats messages are types 16 and 17,
// and 18 and 19 are the barrier pair, so a test against these constants needs a version test
// beside it.
constexpr uint8_t MULTIPART_REQUEST = 18;
constexpr uint8_t MULTIPART_REPLY = 19;

// The liveness code compares differences of this clock, so it has to be one that setting the wall
// clock does not move. Nanoseconds in 64 signed bits last for about 292 years of uptime.
int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The table is indexed by the number of the state, so its order has to follow cvelconn_state_t.
// Its twelve names fill indexes 0 to 11; a new state needs a name here and a higher limit in the
// return line.
const char *state_name(int s) {
  static const char *const names[] = {
      "STATE_NEGOTIATION_FAILED", "STATE_CLOSING",        "STATE_DISCONNECTED",   "STATE_CONNECT_PENDING",
      "STATE_CONNECT_REFUSED",    "STATE_CONNECT_FAILED", "STATE_ACCEPT_PENDING", "STATE_ACCEPT_REFUSED",
      "STATE_ACCEPT_FAILED",      "STATE_NEGOTIATING",    "STATE_NEGOTIATING2",   "STATE_ESTABLISHED",
  };
  return s >= 0 && s <= 11 ? names[s] : "STATE_UNKNOWN";
}

// The first bytes of a received message, for the data of an error reply.
std::vector<uint8_t> head_of(cofmsg *msg, size_t max) {
  // The message is packed whole and cut afterwards. With max 64, a message of 200 bytes yields its
  // first 64 and one of 20 bytes yields all 20. A reported length of zero still gets a buffer of 8
  // bytes, the size of an OpenFlow header.
  size_t len = msg->length();
  std::vector<uint8_t> buf(len ? len : 8);
  msg->pack(buf.data(), buf.size());
  buf.resize(std::min(buf.size(), max));
  return buf;
}
} // namespace

// Registry of the live environments, by address. Connections hold plain pointers to their owner,
// and call_env looks such a pointer up here before it is used.
std::set<cvelconn_env *> cvelconn_env::connection_envs;
crwlock cvelconn_env::connection_envs_lock;

cvelconn_env::cvelconn_env() {
  AcquireReadWriteLock guard(connection_envs_lock);
  connection_envs.insert(this);
}

// Taking the write lock waits for lookups under way; after that, call_env throws for this address.
cvelconn_env::~cvelconn_env() {
  AcquireReadWriteLock guard(connection_envs_lock);
  connection_envs.erase(this);
}

// The pointer serves as a search key until it is found, so one left over from a destroyed
// environment is not dereferenced here. Null is refused in the same way as an unknown address.
cvelconn_env &cvelconn_env::call_env(cvelconn_env *env) {
  AcquireReadLock guard(connection_envs_lock);
  if (env == nullptr || connection_envs.find(env) == connection_envs.end())
    throw eVelConnNotFound("cvelconn_env::call_env() cvelconn_env instance not found", unit, "call_env", __LINE__);
  return *env;
}

std::atomic<cvelconn::test_hooks *> cvelconn::hooks{nullptr};
std::atomic<int> cvelconn::hook_calls{0};

// Once this returns, no call still uses the previous hooks object, so the caller may destroy it.
// It must not be called from inside owner_found: that call is counted in hook_calls, and the loop
// would wait for itself.
void cvelconn::set_test_hooks(test_hooks *h) {
  hooks = h;
  // The hooks taken away may still be in a call that read them before.
  while (hook_calls.load() > 0)
    std::this_thread::yield();
}

// The first, relaxed load keeps the cost low while no hooks are set. The count then goes up before
// the pointer is read again: set_test_hooks stores first and looks at the count second, so either
// it sees this call and waits, or this call already reads the new pointer.
cvelconn_env &cvelconn::owner(cvelconn_env *e, test_hooks::report_t report) {
  cvelconn_env &target = cvelconn_env::call_env(e);
  if (hooks.load(std::memory_order_relaxed) != nullptr) {
    ++hook_calls;
    if (test_hooks *h = hooks.load())
      h->owner_found(*this, target, report);
    --hook_calls;
  }
  return target;
}

namespace {
std::atomic<uint64_t> connections_made{0};
} // namespace

cvelconn::cvelconn(cvelconn_env *env)
    : env(env), thread_num(cthread::get_hnd_thread_num_from_pool()), serial(++connections_made), sock(this) {
  // The socket hands its owner back as a cvelsock_env. The downcast holds because sock was
  // constructed with this connection as its owner.
  recv_batch_done = [](cvelsock_env &owner, cvelsock &) {
    static_cast<cvelconn &>(owner).handle_recv_batch_done();
  };
  rxqueues.resize(QUEUE_MAX);
  for (auto &q : rxqueues)
    q.set_queue_max_size(rxqueue_max_size);
  // Starting points for the xids of our own messages. The senders increment before use, so the
  // first HELLO carries xid_hello + 1.
  xid_hello = random.uint32();
  xid_features_request = random.uint32();
  xid_echo_request = random.uint32();
  VLOG(5) << "cvelconn thread: " << app_thread().get_thread_name();
}

cvelconn::~cvelconn() {
  {
    // The flag goes up before the teardown starts. Callbacks test it on entry and return, and
    // run_finite_state_machine does too, so a transition asked for from here on does nothing and
    // reports nothing to the owner.
    AcquireReadWriteLock guard(flags_lock);
    flags.set(FLAG_DELETE_IN_PROGRESS);
  }
  // No socket thread and no timer or wake-up of ours may still be inside
  // this object once its members start to go: the loops start no more
  // callbacks of it, the socket makes no more upcalls, and drop_wakeup waits
  // for a callback already running on the application thread.
  unregister_env();
  sock.quiesce();
  // Messages gathered by handle_recv but not yet stored in a queue still belong to the batches.
  // They can be freed without a lock because the socket has been quiesced just before and adds no
  // more.
  for (rx_batch &b : rx_batches)
    for (uint32_t i = 0; i < b.count; ++i)
      delete b.msgs[i];
  // An exception leaving a destructor would end the process, so whatever the application thread
  // throws stops here.
  try {
    app_thread().drop_wakeup(this);
    app_thread().drop_fds(this);
    app_thread().drop_timers(this);
  } catch (const std::exception &) {
  }
}

bool cvelconn::flag_test(cvelconn_flag_t flag) const {
  AcquireReadLock guard(flags_lock);
  return flags.test(flag);
}

std::string cvelconn::addrs() const {
  std::ostringstream ss;
  ss << " laddr=" << sock.get_laddr().str() << " raddr=" << sock.get_raddr().str();
  return ss.str();
}

// Turns a delay from now into the absolute expiry that add_timer takes. A delay of 0 makes the
// timer due at once, which congestion_occurred_indication uses to move work to the application
// thread.
void cvelconn::arm_timer(uint32_t id, int64_t seconds) {
  ctimespec expiry = ctimespec::now();
  expiry.expire_in(seconds);
  app_thread().add_timer(this, id, expiry);
}

// Called from transitions that hold the state lock, which the timeouts take
// too: a timeout under way is not waited for, and finds the new state.
void cvelconn::drop_timer(uint32_t id) { app_thread().drop_timer(this, id, cthread::drop_mode::no_wait); }

size_t cvelconn::pending_segments_size() const {
  AcquireReadLock guard(pending_segments_lock);
  return pending_segments.size();
}

size_t cvelconn::pending_requests_size() const {
  std::shared_lock<openflow::short_rwlock> guard(pending_requests_lock);
  return pending_requests.size();
}

// ------------------------------------------------------ open and close

void cvelconn::set_versionbitmap(const cofhello_elem_versionbitmap &vb) {
  // A highest version of 0 means that the bitmap names no version. It is refused before the lock
  // is taken, so the previous bitmap stays in force; send_hello_message takes the version of the
  // HELLO header from this bitmap.
  if (vb.get_highest_ofp_version() == 0)
    throw eVelConnInvalid("cvelconn::set_versionbitmap() versionbitmap invalid", unit, "set_versionbitmap", __LINE__);
  AcquireReadWriteLock guard(hello_lock);
  versionbitmap = vb;
}

cofhello_elem_versionbitmap cvelconn::get_versionbitmap() const {
  AcquireReadLock guard(hello_lock);
  return versionbitmap;
}

// The order matters: the socket may report the accepted stream on this very thread, inside
// sock.tcp_accept. By then the offered versions, the mode and the pending state have to be in
// place, since that report leads straight to our HELLO.
void cvelconn::tcp_accept(int sd, const cofhello_elem_versionbitmap &vb, cvelconn_mode_t m) {
  set_versionbitmap(vb);
  mode = m;
  run_finite_state_machine(STATE_ACCEPT_PENDING);
  sock.tcp_accept(sd);
}

void cvelconn::tls_accept(int sd, const cofhello_elem_versionbitmap &vb, cvelconn_mode_t m) {
  set_versionbitmap(vb);
  mode = m;
  run_finite_state_machine(STATE_ACCEPT_PENDING);
  sock.tls_accept(sd);
}

// Same order as in tcp_accept, for the same reason. A connecting side gets no HELLO timer while it
// is pending; the time for the peer's HELLO starts with STATE_NEGOTIATING.
void cvelconn::tcp_connect(const cofhello_elem_versionbitmap &vb, cvelconn_mode_t m, bool reconnect) {
  set_versionbitmap(vb);
  mode = m;
  run_finite_state_machine(STATE_CONNECT_PENDING);
  sock.tcp_connect(reconnect);
}

void cvelconn::tls_connect(const cofhello_elem_versionbitmap &vb, cvelconn_mode_t m, bool reconnect) {
  set_versionbitmap(vb);
  mode = m;
  run_finite_state_machine(STATE_CONNECT_PENDING);
  sock.tls_connect(reconnect);
}

// STATE_CLOSING leads on to STATE_DISCONNECTED within the same call, and the owner's handle_closed
// then runs on the calling thread. Asked for from inside the actions of a transition on the same
// thread, the close is noted and carried out right after them.
void cvelconn::close() { run_finite_state_machine(STATE_CLOSING); }

// --------------------------------------------------------- state machine

void cvelconn::run_finite_state_machine(cvelconn_state_t new_state) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  // fsm_owner is set and cleared with state_lock held, so a thread that finds its own id here is
  // the one holding the lock. For another thread the comparison fails and it goes on to wait for
  // the lock below.
  if (fsm_owner.load() == pthread_self()) {
    if (state.load() == new_state)
      return;
    // Asked for from inside the actions of a transition on this thread: the
    // lock is not recursive, so it runs right after the current one.
    deferred_state = new_state;
    // There is one slot: a later request made during the same transition replaces an earlier one.
    return;
  }
  // A lost stream the application thread has not carried out yet ends the
  // old session before anything of a new one starts.
  if (new_state != STATE_DISCONNECTED && new_state != STATE_CLOSING && new_state != STATE_NEGOTIATION_FAILED)
    finish_reported_close();
  if (state.load() == new_state)
    return;
  // Reports are collected under the lock and made after it is released. The owner's handlers may
  // call back into the connection, close() for instance, and the lock is not recursive.
  enum event { EV_NEGOTIATION_FAILED, EV_DISCONNECTED, EV_CONNECT_REFUSED, EV_CONNECT_FAILED, EV_ACCEPT_FAILED,
               EV_ESTABLISHED };
  std::vector<event> events;
  {
    AcquireReadWriteLock guard(state_lock);
    // The socket reports an accepted or connected stream on the caller's
    // thread while its RX thread may already have taken the peer's HELLO
    // further: that report must not turn the negotiation back.
    if (new_state == STATE_NEGOTIATING &&
        (state.load() == STATE_NEGOTIATING2 || state.load() == STATE_ESTABLISHED))
      return;
    fsm_owner = pthread_self();
    try {
      // One call can run through several states. A failed negotiation goes from
      // STATE_NEGOTIATION_FAILED to STATE_CLOSING to STATE_DISCONNECTED under one hold of the
      // lock, and leaves two events, so the owner hears handle_negotiation_failed and then
      // handle_closed.
      int next = new_state;
      while (next >= 0) {
        int s = next;
        next = -1;
        // The state is stored before its actions run. An answer to what they send may come in on
        // the receive thread at once and must find the state it belongs to, as with the FEATURES
        // reply in STATE_NEGOTIATING2.
        state = s;
        switch (s) {
          case STATE_NEGOTIATION_FAILED:
            VLOG(2) << "run_finite_state_machine STATE_NEGOTIATION_FAILED" << addrs();
            events.push_back(EV_NEGOTIATION_FAILED);
            next = STATE_CLOSING;
            break;
          case STATE_CLOSING:
            VLOG(2) << "run_finite_state_machine STATE_CLOSING" << addrs();
            sock.close();
            next = STATE_DISCONNECTED;
            break;
          case STATE_DISCONNECTED: {
            VLOG(2) << "run_finite_state_machine STATE_DISCONNECTED" << addrs();
            app_thread().drop_timers(this, cthread::drop_mode::no_wait);
            {
              // A burst leaves many; they are freed outside the lock, which
              // a receive thread may be waiting for.
              std::set<ctransaction> requests;
              // Holds iterators into requests, and is declared after it so that it is destroyed
              // first. Swapping the containers leaves those iterators valid.
              std::unordered_multimap<uint32_t, std::set<ctransaction>::iterator> by_xid;
              {
                std::lock_guard<openflow::short_rwlock> g(pending_requests_lock);
                by_xid.swap(pending_by_xid);
                requests.swap(pending_requests);
                pending_count = 0;
              }
            }
            {
              AcquireReadWriteLock g(pending_segments_lock);
              pending_segments.clear();
              pending_segment_bytes = 0;
            }
            {
              AcquireReadWriteLock g(hello_lock);
              versionbitmap_peer.clear_ofp_versions();
            }
            // What belongs to one handshake goes back to its start, so that the same object can be
            // opened again: with hello_sent left set, the next session would send no HELLO.
            // Clearing close_reported keeps a later pass from carrying out the same end twice.
            ofp_version = 0;
            hello_sent = false;
            hello_received = false;
            lifecheck_skips = 0;
            close_reported = false;
            echo_outstanding = false;
            events.push_back(EV_DISCONNECTED);
            break;
          }
          case STATE_CONNECT_PENDING:
          case STATE_ACCEPT_PENDING:
            VLOG(2) << "run_finite_state_machine " << state_name(s) << addrs();
            {
              AcquireReadWriteLock g(hello_lock);
              versionbitmap_peer.clear_ofp_versions();
            }
            ofp_version = 0;
            // Messages of an earlier session may still be queued, since a disconnection leaves the
            // queues alone. They have to go before this session reaches STATE_ESTABLISHED, where
            // the queues are delivered.
            for (auto &q : rxqueues)
              q.clear();
            // A peer that connected to us has the HELLO time for its whole
            // handshake, TLS included; one that stalls is not kept.
            if (s == STATE_ACCEPT_PENDING)
              arm_timer(TIMER_ID_WAIT_FOR_HELLO, timeout_hello);
            break;
          case STATE_CONNECT_REFUSED:
          case STATE_CONNECT_FAILED:
          case STATE_ACCEPT_REFUSED:
          case STATE_ACCEPT_FAILED:
            VLOG(2) << "run_finite_state_machine " << state_name(s);
            // These four states are passed through and end in STATE_DISCONNECTED at once. The
            // owner gets the specific report in place of handle_closed; a refused and a failed
            // accept both arrive as handle_accept_failed.
            state = STATE_DISCONNECTED;
            events.push_back(s == STATE_CONNECT_REFUSED  ? EV_CONNECT_REFUSED
                             : s == STATE_CONNECT_FAILED ? EV_CONNECT_FAILED
                                                         : EV_ACCEPT_FAILED);
            break;
          case STATE_NEGOTIATING:
            VLOG(2) << "run_finite_state_machine STATE_NEGOTIATING offered versions=" << get_versionbitmap().str()
                    << addrs();
            // An accepted connection already has this timer from STATE_ACCEPT_PENDING, and arming
            // it anew would give the peer its time twice. The peer's HELLO may also have been
            // taken by the receive thread before this state is reached, and then there is nothing
            // to wait for.
            if (!hello_received.load() && !app_thread().has_timer(this, TIMER_ID_WAIT_FOR_HELLO))
              arm_timer(TIMER_ID_WAIT_FOR_HELLO, timeout_hello);
            // hello_rcvd may have sent ours already. If sending fails, send_hello_message asks for
            // STATE_NEGOTIATION_FAILED from within this transition, which lands in deferred_state
            // and is picked up at the end of the loop.
            if (!hello_sent.load())
              send_hello_message();
            break;
          case STATE_NEGOTIATING2:
            if (VLOG_IS_ON(2)) {
              AcquireReadLock g(hello_lock);
              VLOG(2) << "run_finite_state_machine STATE_NEGOTIATING2 peer versions=" << versionbitmap_peer.str()
                      << addrs();
            }
            drop_timer(TIMER_ID_WAIT_FOR_HELLO);
            send_features_request();
            break;
          case STATE_ESTABLISHED:
            VLOG(2) << "run_finite_state_machine STATE_ESTABLISHED negotiated version=" << int(ofp_version.load())
                    << addrs();
            drop_timer(TIMER_ID_WAIT_FOR_HELLO);
            lifecheck_skips = 0;
            // What went before the handshake's end needs no working through.
            peer_done_mark = sock.get_tx_msgs_queued();
            arm_timer(TIMER_ID_NEED_LIFE_CHECK, timeout_lifecheck);
            // Messages that came in during the FEATURES exchange are
            // waiting in the receive queues: deliver them now.
            for (auto &q : rxqueues)
              if (!q.is_empty()) {
                app_thread().wakeup(this);
                break;
              }
            events.push_back(EV_ESTABLISHED);
            break;
        }
        if (next < 0) {
          // A deferred request is looked at when the current chain of states has run out, so a
          // close begun here reaches STATE_DISCONNECTED first. The exchange empties the slot, and
          // a request for the state already reached is dropped.
          int d = deferred_state.exchange(-1);
          if (d >= 0 && d != state.load())
            next = d;
        }
      }
    } catch (const std::runtime_error &e) {
      // The state set last stays as it is, and the events collected before the error are still
      // reported below. fsm_owner is cleared after this handler, so the thread does not go on
      // looking like the lock's holder.
      VLOG(5) << "run_finite_state_machine runtime error: " << e.what();
    }
    fsm_owner = 0;
  }
  // Without an owner the transition has still taken place; there is just nobody to tell.
  cvelconn_env *e = env.load();
  if (e == nullptr)
    return;
  for (event ev : events) {
    try {
      switch (ev) {
        case EV_NEGOTIATION_FAILED:
          owner(e, test_hooks::negotiation_failed).handle_negotiation_failed(*this);
          break;
        case EV_DISCONNECTED: owner(e, test_hooks::closed).handle_closed(*this); break;
        case EV_CONNECT_REFUSED: owner(e, test_hooks::connect_refused).handle_connect_refused(*this); break;
        case EV_CONNECT_FAILED: owner(e, test_hooks::connect_failed).handle_connect_failed(*this); break;
        case EV_ACCEPT_FAILED: owner(e, test_hooks::accept_failed).handle_accept_failed(*this); break;
        case EV_ESTABLISHED: owner(e, test_hooks::established).handle_established(*this, ofp_version.load()); break;
      }
    } catch (const eVelConnNotFound &ex) {
      VLOG(5) << "run_finite_state_machine error: " << ex.what();
    }
  }
}

// ------------------------------------------------------ socket callbacks

#define VELT_SOCK_CALLBACK(name, text, action)                                                                 \
  void cvelconn::name(cvelsock &) {                                                                            \
    if (flag_test(FLAG_DELETE_IN_PROGRESS))                                                                    \
      return;                                                                                                  \
    VLOG(2) << #name << text;                                                                                  \
    try {                                                                                                      \
      action;                                                                                                  \
    } catch (const eVelConnNotFound &e) {                                                                      \
      VLOG(5) << #name << " error: " << e.what();                                                              \
    }                                                                                                          \
  }

// These callbacks turn what the socket reports into a state, and do nothing once deletion has
// begun. The two TLS failure handlers go to STATE_DISCONNECTED themselves and report afterwards,
// so from a pending connection the owner hears handle_closed first and then handle_connect_failed
// or handle_accept_failed. The TCP failures give one report.
VELT_SOCK_CALLBACK(handle_tcp_connect_refused, " socket indicates TCP connection -connect- refused",
                   run_finite_state_machine(STATE_CONNECT_REFUSED))
VELT_SOCK_CALLBACK(handle_tcp_connect_failed, " socket indicates TCP connection -connect- failed",
                   run_finite_state_machine(STATE_CONNECT_FAILED))
VELT_SOCK_CALLBACK(handle_tcp_connected, " socket indicates TCP connection -connect- established",
                   run_finite_state_machine(STATE_NEGOTIATING))
VELT_SOCK_CALLBACK(handle_tcp_accept_refused, " socket indicates TCP connection -accept- refused",
                   run_finite_state_machine(STATE_ACCEPT_REFUSED))
VELT_SOCK_CALLBACK(handle_tcp_accept_failed, " socket indicates TCP connection -accept- failed",
                   run_finite_state_machine(STATE_ACCEPT_FAILED))
VELT_SOCK_CALLBACK(handle_tcp_accepted, " socket indicates TCP connection -accept- established",
                   run_finite_state_machine(STATE_NEGOTIATING))
VELT_SOCK_CALLBACK(handle_tls_connect_failed, " socket indicates TLS connection -connect- failed", {
  run_finite_state_machine(STATE_DISCONNECTED);
  if (cvelconn_env *e = env.load())
    owner(e, test_hooks::connect_failed).handle_connect_failed(*this);
})
VELT_SOCK_CALLBACK(handle_tls_connected, " socket indicates TLS connection -connect- established",
                   run_finite_state_machine(STATE_NEGOTIATING))
VELT_SOCK_CALLBACK(handle_tls_accept_failed, " socket indicates TLS connection -accept- failed", {
  run_finite_state_machine(STATE_DISCONNECTED);
  if (cvelconn_env *e = env.load())
    owner(e, test_hooks::accept_failed).handle_accept_failed(*this);
})
VELT_SOCK_CALLBACK(handle_tls_accepted, " socket indicates TLS connection -accept- established",
                   run_finite_state_machine(STATE_NEGOTIATING))

void cvelconn::handle_closed(cvelsock &) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  VLOG(2) << "handle_closed socket indicates close";
  // Carried out on the application thread, behind the messages that came in
  // before the end: that thread alone delivers and joins, so it alone may
  // clear what it works on, and no socket thread waits for it meanwhile.
  close_reported = true;
  try {
    app_thread().wakeup(this);
  } catch (const std::exception &e) {
    // close_reported stays set when the wake-up fails, so the next pass of the application thread
    // or the next opening of the connection still carries out the end.
    VLOG(5) << "handle_closed error: " << e.what();
  }
}

void cvelconn::finish_reported_close() {
  // Both handle_wakeup and an opening transition can get here for the same end. The exchange lets
  // one of them carry it out, and the other returns.
  if (!close_reported.exchange(false))
    return;
  try {
    run_finite_state_machine(STATE_DISCONNECTED);
  } catch (const eVelConnNotFound &e) {
    VLOG(5) << "handle_closed error: " << e.what();
  }
}

bool cvelconn::rxqueues_empty() const {
  for (auto &q : rxqueues)
    if (!q.is_empty())
      return false;
  return true;
}

void cvelconn::handle_timeout(cthread &, uint32_t timer_id) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  switch (timer_id) {
    case TIMER_ID_WAIT_FOR_HELLO: hello_expired(); break;
    case TIMER_ID_WAIT_FOR_FEATURES: features_request_expired(); break;
    case TIMER_ID_WAIT_FOR_ECHO: echo_wait_look(); break;
    case TIMER_ID_NEED_LIFE_CHECK: send_echo_request(); break;
    case TIMER_ID_PENDING_REQUESTS: check_pending_requests(); break;
    case TIMER_ID_PENDING_SEGMENTS: check_pending_segments(); break;
    // Armed by hello_rcvd after it has sent the HelloIncompatible error; the failure of the
    // negotiation waits for this timer.
    case TIMER_ID_HELLO_FAILED: run_finite_state_machine(STATE_NEGOTIATION_FAILED); break;
    case TIMER_ID_PEER_NOT_READING: peer_not_reading(); break;
    default: VLOG(5) << "handle_timeout unknown timer type: " << timer_id << addrs(); break;
  }
}

void cvelconn::handle_wakeup(cthread &) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  handle_rx_messages();
  if (!close_reported.load())
    return;
  // While established, the end waits until the queued messages are delivered. One pass takes a
  // limited number from each queue, so a long backlog needs several wake-ups before the close. In
  // another state nothing more is delivered, and the end goes ahead at once.
  if (state.load() != STATE_ESTABLISHED || rxqueues_empty())
    finish_reported_close();
  else
    app_thread().wakeup(this); // what is left goes first, whatever ended the pass
}

// ----------------------------------------------------------- negotiation

void cvelconn::send_hello_message() {
  bool failed = false;
  {
    // The transition to STATE_NEGOTIATING and hello_rcvd on the receive thread can both want to
    // send our HELLO. Holding the lock from the check of hello_sent through the sending lets one
    // HELLO out per session.
    AcquireReadWriteLock guard(hello_lock);
    if (hello_sent.load())
      return;
    hello_sent = true;
    try {
      cofhelloelems elems;
      elems.add_hello_elem_versionbitmap() = versionbitmap;
      auto *hello = new cofmsg_hello(versionbitmap.get_highest_ofp_version(), ++xid_hello, elems);
      VLOG(5) << "send_hello_message state: " << state.load() << " message sent: " << hello->str() << addrs();
      sock.send_message(hello, false);
    } catch (const velt::exception &e) {
      VLOG(5) << "send_hello_message error: " << e.what();
      // The failure is noted and acted on after the block, because the transition that follows
      // reaches STATE_DISCONNECTED, which takes hello_lock itself.
      failed = true;
    }
  }
  if (failed)
    run_finite_state_machine(STATE_NEGOTIATION_FAILED);
}

void cvelconn::hello_rcvd(cofmsg *msg) {
  // Takes over msg, and frees it on each way out.
  auto *hello = dynamic_cast<cofmsg_hello *>(msg);
  if (hello == nullptr) {
    VLOG(5) << "hello_rcvd msg is not of type cofmsg_hello" << addrs();
    delete msg;
    return;
  }
  if (!hello_sent.load())
    send_hello_message();
  // Set before the timer is dropped. The drop does not wait for a timeout already under way, and
  // hello_expired reads this flag to see that it came too late.
  hello_received = true;
  drop_timer(TIMER_ID_WAIT_FOR_HELLO);
  try {
    cofhello_elem_versionbitmap peer;
    uint8_t hv = hello->get_version();
    // For these two versions the header alone is the peer's offer, and HELLO elements are not
    // looked at. For others the bitmap counts when there is one, even if it lacks the version of
    // the header, and the header version when there is none.
    if (hv == 1 || hv == 3) {
      peer.add_ofp_version(hv);
    } else {
      const cofhelloelems &elems = hello->get_helloelems();
      if (elems.has_hello_elem_versionbitmap()) {
        peer = elems.get_hello_elem_versionbitmap();
        if (!peer.has_ofp_version(hv))
          VLOG(5) << "hello_rcvd malformed HelloIE -VersionBitmap- => does not contain version defined in OFP "
                     "message header: "
                  << int(hv) << addrs();
      } else {
        VLOG(5) << "hello_rcvd HELLO message rcvd without HelloIE -VersionBitmap-" << addrs();
        peer.add_ofp_version(hv);
      }
    }
    cofhello_elem_versionbitmap common;
    {
      AcquireReadWriteLock guard(hello_lock);
      versionbitmap_peer = peer;
      // The intersection decides. If we offer 1, 3 and 4 and the peer's bitmap has 1 and 4, both
      // remain and version 4 is taken. If the peer offers just 3 and we offer 1 and 4, nothing
      // remains, the highest version is 0 and the HELLO is refused.
      common = versionbitmap & versionbitmap_peer;
    }
    if (common.get_highest_ofp_version() == 0)
      throw eHelloIncompatible("eHelloIncompatible", unit, "hello_rcvd", __LINE__);
    // Must be set before the transition: STATE_NEGOTIATING2 builds the FEATURES request with this
    // version, and handle_recv compares later messages with it.
    ofp_version = common.get_highest_ofp_version();
    switch (mode.load()) {
      case MODE_PEER_IS_DATAPATH:
        // FEATURES are asked for above version 3. A datapath that speaks 1 or 3 is established on
        // its HELLO alone, and dpid and auxid are then not filled in by the handshake.
        run_finite_state_machine(ofp_version.load() <= 3 ? STATE_ESTABLISHED : STATE_NEGOTIATING2);
        break;
      case MODE_PEER_IS_CONTROLLER:
        run_finite_state_machine(STATE_ESTABLISHED);
        break;
      default:
        VLOG(5) << "hello_rcvd unable to handle undefined mode" << addrs();
        run_finite_state_machine(STATE_CLOSING);
        break;
    }
  } catch (const std::runtime_error &e) {
    VLOG(2) << "hello_rcvd sending -HelloIncompatible- error message to peer" << addrs();
    try {
      // The error carries the version and xid of the peer's HELLO and quotes up to 64 of its
      // bytes. hello is therefore still needed here and is freed at the very end.
      auto head = head_of(hello, 64);
      sock.send_message(new cofmsg_error_hello_failed_incompatible(hello->get_version(), hello->get_xid(),
                                                                     head.data(), head.size()),
                        false);
    } catch (const std::exception &e2) {
      VLOG(5) << "hello_rcvd no error reply: " << e2.what();
    }
    // The error gets a moment on the wire before the socket closes. The
    // connection reads nothing more meanwhile, and no thread waits for it:
    // the receive thread serves other connections too.
    sock.rx_disable();
    arm_timer(TIMER_ID_HELLO_FAILED, HELLO_FAILED_DELAY);
  }
  delete msg;
}

void cvelconn::hello_expired() {
  VLOG(5) << "hello_expired HELLO expired state=" << state.load() << addrs();
  if (state.load() == STATE_ESTABLISHED) {
    VLOG(5) << "hello_expired HELLO expired, ignoring event, already established" << addrs();
    return;
  }
  // A timeout that was already running when the HELLO came in was not stopped by drop_timer, and
  // ends here.
  if (hello_received.load()) {
    VLOG(5) << "hello_expired HELLO expired, ignoring event, HELLO from peer received" << addrs();
    return;
  }
  run_finite_state_machine(STATE_NEGOTIATION_FAILED);
}

void cvelconn::send_features_request() {
  // The timer is armed before the request goes out. A quick reply is handled on the receive
  // thread, and if it came before the arming, its drop_timer would find nothing and the timer
  // would later end an established connection.
  arm_timer(TIMER_ID_WAIT_FOR_FEATURES, timeout_features);
  auto *req = new cofmsg_features_request(ofp_version.load(), ++xid_features_request);
  VLOG(5) << "send_features_request state: " << state.load() << " message sent: " << req->str() << addrs();
  sock.send_message(req, false);
}

void cvelconn::features_reply_rcvd(cofmsg *msg) {
  auto *reply = dynamic_cast<cofmsg_features_reply *>(msg);
  if (reply == nullptr) {
    VLOG(5) << "features_reply_rcvd msg is not of type cofmsg_features_reply" << addrs();
    delete msg;
    return;
  }
  drop_timer(TIMER_ID_WAIT_FOR_FEATURES);
  // Stored before the transition, because the owner may ask for them from within
  // handle_established. An auxiliary id is read from the reply for versions above 3 and is 0
  // otherwise.
  dpid = reply->get_dpid();
  auxid = ofp_version.load() > 3 ? reply->get_auxid() : 0;
  delete msg;
  try {
    run_finite_state_machine(STATE_ESTABLISHED);
  } catch (const std::runtime_error &e) {
    VLOG(5) << "features_reply_rcvd runtime error: " << e.what() << addrs();
  }
}

void cvelconn::features_request_expired() {
  VLOG(5) << "features_request_expired Features Request expired" << addrs();
  run_finite_state_machine(STATE_NEGOTIATION_FAILED);
}

void cvelconn::error_rcvd(cofmsg *msg) {
  auto *error = dynamic_cast<cofmsg_error *>(msg);
  if (error == nullptr) {
    VLOG(5) << "error_rcvd msg is not of type cofmsg_error" << addrs();
    delete msg;
    return;
  }
  try {
    int s = state.load();
    // Two errors end the handshake: a HELLO failure (type 0) while negotiating, and a bad request
    // (type 1) while the FEATURES reply is awaited. The code of the first affects the log text
    // alone.
    if (s == STATE_NEGOTIATING && error->get_err_type() == 0) {
      VLOG(5) << "error_rcvd "
              << (error->get_err_code() == 0   ? "HELLO-INCOMPATIBLE"
                  : error->get_err_code() == 1 ? "HELLO-EPERM"
                                               : "HELLO")
              << ".error rcvd in state NEGOTIATING, closing connection" << addrs();
      drop_timer(TIMER_ID_WAIT_FOR_HELLO);
      run_finite_state_machine(STATE_NEGOTIATION_FAILED);
    } else if (s == STATE_NEGOTIATING2 && error->get_err_type() == 1) {
      VLOG(5) << "error_rcvd BAD-REQUEST.error rcvd in state NEGOTIATING2, closing connection" << addrs();
      run_finite_state_machine(STATE_NEGOTIATION_FAILED);
    }
    // Any other error leaves the HELLO and FEATURES timers running, so a
    // peer that answers with an unexpected error cannot stall the handshake.
  } catch (const std::runtime_error &e) {
    VLOG(5) << "error_rcvd runtime error: " << e.what() << addrs();
  }
  delete msg;
}

// ------------------------------------------------------------ receiving

unsigned int cvelconn::rxqueue_of(uint8_t version, uint8_t type) {
  // Bit n stands for message type n. For version 1 the mask holds types 11, 14 and 16 to 19,
  // otherwise 11 and 14 to 21. Type 20 thus goes to QUEUE_MGMT in version 1 and to QUEUE_FLOW in
  // version 4. Order is kept within a queue and not between queues, so a barrier shares its queue
  // with the flow messages it must not overtake.
  uint32_t flow_mask = version == 1 ? 0xf4800 : 0x3fc800;
  if (type < 32 && (flow_mask & (1u << type)))
    return QUEUE_FLOW;
  if (type == 0 || type == 2 || type == 3)
    return QUEUE_OAM;
  // Types 10 and 13, packet-in and packet-out, get a queue of their own, so a flood of packets
  // cannot fill the queues of the other kinds.
  if (type == 10 || type == 13)
    return QUEUE_PKT;
  return QUEUE_MGMT;
}

void cvelconn::send_version_error(cofmsg *msg) {
  try {
    auto head = head_of(msg, 64);
    segment_and_send_message(
        new cofmsg_error_bad_request_bad_version(ofp_version.load(), msg->get_xid(), head.data(), head.size()));
  } catch (const std::exception &e) {
    VLOG(5) << "handle_recv no error reply: " << e.what();
  }
  // Freed here whether or not the error could be sent, so callers return without touching msg
  // again.
  delete msg;
}

// Takes over msg from the socket's receiving side. Handshake messages, echo requests and, once
// established, echo replies are dealt with right here, so a busy application does not delay them.
// The rest is checked against the pending requests and then batched for the application thread.
void cvelconn::handle_recv(cvelsock &, cofmsg *msg) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS)) {
    delete msg;
    return;
  }
  VLOG(5) << "handle_recv state: " << state.load() << " message rcvd: " << msg->str();
  // Read once, so that the whole handling goes by a single state even if another thread changes it
  // meanwhile.
  int s = state.load();
  if (s != STATE_ESTABLISHED) {
    // What came before goes first; the message may end the handshake. The
    // room known is of an earlier session: learnt again on the first store.
    store_rx_batches();
    for (rx_batch &b : rx_batches)
      b.room = 0;
    // Read only by the liveness checks, which need no order with the
    // message; once established, the end of the socket's batch sets it.
    last_rx_ns.store(monotonic_ns(), std::memory_order_relaxed);
  }
  uint8_t type = msg->get_type();
  switch (s) {
    // The peer's HELLO can be read before the socket's report has moved the state on to
    // STATE_NEGOTIATING, so the pending states take it as well.
    case STATE_CONNECT_PENDING:
    case STATE_ACCEPT_PENDING:
    case STATE_NEGOTIATING:
      if (msg->get_version() == 0) {
        VLOG(2) << "handle_recv message with invalid version received state=STATE_NEGOTIATING, rcvd version=0"
                << ", negotiated version=" << int(ofp_version.load());
        send_version_error(msg);
      } else if (type == 0) {
        hello_rcvd(msg);
      } else if (type == 1) {
        error_rcvd(msg);
      } else {
        VLOG(2) << "handle_recv invalid message type received while negotiating state=STATE_NEGOTIATING, msgtype="
                << int(type);
        delete msg;
      }
      return;
    case STATE_NEGOTIATING2:
    case STATE_ESTABLISHED:
      if (msg->get_version() != ofp_version.load()) {
        VLOG(2) << "handle_recv message with invalid version received state=" << state_name(s)
                << " rcvd version=" << int(msg->get_version()) << " negotiated version=" << int(ofp_version.load());
        send_version_error(msg);
        return;
      }
      // While the FEATURES reply is awaited, other messages of the right version are not lost:
      // apart from errors and echo requests they go on to the queues, and STATE_ESTABLISHED wakes
      // the application thread for them.
      if (s == STATE_NEGOTIATING2 && type == 6) {
        features_reply_rcvd(msg);
        return;
      }
      if (s == STATE_NEGOTIATING2 && type == 1) {
        error_rcvd(msg);
        return;
      }
      if (type == 2) {
        echo_request_rcvd(msg);
        return;
      }
      if (s == STATE_ESTABLISHED && type == 3) {
        echo_reply_rcvd(msg);
        return;
      }
      break;
    default:
      VLOG(2) << "handle_recv message received in invalid state, dropping state=" << s << " message=" << msg->str();
      delete msg;
      return;
  }
  {
    bool found = false, multipart_request = false;
    // The count spares the lock when no request is pending, and the shared lock is enough to see
    // that this xid has none. On a match the exclusive lock is taken and the range looked up
    // again: the request may have expired between the two locks, and the loop then runs over
    // nothing.
    if (pending_count.load() != 0) {
      std::shared_lock<openflow::short_rwlock> guard(pending_requests_lock);
      found = pending_by_xid.count(msg->get_xid()) != 0;
    }
    if (found) {
      // A barrier request is type 20 from version 3 on and 18 in version 1, and its reply is the
      // next number, 21 or 19.
      const uint8_t barrier = ofp_version.load() >= 3 ? 20 : 18;
      std::lock_guard<openflow::short_rwlock> guard(pending_requests_lock);
      auto range = pending_by_xid.equal_range(msg->get_xid());
      for (auto it = range.first; it != range.second; ++it) {
        multipart_request = multipart_request || it->second->type == MULTIPART_REQUEST;
        // The peer answers a barrier only once done with all before it.
        if (it->second->type == barrier && type == barrier + 1)
          raise_done_mark(it->second->done_mark);
        // The first message with a known xid completes the requests recorded under it. The index
        // holds iterators into pending_requests, so both containers have to change under the same
        // hold of the lock.
        pending_requests.erase(it->second);
      }
      pending_by_xid.erase(range.first, range.second);
      pending_count = pending_by_xid.size();
    }
    if (multipart_request && ofp_version.load() == 4 && type == MULTIPART_REPLY)
      open_reply_record(msg);
  }
  uint8_t v = ofp_version.load();
  if (v != 1 && v != 3 && v != 4) {
    delete msg;
    return;
  }
  unsigned q = rxqueue_of(v, type);
  rx_batch &b = rx_batches[q];
  b.msgs[b.count++] = msg;
  // room is what the queue reported as free at the last store. With 3 places left, the batch is
  // handed over at its third message even if RX_WAKE_BATCH is larger. A room of 0, as at the start
  // of a session, hands over each message at once, so the array does not grow past RX_WAKE_BATCH.
  if (s != STATE_ESTABLISHED || b.count >= std::min<size_t>(RX_WAKE_BATCH, b.room))
    store_rx_batch(q);
}

void cvelconn::store_rx_batch(unsigned q) {
  rx_batch &b = rx_batches[q];
  const uint32_t n = b.count;
  if (n == 0)
    return;
  // From here on the messages go to the queue or are deleted, so the batch lets go of them first;
  // the destructor frees whatever a batch still counts.
  b.count = 0;
  if (flag_test(FLAG_DELETE_IN_PROGRESS)) {
    for (uint32_t i = 0; i < n; ++i)
      delete b.msgs[i];
    return;
  }
  b.room = rxqueues[q].store_all(b.msgs, n);
  if (b.room == 0) {
    static const char *const names[] = {"QUEUE_OAM", "QUEUE_MGMT", "QUEUE_FLOW", "QUEUE_PKT"};
    if (!sock.is_rx_disabled())
      VLOG(2) << "handle_recv rxqueues[" << names[q] << "] capacity exhausted; action: disabling reception of messages";
    // A full queue stops reading from the socket, and the peer is held back by TCP instead of our
    // memory growing. handle_rx_messages turns reception on again after a full pass.
    sock.rx_disable();
  }
  wake_for_rx();
}

void cvelconn::store_rx_batches() {
  for (unsigned q = 0; q < QUEUE_MAX; ++q)
    store_rx_batch(q);
}

void cvelconn::handle_recv_batch_done() {
  // Once per batch of the socket: the batch is read in one go.
  last_rx_ns.store(monotonic_ns(), std::memory_order_relaxed);
  // A batch with fewer than RX_WAKE_BATCH messages would otherwise sit here until the peer sends
  // more.
  store_rx_batches();
}

void cvelconn::wake_for_rx() {
  // The messages just stored must be visible before the pass's flag is
  // read: a pass that ends clears the flag and then looks at the queues,
  // and a store that only became visible after its look, while this load
  // ran ahead of it, would wake nobody.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (state.load() == STATE_ESTABLISHED && !rx_running.load())
    app_thread().wakeup(this);
}

void cvelconn::handle_rx_messages() {
  // One pass makes two rounds over the queues and takes up to rxweights[q] messages from a queue
  // per round, so a full queue cannot starve the others. What remains gets a new wake-up in place
  // of a longer pass, which lets the application thread serve its other work in between.
  rx_running = true;
  rx_interrupted = false;
  // Messages being worked through are a life sign in themselves. The check is armed anew at the
  // end of the pass, so its time counts from there.
  drop_timer(TIMER_ID_NEED_LIFE_CHECK);
  try {
    for (int round = 0; round < 2; ++round) {
      for (unsigned q = 0; q < QUEUE_MAX; ++q) {
        if (state.load() != STATE_ESTABLISHED) {
          rx_running = false;
          return;
        }
        // Taken a batch at a time: one trip of the queue's lock between the
        // threads per batch, not per message. What a pass leaves of a batch
        // goes back to the front of its queue.
        cofmsg *batch[RX_WAKE_BATCH];
        for (uint32_t left = rxweights[q]; left > 0;) {
          // A weight larger than a batch is served in several takes: if RX_WAKE_BATCH were 16, a
          // weight of 40 would go as 16, 16 and 8. An empty queue ends its turn early.
          const size_t n = rxqueues[q].take(batch, std::min<uint32_t>(left, RX_WAKE_BATCH));
          if (n == 0)
            break;
          left -= static_cast<uint32_t>(n);
          size_t i = 0;
          bool handed = false;
          try {
            for (; i < n; ++i) {
              handed = false;
              // A long pass keeps the application thread from its timers, so the look at a
              // congested peer is made from here when it is due. It may close the connection,
              // which the state check that follows picks up.
              if (congestion_watch.watching() && monotonic_ns() >= congestion_next_look_ns)
                peer_not_reading();
              if (state.load() != STATE_ESTABLISHED) {
                // The previous delivery, or the look just made, can have ended the session. The
                // messages not handed over yet go back to the queue, which then owns them again.
                rxqueues[q].put_back(batch + i, n - i);
                rx_running = false;
                return;
              }
              handed = true;
              deliver_rx_message(batch[i]);
            }
          } catch (...) {
            // handed tells who owns message i when an exception comes through. If delivering index
            // 2 of 5 throws, that message is no longer ours and 3 and 4 go back. If the exception
            // came before the handover, 2 goes back with them.
            const size_t from = handed ? i + 1 : i;
            rxqueues[q].put_back(batch + from, n - from);
            throw;
          }
        }
        if (!rxqueues[q].is_empty())
          app_thread().wakeup(this);
      }
      if (state.load() != STATE_ESTABLISHED) {
        rx_running = false;
        rx_interrupted = true;
        return;
      }
    }
  } catch (const eVelConnNotFound &e) {
    VLOG(5) << "handle_rx_messages error: " << e.what();
  } catch (const std::runtime_error &e) {
    VLOG(5) << "handle_rx_messages runtime error: " << e.what();
  }
  rx_running = false;
  // A message stored after its queue was last looked at found the pass
  // still running and woke nobody.
  if (!rxqueues_empty())
    app_thread().wakeup(this);
  arm_timer(TIMER_ID_NEED_LIFE_CHECK, timeout_lifecheck);
  // Comes last, when the pass has made room in the queues. A pass that ended because the session
  // did returns earlier and leaves reception as it is.
  if (sock.is_rx_disabled()) {
    VLOG(2) << "handle_rx_messages re-enabling reception of messages on underlying socket";
    sock.rx_enable();
  }
}

void cvelconn::deliver_rx_message(cofmsg *msg) {
  uint8_t v = ofp_version.load();
  // In version 4, types 18 and 19 are multipart messages and may be segments that have to be
  // joined first. Stats messages of older versions go to the owner as they came.
  if (v == 4 && (msg->get_type() == 18 || msg->get_type() == 19)) {
    handle_rx_multipart_message(msg);
    return;
  }
  VLOG(5) << "handle_rx_messages call application: " << msg->str();
  cvelconn_env *e = env.load();
  try {
    owner(e, test_hooks::recv).handle_recv(*this, msg);
  } catch (const eVelConnNotFound &) {
    // A handler that was reached owns the message. When the owner is gone nobody took it, so it is
    // freed here, and the exception goes on to end the pass.
    delete msg;
    throw;
  }
}

void cvelconn::open_reply_record(cofmsg *msg) {
  auto *reply = dynamic_cast<cofmsg_stats_reply *>(msg);
  // A reply that comes in one piece needs no reassembly. For a longer one the record is opened on
  // its first segment, because handle_recv has just taken the request off the pending list and
  // nothing else would later show that we asked for it.
  if (reply == nullptr || !(reply->get_stats_flags() & OFPMPF_REPLY_MORE))
    return;
  try {
    AcquireReadWriteLock guard(pending_segments_lock);
    set_pending_segment(msg->get_xid(), MULTIPART_REPLY, reply->get_stats_type());
  } catch (const velt::exception &e) {
    // The segment itself is still queued. Without a record, the application thread drops it there
    // as a reply to no request of ours.
    VLOG(5) << "handle_recv no reassembly for xid=" << msg->get_xid() << ": " << e.what();
  }
}

void cvelconn::handle_rx_multipart_message(cofmsg *msg) {
  const uint8_t type = msg->get_type();
  cofmsg_stats *stats = nullptr;
  if (type == MULTIPART_REQUEST)
    stats = dynamic_cast<cofmsg_stats_request *>(msg);
  else if (type == MULTIPART_REPLY)
    stats = dynamic_cast<cofmsg_stats_reply *>(msg);
  else
    return;
  if (stats == nullptr) {
    VLOG(5) << "handle_rx_multipart_message"
            << (type == MULTIPART_REQUEST ? " dropping multipart request, invalid message type"
                                          : " dropping multipart reply, invalid message type");
    delete msg;
    return;
  }
  // Owns the segment from here on, so the ways out that drop it need no delete. It is released
  // just when the message is passed on whole.
  std::unique_ptr<cofmsg> segment(msg);
  const uint32_t xid = msg->get_xid();
  const bool more = stats->get_stats_flags() & OFPMPF_REPLY_MORE;
  // These carry the result out of the locked block. The owner's handlers run after it and may
  // close the connection, which takes pending_segments_lock itself.
  cofmsg *deliver = nullptr;
  bool given_up = false;
  uint16_t given_up_type = 0;
  // The record is only ever touched under the lock, so a disconnection on
  // another thread waits for the merge under way and never frees it.
  // A segment that cannot be stored (too many transactions, another type
  // than its transaction's, a body of the wrong class) is dropped on its
  // own; the record it belongs to stays until it expires, and the messages
  // queued behind it are still delivered.
  try {
    AcquireReadWriteLock guard(pending_segments_lock);
    // The record and the MORE flag decide. A message with neither is complete and goes straight
    // on. For a transaction of three segments, the first two carry MORE and are merged, and the
    // third, without it, is merged and hands the whole message out.
    auto known = pending_segments.find(xid);
    if (known == pending_segments.end() && !more) {
      VLOG(5) << "handle_rx_multipart_message call application: " << msg->str();
      deliver = segment.release();
    } else if (known == pending_segments.end() && type == MULTIPART_REPLY) {
      // Only a reply to a request of ours is joined: anything else could
      // make the process hold whatever a peer cares to send.
      VLOG(5) << "handle_rx_multipart_message dropping segment of a reply to no request of ours xid=" << xid;
      return;
    } else {
      csegment &record = set_pending_segment(xid, type, stats->get_stats_type());
      if (!record.is_discarding()) {
        const size_t len = msg->length();
        // The limit covers the segments held for the whole connection, not for one transaction.
        // With a limit of 1000 bytes and 900 held, a segment of 200 would make 1100, so its
        // transaction is given up and the bytes that were held for it are taken off the total.
        if (pending_segment_bytes + len > max_segment_bytes.load()) {
          VLOG(1) << "handle_rx_multipart_message dropping transaction xid=" << xid << " past "
                  << max_segment_bytes.load() << " bytes of split messages" << addrs();
          pending_segment_bytes -= record.get_bytes();
          // The discarded record stays in the map, so later segments of this xid find it and are
          // skipped. The segment without MORE removes it; if that one does not come, the expiry
          // does.
          record.discard();
          given_up = type == MULTIPART_REPLY;
          given_up_type = record.get_msg_multipart_type();
        } else {
          record.store_and_merge_msg(*msg);
          record.add_bytes(len);
          pending_segment_bytes += len;
        }
      }
      if (!more) {
        auto it = pending_segments.find(xid);
        deliver = it->second.retrieve_and_detach_msg();
        erase_pending_segment_locked(it);
      }
    }
  } catch (const std::exception &e) {
    VLOG(5) << "handle_rx_multipart_message dropping segment xid=" << xid << ": " << e.what();
    return;
  }
  // The request waits for a reply that will not come: its owner hears of
  // it as of any request that got none.
  if (given_up)
    owner(env.load(), test_hooks::transaction_timeout)
        .handle_transaction_timeout(*this, xid, MULTIPART_REQUEST, given_up_type);
  if (deliver == nullptr)
    return;
  try {
    owner(env.load(), test_hooks::recv).handle_recv(*this, deliver);
  } catch (const eVelConnNotFound &) {
    delete deliver;
    throw;
  }
}

// Finds the record of xid or opens it. The caller must hold pending_segments_lock for writing, and
// the reference is good as long as the lock is held. A record found keeps the expiry it was opened
// with, so further segments do not prolong a transaction.
csegment &cvelconn::set_pending_segment(uint32_t xid, uint8_t type, uint16_t stats_type) {
  if (pending_segments.size() >= max_pending_segments)
    throw eVelConnInvalid("cvelconn::set_pending_segment() too many segments in transit, dropping", unit,
                          "set_pending_segment", __LINE__);
  auto it = pending_segments.find(xid);
  if (it == pending_segments.end()) {
    ctimespec expiry = ctimespec::now();
    expiry.expire_in(segment_expiry);
    it = pending_segments.emplace(xid, csegment(expiry, xid, type, stats_type)).first;
  }
  // One timer serves the records together; it keeps the time of the record it was armed for, and
  // check_pending_segments sets it again while records remain.
  if (!app_thread().has_timer(this, TIMER_ID_PENDING_SEGMENTS))
    arm_timer(TIMER_ID_PENDING_SEGMENTS, segment_expiry);
  return it->second;
}

// Looks up without creating: an xid that has no record throws eVelConnNotFound. It takes no lock,
// so the caller must hold pending_segments_lock.
csegment &cvelconn::set_pending_segment(uint32_t xid) {
  if (pending_segments.size() >= max_pending_segments)
    throw eVelConnInvalid("cvelconn::set_pending_segment() too many segments in transit, dropping", unit,
                          "set_pending_segment", __LINE__);
  auto it = pending_segments.find(xid);
  if (it == pending_segments.end())
    throw eVelConnNotFound("cvelconn::set_pending_segment() xid not found", unit, "set_pending_segment", __LINE__);
  return it->second;
}

void cvelconn::erase_pending_segment_locked(std::map<uint32_t, csegment>::iterator it) {
  // Records erased singly go through here, so that their bytes leave the total with them. The
  // count has to be read before the erase destroys the record.
  pending_segment_bytes -= it->second.get_bytes();
  pending_segments.erase(it);
}

void cvelconn::drop_pending_segment(uint32_t xid) {
  AcquireReadWriteLock guard(pending_segments_lock);
  auto it = pending_segments.find(xid);
  if (it != pending_segments.end())
    erase_pending_segment_locked(it);
}

void cvelconn::check_pending_segments() {
  AcquireReadWriteLock guard(pending_segments_lock);
  ctimespec now = ctimespec::now();
  for (auto it = pending_segments.begin(); it != pending_segments.end();) {
    // Taken before the erase, which invalidates it.
    auto next = std::next(it);
    if (it->second.get_expiry() <= now)
      erase_pending_segment_locked(it);
    it = next;
  }
  // The timer starts over with the full time, so a record can outlast its expiry by nearly that
  // much. If segment_expiry were 60 seconds, a record opened one second after the timer would be
  // due at 61, survive the look at 60 and go at 120.
  if (!pending_segments.empty())
    arm_timer(TIMER_ID_PENDING_SEGMENTS, segment_expiry);
}

// -------------------------------------------------------------- liveness

void cvelconn::echo_reply_rcvd(cofmsg *msg) {
  // The peer worked through all we wrote before the request.
  if (echo_outstanding.exchange(false))
    raise_done_mark(echo_done_mark.load());
  drop_timer(TIMER_ID_WAIT_FOR_ECHO);
  delete msg;
  // The peer has shown life, so a barrier still pending may postpone the next check again.
  lifecheck_skips = 0;
  arm_timer(TIMER_ID_NEED_LIFE_CHECK, timeout_lifecheck);
}

// Moves the mark upwards alone, since barrier and echo replies can bring their marks in either
// order: with 100 seen, a mark of 80 changes nothing and 120 replaces it. A failed exchange
// reloads seen, so the loop ends as soon as another thread has stored a mark at least as high.
void cvelconn::raise_done_mark(uint64_t mark) {
  uint64_t seen = peer_done_mark.load();
  while (seen < mark && !peer_done_mark.compare_exchange_weak(seen, mark)) {
  }
}

void cvelconn::echo_request_rcvd(cofmsg *msg) {
  auto *req = dynamic_cast<cofmsg_echo_request *>(msg);
  if (req == nullptr) {
    VLOG(5) << "echo_request_rcvd msg is not of type cofmsg_echo_request" << addrs();
    delete msg;
    return;
  }
  try {
    const cmemory &body = req->get_body();
    // The reply repeats the version, xid and body of the request, as the protocol asks; an empty
    // body goes as a null pointer with length 0.
    auto *reply = new cofmsg_echo_reply(req->get_version(), req->get_xid(), body.length() ? body.somem() : nullptr,
                                        body.length());
    VLOG(5) << "echo_request_rcvd state: " << state.load() << " message sent: " << reply->str() << addrs();
    sock.send_message(reply, false);
  } catch (const std::runtime_error &e) {
    VLOG(5) << "echo_request_rcvd runtime error: " << e.what() << addrs();
  }
  delete msg;
}

// Called when the life check timer expires, which the end of a reception pass and an echo reply
// push back. Where the check is skipped the timer is armed again, or a peer that fell silent would
// not be looked at any more.
void cvelconn::send_echo_request() {
  try {
    // While a backlog of ours stands, the peer's reading of it is the life
    // check (peer_not_reading); a request would only queue behind it.
    if (sock.is_congested() || sock.is_congestion_indicated()) {
      VLOG(5) << "send_echo_request need life check while socket is congested, skipping check: " << addrs();
      arm_timer(TIMER_ID_NEED_LIFE_CHECK, timeout_lifecheck);
      return;
    }
    uint8_t barrier = ofp_version.load() >= 3 ? 20 : 18;
    bool pending_barrier = false;
    {
      std::shared_lock<openflow::short_rwlock> guard(pending_requests_lock);
      for (auto &t : pending_requests)
        if (t.type == barrier) {
          pending_barrier = true;
          break;
        }
    }
    // A pending barrier postpones the check once: its reply may be the
    // life sign. A switch that stopped with one outstanding must still be
    // found out, and the echo's wait gives a busy one its time.
    if (pending_barrier && lifecheck_skips.load() < MAX_LIFECHECK_SKIPS) {
      ++lifecheck_skips;
      VLOG(5) << "send_echo_request need life check while barrier request pending, skipping check: " << addrs();
      arm_timer(TIMER_ID_NEED_LIFE_CHECK, timeout_lifecheck);
      return;
    }
    lifecheck_skips = 0;
    // The reply comes once the peer has worked through what was written
    // before the request and it did not yet show done; a few messages still
    // queued here may go out ahead of the request too.
    const uint64_t written = sock.get_tx_msgs_written();
    // Capped at what was written, so that the subtraction below cannot wrap around. On
    // establishment the mark is set from the count of queued messages, which may run ahead of the
    // written ones.
    const uint64_t done = std::min(peer_done_mark.load(), written);
    // The work the peer may have to get through before it answers. With 500 messages written, 420
    // known to be done and 30 still queued, and ECHO_AHEAD_IN_QUEUE at, say, 16, this makes 80 +
    // 16 = 96 messages, for which allowance_ns gives extra time at the rate of peer_floor_rate.
    const uint64_t ahead =
        written - done + std::min<uint64_t>(sock.get_txqueue_pending_pkts(), ECHO_AHEAD_IN_QUEUE);
    // The mark, the flag, the watch and the timer are set up before the request is sent. The reply
    // is handled on the receive thread and may come before send_message has returned.
    echo_done_mark = written;
    echo_outstanding = true;
    echo_watch.start(liveness_figures(true), timeout_echo.load() * 1000000000,
                     cvelliveness::allowance_ns(ahead, peer_floor_rate.load()));
    // This is the time of the first look, not the deadline. A timeout_echo shorter than the
    // interval between looks is met by looking sooner.
    arm_timer(TIMER_ID_WAIT_FOR_ECHO, std::min<int64_t>(LIVENESS_LOOK_INTERVAL, timeout_echo.load()));
    auto *req = new cofmsg_echo_request(ofp_version.load(), ++xid_echo_request);
    VLOG(5) << "send_echo_request state: " << state.load() << " message sent: " << req->str() << addrs();
    sock.send_message(req, false);
  } catch (const velt::exception &e) {
    VLOG(5) << "send_echo_request" << addrs() << " error=" << e.what();
  }
}

// Gathers what a watch judges a peer by. Without with_rx, the time of the last reception and our
// own backlog are left out, so that messages from the peer do not count for it.
cvelliveness::figures cvelconn::liveness_figures(bool with_rx) {
  cvelliveness::figures f;
  f.now_ns = monotonic_ns();
  if (with_rx) {
    f.rx_ns = last_rx_ns.load(std::memory_order_relaxed);
    // Our application fell behind (reception off, messages queued, bytes
    // unread in the kernel): the reply may wait behind what we have not
    // read yet, which we catch up on by ourselves.
    f.own_backlog = sock.is_rx_disabled() || !rxqueues_empty() || sock.get_unread_bytes() > 0;
  }
  sock.get_tx_progress(f.acked, f.unacked, f.window_edge, f.held_back);
  // Static, so the line is logged once per process however many connections there are, and not
  // before a connection has figures on acknowledged data to show.
  static std::once_flag told;
  if (f.acked >= 0)
    std::call_once(told, [&f] {
      LOG(INFO) << "OpenFlow peers are seen working by the messages they send"
                << (f.window_edge >= 0 ? " and by the receive windows they advertise"
                                       : " and by the data of ours they take while some still waits"
                                         " (the kernel tells no peer window)");
    });
  return f;
}

void cvelconn::echo_wait_look() {
  // The reply came while this timeout was already on its way, and dropping the timer did not stop
  // it.
  if (!echo_outstanding.load()) {
    echo_watch.stop();
    return;
  }
  // echo_watch gets fresh figures with each look and decides whether the peer's time is up. Until
  // then the timer is armed again, so a peer that still works through our backlog is not closed
  // for answering late.
  if (!echo_watch.close_now(liveness_figures(true))) {
    VLOG(5) << "echo_request_expired the request waits behind what the peer works through; waiting on" << addrs();
    arm_timer(TIMER_ID_WAIT_FOR_ECHO, LIVENESS_LOOK_INTERVAL);
    return;
  }
  echo_request_expired();
}

void cvelconn::echo_request_expired() {
  echo_watch.stop();
  VLOG(2) << "echo_request_expired Echo Request expired, closing" << addrs();
  run_finite_state_machine(STATE_CLOSING);
}

void cvelconn::peer_not_reading() {
  // The epoch tells one congestion from the next. If the first clears and another starts between
  // two looks, the socket is congested at both, but the epoch has moved from 4 to 5, say, and the
  // watch starts afresh instead of charging the peer for the time before.
  const uint64_t epoch = congestion_epoch.load();
  if (!sock.is_congestion_indicated()) {
    congestion_watch.stop();
    return;
  }
  // Only the peer's taking of our data counts here: messages it sends
  // while ours wait do not empty our queues.
  cvelliveness::figures f = liveness_figures(false);
  if (!congestion_watch.watching() || congestion_watched != epoch) {
    congestion_watched = epoch;
    // Life check time and echo time together are what a silent peer gets before it is closed. The
    // times are kept in seconds and the watch takes nanoseconds.
    congestion_watch.start(f, (timeout_lifecheck.load() + timeout_echo.load()) * 1000000000, 0);
  } else if (congestion_watch.close_now(f)) {
    congestion_watch.stop();
    VLOG(2) << "peer_not_reading peer took none of our data for the liveness time, closing" << addrs();
    run_finite_state_machine(STATE_CLOSING);
    return;
  }
  // Lets handle_rx_messages make the next look itself if a long pass keeps the timer below from
  // being served.
  congestion_next_look_ns = f.now_ns + LIVENESS_LOOK_INTERVAL * 1000000000;
  arm_timer(TIMER_ID_PEER_NOT_READING, LIVENESS_LOOK_INTERVAL);
}

void cvelconn::congestion_occurred_indication(cvelsock &) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  VLOG(2) << "congestion_occurred_indication congestion occurred indication; action: message transmission blocked";
  // A peer may be slow for a while; one that stays so for as long as a
  // silent one would be declared dead is closed, or what is queued for it
  // would wait for ever.
  ++congestion_epoch;
  // With no delay, the first look runs as soon as the application thread is free. The watch is
  // used on that thread alone and has no lock, so it is not started from this callback.
  arm_timer(TIMER_ID_PEER_NOT_READING, 0);
  try {
    if (cvelconn_env *e = env.load())
      owner(e, test_hooks::congestion_occurred).congestion_occurred_indication(*this);
  } catch (const eVelConnNotFound &e) {
    VLOG(5) << "congestion_occurred_indication error: " << e.what();
  }
}

void cvelconn::congestion_solved_indication(cvelsock &) {
  if (flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  VLOG(2) << "congestion_solved_indication congestion solved indication; action: message transmission unblocked";
  // The watch is left alone here, as it belongs to the application thread. It stops at its next
  // look, or starts over when a later congestion has raised the epoch.
  drop_timer(TIMER_ID_PEER_NOT_READING);
  try {
    if (cvelconn_env *e = env.load())
      owner(e, test_hooks::congestion_solved).congestion_solved_indication(*this);
  } catch (const eVelConnNotFound &e) {
    VLOG(5) << "congestion_solved_indication error: " << e.what();
  }
}

// ---------------------------------------------------------- transactions

unsigned int cvelconn::send_message(cofmsg *msg, const ctimespec &expiry) {
  uint8_t v = msg->get_version();
  // Stats requests are type 16 in version 1 and type 18 in versions 3 and 4. Their multipart type
  // is kept with the transaction, so that handle_transaction_timeout can name what went
  // unanswered.
  uint8_t mp_request = v == 1 ? 16 : 18;
  if (v == 1 || v == 3 || v == 4) {
    uint16_t mp_type = 0;
    if (msg->get_type() == mp_request)
      if (auto *s = dynamic_cast<cofmsg_stats *>(msg))
        mp_type = s->get_stats_type();
    // Recorded before the message is sent, because a fast reply on the receive thread must find
    // its request. It also has to happen first because msg is given away in the call that follows.
    add_pending_request(msg->get_xid(), expiry, msg->get_type(), mp_type);
  }
  return segment_and_send_message(msg);
}

// ---------------------------------------------------------- segmentation

namespace {
// How a segmenter walks a body: its keys in ascending order, how one entry is
// copied and measured, and which neighbouring keys belong to one unit that
// never gets split over two segments.
template <class Body>
struct body_walk;

// Writes a body_walk for bodies whose entries have a single key. same_unit is false for them, so a
// segment may end after any entry.
#define VELT_BODY_WALK(body_t, key_t, getter, adder)                                                                   \
  template <>                                                                                                          \
  struct body_walk<body_t> {                                                                                           \
    using key = key_t;                                                                                                 \
    static void copy(body_t &to, const body_t &from, key k) { to.adder(k) = from.getter(k); }                         \
    static size_t length(const body_t &b, key k) { return b.getter(k).length(); }                                      \
    static bool same_unit(key, key) { return false; }                                                                  \
  };
VELT_BODY_WALK(cofflowstatsarray, uint32_t, get_flow_stats, add_flow_stats)
VELT_BODY_WALK(coftablestatsarray, uint8_t, get_table_stats, add_table_stats)
VELT_BODY_WALK(cofportstatsarray, uint32_t, get_port_stats, add_port_stats)
VELT_BODY_WALK(cofgroupstatsarray, uint32_t, get_group_stats, add_group_stats)
VELT_BODY_WALK(cofgroupdescstatsarray, uint32_t, get_group_desc_stats, add_group_desc_stats)
VELT_BODY_WALK(cofmeterstatsarray, uint32_t, get_meter_stats, add_meter_stats)
VELT_BODY_WALK(cofmeterconfigarray, uint32_t, get_meter_config, add_meter_config)
VELT_BODY_WALK(cofports, uint32_t, get_port, add_port)
VELT_BODY_WALK(coftables, uint8_t, get_table, add_table)
#undef VELT_BODY_WALK

// All queues of one port travel together.
template <>
struct body_walk<cofqueuestatsarray> {
  using key = std::pair<uint32_t, uint32_t>;
  static void copy(cofqueuestatsarray &to, const cofqueuestatsarray &from, const key &k) {
    to.add_queue_stats(k.first, k.second) = from.get_queue_stats(k.first, k.second);
  }
  static size_t length(const cofqueuestatsarray &b, const key &k) {
    return b.get_queue_stats(k.first, k.second).length();
  }
  // Keys are pairs of port and queue and sort by port first, so the queues of one port are
  // neighbours. The keys (1,1), (1,2), (2,1) make two units, and the first two entries stay in one
  // segment.
  static bool same_unit(const key &a, const key &b) { return a.first == b.first; }
};

// plain sends the message whole in spite of its length; segment hands it to the segmenter of its
// row.
enum class segment_action { plain, segment };

// What a message above the threshold becomes, by version, type and
// multipart type; anything not listed is refused.
struct segment_route {
  uint8_t version;
  uint8_t type;
  uint16_t stats_type;
  segment_action action;
  // Null in a plain row, where it is not called. It takes over the message.
  unsigned int (*segmenter)(cvelconn &, cofmsg *);
};
} // namespace

// Gives the segmenters, which are member functions for different message classes, one common
// signature, so that a plain table can hold them. The multipart type is data inside the message
// and need not agree with its class, hence the checked cast before the call.
template <class M, unsigned int (cvelconn::*F)(M *)>
unsigned int cvelconn::segment_as(cvelconn &conn, cofmsg *msg) {
  auto *m = dynamic_cast<M *>(msg);
  if (m == nullptr) {
    VLOG(5) << "segment_and_send_message multipart type and class differ, dropping: " << msg->str();
    delete msg;
    return 0;
  }
  return (conn.*F)(m);
}

// Takes over msg: it is sent as it is, split or deleted, and a message dropped here returns 0.
// Rows are matched on version, type and multipart type. A version 4 flow statistics reply above
// the threshold goes to segment_flow_stats_reply, while one of version 1 has no row and is
// refused.
unsigned int cvelconn::segment_and_send_message(cofmsg *msg) {
#define VELT_SEGMENT(name) segment_action::segment, &cvelconn::segment_as<cofmsg_##name, &cvelconn::segment_##name>
  // OpenFlow 1.2 port statistics are split too: refusing them would lose
  // the reply, and the segmenter serves every version.
  static const segment_route routes[] = {
      {4, 18, OFPMP_TABLE_FEATURES, VELT_SEGMENT(table_features_stats_request)},
      {4, 19, OFPMP_FLOW, VELT_SEGMENT(flow_stats_reply)},
      {4, 19, OFPMP_TABLE, VELT_SEGMENT(table_stats_reply)},
      {4, 19, OFPMP_PORT_STATS, VELT_SEGMENT(port_stats_reply)},
      {4, 19, OFPMP_QUEUE, VELT_SEGMENT(queue_stats_reply)},
      {4, 19, OFPMP_GROUP, VELT_SEGMENT(group_stats_reply)},
      {4, 19, OFPMP_GROUP_DESC, VELT_SEGMENT(group_desc_stats_reply)},
      {4, 19, OFPMP_METER, VELT_SEGMENT(meter_stats_reply)},
      {4, 19, OFPMP_METER_CONFIG, VELT_SEGMENT(meter_config_stats_reply)},
      {4, 19, OFPMP_METER_FEATURES, segment_action::plain, nullptr},
      {4, 19, OFPMP_TABLE_FEATURES, VELT_SEGMENT(table_features_stats_reply)},
      {4, 19, OFPMP_PORT_DESC, VELT_SEGMENT(port_desc_stats_reply)},
      {3, 19, OFPMP_FLOW, VELT_SEGMENT(flow_stats_reply)},
      {3, 19, OFPMP_TABLE, VELT_SEGMENT(table_stats_reply)},
      {3, 19, OFPMP_PORT_STATS, VELT_SEGMENT(port_stats_reply)},
      {3, 19, OFPMP_QUEUE, VELT_SEGMENT(queue_stats_reply)},
      {3, 19, OFPMP_GROUP, VELT_SEGMENT(group_stats_reply)},
      {3, 19, OFPMP_GROUP_DESC, VELT_SEGMENT(group_desc_stats_reply)},
  };
#undef VELT_SEGMENT
  size_t length;
  try {
    VLOG(5) << "segment_and_send_message state: " << state.load() << " message sent: " << msg->str();
    length = msg->length();
  } catch (const std::exception &e) {
    // A class that does not serve the message's version cannot be packed.
    VLOG(5) << "segment_and_send_message dropping message: " << e.what();
    delete msg;
    return 0;
  }
  if (length <= segmentation_threshold)
    return sock.send_message(msg, false);
  const uint8_t version = msg->get_version();
  const uint8_t type = msg->get_type();
  auto *stats = dynamic_cast<cofmsg_stats *>(msg);
  if (stats != nullptr)
    for (const auto &r : routes) {
      if (r.version != version || r.type != type || r.stats_type != stats->get_stats_type())
        continue;
      if (r.action == segment_action::plain)
        return sock.send_message(msg, false);
      return r.segmenter(*this, msg);
    }
  // Kinds that cannot be split are refused, never sent truncated.
  delete msg;
  return 0;
}

template <class M>
unsigned int cvelconn::segment_multipart(M *msg) {
  using body_t = std::decay_t<decltype(msg->get_body())>;
  using walk = body_walk<body_t>;
  std::unique_ptr<M> whole(msg);
  // A view into whole, which has to stay alive while entries are copied out of it. It must not be
  // used after whole.reset() further down.
  const body_t &body = static_cast<const M &>(*whole).get_body();
  const uint8_t v = static_cast<const cofmsg &>(*whole).get_version();
  const uint32_t xid = whole->get_xid();
  const uint16_t flags = whole->get_stats_flags();
  const size_t header = whole->body_offset();
  const auto keys = body.keys();
  // Nothing is sent until all segments are built. If a later entry turns out too long, the earlier
  // segments are freed with this vector and the peer does not get half a message.
  std::vector<std::unique_ptr<M>> segments;
  auto it = keys.begin();
  while (it != keys.end()) {
    body_t part(v);
    size_t len = 0;
    // SEGMENT_BODY_LIMIT is tested before a unit is added, so the last one may go past it. With a
    // limit of 1000 and entries of 400 bytes, the lengths run 0, 400, 800 and 1200, and a segment
    // gets three entries. The hard bound is MAX_MESSAGE_LENGTH, tested for each unit below.
    while (it != keys.end() && len <= SEGMENT_BODY_LIMIT) {
      auto end = std::next(it);
      size_t unit_len = walk::length(body, *it);
      for (; end != keys.end() && walk::same_unit(*it, *end); ++end)
        unit_len += walk::length(body, *end);
      // Every segment fits the 16-bit length field: a unit that cannot
      // refuses the whole message rather than send it truncated.
      if (header + len + unit_len > cvelsock::MAX_MESSAGE_LENGTH) {
        if (len == 0) {
          VLOG(5) << "segment_and_send_message entry too long for one segment, dropping: " << whole->str();
          return 0;
        }
        // The unit does not fit behind what is already there. The segment is finished without it,
        // and the unit starts the next one.
        break;
      }
      for (; it != end; ++it)
        walk::copy(part, body, *it);
      len += unit_len;
    }
    segments.emplace_back(new M(v, xid, flags, part));
    // The check inside the loop adds up the header and the entries; this one asks the finished
    // message for its length.
    if (segments.back()->length() > cvelsock::MAX_MESSAGE_LENGTH) {
      VLOG(5) << "segment_and_send_message segment too long, dropping: " << whole->str();
      return 0;
    }
  }
  whole.reset();
  if (segments.empty())
    return 1;
  std::vector<cofmsg *> out;
  for (size_t i = 0; i < segments.size(); ++i) {
    // Of three segments, the first two get the MORE flag, and the last keeps the flags of the
    // original message. The receiver takes the transaction as complete at the segment without it.
    if (i + 1 < segments.size())
      segments[i]->set_stats_flags(flags | OFPMPF_REPLY_MORE);
    out.push_back(segments[i].release());
  }
  return sock.send_messages(std::move(out), true);
}

#define VELT_DEFINE_SEGMENTER(name)                                                                                    \
  unsigned int cvelconn::segment_##name(cofmsg_##name *msg) { return segment_multipart(msg); }
// Defines one segmenter per name in the list. A new kind needs a name there, a body_walk for its
// body class and a row in routes.
VELT_CVELCONN_SEGMENTERS(VELT_DEFINE_SEGMENTER)
#undef VELT_DEFINE_SEGMENTER

void cvelconn::add_pending_request(uint32_t xid, const ctimespec &expiry, uint8_t type, uint16_t multipart_type) {
  // pending_requests is sorted with the earliest expiry first, as check_pending_requests relies
  // on. One timer is enough for them, set for the first entry and moved here when the set was
  // empty or another xid has come to the front.
  std::lock_guard<openflow::short_rwlock> guard(pending_requests_lock);
  bool was_empty = pending_requests.empty();
  uint32_t first_xid = was_empty ? 0 : pending_requests.begin()->xid;
  // The count of messages written so far is the transaction's done mark. If 300 were written
  // before a barrier request was recorded, its reply shows that the peer is through with at least
  // those 300.
  auto added = pending_requests.insert(ctransaction{xid, expiry, type, multipart_type, sock.get_tx_msgs_written()});
  // The set refuses an entry equal to one it has. The index then gets no second entry either, so
  // both keep the same number of elements.
  if (added.second)
    pending_by_xid.emplace(xid, added.first);
  pending_count = pending_by_xid.size();
  if (was_empty || pending_requests.begin()->xid != first_xid)
    app_thread().add_timer(this, TIMER_ID_PENDING_REQUESTS, pending_requests.begin()->expiry);
}

void cvelconn::check_pending_requests() {
  // Takes one expired request per turn and lets go of the lock before telling the owner, who may
  // well send a new request from its handler and so need the same lock.
  for (;;) {
    ctransaction t;
    {
      std::lock_guard<openflow::short_rwlock> guard(pending_requests_lock);
      if (pending_requests.empty())
        return;
      t = *pending_requests.begin();
      if (t.expiry > ctimespec::now()) {
        // The first entry is not due yet, so neither are those behind it. The timer is set while
        // the lock is held, so a request added meanwhile cannot have its earlier time overwritten.
        app_thread().add_timer(this, TIMER_ID_PENDING_REQUESTS, t.expiry);
        return;
      }
      auto range = pending_by_xid.equal_range(t.xid);
      // Several requests may share an xid, so the index entry is found by its iterator. It has to
      // go before the element it points to is erased.
      for (auto it = range.first; it != range.second; ++it)
        if (it->second == pending_requests.begin()) {
          pending_by_xid.erase(it);
          break;
        }
      pending_requests.erase(pending_requests.begin());
      pending_count = pending_by_xid.size();
    }
    try {
      owner(env.load(), test_hooks::transaction_timeout)
          .handle_transaction_timeout(*this, t.xid, t.type, t.multipart_type);
    } catch (const eVelConnNotFound &) {
      return;
    }
  }
}

} // namespace velt

#endif
