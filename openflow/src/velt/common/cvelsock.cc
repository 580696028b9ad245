#include <velt/common/cvelsock.h>
#include <velt/common/cvelsock_tcp_info.h>

#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509_vfy.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glog/logging.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include <velt/common/openflow/messages/cofmsg.h>
#include <velt/common/openflow/messages/cofmsg_error.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/cvelsock";

#define SOCK_SYSCALL_FAILED(text, func) eSysCall("eSysCall", text, unit, func, __LINE__)

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t *p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void set_int_opt(int sd, int level, int opt, const char *text, const char *func) {
  int on = 1;
  if (::setsockopt(sd, level, opt, &on, sizeof(on)) < 0)
    throw SOCK_SYSCALL_FAILED(text, func);
}

// Before listen and connect, so that the window offered in the handshake
// already fits it; accepted sockets inherit it.
void set_rx_kernel_buffer(int sd, const char *func) {
  int bytes = cvelsock::RX_KERNEL_BUFFER;
  if (::setsockopt(sd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes)) < 0)
    throw SOCK_SYSCALL_FAILED("setsockopt (SO_RCVBUF)", func);
}

void set_nonblocking(int sd, const char *gettext, const char *settext, const char *func) {
  int fl = ::fcntl(sd, F_GETFL);
  if (fl < 0)
    throw SOCK_SYSCALL_FAILED(gettext, func);
  if (::fcntl(sd, F_SETFL, fl | O_NONBLOCK) < 0)
    throw SOCK_SYSCALL_FAILED(settext, func);
}

// msg packed into a buffer of the calling thread, valid until its next
// call; null when it cannot be packed. The queues copy the bytes: what waits
// for a slow peer costs its wire length, not the objects it was built from.
const uint8_t *pack_for_queue(openflow::cofmsg &msg, size_t len, int sd) {
  thread_local std::vector<uint8_t> scratch;
  if (scratch.size() < len)
    scratch.resize(len);
  try {
    msg.pack(scratch.data(), len);
  } catch (const std::exception &e) {
    VLOG(1) << "send_message sd=" << sd << " dropping unpackable message: " << e.what();
    return nullptr;
  }
  // A length field that disagrees with the bytes would put the peer's
  // framing out of step with everything after it.
  if (cvelsock_txqueue::length_of(scratch.data()) != len) {
    VLOG(1) << "send_message sd=" << sd << " dropping message whose length field is not its length " << len;
    return nullptr;
  }
  VLOG(6) << "send_message sd=" << sd << " queued: " << msg.str();
  return scratch.data();
}

constexpr int LINGER_SECONDS = 1;

void set_linger(int sd, const char *func) {
  struct linger l;
  socklen_t len = sizeof(l);
  if (::getsockopt(sd, SOL_SOCKET, SO_LINGER, &l, &len) < 0)
    throw SOCK_SYSCALL_FAILED("getsockopt (SO_LINGER)", func);
  l.l_onoff = 1;
  l.l_linger = LINGER_SECONDS;
  if (::setsockopt(sd, SOL_SOCKET, SO_LINGER, &l, sizeof(l)) < 0)
    throw SOCK_SYSCALL_FAILED("setsockopt (SO_LINGER)", func);
}

// Whether the kernel has sent everything handed to it within the linger
// time; a peer that takes nothing keeps it from doing so.
bool unsent_bytes_drain(int sd) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(LINGER_SECONDS);
  for (;;) {
    int unsent = 0;
    if (::ioctl(sd, SIOCOUTQNSD, &unsent) != 0 || unsent == 0)
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void fill_name(int sd, csockaddr &addr, bool peer, const char *func) {
  addr.resize(csockaddr::max_len);
  socklen_t len = csockaddr::max_len;
  int rc = peer ? ::getpeername(sd, addr.saddr, &len) : ::getsockname(sd, addr.saddr, &len);
  if (rc < 0)
    throw SOCK_SYSCALL_FAILED(peer ? "getpeername" : "getsockname", func);
  addr.salen = len;
}

const char *state_text(int state) {
  static const char *const texts[] = {
      "state: -IDLE- ",        "state: -LISTENING- ",   "state: -CONNECTING- ",
      "state: -TLS-CONNECTING- ", "state: -ACCEPTING- ", "state: -TLS-ACCEPTING- ",
      "state: -ESTABLISHED- ", "state: -TLS-ESTABLISHED- ",
  };
  if (state < 0 || state > 7)
    return "state: -unknown- ";
  return texts[state];
}

// Reason texts of the peer certificate check; the starred ones of the
// original table are written without the operation's name.
struct verify_reason {
  long code;
  const char *text;
  bool bare;
};
const verify_reason verify_reasons[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "unable to get issuer certificate", false},
    {X509_V_ERR_UNABLE_TO_GET_CRL, "unable to get certificate CRL", false},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, "unable to decrypt certificate's signature", false},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, "unable to decrypt CRL's signature", false},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, "unable to decode issuer public key", false},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "certificate signature failure", false},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE, "CRL signature failure", false},
    {X509_V_ERR_CERT_NOT_YET_VALID, "certificate is not yet valid", false},
    {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired", true},
    {X509_V_ERR_CRL_NOT_YET_VALID, "CRL is not yet valid", false},
    {X509_V_ERR_CRL_HAS_EXPIRED, "CRL has expired", false},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, "format error in certificate's notBefore field", false},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, "format error in certificate's notAfter field", false},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, "format error in CRL's lastUpdate field", false},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, "format error in CRL's nextUpdate field", false},
    {X509_V_ERR_OUT_OF_MEM, "out of memory", false},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "self signed certificate", true},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "self signed certificate in certificate chain", false},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unable to get local issuer certificate", false},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "unable to verify the first certificate", false},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, "certificate chain too long", true},
    {X509_V_ERR_CERT_REVOKED, "certificate revoked", false},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, "path length exceeded", false},
    {X509_V_ERR_INVALID_PURPOSE, "invalid purpose", false},
    {X509_V_ERR_CERT_UNTRUSTED, "certificate untrusted", false},
    {X509_V_ERR_CERT_REJECTED, "certificate rejected", false},
    {X509_V_ERR_SUBJECT_ISSUER_MISMATCH, "subject issuer mismatch", true},
    {X509_V_ERR_AKID_SKID_MISMATCH, "authority key id and subject key id mismatch", false},
    {X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH, "authority and issuer serial number mismatch", false},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, "key usage does not include certificate signing", false},
    {X509_V_ERR_APPLICATION_VERIFICATION, "application verification failure", false},
    {X509_V_ERR_INVALID_CA, "invalid CA certificate", false},
};

// OpenSSL writes to the descriptor with write(2): a peer that has gone
// raises SIGPIPE, which would end the process. The signal is held back on
// the calling thread around each TLS call and a pipe error it left pending
// is taken, so only the call's own error result remains.
class sigpipe_guard {
public:
  sigpipe_guard() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &saved);
    sigset_t pending;
    sigpending(&pending);
    was_pending = sigismember(&pending, SIGPIPE) == 1;
  }
  ~sigpipe_guard() {
    if (!was_pending) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        struct timespec zero = {0, 0};
        sigtimedwait(&pipe, nullptr, &zero);
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  }
  sigpipe_guard(const sigpipe_guard &) = delete;
  sigpipe_guard &operator=(const sigpipe_guard &) = delete;

private:
  sigset_t saved;
  bool was_pending = false;
};

const char *ssl_err_name(int err) {
  switch (err) {
    case SSL_ERROR_NONE: return "ERROR NONE";
    case SSL_ERROR_SSL: return "ERROR SSL";
    case SSL_ERROR_WANT_READ: return "WANT READ";
    case SSL_ERROR_WANT_WRITE: return "WANT WRITE";
    case SSL_ERROR_WANT_CONNECT: return "WANT CONNECT";
    case SSL_ERROR_WANT_ACCEPT: return "WANT ACCEPT";
    case SSL_ERROR_SYSCALL: return "ERROR SYSCALL";
    case SSL_ERROR_ZERO_RETURN: return "ERROR ZERO RETURN";
    default: return "other";
  }
}
} // namespace

const char *const cvelsock::DEFAULT_CIPHERS =
    "EECDH+ECDSA+AESGCM EECDH+aRSA+AESGCM EECDH+ECDSA+SHA256 EECDH+aRSA+RC4 EDH+aRSA EECDH RC4 "
    "!aNULL !eNULL !LOW !3DES !MD5 !EXP !PSK !SRP !DSS";

std::set<cvelsock_env *> cvelsock_env::socket_envs;
crwlock cvelsock_env::socket_envs_lock;

cvelsock_env::cvelsock_env() {
  AcquireReadWriteLock guard(socket_envs_lock);
  socket_envs.insert(this);
}

cvelsock_env::~cvelsock_env() {
  AcquireReadWriteLock guard(socket_envs_lock);
  socket_envs.erase(this);
}

cvelsock_env &cvelsock_env::call_env(cvelsock_env *env) {
  AcquireReadLock guard(socket_envs_lock);
  if (env == nullptr || socket_envs.find(env) == socket_envs.end())
    throw eVelSockNotFound("cvelsock_env::call_env() cvelsock_env instance not found", unit,
                           "call_env", __LINE__);
  return *env;
}

