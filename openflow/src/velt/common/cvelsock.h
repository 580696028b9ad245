#pragma once
// One OpenFlow byte stream over TCP or TLS: descriptor, addresses, OpenSSL
// objects, the receive and transmit buffers and four weighted transmit
// queues. Everything that happens on the stream is reported to exactly one
// cvelsock_env, the connection that owns the socket.

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <velt/common/cbuffer.h>
#include <velt/common/crwlock.h>
#include <velt/common/csockaddr.h>
#include <velt/common/cthread.h>
#include <velt/common/cvelsock_batch.h>
#include <velt/common/cvelsock_txqueue.h>
#include <velt/common/exception.h>

namespace velt {

namespace openflow {
class cofmsg;
}

class cvelsock;

// Callback interface of a socket's owner. Every live instance is registered,
// so that a socket never calls back into an owner that is being destroyed.
class cvelsock_env {
public:
  cvelsock_env();
  cvelsock_env(const cvelsock_env &) : cvelsock_env() {}
  cvelsock_env &operator=(const cvelsock_env &) { return *this; }
  virtual ~cvelsock_env();

  virtual void handle_listen(cvelsock &socket) = 0;
  virtual void handle_tcp_connect_refused(cvelsock &socket) = 0;
  virtual void handle_tcp_connect_failed(cvelsock &socket) = 0;
  virtual void handle_tcp_connected(cvelsock &socket) = 0;
  virtual void handle_tcp_accept_refused(cvelsock &socket) = 0;
  virtual void handle_tcp_accept_failed(cvelsock &socket) = 0;
  virtual void handle_tcp_accepted(cvelsock &socket) = 0;
  virtual void handle_tls_connect_failed(cvelsock &socket) = 0;
  virtual void handle_tls_connected(cvelsock &socket) = 0;
  virtual void handle_tls_accept_failed(cvelsock &socket) = 0;
  virtual void handle_tls_accepted(cvelsock &socket) = 0;
  virtual void handle_closed(cvelsock &socket) = 0;
  // The receiver owns msg from the call on.
  virtual void handle_recv(cvelsock &socket, openflow::cofmsg *msg) = 0;
  virtual void congestion_occurred_indication(cvelsock &socket) = 0;
  virtual void congestion_solved_indication(cvelsock &socket) = 0;

  // env itself when registered; throws eVelSockNotFound otherwise.
  static cvelsock_env &call_env(cvelsock_env *env);

  static std::set<cvelsock_env *> socket_envs;
  static crwlock socket_envs_lock;

protected:
  // Called when every message read so far has been handed over by
  // handle_recv: the receive thread reads again or waits next. An owner
  // that hands messages to another thread can wake it once here rather than
  // once per message. A plain function, not a virtual method: it comes
  // after the last message, when the owner may be entering its destructor,
  // which rewrites the object's virtual table pointer that a virtual call
  // would read meanwhile. The owner's members stay until its socket is
  // quiesced.
  void (*recv_batch_done)(cvelsock_env &owner, cvelsock &socket) = nullptr;

  friend class cvelsock;
};

class cvelsock : public cthread_env {
public:
  enum cvelsock_state_t {
    STATE_IDLE = 0,
    STATE_LISTENING = 1,
    STATE_TCP_CONNECTING = 2,
    STATE_TLS_CONNECTING = 3,
    STATE_TCP_ACCEPTING = 4,
    STATE_TLS_ACCEPTING = 5,
    STATE_TCP_ESTABLISHED = 6,
    STATE_TLS_ESTABLISHED = 7,
  };

  enum cvelsock_mode_t {
    MODE_UNKNOWN = 0,
    MODE_LISTENING = 1,
    MODE_ACTIVE = 2,
    MODE_PASSIVE = 3,
  };

  enum cvelsock_flag_t {
    FLAG_DELETE_IN_PROGRESS = 0,
    FLAG_CONGESTED = 1,
    FLAG_CONGESTION_INDICATED = 2,
    FLAG_RECONNECT_ON_FAILURE = 3,
    FLAG_TLS_IN_USE = 4,
    FLAG_CLOSING = 5,
    // An active socket that was started with TLS reconnects with TLS, also
    // after close() has cleared FLAG_TLS_IN_USE.
    FLAG_RECONNECT_TLS = 6,
  };

  enum cvelsock_queue_t {
    QUEUE_OAM = 0,
    QUEUE_MGMT = 1,
    QUEUE_FLOW = 2,
    QUEUE_PKT = 3,
    QUEUE_MAX = 4,
  };

  // Results of send_message.
  enum cvelsock_send_result_t {
    SEND_REFUSED_TOO_LONG = 0, // longer than an OpenFlow length field holds, or not packable
    SEND_QUEUED = 1,
    SEND_QUEUED_CONGESTED = 2,
    SEND_QUEUE_FULL = 3,
    SEND_NOT_ESTABLISHED = 4,
    SEND_DISABLED = 5,
  };

