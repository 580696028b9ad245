#pragma once
// One OpenFlow connection between this process and one peer: it owns its
// socket, negotiates the version with HELLO messages, learns the datapath id
// in a FEATURES exchange when it is the controller end of an OpenFlow 1.3
// connection, checks the peer's liveness with echoes, hands received
// messages to its owner on its own application thread and times out pending
// transactions.

#include <atomic>
#include <bitset>
#include <map>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include <velt/common/cauxid.h>
#include <velt/common/crandom.h>
#include <velt/common/crwlock.h>
#include <velt/common/csegment.h>
#include <velt/common/ctimespec.h>
#include <velt/common/cthread.h>
#include <velt/common/cvelliveness.h>
#include <velt/common/cvelqueue.h>
#include <velt/common/cvelsock.h>
#include <velt/common/openflow/cofhelloelems.h>
#include <velt/common/openflow/short_rwlock.h>

namespace velt {

// The multipart messages that a connection splits when they are too long
// for one message, each by its own segmenter segment_<name>.
#define VELT_CVELCONN_SEGMENTERS(X)                                                                                  \
  X(flow_stats_reply)                                                                                                \
  X(table_stats_reply)                                                                                               \
  X(port_stats_reply)                                                                                                \
  X(queue_stats_reply)                                                                                               \
  X(group_stats_reply)                                                                                               \
  X(group_desc_stats_reply)                                                                                          \
  X(meter_stats_reply)                                                                                               \
  X(meter_config_stats_reply)                                                                                        \
  X(port_desc_stats_reply)                                                                                           \
  X(table_features_stats_request)                                                                                    \
  X(table_features_stats_reply)

namespace openflow {
#define VELT_DECLARE_SEGMENTED(name) class cofmsg_##name;
VELT_CVELCONN_SEGMENTERS(VELT_DECLARE_SEGMENTED)
#undef VELT_DECLARE_SEGMENTED
} // namespace openflow

class cvelconn;

// The owner of a connection. Every live instance is registered, so that a
// connection never calls back into an owner that is gone.
class cvelconn_env {
public:
  cvelconn_env();
  cvelconn_env(const cvelconn_env &) : cvelconn_env() {}
  cvelconn_env &operator=(const cvelconn_env &) { return *this; }
  virtual ~cvelconn_env();

  virtual void handle_established(cvelconn &conn, uint8_t ofp_version) = 0;
  virtual void handle_connect_refused(cvelconn &conn) = 0;
  virtual void handle_connect_failed(cvelconn &conn) = 0;
  virtual void handle_accept_failed(cvelconn &conn) = 0;
  virtual void handle_negotiation_failed(cvelconn &conn) = 0;
  virtual void handle_closed(cvelconn &conn) = 0;
  // The receiver owns msg from the call on.
  virtual void handle_recv(cvelconn &conn, openflow::cofmsg *msg) = 0;
  virtual void congestion_occurred_indication(cvelconn &conn) = 0;
  virtual void congestion_solved_indication(cvelconn &conn) = 0;
  virtual void handle_transaction_timeout(cvelconn &conn, uint32_t xid, uint8_t type, uint16_t multipart_type) = 0;

  // env itself when registered; throws eVelConnNotFound otherwise.
  static cvelconn_env &call_env(cvelconn_env *env);

  static std::set<cvelconn_env *> connection_envs;
  static crwlock connection_envs_lock;
};

// A request awaiting its reply.
struct ctransaction {
  uint32_t xid;
  ctimespec expiry;
  uint8_t type;
  uint16_t multipart_type;
  // Messages written to the peer before the request: the reply to a
  // barrier shows the peer worked through all of them.
  uint64_t done_mark = 0;
  // Two requests with the same deadline are both kept: the xid breaks ties.
  bool operator<(const ctransaction &o) const {
    if (expiry != o.expiry)
      return expiry < o.expiry;
    return xid < o.xid;
  }
};

class cvelconn : public cthread_env, public cvelsock_env {
public:
  enum cvelconn_state_t {
    STATE_NEGOTIATION_FAILED = 0,
    STATE_CLOSING = 1,
    STATE_DISCONNECTED = 2,
    STATE_CONNECT_PENDING = 3,
    STATE_CONNECT_REFUSED = 4,
    STATE_CONNECT_FAILED = 5,
    STATE_ACCEPT_PENDING = 6,
    STATE_ACCEPT_REFUSED = 7,
    STATE_ACCEPT_FAILED = 8,
    STATE_NEGOTIATING = 9,
    STATE_NEGOTIATING2 = 10,
    STATE_ESTABLISHED = 11,
  };