cvelsock::cvelsock(cvelsock_env *env)
    : env(env), rx_buffer(BUFFER_SIZE), tx_buffer(BUFFER_SIZE), tx_kick(std::make_shared<cvelsock_tx_kick>()) {
  tx_kick->sock = this;
  rx_thread_num = cthread::get_io_thread_num_from_pool();
  tx_thread_num = cthread::get_io_thread_num_from_pool();
  txweights = {16, 32, 16, 8};
  VLOG(1) << "cvelsock RX thread: " << rx_thread().get_thread_name()
          << " TX thread: " << tx_thread().get_thread_name() << " ";
}

cvelsock::~cvelsock() {
  quiesce();
  try {
    close();
  } catch (const std::exception &e) {
    VLOG(1) << "~cvelsock close failed: " << e.what();
  }
  tls_term_context();
}

void cvelsock::quiesce() {
  flag_set(FLAG_DELETE_IN_PROGRESS, true);
  // A batch that ends on another thread from now on leaves this socket
  // alone; one ending right now is waited for.
  {
    std::lock_guard<std::mutex> g(tx_kick->lock);
    tx_kick->sock = nullptr;
  }
  // Out of the registry first, so that no loop starts a callback of this
  // socket any more, also for a wake-up another thread asks for meanwhile;
  // drop_wakeup then waits for a callback already under way on its loop.
  unregister_env();
  for (uint32_t num : {tx_thread_num, rx_thread_num}) {
    try {
      cthread &t = cthread::thread(num);
      t.drop_wakeup(this);
      t.drop_fds(this);
      t.drop_timers(this);
    } catch (const std::exception &) {
    }
  }
}

std::string cvelsock::str() const { return state_text(state.load()); }

void cvelsock::flag_set(cvelsock_flag_t flag, bool value) {
  if (value)
    flags.fetch_or(bit(flag));
  else
    flags.fetch_and(~bit(flag));
}

bool cvelsock::flag_test(cvelsock_flag_t flag) const {
  return flags.load() & bit(flag);
}

void cvelsock::fill_names(const char *func, bool local, bool peer) {
  csockaddr l, r;
  if (local)
    fill_name(sd, l, false, func);
  if (peer)
    fill_name(sd, r, true, func);
  AcquireReadWriteLock g(addr_lock);
  if (local)
    laddr = l;
  if (peer)
    raddr = r;
}

std::string cvelsock::addrs() const {
  AcquireReadLock g(addr_lock);
  std::ostringstream ss;
  ss << " laddr=" << laddr.str() << " raddr=" << raddr.str();
  return ss.str();
}

void cvelsock::set_txqueue_max_size(size_t n) {
  for (auto &q : txqueues)
    q.set_queue_max_size(n);
  txqueue_size_congestion_occurred = static_cast<uint32_t>(n);
}

bool cvelsock::has_tls_context() const {
  AcquireReadLock guard(tls_lock);
  return ctx != nullptr;
}

// ---------------------------------------------------------------- events

void cvelsock::handle_read_event(cthread &thread, int fd) {
  if (flag_test(FLAG_CLOSING) || flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  if (&thread != &rx_thread())
    return;
  handle_read_event_rxthread(thread, fd);
}

void cvelsock::handle_wakeup(cthread &thread) {
  // Cleared before anything else: a wake-up swallowed by a closing socket
  // must not keep the next connection's senders from asking again.
  const bool tx = &thread == &tx_thread();
  if (tx)
    tx_wake_pending = false;
  if (flag_test(FLAG_CLOSING) || flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  if (&thread == &rx_thread())
    handle_read_event_rxthread(thread, sd);
  else if (tx)
    send_from_queue();
}

void cvelsock::handle_write_event(cthread &thread, int fd) {
  if (flag_test(FLAG_CLOSING) || flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  if (&thread == &tx_thread() && state.load() != STATE_TCP_CONNECTING) {
    flag_set(FLAG_CONGESTED, false);
    tx_thread().drop_write_fd(sd, false);
    send_from_queue();
  } else if (&thread == &rx_thread()) {
    handle_read_event_rxthread(thread, fd);
  }
}

void cvelsock::handle_read_event_rxthread(cthread &thread, int fd) {
  VLOG(6) << "handle_read_event_rxthread RX event on sd=" << sd << addrs();
  switch (state.load()) {
    case STATE_LISTENING:
      VLOG(6) << "handle_read_event_rxthread STATE_LISTENING, new incoming connection(s) on sd=" << sd
              << addrs();
      cvelsock_env::call_env(env).handle_listen(*this);
      break;
    case STATE_TCP_CONNECTING:
      complete_connect();
      break;
    case STATE_TLS_CONNECTING:
      tls_connect(flag_test(FLAG_RECONNECT_ON_FAILURE));
      if (state.load() == STATE_TLS_ESTABLISHED)
        recv_message();
      break;
    case STATE_TLS_ACCEPTING:
      tls_accept(fd);
      if (state.load() == STATE_TLS_ESTABLISHED)
        recv_message();
      break;
    case STATE_TCP_ESTABLISHED:
      if (!flag_test(FLAG_TLS_IN_USE))
        recv_message();
      break;
    case STATE_TLS_ESTABLISHED:
      if (flag_test(FLAG_TLS_IN_USE))
        recv_message();
      break;
    default:
      break;
  }
}

void cvelsock::complete_connect() {
  const char *func = "handle_read_event_rxthread";
  int err = 0;
  socklen_t len = sizeof(err);
  if (::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) < 0) {
    // The owner closed the socket while the event was on its way.
    if (state.load() != STATE_TCP_CONNECTING)
      return;
    throw SOCK_SYSCALL_FAILED("getsockopt (SO_ERROR)", func);
  }
  if (err == 0 || err == EISCONN) {
    try {
      rx_thread().drop_write_fd(sd, true);
      fill_names(func, true, true);
    } catch (const eSysCall &e) {
      // A peer that resets the connection at once makes getpeername fail:
      // a failed connect, not a reason to end the event loop.
      VLOG(6) << func << " TCP: connect completion failed: " << e.what() << " sd=" << sd;
      close();
      cvelsock_env::call_env(env).handle_tcp_connect_failed(*this);
      if (flag_test(FLAG_RECONNECT_ON_FAILURE))
        backoff_reconnect(false);
      return;
    }
    state = STATE_TCP_ESTABLISHED;
    VLOG(6) << func << " STATE_TCP_ESTABLISHED sd=" << sd << addrs();
    rx_thread().add_read_fd(this, sd, true, true);
    if (flag_test(FLAG_TLS_IN_USE))
      tls_connect(flag_test(FLAG_RECONNECT_ON_FAILURE));
    else
      cvelsock_env::call_env(env).handle_tcp_connected(*this);
    if (sd >= 0)
      rx_thread().wakeup(this);
    return;
  }
  if (err == EINPROGRESS) {
    VLOG(6) << func << " TCP: EINPROGRESS sd=" << sd << addrs();
    return;
  }
  if (err == ECONNREFUSED) {
    VLOG(6) << func << " TCP: ECONNREFUSED sd=" << sd << addrs();
    close();
    cvelsock_env::call_env(env).handle_tcp_connect_refused(*this);
  } else {
    VLOG(6) << func << " TCP: connect error: " << err << ": " << strerror(err) << " sd=" << sd << addrs();
    close();
    cvelsock_env::call_env(env).handle_tcp_connect_failed(*this);
  }
  if (flag_test(FLAG_RECONNECT_ON_FAILURE))
    backoff_reconnect(false);
}

void cvelsock::handle_timeout(cthread &thread, uint32_t timer_id) {
  if (timer_id != TIMER_ID_RECONNECT || flag_test(FLAG_DELETE_IN_PROGRESS))
    return;
  VLOG(6) << "handle_timeout TCP: reconnecting sd=" << sd << addrs();
  bool tls = flag_test(FLAG_TLS_IN_USE) || flag_test(FLAG_RECONNECT_TLS);
  try {
    if (tls)
      tls_connect(true);
    else
      tcp_connect(true);
  } catch (const std::runtime_error &e) {
    // A reconnect that cannot even start (no descriptors, no memory, a TLS
    // context that cannot be built) tries again later.
    VLOG(1) << "handle_timeout reconnect failed: " << e.what() << addrs();
    close();
    if (tls)
      flag_set(FLAG_RECONNECT_TLS, true);
    flag_set(FLAG_RECONNECT_ON_FAILURE, true);
    backoff_reconnect(false);
  }
}

// ------------------------------------------------------ listen and accept

void cvelsock::listen() {
  const char *func = "listen";
  if (sd >= 0)
    close();
  {
    AcquireReadWriteLock guard(state_lock);
    drop_txqueues();
  }
  rx_thread().drop_timer(this, TIMER_ID_RECONNECT, cthread::drop_mode::no_wait);
  socket_mode = MODE_LISTENING;
  flags.fetch_and(~(bit(FLAG_RECONNECT_ON_FAILURE) | bit(FLAG_RECONNECT_TLS)));
  const csockaddr bind_to = get_baddr();
  int fd = ::socket(bind_to.get_family(), type | SOCK_CLOEXEC, protocol);
  if (fd < 0)
    throw SOCK_SYSCALL_FAILED("socket", func);
  try {
    set_nonblocking(fd, "fcntl (F_GETFL)", "fcntl (F_SETFL)", func);
    if (type == SOCK_STREAM && protocol == IPPROTO_TCP) {
      set_int_opt(fd, SOL_SOCKET, SO_REUSEADDR, "setsockopt (SO_REUSEADDR)", func);
      set_int_opt(fd, IPPROTO_TCP, TCP_NODELAY, "setsockopt (TCP_NODELAY)", func);
      set_int_opt(fd, SOL_SOCKET, SO_RCVLOWAT, "setsockopt (SO_RCVLOWAT)", func);
      set_rx_kernel_buffer(fd, func);
      int v = 0;
      socklen_t vl = sizeof(v);
      if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, &vl) < 0)
        throw SOCK_SYSCALL_FAILED("getsockopt (TCP_NODELAY)", func);
    }
    if (::bind(fd, bind_to.saddr, bind_to.salen) < 0)
      throw SOCK_SYSCALL_FAILED("bind", func);
    if (::listen(fd, backlog) < 0)
      throw SOCK_SYSCALL_FAILED("listen", func);
  } catch (...) {
    // The failed attempt's descriptor is released here: nobody else holds it.
    ::close(fd);
    throw;
  }
  sd = fd;
  fill_names(func, true, false);
  state = STATE_LISTENING;
  VLOG(6) << "listen STATE_LISTENING sd=" << sd << " baddr=" << baddr.str();
  rx_thread().add_read_fd(this, sd, true, true);
}