  static constexpr uint32_t TIMER_ID_RECONNECT = 1;
  static constexpr size_t MAX_MESSAGE_LENGTH = 65535;
  static constexpr size_t BUFFER_SIZE = 65536;
  // The kernel's receive buffer of a TCP connection (SO_RCVBUF; the kernel
  // doubles it for its own bookkeeping). Left to grow, it takes megabytes of
  // a peer's burst while the connection works through its receive queues;
  // the peer then sees all its data taken and cannot tell a busy receiver
  // from a hung one, and an echo request waits behind all of it. Kept this
  // small, what we have not yet worked through stays with the sender, whose
  // kernel shows our reading as it goes on (TIOCOUTQ).
  // Not smaller, though: loopback, where the switch agent usually is,
  // carries segments of up to 64 KB, and the window moves in steps of one.
  // With room for a segment or two, a receiver that falls behind a stream
  // of small messages has its queue full of small segments whose overhead
  // the window did not count; the kernel drops what arrives next, and the
  // sender waits for a retransmission, at times for 200 ms.
  static constexpr int RX_KERNEL_BUFFER = 262144;
  // Most bytes queued for sending on one socket, whatever the kind of the
  // messages: a peer that takes nothing cannot make the process hold more.
  static constexpr size_t DEFAULT_TXQUEUE_MAX_BYTES = size_t(16) << 20;
  // What a queued message is counted beside its bytes (the queues hold
  // messages in their wire form): a peer that takes nothing is bounded in
  // messages as well as in bytes.
  static constexpr size_t TXQUEUE_MSG_OVERHEAD = 128;
  static const char *const DEFAULT_CIPHERS;

  explicit cvelsock(cvelsock_env *env);
  cvelsock(const cvelsock &) = delete;
  cvelsock &operator=(const cvelsock &) = delete;
  ~cvelsock() override;

  void handle_wakeup(cthread &thread) override;
  void handle_timeout(cthread &thread, uint32_t timer_id) override;
  void handle_read_event(cthread &thread, int fd) override;
  void handle_write_event(cthread &thread, int fd) override;

  // Stops every event of the socket and waits for a handler under way, so
  // that an owner being destroyed receives no more upcalls. Irreversible;
  // never called from inside one of the socket's own callbacks.
  void quiesce();

  virtual void listen();
  virtual void tcp_accept(int sd);
  virtual void tcp_connect(bool reconnect);
  virtual void tls_accept(int sd);
  virtual void tls_connect(bool reconnect);

  // Every pending connection of a listening socket, in accept order.
  std::list<int> accept();
  void close();

  // Takes msg over in every outcome; see cvelsock_send_result_t.
  unsigned int send_message(openflow::cofmsg *msg, bool ignore_queue_limit = false);
  // Takes the messages over and queues all of them or none (the segments of
  // one split message); the result of the last one, or why none went.
  unsigned int send_messages(std::vector<openflow::cofmsg *> msgs, bool ignore_queue_limit = false);

  void backoff_reconnect(bool reset);

  void rx_disable();
  void rx_enable();
  void tx_disable();
  void tx_enable();

  bool is_established() const { return state.load() > STATE_TLS_ACCEPTING; }
  bool is_passive() const { return socket_mode.load() == MODE_PASSIVE; }
  bool is_rx_disabled() const { return rx_disabled.load(); }
  bool is_tls_encrypted() const { return flag_test(FLAG_TLS_IN_USE); }
  bool is_congested() const { return flag_test(FLAG_CONGESTED); }
  // Congestion was indicated to the owner and is not solved yet.
  bool is_congestion_indicated() const { return flag_test(FLAG_CONGESTION_INDICATED); }
  // What the kernel tells of our data's way to the peer: the bytes it
  // acknowledged, those not yet acknowledged (unsent ones included) and the
  // right edge of the window it advertises (acknowledged plus window), and
  // those not sent yet; -1 for a figure the kernel does not give. false
  // when not established.
  bool get_tx_progress(int64_t &acked, int64_t &unacked, int64_t &window_edge, int64_t &held_back) const;
  // Messages accepted for sending since the socket was made, and those of
  // them written whole to the kernel. A message accepted after another of
  // its queue is written after it.
  uint64_t get_tx_msgs_queued() const { return tx_msgs_queued.load(std::memory_order_relaxed); }
  uint64_t get_tx_msgs_written() const {
    const uint64_t queued = tx_msgs_queued.load();
    const uint64_t pending = txqueue_pending_pkts.load();
    return queued > pending ? queued - pending : 0;
  }
  // Bytes of the peer's that wait in the kernel for us to read them; -1
  // when not established.
  int64_t get_unread_bytes() const;
  // How often other threads asked the transmit thread for a pass since the
  // socket was made (requests that found one asked for already, and the
  // thread's own at the end of a pass, not counted).
  uint64_t get_tx_wakeups() const { return tx_wakeups.load(std::memory_order_relaxed); }