  enum cvelconn_mode_t {
    MODE_PEER_IS_DATAPATH = 1,
    MODE_PEER_IS_CONTROLLER = 2,
  };

  enum cvelconn_flag_t {
    FLAG_DELETE_IN_PROGRESS = 0,
  };

  enum cvelconn_timer_t {
    TIMER_ID_WAIT_FOR_HELLO = 0,
    TIMER_ID_WAIT_FOR_FEATURES = 1,
    TIMER_ID_WAIT_FOR_ECHO = 2,
    TIMER_ID_NEED_LIFE_CHECK = 3,
    TIMER_ID_PENDING_REQUESTS = 5,
    TIMER_ID_PENDING_SEGMENTS = 6,
    // Ends a negotiation that failed, once the error had a moment to leave.
    TIMER_ID_HELLO_FAILED = 7,
    // Looks at a peer that makes our data wait (congestion).
    TIMER_ID_PEER_NOT_READING = 8,
  };

  enum cvelconn_queue_t {
    QUEUE_OAM = 0,
    QUEUE_MGMT = 1,
    QUEUE_FLOW = 2,
    QUEUE_PKT = 3,
    QUEUE_MAX = 4,
  };

  static constexpr int64_t DEFAULT_HELLO_TIMEOUT = 3;
  static constexpr int64_t DEFAULT_FEATURES_TIMEOUT = 5;
  static constexpr int64_t DEFAULT_ECHO_TIMEOUT = 3;
  static constexpr int64_t DEFAULT_LIFECHECK_TIMEOUT = 1;
  static constexpr int64_t DEFAULT_SEGMENTS_TIMEOUT = 60;
  static constexpr uint32_t DEFAULT_SEGMENTATION_THRESHOLD = 65535;
  static constexpr uint32_t DEFAULT_PENDING_SEGMENTS_MAX = 256;
  static constexpr uint32_t RXQUEUE_MAX_SIZE_DEFAULT = 128;
  // Most bytes of split multipart messages joined at once on one
  // connection: a bridging table of 128k entries comes to about 18 MB, so
  // this is far above any table a switch holds.
  static constexpr size_t DEFAULT_SEGMENTS_MAX_BYTES = size_t(64) << 20;
  // Seconds a HELLO_FAILED error has on the wire before the connection goes.
  static constexpr int64_t HELLO_FAILED_DELAY = 1;
  // Life checks skipped in a row because a barrier request is pending; past
  // this the check goes out anyway, so a peer that stopped is still found.
  static constexpr unsigned MAX_LIFECHECK_SKIPS = 1;
  // Messages a second that the slowest peer we keep works through: what it
  // was handed ahead of an echo request earns it that much time to answer.
  static constexpr uint32_t DEFAULT_PEER_FLOOR_RATE = 1000;
  // Seconds between looks at a peer we wait for.
  static constexpr int64_t LIVENESS_LOOK_INTERVAL = 1;
  // Messages the socket may write from its queues before an echo request
  // queued after them (it serves echoes first in each of its rounds).
  static constexpr uint64_t ECHO_AHEAD_IN_QUEUE = 128;

  // A segment takes entries until its body is longer than this.
  static constexpr size_t SEGMENT_BODY_LIMIT = 63999;

  // Test-only observation point; the connection calls it only when a test
  // installed it (set_test_hooks, which returns once no call into hooks it
  // replaced is under way). No lock of the connection is held.
  class test_hooks {
  public:
    enum report_t {
      established,
      connect_refused,
      connect_failed,
      accept_failed,
      negotiation_failed,
      closed,
      recv,
      congestion_occurred,
      congestion_solved,
      transaction_timeout,
    };
    virtual ~test_hooks() = default;
    // On the reporting thread: the connection found its owner registered
    // and is about to hand it the report.
    virtual void owner_found(cvelconn &, cvelconn_env &, report_t) {}
  };
  static void set_test_hooks(test_hooks *hooks);

  explicit cvelconn(cvelconn_env *env);
  cvelconn(const cvelconn &) = delete;
  cvelconn &operator=(const cvelconn &) = delete;
  ~cvelconn() override;

  // cthread_env
  void handle_wakeup(cthread &thread) override;
  void handle_timeout(cthread &thread, uint32_t timer_id) override;
  void handle_read_event(cthread &thread, int fd) override {}
  void handle_write_event(cthread &thread, int fd) override {}

