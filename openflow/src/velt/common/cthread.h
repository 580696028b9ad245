#pragma once

// One event loop on its own thread: descriptor readiness, timers and
// wake-ups from other threads, each handed to the callback object that owns
// it, always on the loop's thread. The process-wide pool of numbered loops
// (management, I/O and application) lives here as class-wide members.

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <velt/common/crwlock.h>
#include <velt/common/ctimespec.h>
#include <velt/common/exception.h>

namespace velt {

class cthread;

// A timer records its owner through this base.
class ctimer_env {
public:
  virtual ~ctimer_env();
};

// The callback interface of the event loop. An object is registered from the
// end of its constructor to the start of its destructor, and the loop calls
// only registered objects. Derived classes drop their watches, timers and
// wake-ups on every loop they used before they are destroyed.
class cthread_env : public ctimer_env {
public:
  cthread_env();
  cthread_env(const cthread_env &other);
  cthread_env &operator=(const cthread_env &) { return *this; }
  ~cthread_env() override;

  virtual void handle_wakeup(cthread &thread) = 0;
  virtual void handle_timeout(cthread &thread, uint32_t timer_id) = 0;
  virtual void handle_read_event(cthread &thread, int fd) = 0;
  virtual void handle_write_event(cthread &thread, int fd) = 0;

  // Whether env is a live callback object (takes envs_lock for reading).
  static bool is_registered(const cthread_env *env);

protected:
  // Leaves the registry ahead of the destructor: from here on no loop starts
  // a callback of this object. One already under way is waited for by the
  // drops on its loop. Until the destructor ends, the object counts as being
  // destroyed: work of it that a loop meets meanwhile is dropped quietly.
  void unregister_env();

public:

  static std::set<cthread_env *> envs;
  static crwlock envs_lock;

private:
  friend class cthread;
  enum class standing { registered, leaving, unknown };
  // How env stands as the very object that had this serial: an address
  // alone may already belong to the next object made there.
  static standing standing_of(const cthread_env *env, uint64_t serial);
  static bool is_registered(const cthread_env *env, uint64_t serial) {
    return standing_of(env, serial) == standing::registered;
  }
  // Objects that left the registry through unregister_env and whose
  // destructor has not ended yet; guarded by envs_lock.
  static std::set<cthread_env *> envs_leaving;

  // Tells this object from every other one ever made at its address; given
  // under envs_lock before the object enters the registry.
  uint64_t serial = 0;
  static uint64_t last_serial;
};

// One armed timer. Timers are keyed by owner and id: two owners may arm the
// same id for the same expiry.
class ctimer {
public:
  ctimer() = default;
  ctimer(cthread_env *env, uint32_t timer_id, const ctimespec &expiry)
      : env(env), timer_id(timer_id), expiry(expiry) {}

  cthread_env *get_env() const { return env; }
  uint32_t get_timer_id() const { return timer_id; }
  const ctimespec &get_expiry() const { return expiry; }

  // Expiry first, then id; the owner only tells apart otherwise equal timers.
  bool operator<(const ctimer &other) const;

private:
  friend class cthread;
  cthread_env *env = nullptr;
  uint32_t timer_id = 0;
  ctimespec expiry;
  // The owner's serial when the timer was armed.
  uint64_t serial = 0;
};

std::ostream &operator<<(std::ostream &os, const ctimer &timer);

class cthread {
public:
  struct fd_priv_data_t {
    uint32_t events = 0; // EPOLLIN, EPOLLOUT, EPOLLET
    cthread_env *env = nullptr;
    uint64_t serial = 0; // the owner's, when the watch was made
  };

  // How a drop called on another thread than the loop's treats a callback
  // that the loop has already decided on or is running: one of the object
  // the drop names (of any kind), or an event of the descriptor drop_fd
  // names.
  enum class drop_mode {
    // Waits for it to return. Once the drop has returned, no callback of
    // the kind dropped runs any more for what was dropped, also not for
    // what that callback asked for while the drop waited. What an owner
    // going away needs. The caller must hold no lock that such a callback
    // takes.
    wait,
    // Returns at once: that callback may still run, once. For an owner that
    // stays alive and drops while holding a lock its callbacks take.
    no_wait,
  };