std::list<int> cvelsock::accept() {
  std::list<int> fds;
  for (;;) {
    if (flag_test(FLAG_CLOSING)) {
      for (int fd : fds)
        ::close(fd);
      return {};
    }
    csockaddr peer;
    peer.resize(csockaddr::max_len);
    socklen_t len = csockaddr::max_len;
    int fd = ::accept4(sd, peer.saddr, &len, SOCK_CLOEXEC);
    if (fd >= 0) {
      peer.salen = len;
      set_raddr(peer);
      fds.push_back(fd);
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK)
      return fds;
    if (errno == EINTR || errno == ECONNABORTED)
      continue;
    int saved = errno;
    // Descriptors taken in this call would be lost with the exception.
    for (int d : fds)
      ::close(d);
    errno = saved;
    throw SOCK_SYSCALL_FAILED("accept", "accept");
  }
}

// ----------------------------------------------------------------- close

void cvelsock::close() {
  if (flags.fetch_or(bit(FLAG_CLOSING)) & bit(FLAG_CLOSING))
    return;
  AcquireReadWriteLock guard(state_lock);
  int st = state.load();
  if (st == STATE_TLS_ACCEPTING || st == STATE_TLS_CONNECTING) {
    VLOG(6) << "close" << (st == STATE_TLS_ACCEPTING ? " STATE_TLS_ACCEPTING sd=" : " STATE_TLS_CONNECTING sd=")
            << sd << addrs();
    tls_term_context();
    flag_set(FLAG_TLS_IN_USE, false);
    state = STATE_TCP_ESTABLISHED;
  } else if (st == STATE_TLS_ESTABLISHED) {
    VLOG(6) << "close STATE_TLS_ESTABLISHED sd=" << sd << addrs();
    bool had_ssl = false;
    {
      AcquireReadWriteLock tguard(tls_lock);
      if (ssl) {
        had_ssl = true;
        VLOG(6) << "close TLS: shutdown sd=" << sd;
        sigpipe_guard nopipe;
        int rc = SSL_shutdown(ssl);
        if (rc < 0) {
          int err = SSL_get_error(ssl, rc);
          VLOG(6) << "close TLS: shutdown " << ssl_err_name(err) << " sd=" << sd;
          if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE)
            sched_yield();
        }
      }
    }
    if (had_ssl) {
      rx_disabled = true;
      tx_disabled = true;
    }
    tls_term_context();
    flag_set(FLAG_TLS_IN_USE, false);
    state = STATE_TCP_ESTABLISHED;
  }
  st = state.load();
  bool congested = flag_test(FLAG_CONGESTED);
  switch (st) {
    case STATE_LISTENING:
      VLOG(6) << "close STATE_LISTENING sd=" << sd << " baddr=" << baddr.str();
      if (sd >= 0)
        rx_thread().drop_read_fd(sd, false);
      break;
    case STATE_TCP_CONNECTING:
      VLOG(6) << "close STATE_TCP_CONNECTING sd=" << sd << addrs();
      rx_thread().drop_timer(this, TIMER_ID_RECONNECT, cthread::drop_mode::no_wait);
      if (sd >= 0)
        rx_thread().drop_write_fd(sd, false);
      break;
    case STATE_TCP_ACCEPTING:
      VLOG(6) << "close STATE_TCP_ACCEPTING sd=" << sd << addrs();
      if (sd >= 0)
        rx_thread().drop_read_fd(sd, false);
      if (congested && sd >= 0)
        tx_thread().drop_write_fd(sd, false);
      break;
    case STATE_TCP_ESTABLISHED:
      VLOG(6) << "close STATE_TCP_ESTABLISHED sd=" << sd << addrs();
      rx_disabled = true;
      tx_disabled = true;
      if (sd >= 0) {
        rx_thread().drop_read_fd(sd, false);
        if (congested)
          tx_thread().drop_write_fd(sd, false);
        // The linger time would hold this thread for a peer that takes
        // nothing: such a stream is reset instead. So is one whose bytes
        // the kernel still holds unsent after the linger time, although no
        // write was refused (its send buffer took them all): the peer's
        // window is closed, and a FIN would wait behind them for ever.
        if (congested || flag_test(FLAG_CONGESTION_INDICATED) || !unsent_bytes_drain(sd)) {
          struct linger reset = {1, 0};
          ::setsockopt(sd, SOL_SOCKET, SO_LINGER, &reset, sizeof(reset));
        }
        ::shutdown(sd, SHUT_RDWR);
      }
      break;
    default:
      break;
  }
  // Under the state lock, which the socket's own callbacks take: they are
  // not waited for, and find the socket idle.
  if (st != STATE_IDLE && sd >= 0) {
    rx_thread().drop_fd(sd, false, cthread::drop_mode::no_wait);
    tx_thread().drop_fd(sd, false, cthread::drop_mode::no_wait);
    ::close(sd);
    sd = -1;
  }
  state = STATE_IDLE;
  VLOG(6) << "close STATE_IDLE sd=" << sd << addrs() << " baddr=" << baddr.str();
  rx_disabled = false;
  tx_disabled = false;
  flags.fetch_and(~(bit(FLAG_CONGESTED) | bit(FLAG_CLOSING)));
}

// ------------------------------------------------------------- back-off

void cvelsock::backoff_reconnect(bool reset) {
  if (rx_thread().has_timer(this, TIMER_ID_RECONNECT))
    return;
  if (reset) {
    reconnect_counter = 0;
    reconnect_backoff_current = reconnect_backoff_start.load();
  } else {
    int cur = reconnect_backoff_current.load();
    reconnect_backoff_current = cur < reconnect_backoff_max.load() ? 2 * cur : reconnect_backoff_max.load();
  }
  VLOG(6) << "backoff_reconnect scheduled reconnect in: " << reconnect_backoff_current << " secs"
          << " laddr" << laddr.str() << " raddr=" << raddr.str();
  ctimespec expiry = ctimespec::now();
  expiry.expire_in(reconnect_backoff_current);
  rx_thread().add_timer(this, TIMER_ID_RECONNECT, expiry);
  ++reconnect_counter;
}

// ------------------------------------------------- reception/transmission

// Both under the state lock, as a read is: close() on another thread must
// not close the descriptor between the check and its use, nor leave a
// number the kernel may hand out again registered for this socket. The
// switch lock keeps the flag and the read watch in step (see
// rx_switch_lock).
void cvelsock::rx_disable() {
  std::lock_guard<std::mutex> g(rx_switch_lock);
  rx_disabled = true;
  AcquireReadLock guard(state_lock);
  if (is_established() && sd >= 0) {
    rx_thread().drop_read_fd(sd, false);
    VLOG(6) << "rx_disable disable reception sd=" << sd << addrs();
  }
}

void cvelsock::rx_enable() {
  {
    std::lock_guard<std::mutex> g(rx_switch_lock);
    rx_disabled = false;
    AcquireReadLock guard(state_lock);
    if (!is_established() || sd < 0)
      return;
    rx_thread().add_read_fd(this, sd, false, true);
    VLOG(6) << "rx_enable enable reception sd=" << sd << addrs();
  }
  // Data that arrived while the watch was off raised no edge.
  rx_thread().wakeup(this);
}

void cvelsock::tx_disable() {
  tx_disabled = true;
  VLOG(6) << "tx_disable disable transmission sd=" << sd << addrs();
}

void cvelsock::tx_enable() {
  tx_disabled = false;
  VLOG(6) << "tx_enable enable transmission sd=" << sd << addrs();
  wake_tx();
}

// ------------------------------------------------- TCP connect and accept