  virtual void close();
  virtual void tcp_accept(int sd, const openflow::cofhello_elem_versionbitmap &versionbitmap, cvelconn_mode_t mode);
  virtual void tcp_connect(const openflow::cofhello_elem_versionbitmap &versionbitmap, cvelconn_mode_t mode,
                           bool reconnect);
  virtual void tls_accept(int sd, const openflow::cofhello_elem_versionbitmap &versionbitmap, cvelconn_mode_t mode);
  virtual void tls_connect(const openflow::cofhello_elem_versionbitmap &versionbitmap, cvelconn_mode_t mode,
                           bool reconnect);

  // cvelsock_env
  void handle_listen(cvelsock &socket) override {}
  void handle_tcp_connect_refused(cvelsock &socket) override;
  void handle_tcp_connect_failed(cvelsock &socket) override;
  void handle_tcp_connected(cvelsock &socket) override;
  void handle_tcp_accept_refused(cvelsock &socket) override;
  void handle_tcp_accept_failed(cvelsock &socket) override;
  void handle_tcp_accepted(cvelsock &socket) override;
  void handle_tls_connect_failed(cvelsock &socket) override;
  void handle_tls_connected(cvelsock &socket) override;
  void handle_tls_accept_failed(cvelsock &socket) override;
  void handle_tls_accepted(cvelsock &socket) override;
  void handle_closed(cvelsock &socket) override;
  void handle_recv(cvelsock &socket, openflow::cofmsg *msg) override;
  void congestion_occurred_indication(cvelsock &socket) override;
  void congestion_solved_indication(cvelsock &socket) override;

  // Sends msg and registers it as a transaction expiring at expiry.
  unsigned int send_message(openflow::cofmsg *msg, const ctimespec &expiry);
  // Sends msg without a reply deadline; the connection owns msg.
  unsigned int segment_and_send_message(openflow::cofmsg *msg);

  void set_versionbitmap(const openflow::cofhello_elem_versionbitmap &versionbitmap);
  bool flag_test(cvelconn_flag_t flag) const;

  // Read access for the owner.
  cvelconn_env *get_env() const { return env.load(); }
  void set_env(cvelconn_env *e) { env = e; }
  cvelsock &get_socket() { return sock; }
  const cvelsock &get_socket() const { return sock; }
  uint8_t get_version() const { return ofp_version.load(); }
  uint64_t get_dpid() const { return dpid.load(); }
  cauxid get_auxid() const { return cauxid(auxid.load()); }
  void set_auxid(const cauxid &id) { auxid = id.get_id(); }
  int get_mode() const { return mode.load(); }
  int get_state() const { return state.load(); }
  bool is_established() const { return state.load() == STATE_ESTABLISHED; }
  openflow::cofhello_elem_versionbitmap get_versionbitmap() const;
  csockaddr get_laddr() const { return sock.get_laddr(); }
  csockaddr get_raddr() const { return sock.get_raddr(); }
  uint32_t get_thread_num() const { return thread_num; }
  // Order of creation among all connections of the process: of two
  // connections of one peer, the later one was accepted (or made) later.
  uint64_t get_serial() const { return serial; }

  // Timeouts in seconds, read when the timer concerned is next armed.
  void set_timeout_hello(int64_t s) { timeout_hello = s; }
  void set_timeout_features(int64_t s) { timeout_features = s; }
  void set_timeout_echo(int64_t s) { timeout_echo = s; }
  void set_timeout_lifecheck(int64_t s) { timeout_lifecheck = s; }
  // Lifetime of an unfinished multipart transaction, from its first segment.
  void set_segment_expiry(int64_t s) { segment_expiry = s; }
  // Bytes of split messages joined at once; a transaction that would pass
  // it is dropped and reported as timed out.
  void set_max_segment_bytes(size_t n) { max_segment_bytes = n; }
  size_t get_max_segment_bytes() const { return max_segment_bytes.load(); }
  // The slowest rate, in messages a second, at which a peer still counts
  // as working through what it was handed.
  void set_peer_floor_rate(uint32_t per_second) { peer_floor_rate = per_second; }
  uint32_t get_peer_floor_rate() const { return peer_floor_rate.load(); }
  int64_t get_timeout_echo() const { return timeout_echo; }
  int64_t get_timeout_lifecheck() const { return timeout_lifecheck; }
  size_t pending_requests_size() const;
  size_t pending_segments_size() const;