  // Test-only observation points; the loop calls none of them unless a
  // test installed them (set_test_hooks). No lock of the loop is held.
  class test_hooks {
  public:
    enum kind_t { wakeup, timeout, event };
    virtual ~test_hooks() = default;
    // On the loop thread: it has decided to call env and is about to.
    virtual void decided(cthread &, cthread_env *, kind_t) {}
    // On a dropping thread: a callback of env is under way, and the drop
    // is about to wait for it.
    virtual void drop_waits(cthread &, cthread_env *, kind_t) {}
    // On a dropping thread: the callback waited for has returned; the drop
    // is about to take back what it asked for meanwhile.
    virtual void drop_waited(cthread &, cthread_env *, kind_t) {}
  };
  static void set_test_hooks(test_hooks *hooks);

  // The longest a loop waits in one turn, also with a timer armed further
  // ahead: one hour.
  static constexpr int max_wait_ms = 3600 * 1000;
  static constexpr int max_events = 64;

  explicit cthread(uint32_t thread_num = 0);
  cthread(const cthread &) = delete;
  cthread &operator=(const cthread &) = delete;
  virtual ~cthread();

  void initialize();
  // Starts the loop thread once; names it when the name has 1 to 15 chars.
  void start(const std::string &name = "");
  // Ends the loop; joins it unless called on the loop thread itself.
  void stop();
  void release();

  const std::string &get_thread_name() const { return thread_name; }
  uint32_t get_thread_num() const { return thread_num; }
  pthread_t get_thread_id() const { return tid.load(); }
  bool is_running() const { return running.load(); }
  int get_result() const { return result.load(); }
  bool is_loop_thread() const;

  // Descriptor watches. drop_fd and drop_fds also end the descriptor's
  // events as drop_mode says; called on the loop thread they never wait.
  void add_fd(cthread_env *env, int fd, bool exception = false,
              bool edge = false);
  void add_read_fd(cthread_env *env, int fd, bool exception = false,
                   bool edge = false);
  void add_write_fd(cthread_env *env, int fd, bool exception = false,
                    bool edge = false);
  void drop_read_fd(int fd, bool exception = false);
  void drop_write_fd(int fd, bool exception = false);
  void drop_fd(int fd, bool exception = false,
               drop_mode mode = drop_mode::wait);
  void drop_fds(cthread_env *env, drop_mode mode = drop_mode::wait);
  // The registered owner of a watched descriptor.
  cthread_env *env(int fd) const;
  bool has_fd(int fd) const;

  // Timers. drop_timer and drop_timers end the timeouts as drop_mode says;
  // called on the loop thread they never wait.
  bool add_timer(cthread_env *env, uint32_t timer_id, const ctimespec &expiry);
  bool drop_timer(cthread_env *env, uint32_t timer_id,
                  drop_mode mode = drop_mode::wait);
  void drop_timers(cthread_env *env, drop_mode mode = drop_mode::wait);
  bool has_timer(cthread_env *env, uint32_t timer_id) const;
  const ctimer &get_timer(cthread_env *env, uint32_t timer_id) const;
  void clear_timers();
  size_t timers_size() const;

  // Wake-ups: env's handle_wakeup runs once on the loop thread, however
  // often it was woken before. A null env only interrupts the wait.
  void wakeup(cthread_env *env);
  // After the return env's handle_wakeup is not called any more for the
  // wake-ups asked for so far, also when the loop has already taken them
  // into its current pass. Called from another thread while the loop runs
  // a callback of env, it waits for that callback to return and takes back
  // the wake-ups it asked for meanwhile; on the loop thread it never waits.
  void drop_wakeup(cthread_env *env);

  // The pool. Loops are numbered: management 0..m-1, I/O m..m+i-1,
  // application m+i..m+i+a-1.
  static void pool_initialize(uint32_t num_hnd_threads = 4,
                              uint32_t num_io_threads = 8,
                              uint32_t num_mgt_threads = 1);
  static cthread &thread(uint32_t thread_num);
  static uint32_t get_mgt_thread_num_from_pool();
  static uint32_t get_io_thread_num_from_pool();
  static uint32_t get_hnd_thread_num_from_pool();
  static void pool_stop_all_threads();
  static void pool_terminate();
  static void openssl_initialize();
  static void openssl_terminate();

  friend std::ostream &operator<<(std::ostream &os, const cthread &t);

private:
  using timer_key = std::pair<cthread_env *, uint32_t>;
  using kind_t = test_hooks::kind_t;