// Under the state lock, which keeps the writer out; one message at a time,
// each with its cost: a sender may queue meanwhile.
void cvelsock::drop_txqueues() {
  for (auto &q : txqueues)
    q.drop([this](size_t len) { txqueue_bytes.fetch_sub(static_cast<int64_t>(tx_cost(len))); });
}

// Nothing of an earlier connection may leak into a new one: no half message
// in either buffer, no pending count, no congestion state.
void cvelsock::reset_streams() {
  AcquireReadWriteLock state_guard(state_lock);
  drop_txqueues();
  tx_wake_pending = false;
  rx_buffer.fill_len = rx_buffer.consumed_len = 0;
  tx_buffer.fill_len = tx_buffer.consumed_len = 0;
  tx_ends.clear();
  tx_ends_done = 0;
  txqueue_pending_pkts = 0;
  tcp_bytes_written = 0;
  txqueue_size_congestion_occurred = 0;
  txqueue_size_tx_threshold = 0;
  flags.fetch_and(~(bit(FLAG_CONGESTED) | bit(FLAG_CONGESTION_INDICATED)));
}

void cvelsock::tcp_connect(bool reconnect) {
  const char *func = "tcp_connect";
  int st;
  {
    AcquireReadLock guard(state_lock);
    st = state.load();
  }
  if (st != STATE_IDLE)
    close();
  reset_streams();
  rx_thread().drop_timer(this, TIMER_ID_RECONNECT, cthread::drop_mode::no_wait);
  socket_mode = MODE_ACTIVE;
  flag_set(FLAG_RECONNECT_ON_FAILURE, reconnect);
  // A plain TCP connect asked for by the owner ends the TLS habit.
  if (!flag_test(FLAG_TLS_IN_USE))
    flag_set(FLAG_RECONNECT_TLS, false);
  state = STATE_TCP_CONNECTING;
  csockaddr target, local;
  {
    AcquireReadWriteLock g(addr_lock);
    target = raddr;
    local = connect_laddr;
    laddr = connect_laddr;
  }
  // Every descriptor of the library is closed on exec: a command the process
  // runs must not keep a connection half alive after the process let it go.
  sd = ::socket(target.get_family(), type | SOCK_CLOEXEC, protocol);
  if (sd < 0)
    throw SOCK_SYSCALL_FAILED("socket", func);
  VLOG(6) << "tcp_connect STATE_TCP_CONNECTING sd=" << sd << addrs();
  set_nonblocking(sd, "fcntl (F_GETCL)", "fcntl (F_SETCL)", func);
  if (type == SOCK_STREAM && protocol == IPPROTO_TCP) {
    set_int_opt(sd, SOL_SOCKET, SO_REUSEADDR, "setsockopt (SO_REUSEADDR)", func);
    set_int_opt(sd, IPPROTO_TCP, TCP_NODELAY, "setsockopt (TCP_NODELAY)", func);
    set_rx_kernel_buffer(sd, func);
  }
  set_linger(sd, func);
  if (local.get_family() != AF_UNSPEC && ::bind(sd, local.saddr, local.salen) < 0)
    throw SOCK_SYSCALL_FAILED("bind", func);
  int rc = ::connect(sd, target.saddr, target.salen);
  if (rc == 0) {
    fill_names(func, true, true);
    state = STATE_TCP_ESTABLISHED;
    VLOG(6) << "tcp_connect STATE_TCP_ESTABLISHED sd=" << sd << addrs();
    rx_thread().add_read_fd(this, sd, true, true);
    rx_thread().wakeup(this);
    if (flag_test(FLAG_TLS_IN_USE))
      tls_connect(flag_test(FLAG_RECONNECT_ON_FAILURE));
    else
      cvelsock_env::call_env(env).handle_tcp_connected(*this);
    return;
  }
  int err = errno;
  if (err == EINPROGRESS) {
    VLOG(6) << "tcp_connect TCP: EINPROGRESS sd=" << sd;
    rx_thread().add_write_fd(this, sd, true, true);
    return;
  }
  if (err == ECONNREFUSED) {
    VLOG(6) << "tcp_connect TCP: ECONNREFUSED sd=" << sd;
    close();
    cvelsock_env::call_env(env).handle_tcp_connect_refused(*this);
  } else {
    VLOG(6) << "tcp_connect TCP: connect error: " << err << ": " << strerror(err) << " sd=" << sd;
    close();
    cvelsock_env::call_env(env).handle_tcp_connect_failed(*this);
  }
  if (flag_test(FLAG_RECONNECT_ON_FAILURE))
    backoff_reconnect(false);
}

void cvelsock::tcp_accept(int newsd) {
  const char *func = "tcp_accept";
  int st;
  {
    AcquireReadLock guard(state_lock);
    st = state.load();
  }
  if (st != STATE_IDLE)
    close();
  sd = newsd;
  reset_streams();
  rx_thread().drop_timer(this, TIMER_ID_RECONNECT, cthread::drop_mode::no_wait);
  socket_mode = MODE_PASSIVE;
  flags.fetch_and(~(bit(FLAG_RECONNECT_ON_FAILURE) | bit(FLAG_RECONNECT_TLS)));
  state = STATE_TCP_ACCEPTING;
  VLOG(6) << "tcp_accept STATE_TCP_ACCEPTING sd=" << sd << addrs();
  set_nonblocking(sd, "fcntl (F_GETFL)", "fcntl (F_SETFL)", func);
  fill_names(func, true, true);
  socklen_t len = sizeof(int);
  if (::getsockopt(sd, SOL_SOCKET, SO_DOMAIN, &domain, &len) < 0)
    throw SOCK_SYSCALL_FAILED("getsockopt (SO_DOMAIN)", func);
  len = sizeof(int);
  if (::getsockopt(sd, SOL_SOCKET, SO_TYPE, &type, &len) < 0)
    throw SOCK_SYSCALL_FAILED("getsockopt (SO_TYPE)", func);
  len = sizeof(int);
  if (::getsockopt(sd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) < 0)
    throw SOCK_SYSCALL_FAILED("getsockopt (SO_PROTOCOL)", func);
  if (type == SOCK_STREAM && protocol == IPPROTO_TCP) {
    set_int_opt(sd, SOL_SOCKET, SO_REUSEADDR, "setsockopt (SO_REUSEADDR)", func);
    set_int_opt(sd, IPPROTO_TCP, TCP_NODELAY, "setsockopt (TCP_NODELAY)", func);
    // The descriptor may come from a listener other than ours.
    set_rx_kernel_buffer(sd, func);
  }
  set_linger(sd, func);
  state = STATE_TCP_ESTABLISHED;
  VLOG(6) << "tcp_accept STATE_TCP_ESTABLISHED sd=" << sd << addrs();
  rx_thread().add_read_fd(this, sd, true, true);
  rx_thread().wakeup(this);
  if (flag_test(FLAG_TLS_IN_USE))
    tls_accept(sd);
  else
    cvelsock_env::call_env(env).handle_tcp_accepted(*this);
}

// -------------------------------------------------------------- TLS