  // The receive queue of a message of this negotiated version and type.
  static unsigned int rxqueue_of(uint8_t version, uint8_t type);

protected:
  void run_finite_state_machine(cvelconn_state_t new_state);
  void send_hello_message();
  void hello_rcvd(openflow::cofmsg *msg);
  void hello_expired();
  void send_features_request();
  void features_reply_rcvd(openflow::cofmsg *msg);
  void features_request_expired();
  void error_rcvd(openflow::cofmsg *msg);
  void echo_request_rcvd(openflow::cofmsg *msg);
  void echo_reply_rcvd(openflow::cofmsg *msg);
  void send_echo_request();
  void echo_request_expired();
  void add_pending_request(uint32_t xid, const ctimespec &expiry, uint8_t type, uint16_t multipart_type);
  void check_pending_requests();
  void handle_rx_messages();
  void handle_rx_multipart_message(openflow::cofmsg *msg);
  // The first segment of a reply to one of our own multipart requests opens
  // its reassembly record; nothing else may.
  void open_reply_record(openflow::cofmsg *msg);
  // Both with pending_segments_lock held for writing: a record is only ever
  // used under that lock.
  csegment &set_pending_segment(uint32_t xid, uint8_t type, uint16_t stats_type);
  csegment &set_pending_segment(uint32_t xid);
  void erase_pending_segment_locked(std::map<uint32_t, csegment>::iterator it);
  void drop_pending_segment(uint32_t xid);
  void check_pending_segments();
  // Carries out a close the socket reported, on the application thread.
  void finish_reported_close();
  // Looks at a peer whose window holds our data back; also between the
  // messages of a delivery pass, which may keep the timer waiting.
  void peer_not_reading();
  // Looks at a peer whose echo reply we wait for.
  void echo_wait_look();
  // Records that the peer worked through the first `mark` messages written.
  void raise_done_mark(uint64_t mark);
  // What this side sees of the peer now; with_rx: whether its messages and
  // our own backlog count.
  cvelliveness::figures liveness_figures(bool with_rx);
  bool rxqueues_empty() const;
#define VELT_DECLARE_SEGMENTER(name) unsigned int segment_##name(openflow::cofmsg_##name *msg);
  VELT_CVELCONN_SEGMENTERS(VELT_DECLARE_SEGMENTER)
#undef VELT_DECLARE_SEGMENTER
  // The one pattern behind every segmenter: whole units of entries in key
  // order, a new segment once the body passes SEGMENT_BODY_LIMIT.
  template <class M>
  unsigned int segment_multipart(M *msg);
  // Calls the segmenter F with msg cast to its class.
  template <class M, unsigned int (cvelconn::*F)(M *)>
  static unsigned int segment_as(cvelconn &conn, openflow::cofmsg *msg);
  void send_version_error(openflow::cofmsg *msg);
  void arm_timer(uint32_t id, int64_t seconds);
  void drop_timer(uint32_t id);
  cthread &app_thread() const { return cthread::thread(thread_num); }
  std::string addrs() const;
  // The owner e, confirmed registered (cvelconn_env::call_env), for one
  // report; every upcall of the connection takes its owner from here.
  cvelconn_env &owner(cvelconn_env *e, test_hooks::report_t report);

private:
  std::atomic<cvelconn_env *> env;
  crwlock state_lock;
  std::bitset<32> flags;
  crwlock flags_lock;
  uint32_t thread_num;
  const uint64_t serial;
  cvelsock sock;
  std::atomic<uint64_t> dpid{0};
  std::atomic<uint8_t> auxid{0};
  openflow::cofhello_elem_versionbitmap versionbitmap;
  openflow::cofhello_elem_versionbitmap versionbitmap_peer;
  std::atomic<uint8_t> ofp_version{0};
  crandom random;
  std::atomic<int> mode{0};
  std::atomic<int> state{STATE_DISCONNECTED};
  std::atomic<bool> hello_sent{false};
  std::atomic<bool> hello_received{false};
  // Serialises send_hello_message and guards both version bitmaps.
  mutable crwlock hello_lock;
  std::vector<uint32_t> rxweights{16, 32, 16, 8};
  std::vector<cvelqueue> rxqueues;
  std::atomic<bool> rx_running{false};
  // Messages of an established connection wait on the socket's thread, per
  // queue, until the end of the socket's batch or until RX_WAKE_BATCH of
  // them are in hand, and go into their queue together, followed by one
  // wake-up: per message, the queue's lock and the lines it guards would
  // travel between the two threads each time, and a wake-up would cost the
  // receiver a system call and the owner's thread a sleep.
  // A batch goes in at the latest when it would fill the room its queue had
  // when last stored to, so that reception stops at the same message as
  // without the wait. Only the socket's thread touches these.
  static constexpr uint32_t RX_WAKE_BATCH = 64;
  // Whole cache lines, so that no member the owner's thread writes shares
  // one with them.
  struct alignas(64) rx_batch {
    openflow::cofmsg *msgs[RX_WAKE_BATCH];
    uint32_t count = 0;
    // The room the queue had after the last store; 0 before the first.
    size_t room = 0;
  };
  rx_batch rx_batches[QUEUE_MAX];
  void store_rx_batch(unsigned q);
  void store_rx_batches();
  void wake_for_rx();
  // Hands one message taken from a receive queue to the application; the
  // application owns it from here, also when this throws.
  void deliver_rx_message(openflow::cofmsg *msg);
  void handle_recv_batch_done();
  std::atomic<bool> rx_interrupted{false};
  size_t rxqueue_max_size = RXQUEUE_MAX_SIZE_DEFAULT;
  size_t segmentation_threshold = DEFAULT_SEGMENTATION_THRESHOLD;
  std::atomic<int64_t> timeout_hello{DEFAULT_HELLO_TIMEOUT};
  std::atomic<int64_t> timeout_features{DEFAULT_FEATURES_TIMEOUT};
  std::atomic<int64_t> timeout_echo{DEFAULT_ECHO_TIMEOUT};
  std::atomic<int64_t> timeout_lifecheck{DEFAULT_LIFECHECK_TIMEOUT};
  std::set<ctransaction> pending_requests;
  // The requests by xid: a reply finds its request without a walk over all
  // of them, which a burst of barriers makes many.
  std::unordered_multimap<uint32_t, std::set<ctransaction>::iterator> pending_by_xid;
  // Taken for every request sent with a deadline and every reply received:
  // a sleeping lock made the sending thread and the receive thread wake
  // each other with a system call whenever they met.
  mutable openflow::short_rwlock pending_requests_lock;
  // pending_by_xid's size, changed under its lock: a received message looks
  // for its request only while one waits.
  std::atomic<size_t> pending_count{0};
  std::atomic<uint32_t> xid_hello;
  std::atomic<uint32_t> xid_features_request;
  std::atomic<uint32_t> xid_echo_request;
  std::atomic<unsigned> lifecheck_skips{0};
  std::map<uint32_t, csegment> pending_segments;
  // Bytes held by the records in pending_segments.
  size_t pending_segment_bytes = 0;
  crwlock pending_segments_lock;
  std::atomic<int64_t> segment_expiry{DEFAULT_SEGMENTS_TIMEOUT};
  uint32_t max_pending_segments = DEFAULT_PENDING_SEGMENTS_MAX;
  std::atomic<size_t> max_segment_bytes{DEFAULT_SEGMENTS_MAX_BYTES};
  // The socket reported the stream lost; the application thread carries it
  // out behind the messages that came in before.
  std::atomic<bool> close_reported{false};
  std::atomic<uint32_t> peer_floor_rate{DEFAULT_PEER_FLOOR_RATE};
  // The two watches of the peer's liveness; touched on the application
  // thread only.
  cvelliveness echo_watch;
  cvelliveness congestion_watch;
  // Which congestion the congestion watch is of, and which one the socket
  // indicated last.
  uint64_t congestion_watched = 0;
  std::atomic<uint64_t> congestion_epoch{0};
  int64_t congestion_next_look_ns = 0;
  // An echo request of ours waits for its reply.
  std::atomic<bool> echo_outstanding{false};
  // Messages the socket had written before the outstanding echo request,
  // and before the last request whose reply showed the peer worked through
  // everything ahead of it.
  std::atomic<uint64_t> echo_done_mark{0};
  std::atomic<uint64_t> peer_done_mark{0};
  // When the peer's last message arrived (CLOCK_MONOTONIC, ns).
  alignas(64) std::atomic<int64_t> last_rx_ns{0};
  // A transition asked for by the thread that runs one already (sending the
  // HELLO fails inside the NEGOTIATING actions): run once the outer one ends.
  std::atomic<pthread_t> fsm_owner{0};
  std::atomic<int> deferred_state{-1};

  static std::atomic<test_hooks *> hooks;
  // Calls into the hooks under way; set_test_hooks waits for them.
  static std::atomic<int> hook_calls;
};

} // namespace velt