  std::string str() const;
  void flag_set(cvelsock_flag_t flag, bool value);
  bool flag_test(cvelsock_flag_t flag) const;

  int get_state() const { return state.load(); }
  int get_mode() const { return socket_mode.load(); }
  int get_sd() const { return sd; }
  uint32_t get_rx_thread_num() const { return rx_thread_num; }
  uint32_t get_tx_thread_num() const { return tx_thread_num; }

  // Addresses: set by the owner before listen or connect.
  // The addresses are filled in on the socket's threads and read on any.
  // The local address asked for stays what every connect binds to, also
  // each reconnect; get_laddr reports what the kernel gave the connection.
  void set_baddr(const csockaddr &a) { AcquireReadWriteLock g(addr_lock); baddr = a; }
  void set_laddr(const csockaddr &a) {
    AcquireReadWriteLock g(addr_lock);
    connect_laddr = a;
    laddr = a;
  }
  void set_raddr(const csockaddr &a) { AcquireReadWriteLock g(addr_lock); raddr = a; }
  csockaddr get_baddr() const { AcquireReadLock g(addr_lock); return baddr; }
  csockaddr get_laddr() const { AcquireReadLock g(addr_lock); return laddr; }
  csockaddr get_raddr() const { AcquireReadLock g(addr_lock); return raddr; }
  void set_backlog(int n) { backlog = n; }

  // TLS settings, read when a TLS connection starts.
  std::string capath = ".";
  std::string cafile = "ca.pem";
  std::string certfile = "crt.pem";
  std::string keyfile = "key.pem";
  std::string password;
  std::string verify_mode = "PEER";
  std::string verify_depth = "1";
  std::string ciphers = DEFAULT_CIPHERS;

  void tls_init_context();
  void tls_term_context();
  static int tls_pswd_cb(char *buf, int size, int rwflag, void *userdata);
  bool has_tls_context() const;
  // The context of the current TLS connection, for inspection; null without.
  SSL_CTX *get_tls_context() const { return ctx; }

  // Back-off of the reconnect timer, seconds.
  int get_reconnect_backoff_current() const { return reconnect_backoff_current; }
  int get_reconnect_counter() const { return reconnect_counter; }
  void set_reconnect_backoff(int start, int max) {
    reconnect_backoff_start = start;
    reconnect_backoff_max = max;
    reconnect_backoff_current = start;
  }

  // Limit of each transmit queue.
  void set_txqueue_max_size(size_t n);
  // Limit of the bytes queued on all four together.
  void set_txqueue_max_bytes(size_t n) { txqueue_max_bytes = n; }
  size_t get_txqueue_bytes() const { return size_t(std::max<int64_t>(0, txqueue_bytes.load())); }
  uint32_t get_txqueue_pending_pkts() const { return txqueue_pending_pkts.load(); }
  uint32_t get_txqueue_size_congestion_occurred() const { return txqueue_size_congestion_occurred; }
  uint32_t get_txqueue_size_tx_threshold() const { return txqueue_size_tx_threshold; }

  // The transmit queue a message of this version and type goes to.
  static unsigned int queue_of(uint8_t version, uint8_t type);

protected:
  void handle_read_event_rxthread(cthread &thread, int fd);
  void complete_connect();
  void recv_message();
  void read_and_parse();
  void end_recv_batch();
  void connection_lost();
  void parse_message();
  void parse_of10_message(openflow::cofmsg **msg);
  void parse_of12_message(openflow::cofmsg **msg);
  void parse_of13_message(openflow::cofmsg **msg);
  // Position in the weighted rounds over the transmit queues: the queue
  // whose turn it is and what each queue may still send in this round.
  struct tx_round {
    unsigned int queue = 0;
    uint32_t budget[QUEUE_MAX] = {};
    void start(const std::vector<uint32_t> &weights) {
      queue = 0;
      for (unsigned int i = 0; i < QUEUE_MAX; ++i)
        budget[i] = weights[i];
    }
  };
  // Checks that apply to every message before it is queued; 0 when it may go.
  unsigned int refusal() const;
  static size_t tx_cost(size_t length) { return length + TXQUEUE_MSG_OVERHEAD; }
  bool reserve_tx_bytes(size_t cost);
  // Queues one packed message, its bytes reserved; the socket's result.
  unsigned int enqueue(const uint8_t *bytes, size_t length, bool ignore_queue_limit);
  // Asks the TX thread for a pass unless one is asked for already.
  void wake_tx();
  // For a message of queue class q about to be queued while its thread
  // has a batch open.
  void keep_class_order(cvelsock_batch::held &h, unsigned int q);
  // At the end of a batch that held messages for this socket.
  void held_handed_over();
  friend class cvelsock_batch;
  void send_from_queue();
  void send_inline();
  void transmit(bool on_tx_thread);
  bool fill_tx_buffer(tx_round &round);
  bool pack_queued(tx_round &round, int64_t &freed);
  void check_congestion_solved();
  void enter_congestion();
  bool tls_verify_ok();
  void tls_log_errors();
  void tls_create_objects(bool connect_state);
  void tls_handshake_step(bool active);
  void tls_failed(bool active);
  void reset_streams();
  void drop_txqueues();
  std::string addrs() const;
  void fill_names(const char *func, bool local, bool peer);