void cvelsock::tls_init_context() {
  const char *func = "tls_init_context";
  if (has_tls_context())
    tls_term_context();
  AcquireReadWriteLock guard(tls_lock);
  ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr)
    throw eLibCall("eLibCall", "SSL_CTX_new", unit, func, __LINE__);
  if (SSL_CTX_use_certificate_file(ctx, certfile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw eLibCall("eLibCall", "SSL_CTX_use_certificate_file", unit, func, __LINE__).set_key("certfile", certfile);
  SSL_CTX_set_default_passwd_cb(ctx, &cvelsock::tls_pswd_cb);
  SSL_CTX_set_default_passwd_cb_userdata(ctx, this);
  if (SSL_CTX_use_PrivateKey_file(ctx, keyfile.c_str(), SSL_FILETYPE_PEM) != 1)
    throw eLibCall("eLibCall", "SSL_CTX_use_PrivateKey_file", unit, func, __LINE__).set_key("keyfile", keyfile);
  if (!ciphers.empty() && SSL_CTX_set_cipher_list(ctx, ciphers.c_str()) != 1)
    throw eLibCall("eLibCall", "SSL_CTX_set_cipher_list", unit, func, __LINE__).set_key("ciphers", ciphers);
  if (SSL_CTX_load_verify_locations(ctx, cafile.empty() ? nullptr : cafile.c_str(),
                                    capath.empty() ? nullptr : capath.c_str()) != 1)
    throw eLibCall("eLibCall", "SSL_CTX_load_verify_locations", unit, func, __LINE__)
        .set_key("cafile", cafile)
        .set_key("capath", capath);
  // Fails closed: only an explicit "NONE" switches the peer check off, so a
  // misspelt setting never leaves a peer unchecked.
  int mode = verify_mode == "NONE" ? SSL_VERIFY_NONE : (SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  SSL_CTX_set_verify(ctx, mode, nullptr);
  int depth = 0;
  std::istringstream(verify_depth) >> depth;
  SSL_CTX_set_verify_depth(ctx, depth);
}

void cvelsock::tls_term_context() {
  AcquireReadWriteLock guard(tls_lock);
  if (ssl) {
    SSL_free(ssl);
    ssl = nullptr;
    bio = nullptr;
  }
  if (ctx) {
    SSL_CTX_free(ctx);
    ctx = nullptr;
  }
}

int cvelsock::tls_pswd_cb(char *buf, int size, int rwflag, void *userdata) {
  if (userdata == nullptr || buf == nullptr || size <= 0)
    return 0;
  auto *s = static_cast<cvelsock *>(userdata);
  if (s->password.empty())
    return 0;
  strncpy(buf, s->password.c_str(), size);
  return static_cast<int>(strnlen(buf, size));
}

void cvelsock::tls_create_objects(bool connect_state) {
  const char *func = connect_state ? "tls_connect" : "tls_accept";
  tls_init_context();
  AcquireReadWriteLock guard(tls_lock);
  ssl = SSL_new(ctx);
  if (ssl == nullptr)
    throw eLibCall("eLibCall", "SSL_new", unit, func, __LINE__);
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  bio = BIO_new(BIO_s_socket());
  if (bio == nullptr)
    throw eLibCall("eLibCall", "BIO_new", unit, func, __LINE__);
  BIO_set_fd(bio, sd, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  if (connect_state)
    SSL_set_connect_state(ssl);
  else
    SSL_set_accept_state(ssl);
}

void cvelsock::tls_failed(bool active) {
  tls_log_errors();
  tls_term_context();
  flag_set(FLAG_TLS_IN_USE, false);
  bool reconnect = active && flag_test(FLAG_RECONNECT_ON_FAILURE);
  close();
  if (active)
    cvelsock_env::call_env(env).handle_tls_connect_failed(*this);
  else
    cvelsock_env::call_env(env).handle_tls_accept_failed(*this);
  // A socket told to reconnect keeps trying after a failed handshake too.
  if (reconnect)
    backoff_reconnect(false);
}

void cvelsock::tls_handshake_step(bool active) {
  const char *func = active ? "tls_connect" : "tls_accept";
  const char *call = active ? "SSL_connect" : "SSL_accept";
  int rc, err;
  {
    AcquireReadWriteLock guard(tls_lock);
    if (ssl == nullptr)
      return;
    VLOG(6) << func << " TLS: run " << call << " on " << (active ? "active" : "passive")
            << " connection sd=" << sd;
    sigpipe_guard nopipe;
    rc = active ? SSL_connect(ssl) : SSL_accept(ssl);
    err = rc <= 0 ? SSL_get_error(ssl, rc) : 0;
    VLOG(6) << func << " TLS: " << call << " on sd=" << sd << " rc: " << rc << " err_code: " << err;
  }
  // The first step runs on the thread that made TCP established, later ones
  // on the RX thread; both may see the same outcome, only one reports it.
  const int stepping = active ? STATE_TLS_CONNECTING : STATE_TLS_ACCEPTING;
  auto claim = [&](int to) {
    int expected = stepping;
    return state.compare_exchange_strong(expected, to);
  };
  if (rc == 1) {
    if (tls_verify_ok()) {
      if (!claim(STATE_TLS_ESTABLISHED))
        return;
      VLOG(6) << func << " TLS: " << call << " succeeded on sd=" << sd;
      if (active)
        cvelsock_env::call_env(env).handle_tls_connected(*this);
      else
        cvelsock_env::call_env(env).handle_tls_accepted(*this);
    } else {
      VLOG(6) << func << (active ? " TLS: SSL_connect peer verification failed on sd=" : " TLS: accept peer verification failed sd=") << sd;
      if (claim(STATE_TCP_ESTABLISHED))
        tls_failed(active);
    }
    return;
  }
  if (rc > 1)
    return;
  VLOG(6) << func << " TLS: " << call << " " << ssl_err_name(err) << " on sd=" << sd;
  switch (err) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      return;
    default:
      // Also a result of 0 on the passive side: the peer ended the handshake,
      // and waiting would leave the socket accepting for ever.
      if (claim(STATE_TCP_ESTABLISHED))
        tls_failed(active);
  }
}

void cvelsock::tls_connect(bool reconnect) {
  for (;;) {
    switch (state.load()) {
      case STATE_IDLE:
      case STATE_TCP_CONNECTING:
        flags.fetch_or(bit(FLAG_TLS_IN_USE) | bit(FLAG_RECONNECT_TLS));
        VLOG(6) << "tls_connect TLS: establish active TCP connection sd=" << sd;
        tcp_connect(reconnect);
        return;
      case STATE_TCP_ESTABLISHED:
        try {
          tls_create_objects(true);
        } catch (const eLibCall &e) {
          // A context that cannot be built is a failed connect, reported to
          // the owner, never an exception out of the event loop.
          VLOG(1) << "tls_connect TLS: context failed: " << e.what() << " sd=" << sd;
          tls_failed(true);
          return;
        }
        state = STATE_TLS_CONNECTING;
        VLOG(6) << "tls_connect TLS: start active connection sd=" << sd;
        continue;
      case STATE_TLS_CONNECTING:
        tls_handshake_step(true);
        return;
      case STATE_TLS_ESTABLISHED:
        VLOG(6) << "tls_connect TLS: established on active connection sd=" << sd;
        return;
      default:
        throw eVelSockError("cvelsock::tls_connect() called in invalid state", unit, "tls_connect", __LINE__);
    }
  }
}

void cvelsock::tls_accept(int newsd) {
  for (;;) {
    switch (state.load()) {
      case STATE_IDLE:
      case STATE_TCP_ACCEPTING:
        flag_set(FLAG_TLS_IN_USE, true);
        VLOG(6) << "tls_accept TLS: establish passive TCP connection sd=" << newsd;
        tcp_accept(newsd);
        return;
      case STATE_TCP_ESTABLISHED:
        try {
          tls_create_objects(false);
        } catch (const eLibCall &e) {
          VLOG(1) << "tls_accept TLS: context failed: " << e.what() << " sd=" << sd;
          tls_failed(false);
          return;
        }
        state = STATE_TLS_ACCEPTING;
        VLOG(6) << "tls_accept TLS: start passive connection sd=" << sd;
        continue;
      case STATE_TLS_ACCEPTING:
        tls_handshake_step(false);
        return;
      case STATE_TLS_ESTABLISHED:
        VLOG(6) << "tls_accept TLS: established on passive connection sd=" << sd;
        return;
      default:
        throw eVelSockError("cvelsock::tls_accept() called in invalid state", unit, "tls_accept", __LINE__);
    }
  }
}

bool cvelsock::tls_verify_ok() {
  // The active side always checks the server; the passive side checks the
  // client unless the setting says "NONE" in so many words.
  if (verify_mode == "NONE" && state.load() != STATE_TLS_CONNECTING)
    return true;
  X509 *cert = nullptr;
  long result;
  {
    AcquireReadWriteLock guard(tls_lock);
    if (ssl == nullptr)
      return false;
    cert = SSL_get1_peer_certificate(ssl);
    result = SSL_get_verify_result(ssl);
  }
  if (cert == nullptr) {
    VLOG(6) << "tls_verify_ok TLS: no certificate presented by peer sd=" << sd;
    return false;
  }
  X509_free(cert);
  if (result == X509_V_OK)
    return true;
  for (const auto &r : verify_reasons) {
    if (r.code == result) {
      VLOG(6) << (r.bare ? "" : "tls_verify_ok ") << "TLS: peer certificate verification: " << r.text
              << " sd=" << sd;
      return false;
    }
  }
  VLOG(6) << "tls_verify_ok TLS: peer certificate verification: unknown error sd=" << sd;
  return false;
}

void cvelsock::tls_log_errors() {
  BIO *mem = BIO_new(BIO_s_mem());
  if (mem == nullptr) {
    ERR_clear_error();
    return;
  }
  ERR_print_errors(mem);
  while (!BIO_eof(mem)) {
    char buf[1024] = {0};
    int n = BIO_read(mem, buf, sizeof(buf) - 1);
    if (n <= 0)
      break;
    VLOG(1) << "tls_log_errors TLS: error history " << buf;
  }
  BIO_free(mem);
}

// ------------------------------------------------------------ send path

unsigned int cvelsock::queue_of(uint8_t version, uint8_t type) {
  if (type == 2 || type == 3)
    return QUEUE_OAM;
  if (type == 10 || type == 13)
    return QUEUE_PKT;
  if (version == 1) {
    if (type == 11 || type == 14 || type == 18 || type == 19)
      return QUEUE_FLOW;
  } else if (type == 11 || (type >= 14 && type <= 17) || type == 20 || type == 21) {
    return QUEUE_FLOW;
  }
  return QUEUE_MGMT;
}

unsigned int cvelsock::refusal() const {
  if (tx_disabled.load())
    return SEND_DISABLED;
  if (!is_established())
    return SEND_NOT_ESTABLISHED;
  return 0;
}

bool cvelsock::reserve_tx_bytes(size_t cost) {
  const int64_t c = static_cast<int64_t>(cost);
  if (txqueue_bytes.fetch_add(c) + c > static_cast<int64_t>(txqueue_max_bytes.load())) {
    txqueue_bytes.fetch_sub(c);
    return false;
  }
  return true;
}

unsigned int cvelsock::send_message(openflow::cofmsg *msg, bool ignore_queue_limit) {
  VLOG(6) << "send_message sd=" << sd << " msg=" << static_cast<const void *>(msg)
          << " txqueue_pending_pkts=" << txqueue_pending_pkts.load() << " tx_disabled=" << tx_disabled.load()
          << " tx_is_running=" << tx_is_running.load();
  if (msg == nullptr)
    return SEND_REFUSED_TOO_LONG;
  if (unsigned int refused = refusal()) {
    delete msg;
    return refused;
  }
  // The 16-bit length field cannot describe a longer message; sending it
  // would corrupt the stream for the peer.
  const size_t len = msg->length();
  if (len > MAX_MESSAGE_LENGTH) {
    VLOG(1) << "send_message refusing message of " << len << " bytes sd=" << sd;
    delete msg;
    return SEND_REFUSED_TOO_LONG;
  }
  // Echo replies and segments pass the per-queue count, never the bytes.
  if (!reserve_tx_bytes(tx_cost(len))) {
    VLOG(6) << "send_message txqueue bytes exhausted, msg=" << static_cast<const void *>(msg)
            << " txqueue_bytes=" << txqueue_bytes.load();
    delete msg;
    return SEND_QUEUE_FULL;
  }
  std::unique_ptr<openflow::cofmsg> owned(msg);
  const uint8_t *bytes = pack_for_queue(*owned, len, sd);
  if (bytes == nullptr) {
    txqueue_bytes.fetch_sub(static_cast<int64_t>(tx_cost(len)));
    return SEND_REFUSED_TOO_LONG;
  }
  return enqueue(bytes, len, ignore_queue_limit);
}

unsigned int cvelsock::send_messages(std::vector<openflow::cofmsg *> msgs, bool ignore_queue_limit) {
  std::vector<std::unique_ptr<openflow::cofmsg>> owned;
  for (auto *m : msgs)
    if (m != nullptr)
      owned.emplace_back(m);
  if (unsigned int refused = refusal())
    return refused;
  std::vector<size_t> lens;
  size_t total = 0;
  for (auto &m : owned) {
    lens.push_back(m->length());
    if (lens.back() > MAX_MESSAGE_LENGTH) {
      VLOG(1) << "send_message refusing message of " << lens.back() << " bytes sd=" << sd;
      return SEND_REFUSED_TOO_LONG;
    }
    total += tx_cost(lens.back());
  }
  // All or none: a peer must never see part of a split message.
  if (!reserve_tx_bytes(total)) {
    VLOG(6) << "send_message txqueue bytes exhausted, " << owned.size() << " messages of " << total
            << " bytes refused sd=" << sd;
    return SEND_QUEUE_FULL;
  }
  // Every one packed before the first is queued.
  std::vector<uint8_t> wire;
  for (size_t i = 0; i < owned.size(); ++i) {
    const uint8_t *bytes = pack_for_queue(*owned[i], lens[i], sd);
    if (bytes == nullptr) {
      txqueue_bytes.fetch_sub(static_cast<int64_t>(total));
      return SEND_REFUSED_TOO_LONG;
    }
    wire.insert(wire.end(), bytes, bytes + lens[i]);
  }
  unsigned int result = SEND_QUEUED;
  size_t at = 0;
  for (size_t i = 0; i < owned.size(); at += lens[i++])
    result = enqueue(wire.data() + at, lens[i], ignore_queue_limit);
  return result;
}

unsigned int cvelsock::enqueue(const uint8_t *bytes, size_t len, bool ignore_queue_limit) {
  uint8_t mtype = bytes[1];
  unsigned int q = queue_of(bytes[0], mtype);
  bool ignore = ignore_queue_limit || mtype == 2 || mtype == 3;
  cvelsock_batch::held *batch = cvelsock_batch::entry_for(tx_kick);
  if (batch != nullptr)
    keep_class_order(*batch, q);
  // Counted before it is queued: a writer on another thread may take and
  // write it at once, and the count must never go below zero meanwhile.
  ++txqueue_pending_pkts;
  if (!txqueues[q].store(bytes, ignore)) {
    --txqueue_pending_pkts;
    txqueue_bytes.fetch_sub(static_cast<int64_t>(tx_cost(len)));
    VLOG(6) << "send_message txqueue exhausted, type=" << unsigned(mtype)
            << " txqueue_pending_pkts=" << txqueue_pending_pkts.load() << " tx_disabled=" << tx_disabled.load()
            << " tx_is_running=" << tx_is_running.load();
    return SEND_QUEUE_FULL;
  }
  tx_msgs_queued.fetch_add(1, std::memory_order_relaxed);
  // A message after a quiet spell is written at once on this thread; one
  // of a stream goes to the TX thread, which writes many with one call.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  const int64_t before = last_send_ns.exchange(now);
  if (!tx_is_running.load()) {
    if (batch != nullptr) {
      if (cvelsock_batch::hold(*batch, q, len, now))
        wake_tx();
    } else if (now - before >= INLINE_QUIET_NS)
      send_inline();
    else
      wake_tx();
  }
  return flag_test(FLAG_CONGESTION_INDICATED) ? SEND_QUEUED_CONGESTED : SEND_QUEUED;
}

void cvelsock::wake_tx() {
  if (tx_wake_pending.exchange(true))
    return;
  try {
    tx_thread().wakeup(this);
  } catch (...) {
    // Not on its way after all: the next sender must ask again.
    tx_wake_pending = false;
    throw;
  }
  if (!tx_thread().is_loop_thread())
    tx_wakeups.fetch_add(1, std::memory_order_relaxed);
}

// The weighted rounds serve the classes in their own order: a message of
// another class than the one the batch held last would overtake what is
// held or fall behind it. What is held goes first, written on this thread
// as a message after a quiet spell is; what that one write leaves, or
// cannot write, goes to the TX thread in its rounds, as a stream's
// messages do.
void cvelsock::keep_class_order(cvelsock_batch::held &h, unsigned int q) {
  if (h.queue == cvelsock_batch::held::no_queue || h.queue == q)
    return;
  const bool waiting = txqueues[h.queue].size() != 0;
  h.queue = cvelsock_batch::held::no_queue;
  h.msgs = 0;
  h.bytes = 0;
  if (waiting && !tx_is_running.load())
    send_inline();
}

// A pass under way takes what the batch held, and wakes the thread again
// for what it finds queued at its end.
void cvelsock::held_handed_over() {
  if (!tx_is_running.load())
    wake_tx();
}

// FLAG_CONGESTED is set and the write watch armed by the writer, under the
// state lock; what is left is the indication, once per congestion.
void cvelsock::enter_congestion() {
  tx_is_running = false;
  if (flags.fetch_or(bit(FLAG_CONGESTION_INDICATED)) & bit(FLAG_CONGESTION_INDICATED))
    return;
  txqueue_size_congestion_occurred = txqueue_pending_pkts.load();
  txqueue_size_tx_threshold = txqueue_size_congestion_occurred / 2;
  VLOG(6) << "send_from_queue sd=" << sd << " congestion occurred txqueue_pending_pkts: "
          << txqueue_pending_pkts.load() << " txqueue_size_congestion_occurred: " << txqueue_size_congestion_occurred
          << " txqueue_size_tx_threshold: " << txqueue_size_tx_threshold << addrs();
  cvelsock_env::call_env(env).congestion_occurred_indication(*this);
}

// Packs queued messages into the transmit buffer in weighted rounds, as many
// as fit, and writes them with one call: on a busy connection one write
// carries hundreds of small messages instead of one. A message counts as
// pending until its last byte is written.
bool cvelsock::fill_tx_buffer(tx_round &round) {
  // What the batch took leaves the shared counts once: changed for every
  // message, they would bounce between the senders' cores and this one.
  int64_t freed = 0;
  auto settle = [&] {
    for (auto &q : txqueues)
      q.settle();
    if (freed != 0)
      txqueue_bytes.fetch_sub(freed);
  };
  bool packed;
  try {
    packed = pack_queued(round, freed);
  } catch (...) {
    settle(); // what was taken before a failed resize stays counted out
    throw;
  }
  settle();
  return packed;
}

bool cvelsock::pack_queued(tx_round &round, int64_t &freed) {
  bool packed = false;
  for (;;) {
    if (round.queue == QUEUE_MAX) {
      // End of a round: another one while any queue holds messages.
      bool any = false;
      for (auto &q : txqueues)
        any = any || !q.is_drained();
      if (!any)
        return packed;
      round.start(txweights);
    }
    // Written once a batch is this big: the peer starts on the first
    // messages while the rest are packed.
    if (tx_buffer.fill_len >= TX_BATCH_BYTES)
      return packed;
    unsigned int i = round.queue;
    const uint8_t *msg = round.budget[i] ? txqueues[i].front() : nullptr;
    if (msg == nullptr) {
      ++round.queue;
      continue;
    }
    size_t len = cvelsock_txqueue::length_of(msg);
    if (len > tx_buffer.length() - tx_buffer.fill_len) {
      if (tx_buffer.fill_len != 0)
        return packed; // written first; the message waits at the head
      tx_buffer.resize(len);
    }
    std::memcpy(tx_buffer.somem() + tx_buffer.fill_len, msg, len);
    VLOG(6) << "send_from_queue sd=" << sd << " message sent: version=" << unsigned(msg[0])
            << " type=" << unsigned(msg[1]) << " length=" << len << addrs();
    txqueues[i].pop();
    freed += static_cast<int64_t>(tx_cost(len));
    --round.budget[i];
    tx_buffer.fill_len += static_cast<uint32_t>(len);
    tx_ends.push_back(tx_buffer.fill_len);
    packed = true;
  }
}

void cvelsock::send_from_queue() {
  {
    AcquireReadLock guard(state_lock);
    if (state.load() == STATE_IDLE || flag_test(FLAG_DELETE_IN_PROGRESS)) {
      VLOG(6) << "send_from_queue sd=" << sd << " dropping message, no connection established" << addrs();
      return;
    }
  }
  // A sender writing on its own thread right now finishes the pass, and
  // hands what is left back to this thread.
  bool idle = false;
  if (!tx_is_running.compare_exchange_strong(idle, true))
    return;
  transmit(true);
}

// A sender that finds the transmitter idle and nothing held back writes
// its message on its own thread: one thread switch less on every message
// of a quiet connection. It writes once; what is left, a full kernel buffer
// included, goes to the TX thread, which alone makes the upcalls.
void cvelsock::send_inline() {
  if (flags.load() & (bit(FLAG_CONGESTED) | bit(FLAG_CONGESTION_INDICATED) | bit(FLAG_CLOSING) |
                      bit(FLAG_DELETE_IN_PROGRESS))) {
    wake_tx();
    return;
  }
  bool idle = false;
  if (!tx_is_running.compare_exchange_strong(idle, true))
    return; // the pass under way takes the message
  transmit(false);
}

// One pass over the transmit queues by the holder of tx_is_running, which
// it clears at every exit.
void cvelsock::transmit(bool on_tx_thread) {
  tx_round round;
  round.start(txweights);
  for (;;) {
    // Held for the whole attempt: close() and a new connect or accept take
    // it for writing, so neither the descriptor nor the transmit buffer nor
    // the queues change under a running write. Released before any upcall.
    std::unique_ptr<AcquireReadLock> attempt(new AcquireReadLock(state_lock));
    int st = state.load();
    if (tx_disabled.load() || (st != STATE_TCP_ESTABLISHED && st != STATE_TLS_ESTABLISHED)) {
      tx_is_running = false;
      return;
    }
    if (!on_tx_thread && tx_buffer.fill_len != tx_buffer.consumed_len)
      break; // a fragment left by the TX thread: its business
    fill_tx_buffer(round);
    size_t left = tx_buffer.fill_len - tx_buffer.consumed_len;
    if (left == 0)
      break;
    const uint8_t *p = tx_buffer.somem() + tx_buffer.consumed_len;
    ssize_t rc = -1;
    int err = 0;
    bool congested = false;
    if (st == STATE_TCP_ESTABLISHED && sd >= 0) {
      rc = ::send(sd, p, left, MSG_DONTWAIT | MSG_NOSIGNAL);
      err = rc < 0 ? errno : 0;
      congested = rc < 0 && (err == EAGAIN || err == EWOULDBLOCK);
    } else if (st == STATE_TLS_ESTABLISHED && sd >= 0) {
      AcquireReadWriteLock tguard(tls_lock);
      if (ssl != nullptr) {
        sigpipe_guard nopipe;
        int r = SSL_write(ssl, p, static_cast<int>(left));
        rc = r;
        if (r <= 0) {
          err = SSL_get_error(ssl, r);
          congested = err == SSL_ERROR_WANT_WRITE;
        }
      }
    }
    if (congested && on_tx_thread) {
      flag_set(FLAG_CONGESTED, true);
      tx_thread().add_write_fd(this, sd, true, true);
    }
    if (!congested && rc > 0) {
      if (st == STATE_TCP_ESTABLISHED)
        tcp_bytes_written += rc;
      tx_buffer.consumed_len += static_cast<uint32_t>(rc);
      const size_t ends_before = tx_ends_done;
      while (tx_ends_done < tx_ends.size() && tx_ends[tx_ends_done] <= tx_buffer.consumed_len)
        ++tx_ends_done;
      txqueue_pending_pkts.fetch_sub(static_cast<uint32_t>(tx_ends_done - ends_before));
      if (tx_buffer.consumed_len >= tx_buffer.fill_len) {
        tx_buffer.fill_len = tx_buffer.consumed_len = 0;
        tx_ends.clear();
        tx_ends_done = 0;
      }
    }
    attempt.reset();
    if (st == STATE_TLS_ESTABLISHED)
      VLOG(6) << "send_from_queue TLS: SSL_write on sd=" << sd << " nbytes: " << rc;
    if (congested) {
      if (!on_tx_thread)
        break; // the TX thread meets the full buffer again and reports it
      enter_congestion();
      return;
    }
    if (rc <= 0) {
      // A TLS write of nothing is no progress: looping on it would spin.
      if (st == STATE_TCP_ESTABLISHED)
        VLOG(1) << "send_from_queue sd=" << sd << " ::send() syscall failed, error: " << err << ": "
                << strerror(err);
      else
        VLOG(6) << "send_from_queue TLS: SSL_write " << ssl_err_name(err) << " sd=" << sd;
      tx_is_running = false;
      return;
    }
    VLOG(6) << "send_from_queue sd=" << sd << " sent " << rc << " bytes, remaining_bytes_to_sent="
            << (tx_buffer.fill_len - tx_buffer.consumed_len)
            << " tx_fragment_pending=" << (tx_buffer.fill_len != tx_buffer.consumed_len ? "yes" : "no")
            << " txqueue_pending_pkts=" << txqueue_pending_pkts.load();
    if (!on_tx_thread)
      break;
    check_congestion_solved();
  }
  tx_is_running = false;
  // Messages stored while the pass was ending found it running and did not
  // wake the thread.
  if (txqueue_pending_pkts.load() != 0 && !flag_test(FLAG_CONGESTION_INDICATED))
    wake_tx();
}

// With the state lock held: what went to the kernel, TLS records included.
int64_t cvelsock::wire_bytes_written() const {
  if (state.load() == STATE_TLS_ESTABLISHED) {
    AcquireReadLock tguard(tls_lock);
    BIO *wbio = ssl != nullptr ? SSL_get_wbio(ssl) : nullptr;
    return wbio != nullptr ? static_cast<int64_t>(BIO_number_written(wbio)) : -1;
  }
  return tcp_bytes_written.load();
}

int64_t cvelsock::get_unread_bytes() const {
  AcquireReadLock guard(state_lock);
  int st = state.load();
  int n = 0;
  if (sd < 0 || (st != STATE_TCP_ESTABLISHED && st != STATE_TLS_ESTABLISHED) || ioctl(sd, FIONREAD, &n) != 0)
    return -1;
  return n;
}

bool cvelsock::get_tx_progress(int64_t &acked, int64_t &unacked, int64_t &window_edge, int64_t &held_back) const {
  acked = unacked = window_edge = held_back = -1;
  AcquireReadLock guard(state_lock);
  int st = state.load();
  if (sd < 0 || (st != STATE_TCP_ESTABLISHED && st != STATE_TLS_ESTABLISHED))
    return false;
  int n = 0;
  if (ioctl(sd, TIOCOUTQ, &n) == 0)
    unacked = n;
  if (ioctl(sd, SIOCOUTQNSD, &n) == 0)
    held_back = n;
  tcp_tx_figures k;
  if (read_tcp_tx_figures(sd, k) && k.acked >= 0) {
    acked = k.acked;
    if (k.peer_window >= 0)
      window_edge = k.acked + k.peer_window;
  } else if (unacked >= 0) {
    // What went to the kernel less what it still holds.
    const int64_t written = wire_bytes_written();
    if (written >= 0)
      acked = written - unacked;
  }
  return true;
}

// After a write that met no full kernel buffer: congestion is over once the
// backlog is down to half of what it was when it was indicated.
void cvelsock::check_congestion_solved() {
  flags.fetch_and(~bit(FLAG_CONGESTED));
  // Only the one that clears the indication reports its end.
  bool solved = (flags.load() & bit(FLAG_CONGESTION_INDICATED)) &&
                txqueue_size_tx_threshold >= txqueue_pending_pkts.load() &&
                (flags.fetch_and(~bit(FLAG_CONGESTION_INDICATED)) & bit(FLAG_CONGESTION_INDICATED));
  if (solved) {
    VLOG(6) << "send_from_queue sd=" << sd << " congestion solved txqueue_pending_pkts" << txqueue_pending_pkts.load()
            << " txqueue_size_congestion_occurred" << txqueue_size_congestion_occurred << " txqueue_size_tx_threshold"
            << txqueue_size_tx_threshold << addrs();
    cvelsock_env::call_env(env).congestion_solved_indication(*this);
  }
}

// --------------------------------------------------------- receive path

void cvelsock::connection_lost() {
  int st = state.load();
  if (st != STATE_TCP_ESTABLISHED && st != STATE_TLS_ESTABLISHED) {
    VLOG(6) << "recv_message error in state=" << str();
    return;
  }
  // The owner hears of the end behind every message read before it.
  end_recv_batch();
  try {
    close();
    if (flag_test(FLAG_RECONNECT_ON_FAILURE))
      backoff_reconnect(true);
    cvelsock_env::call_env(env).handle_closed(*this);
  } catch (const std::runtime_error &e) {
    VLOG(1) << "recv_message sd=" << sd << " caught runtime error, what: %s" << e.what() << addrs();
  }
}

// Reads as much as the buffer takes and hands on every complete message in
// it, decoded in place. A partial message stays at the start of the buffer
// (moved there when the tail lacks room) until the rest has arrived.
void cvelsock::recv_message() {
  try {
    read_and_parse();
  } catch (...) {
    end_recv_batch();
    throw;
  }
  end_recv_batch();
}

void cvelsock::end_recv_batch() {
  if (rx_batch_delivered == 0)
    return;
  rx_batch_delivered = 0;
  try {
    cvelsock_env &owner = cvelsock_env::call_env(env);
    if (owner.recv_batch_done)
      owner.recv_batch_done(owner, *this);
  } catch (const eVelSockNotFound &) {
    // The owner is gone: nobody waits for the batch.
  }
}

void cvelsock::read_and_parse() {
  size_t turn = 0;
  for (;;) {
    if (rx_disabled.load())
      return;
    int st;
    {
      AcquireReadLock guard(state_lock);
      st = state.load();
    }
    if (st == STATE_IDLE || flag_test(FLAG_DELETE_IN_PROGRESS)) {
      VLOG(6) << "recv_message() ignoring message sd=" << sd << addrs() << " state=" << st;
      return;
    }
    // Messages already buffered go first, one at a time, so that a reception
    // switched off by the receiver stops right after the message in hand.
    for (;;) {
      size_t have = rx_buffer.fill_len - rx_buffer.consumed_len;
      if (have < 8)
        break;
      size_t len = be16(rx_buffer.somem() + rx_buffer.consumed_len + 2);
      if (len < 8) {
        VLOG(6) << "recv_message TCP: openflow out-of-sync sd=" << sd << addrs();
        connection_lost();
        return;
      }
      if (have < len)
        break;
      parse_message();
      if (rx_disabled.load())
        return;
      int now = state.load();
      if (now != STATE_TCP_ESTABLISHED && now != STATE_TLS_ESTABLISHED)
        return;
      // The watch is edge-triggered: the wake-up brings this socket back to
      // what is left, buffered or still in the kernel.
      turn += len;
      if (turn >= RX_TURN_BYTES) {
        rx_thread().wakeup(this);
        return;
      }
    }
    if (rx_buffer.consumed_len == rx_buffer.fill_len) {
      rx_buffer.fill_len = rx_buffer.consumed_len = 0;
    } else if (rx_buffer.consumed_len != 0 &&
               rx_buffer.length() - rx_buffer.consumed_len < MAX_MESSAGE_LENGTH) {
      // Not every message would fit behind the partial one: move it to the
      // front.
      size_t have = rx_buffer.fill_len - rx_buffer.consumed_len;
      std::memmove(rx_buffer.somem(), rx_buffer.somem() + rx_buffer.consumed_len, have);
      rx_buffer.fill_len = static_cast<uint32_t>(have);
      rx_buffer.consumed_len = 0;
    }
    // The owner's thread goes to work on what is in hand while this one
    // waits in the kernel.
    end_recv_batch();
    uint8_t *dst = rx_buffer.somem() + rx_buffer.fill_len;
    size_t want = rx_buffer.length() - rx_buffer.fill_len;
    ssize_t n = -1;
    int rerr = 0;
    {
      // Held across the read so that close() on another thread cannot
      // close the descriptor under it.
      AcquireReadLock guard(state_lock);
      st = state.load();
      if (st == STATE_TCP_ESTABLISHED && sd >= 0) {
        n = ::recv(sd, dst, want, MSG_DONTWAIT);
        rerr = n < 0 ? errno : 0;
      } else if (st == STATE_TLS_ESTABLISHED) {
        AcquireReadWriteLock tguard(tls_lock);
        if (ssl == nullptr)
          return;
        sigpipe_guard nopipe;
        int r = SSL_read(ssl, dst, static_cast<int>(want));
        n = r;
        rerr = r <= 0 ? SSL_get_error(ssl, r) : SSL_ERROR_NONE;
      }
    }
    if (st == STATE_TCP_ESTABLISHED) {
      if (n < 0) {
        if (rerr == EAGAIN || rerr == EWOULDBLOCK) {
          VLOG(6) << "recv_message EAGAIN on sd=" << sd;
          return;
        }
        if (rerr == EINTR)
          continue;
        VLOG(1) << "recv_message ::recv() syscall failed, error: " << rerr << ": " << strerror(rerr) << addrs();
        connection_lost();
        return;
      }
      if (n == 0) {
        VLOG(6) << "recv_message TCP: peer shutdown sd=" << sd << addrs();
        connection_lost();
        return;
      }
    } else if (st == STATE_TLS_ESTABLISHED) {
      int err = rerr;
      VLOG(6) << "recv_message TLS: SSL_read on sd=" << sd << " nbytes: " << n;
      if (n <= 0) {
        VLOG(6) << "recv_message TLS: SSL_read " << ssl_err_name(err) << " on sd=" << sd;
        switch (err) {
          case SSL_ERROR_NONE:
            continue;
          case SSL_ERROR_SSL:
          case SSL_ERROR_SYSCALL:
            tls_log_errors();
            connection_lost();
            return;
          case SSL_ERROR_ZERO_RETURN:
            VLOG(6) << "recv_message TLS: peer shutdown on sd=" << sd << addrs();
            connection_lost();
            return;
          case SSL_ERROR_WANT_WRITE:
            tx_thread().add_write_fd(this, sd, true, true);
            return;
          default:
            return;
        }
      }
    } else {
      VLOG(6) << "recv_message unable to receive in state=" << str() << " on sd=" << sd;
      return;
    }
    rx_buffer.fill_len += static_cast<uint32_t>(n);
  }
}

namespace {
// The error reply for a request the decoder refused: at most its first 64
// bytes go back to the peer.
template <class ERR> openflow::cofmsg *make_error_reply(const uint8_t *req, size_t len, bool with_data) {
  size_t n = with_data ? std::min<size_t>(len, 64) : 0;
  uint8_t version = len >= 1 ? req[0] : 0;
  uint32_t xid = len >= 8 ? be32(req + 4) : 0;
  return new ERR(version, xid, n ? req : nullptr, n);
}
} // namespace

// Decodes the message at the consumption mark of rx_buffer and hands it on.
// Its bytes stay in place until the next read, for an error reply.
void cvelsock::parse_message() {
  openflow::cofmsg *msg = nullptr;
  const uint8_t *req = rx_buffer.somem() + rx_buffer.consumed_len;
  const size_t len = be16(req + 2);
  const uint32_t xid = be32(req + 4);
  bool delivered = false;
  // An error reply that cannot be built (a version the error class refuses)
  // must not take the receive thread down with it.
  auto reply = [&](openflow::cofmsg *(*make)(const uint8_t *, size_t, bool)) {
    try {
      send_message(make(req, len, !delivered), false);
    } catch (const std::exception &e) {
      VLOG(1) << "parse_message sd=" << sd << " no error reply: " << e.what() << addrs();
    }
  };
  try {
    switch (req[0]) {
      case 1: parse_of10_message(&msg); break;
      case 3: parse_of12_message(&msg); break;
      case 4: parse_of13_message(&msg); break;
      default:
        rx_buffer.consumed_len += static_cast<uint32_t>(len);
        throw eBadRequestBadVersion("eBadRequestBadVersion", unit, "parse_message", __LINE__);
    }
    {
      AcquireReadLock guard(state_lock);
      if (state.load() == STATE_IDLE || flag_test(FLAG_DELETE_IN_PROGRESS)) {
        delete msg;
        return;
      }
    }
    VLOG(6) << "parse_message sd=" << sd << " message rcvd: " << msg->str() << addrs();
    delivered = true;
    openflow::cofmsg *m = msg;
    msg = nullptr;
    ++rx_batch_delivered;
    cvelsock_env::call_env(env).handle_recv(*this, m);
    return;
  } catch (const eBadRequestBadType &) {
    VLOG(1) << "parse_message dropping message xid=" << xid << addrs();
    reply(&make_error_reply<openflow::cofmsg_error_bad_request_bad_type>);
  } catch (const eBadRequestBadStat &) {
    VLOG(1) << "parse_message dropping message xid=" << xid << addrs();
    reply(&make_error_reply<openflow::cofmsg_error_bad_request_bad_stat>);
  } catch (const eBadRequestBadVersion &) {
    VLOG(1) << "parse_message dropping message xid=" << xid << addrs();
    reply(&make_error_reply<openflow::cofmsg_error_bad_request_bad_version>);
  } catch (const eBadRequestBadLen &) {
    VLOG(1) << "parse_message sd=" << sd << " dropping message xid=" << xid << addrs();
    reply(&make_error_reply<openflow::cofmsg_error_bad_request_bad_len>);
  } catch (const velt::exception &e) {
    VLOG(1) << "parse_message sd=" << sd << " dropping message xid=" << xid << " " << e.what() << addrs();
  } catch (const std::runtime_error &e) {
    VLOG(1) << "parse_message sd=" << sd << " std::runtime_error: %s" << e.what() << addrs();
  }
  delete msg;
}

} // namespace velt