  // A callback the loop is making or has decided to make; or, as a drop
  // under way, the callbacks that drop ends (fd -1: every descriptor of
  // env; any_id: every timer of env).
  struct callback_t {
    kind_t kind = test_hooks::wakeup;
    cthread_env *env = nullptr;
    uint32_t timer_id = 0;
    bool any_id = false;
    int fd = -1;
    // Whether the drop d ends this callback.
    bool ended_by(const callback_t &d) const;
    // Whether the drop d, made while the loop makes this callback, waits
    // for it: any callback of the object d names, or an event of the
    // descriptor d names.
    bool waited_for_by(const callback_t &d) const;
  };

  static void *start_loop(void *arg);
  void run_loop();
  void handle_wakeup();
  void run_timers();
  void handle_event(uint32_t events, int fd);
  // Looks up the owner and interest of a watch; false when there is none,
  // the owner is gone or a drop of its events is under way. With dispatch
  // set, a found owner is marked as the one being called.
  bool lookup(int fd, cthread_env *&owner, uint32_t &events, bool dispatch);
  void set_interest(const char *op, int fd, uint32_t set, uint32_t clear,
                    bool exception);
  void log_fd(const char *op, int fd, const cthread_env *owner, int edge) const;
  void erase_timer(std::map<timer_key, ctimespec>::iterator it);
  // What a drop takes out; rwlock held. Returns whether anything went.
  bool erase_dropped(const callback_t &d);
  // With rwlock held, after the drop's first removal: on another thread than
  // the loop's, in wait mode, while the loop makes a callback that d ends,
  // keeps the loop from deciding on anything else that d ends and returns
  // true with the dispatch count to wait on.
  bool begin_drop(const callback_t &d, drop_mode mode, uint64_t &seq);
  // Without rwlock: waits for that callback, then takes out what it asked
  // for meanwhile and lets the loop decide on d's callbacks again.
  void end_drop(const callback_t &d, uint64_t seq);
  // A whole drop of d; returns whether its first pass took anything out.
  bool drop(const callback_t &d, drop_mode mode);
  // Whether a drop under way ends c; rwlock held.
  bool being_dropped(const callback_t &c) const;
  // The callback object the loop is calling or about to call; set with
  // rwlock held, so that a drop under rwlock sees every callback that was
  // already decided on.
  void begin_dispatch(const callback_t &c);
  void end_dispatch();
  struct dispatch_scope {
    explicit dispatch_scope(cthread &t) : t(t) {}
    ~dispatch_scope() { t.end_dispatch(); }
    cthread &t;
  };
  void hook_decided(cthread_env *env, kind_t kind);

  std::string thread_name;
  uint32_t thread_num;
  std::atomic<bool> running{false};
  int event_fd = -1;
  std::atomic<pthread_t> tid{0};
  std::atomic<int> result{0};
  int epfd = -1;
  crwlock rwlock;
  std::map<int, fd_priv_data_t> fds;
  std::set<ctimer> timers;
  std::map<timer_key, ctimespec> timer_index;
  // Pending wake-ups, each with the serial of the object that asked.
  std::map<cthread_env *, uint64_t> wakeups;
  // The event counter has been written and the loop has not read it yet:
  // further wakers need not write it again.
  std::atomic<bool> signalled{false};
  // The loop thread woke one of its own objects: no counter to write, the
  // loop does not wait before its next pass over the wake-ups.
  std::atomic<bool> woken_locally{false};
  // The wake-ups taken out of `wakeups` for the pass under way.
  std::map<cthread_env *, uint64_t> wakeups_in_pass;
  // Drops that wait for a callback under way; the loop decides on nothing
  // they end until they are done. Guarded by rwlock; nearly always empty.
  std::vector<callback_t> drops;
  std::atomic<bool> started{false};
  // Guards dispatching and dispatch_seq; taken after rwlock, never before.
  std::mutex dispatch_mutex;
  std::condition_variable dispatch_done;
  callback_t dispatching;
  bool is_dispatching = false;
  uint64_t dispatch_seq = 0;

  static std::atomic<test_hooks *> hooks;

  static std::map<uint32_t, cthread *> pool;
  static crwlock pool_lock;
  static uint32_t pool_num_mgt_threads;
  static uint32_t pool_num_io_threads;
  static uint32_t pool_num_hnd_threads;
  static uint32_t pool_mgt_loop_index;
  static uint32_t pool_io_loop_index;
  static uint32_t pool_hnd_loop_index;
  static std::atomic<bool> pool_initialized;
};

// Name, thread id, number and the armed timers, for verbose log lines.
std::ostream &operator<<(std::ostream &os, const cthread &t);

} // namespace velt