  cthread &rx_thread() const { return cthread::thread(rx_thread_num); }
  cthread &tx_thread() const { return cthread::thread(tx_thread_num); }

private:
  cvelsock_env *env;
  static constexpr uint32_t bit(cvelsock_flag_t f) { return 1u << f; }
  // Read on every message by the sender, writer and reader threads: one
  // atomic word, no lock.
  std::atomic<uint32_t> flags{0};
  crwlock state_lock;
  std::atomic<int> state{STATE_IDLE};
  std::atomic<int> socket_mode{MODE_UNKNOWN};
  uint32_t rx_thread_num = 0;
  uint32_t tx_thread_num = 0;
  std::atomic<int> reconnect_backoff_max{60};
  std::atomic<int> reconnect_backoff_start{1};
  std::atomic<int> reconnect_backoff_current{1};
  std::atomic<int> reconnect_counter{0};
  std::atomic<int> sd{-1};
  int domain = AF_INET;
  int type = SOCK_STREAM;
  int protocol = IPPROTO_TCP;
  int backlog = 64;
  crwlock addr_lock;
  csockaddr baddr;
  // What the owner asked to bind to before connecting, normally nothing or
  // port 0. A reconnect bound to the previous connection's own port would
  // meet that connection's remains on the same addresses and fail.
  csockaddr connect_laddr;
  csockaddr laddr;
  csockaddr raddr;
  SSL_CTX *ctx = nullptr;
  SSL *ssl = nullptr;
  BIO *bio = nullptr;
  crwlock tls_lock;
  cbuffer rx_buffer;
  std::atomic<bool> rx_disabled{false};
  // Reception is switched off by the reading thread and on by the owner's:
  // the flag and the read watch change together under this lock, or a
  // switch-off that overtook a switch-on leaves the flag on and the watch
  // off, and nothing reads the socket again.
  std::mutex rx_switch_lock;
  cbuffer tx_buffer;
  // End offsets of the messages packed into tx_buffer, and how many of them
  // are completely written.
  std::vector<uint32_t> tx_ends;
  size_t tx_ends_done = 0;
  std::atomic<bool> tx_disabled{false};
  std::atomic<bool> tx_is_running{false};
  // A wake-up of the TX thread is on its way: senders of a stream ask once.
  std::atomic<bool> tx_wake_pending{false};
  std::atomic<uint64_t> tx_wakeups{0};
  // What batches of other threads reach this socket through; made with the
  // socket, cut off from it first thing when it goes.
  std::shared_ptr<cvelsock_tx_kick> tx_kick;
  // When send_message was called last, and the pause after which a sender
  // writes its message itself.
  std::atomic<int64_t> last_send_ns{0};
  // Bytes handed to the kernel on a plain TCP connection.
  std::atomic<int64_t> tcp_bytes_written{0};
  int64_t wire_bytes_written() const;
  static constexpr int64_t INLINE_QUIET_NS = 20000;
  static constexpr uint32_t TX_BATCH_BYTES = 16384;
  // Bytes one socket decodes per turn of its receive thread, which other
  // sockets share: a peer that floods waits for its next turn behind them.
  static constexpr size_t RX_TURN_BYTES = 65536;
  // Messages handed to the owner since it was last told the batch is done;
  // the receive thread alone touches it.
  uint32_t rx_batch_delivered = 0;
  std::atomic<uint32_t> txqueue_pending_pkts{0};
  std::atomic<uint64_t> tx_msgs_queued{0};
  // Bytes the queued messages cost (tx_cost), and the limit.
  std::atomic<int64_t> txqueue_bytes{0};
  std::atomic<size_t> txqueue_max_bytes{DEFAULT_TXQUEUE_MAX_BYTES};
  uint32_t txqueue_size_congestion_occurred = 0;
  uint32_t txqueue_size_tx_threshold = 0;
  cvelsock_txqueue txqueues[QUEUE_MAX];
  std::vector<uint32_t> txweights;
};

} // namespace velt
