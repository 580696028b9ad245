/*
 * Runs an epoll loop on its own thread and calls objects back for descriptor events, expired
 * timers and wake-ups. Watches, timers and pending wake-ups are shared with other threads under
 * rwlock; the loop picks an entry and marks the callback as under way while holding it, then calls
 * out with the lock released. A drop erases the entry under the same lock and, from another thread
 * in wait mode, waits for a callback under way to end. The registry of live objects, with a serial
 * for each, keeps the loop from calling an object that has gone or whose address was taken by a
 * new one.
 */
#include <velt/common/cthread.h>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <functional>
#include <iostream>
#include <sstream>

#include <glog/logging.h>

namespace velt {

namespace {

const char *const source_file = "src/velt/common/cthread";

// Exceptions leaving a callback are reported and the loop goes on: one
// failing object must not stall every other object on the same loop.
void report_exception() {
  try {
    // Rethrows the exception being handled to sort it by type, so this may only be called from
    // inside a catch block. The first matching clause wins, hence the order from special to
    // general.
    throw;
  } catch (const eThreadInvalid &e) {
    std::cerr << "run_loop" << ": ERROR, caught eThreadInvalid: " << e.what()
              << std::endl;
  } catch (const eThreadNotFound &e) {
    std::cerr << "run_loop" << ": ERROR, caught eThreadNotFound: " << e.what()
              << std::endl;
  } catch (const eThreadBase &e) {
    std::cerr << "run_loop" << ": ERROR, caught eThreadBase: " << e.what()
              << std::endl;
  } catch (const std::runtime_error &e) {
    std::cerr << "run_loop" << ": ERROR, caught runtimer_error: " << e.what()
              << std::endl;
  } catch (const std::exception &e) {
    std::cerr << "run_loop" << ": ERROR, caught exception: " << e.what()
              << std::endl;
  } catch (...) {
    std::cerr << "run_loop" << ": ERROR, caught unknown error" << std::endl;
  }
}

} // namespace

// ctimer_env, cthread_env

ctimer_env::~ctimer_env() = default;

// An object is in envs from its construction until unregister_env() moves it to envs_leaving, so
// it is never in both; the destructor clears either. envs_lock covers both sets and the serial
// counter.
std::set<cthread_env *> cthread_env::envs;
std::set<cthread_env *> cthread_env::envs_leaving;
crwlock cthread_env::envs_lock;
uint64_t cthread_env::last_serial = 0;

cthread_env::cthread_env() {
  AcquireReadWriteLock lock(envs_lock);
  serial = ++last_serial;
  envs.insert(this);
}

// A copy is an object in its own right: it gets a new serial and its own entry, and takes over
// none of the watches or timers of the source.
cthread_env::cthread_env(const cthread_env &other) : ctimer_env(other) {
  AcquireReadWriteLock lock(envs_lock);
  serial = ++last_serial;
  envs.insert(this);
}

// Runs after the destructors of derived classes. Without an earlier unregister_env() the object
// therefore still counts as registered while its derived part is being torn down.
cthread_env::~cthread_env() {
  AcquireReadWriteLock lock(envs_lock);
  envs.erase(this);
  envs_leaving.erase(this);
}

void cthread_env::unregister_env() {
  AcquireReadWriteLock lock(envs_lock);
  if (envs.erase(this) > 0)
    envs_leaving.insert(this);
}

bool cthread_env::is_registered(const cthread_env *env) {
  AcquireReadLock lock(envs_lock);
  return envs.count(const_cast<cthread_env *>(env)) > 0;
}

cthread_env::standing cthread_env::standing_of(const cthread_env *env,
                                              uint64_t serial) {
  AcquireReadLock lock(envs_lock);
  // Read under the lock: the base of an object in either set is alive, and
  // its serial was written before it entered the registry.
  auto *e = const_cast<cthread_env *>(env);
  // If an object with serial 7 is destroyed and a new one with serial 9 lands on the same address,
  // a timer armed by the first still carries 7 and gets unknown, so the new object is not called
  // for it.
  if (envs.count(e) > 0)
    return e->serial == serial ? standing::registered : standing::unknown;
  if (envs_leaving.count(e) > 0 && e->serial == serial)
    return standing::leaving;
  return standing::unknown;
}

// ctimer

bool ctimer::operator<(const ctimer &other) const {
  // Expiry comes first so that the first element of the set is the next one due. Id and object
  // break ties; without them two timers due at the same instant would count as equal and one would
  // be lost.
  if (expiry != other.expiry)
    return expiry < other.expiry;
  if (timer_id != other.timer_id)
    return timer_id < other.timer_id;
  return std::less<const cthread_env *>()(env, other.env);
}

std::ostream &operator<<(std::ostream &os, const ctimer &timer) {
  return os << "<ctimer id: " << timer.get_timer_id()
            << " expiry: " << timer.get_expiry().str()
            << " env: " << static_cast<const void *>(timer.get_env()) << " >"
            << std::endl;
}

// cthread: life cycle

cthread::cthread(uint32_t thread_num) : thread_num(thread_num) {
  initialize();
}

cthread::~cthread() {
  // release() can throw, and an exception leaving a destructor would end the program.
  try {
    release();
  } catch (const std::exception &e) {
    std::cerr << "~cthread" << "(): failed with " << e.what() << std::endl;
  }
}

void cthread::initialize() {
  running = false;
  tid = 0;
  epfd = epoll_create1(EPOLL_CLOEXEC);
  if (epfd < 0)
    throw eSysCall("eSysCall", "epoll_create", source_file, "initialize",
                   __LINE__);
  // Non-blocking, so that neither the loop reading the counter nor a thread writing to it can get
  // stuck.
  event_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (event_fd < 0) {
    // The exception is built before close(), which may overwrite the errno of the call that
    // failed.
    eSysCall e("eSysCall", "eventfd", source_file, "initialize", __LINE__);
    close(epfd);
    epfd = -1;
    throw e;
  }
  struct epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = event_fd;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, event_fd, &ev) < 0 && errno != EEXIST) {
    eSysCall e("eSysCall", "epoll_ctl (EPOLL_CTL_ADD)", source_file,
               "initialize", __LINE__);
    close(event_fd);
    close(epfd);
    event_fd = epfd = -1;
    throw e;
  }
}

void cthread::start(const std::string &name) {
  if (started)
    return;
  // Set before the thread exists, because run_loop() tests it at once and would end immediately if
  // it were still false.
  running = true;
  thread_name = name;
  // A loop stopped before it read the counter left these set.
  signalled = false;
  woken_locally = false;
  pthread_t t;
  int rc = pthread_create(&t, nullptr, &cthread::start_loop, this);
  if (rc != 0) {
    running = false;
    // pthread_create returns its error code and leaves errno alone, so the code is put there for
    // the exception.
    errno = rc;
    throw eSysCall("eSysCall", "pthread_create", source_file, "start",
                   __LINE__);
  }
  tid = t;
  // Linux takes at most 15 characters plus the terminating zero; a longer name is kept in
  // thread_name only.
  if (!name.empty() && name.size() <= 15)
    pthread_setname_np(t, name.c_str());
  started = true;
  VLOG(5) << "start num=" << thread_num << " name=" << thread_name;
}

void cthread::stop() {
  if (!started)
    return;
  // The order matters: running is cleared first so that the woken loop sees it, and started is
  // still true because wakeup() does nothing without it.
  running = false;
  wakeup(nullptr);
  // A thread cannot join itself. started stays true here, so a later stop() from another thread
  // still joins the ended loop.
  if (is_loop_thread())
    return; // the loop ends after the current callback
  if (pthread_join(tid.load(), nullptr) != 0)
    pthread_cancel(tid.load());
  started = false;
  VLOG(5) << "stop num=" << thread_num << " name=" << thread_name;
}

// The thread is stopped before the descriptors are closed, since the loop waits on them. Setting
// both to -1 makes a second call, such as the destructor's after an explicit release(), return
// early.
void cthread::release() {
  clear_timers();
  stop();
  {
    AcquireReadWriteLock lock(rwlock);
    for (const auto &w : fds)
      epoll_ctl(epfd, EPOLL_CTL_DEL, w.first, nullptr);
    fds.clear();
  }
  if (epfd < 0)
    return;
  int rc = 0;
  if (event_fd >= 0)
    rc = epoll_ctl(epfd, EPOLL_CTL_DEL, event_fd, nullptr);
  // Saved because the close() calls below may change errno before it is examined.
  int err = errno;
  if (event_fd >= 0)
    close(event_fd);
  close(epfd);
  event_fd = epfd = -1;
  if (rc < 0 && err != ENOENT) {
    errno = err;
    throw eSysCall("eSysCall", "epoll_ctl (EPOLL_CTL_DEL)", source_file,
                   "release", __LINE__);
  }
}

bool cthread::is_loop_thread() const {
  pthread_t t = tid.load();
  return t != 0 && pthread_equal(t, pthread_self());
}

void *cthread::start_loop(void *arg) {
  auto *t = static_cast<cthread *>(arg);
  // The new thread may reach its first callback before start() has stored the id, and
  // is_loop_thread() must already be right by then.
  t->tid = pthread_self();
  t->run_loop();
  return nullptr;
}

// cthread: the loop

void cthread::run_loop() {
  result = 0;
  sigset_t all;
  // epoll_pwait applies this mask for the duration of the wait only, so signals that can be
  // blocked do not cut it short.
  sigfillset(&all);
  struct epoll_event events[max_events];

  while (running) {
    try {
      int wait_ms = max_wait_ms;
      {
        AcquireReadLock lock(rwlock);
        if (!timers.empty()) {
          ctimespec span = timers.begin()->get_expiry() - ctimespec::now();
          // Round up: waking before the expiry would only spin until it.
          int64_t ms = span.get_tv_sec() * 1000 +
                       (span.get_tv_nsec() + 999999) / 1000000;
          // With 2,500,000 ns left, the rounding gives 3 ms. The minimum is taken in 64 bits
          // before the cast, so a far expiry cannot overflow the int.
          wait_ms = static_cast<int>(std::min<int64_t>(ms, max_wait_ms));
        }
      }

      // A wake-up requested on the loop thread writes nothing to event_fd, so sleeping here would
      // delay it; the descriptors are only polled and the wake-up is served at the end of the
      // round.
      if (woken_locally.load())
        wait_ms = 0;
      int rc = epoll_pwait(epfd, events, max_events, wait_ms, &all);
      // Kept aside because the timer callbacks run before the result is examined and may change
      // errno.
      int err = errno;
      if (!running)
        break;

      // Due timers run on each round, even when the wait was interrupted or failed; descriptor
      // events and local wake-ups follow.
      run_timers();
      if (!running)
        break;

      if (rc < 0) {
        if (err == EINTR)
          continue;
        result = -1;
        break;
      }
      // running is tested for each event, so that after a stop() from a callback the rest of the
      // batch is not delivered.
      for (int i = 0; i < rc && running; ++i)
        handle_event(events[i].events, events[i].data.fd);
      // The flag is cleared before the pass, so a wake-up requested by one of its callbacks sets
      // it again and gets a round of its own.
      if (running && woken_locally.exchange(false))
        handle_wakeup();
    } catch (...) {
      report_exception();
    }
  }
}

// Takes one due timer at a time and looks at the head of the set afresh after each callback, since
// that may have added or dropped timers. A timer re-armed with an expiry already past runs again
// in this same call, ahead of the descriptor events.
void cthread::run_timers() {
  for (;;) {
    ctimer timer;
    {
      AcquireReadWriteLock lock(rwlock);
      if (timers.empty() || timers.begin()->get_expiry() > ctimespec::now())
        return;
      timer = *timers.begin();
      // Timers fire once: both entries are gone before the callback, which may therefore arm the
      // same id again.
      timers.erase(timers.begin());
      timer_index.erase(timer_key(timer.get_env(), timer.get_timer_id()));
      callback_t c;
      c.kind = test_hooks::timeout;
      c.env = timer.get_env();
      c.timer_id = timer.get_timer_id();
      // Re-armed by the callback a drop waits for: the drop takes it back.
      if (being_dropped(c))
        continue;
      // Marked while rwlock is still held. A drop takes the same lock, so it finds either the
      // timer to erase or the callback to wait for, with no gap in between.
      begin_dispatch(c);
    }
    dispatch_scope scope(*this);
    if (!running)
      return;
    try {
      switch (cthread_env::standing_of(timer.get_env(), timer.serial)) {
        case cthread_env::standing::registered: break;
        // Fell due while its owner is being destroyed, before the owner
        // dropped it: an ordinary end, nothing to call.
        case cthread_env::standing::leaving:
          VLOG(5) << "run_loop timer of an object being destroyed dropped:"
                  << " id=" << timer.get_timer_id() << " env="
                  << static_cast<const void *>(timer.get_env());
          continue;
        case cthread_env::standing::unknown:
          throw eThreadNotFound("thread environment not found");
      }
      hook_decided(timer.get_env(), test_hooks::timeout);
      timer.get_env()->handle_timeout(*this, timer.get_timer_id());
    } catch (...) {
      report_exception();
    }
  }
}

void cthread::handle_event(uint32_t events, int fd) {
  if (fd == event_fd) {
    if (events & EPOLLIN) {
      uint64_t count;
      // The value is of no interest; reading resets the counter.
      if (read(event_fd, &count, sizeof(count)) < 0) {
      }
      // Cleared after the read, before the pending set is taken: a waker
      // that found it set is in the set; one after it writes again. Cleared
      // before the read, a write made meanwhile would be read here and leave
      // it set with nothing to wake the loop.
      signalled = false;
      handle_wakeup();
    }
    return;
  }

  cthread_env *owner = nullptr;
  uint32_t interest = 0;
  // A batch can hold an event for a descriptor that an earlier callback of the same batch dropped,
  // so the watch is looked up for each event.
  if (!lookup(fd, owner, interest, true))
    return;
  dispatch_scope scope(*this);

  bool trouble = (events & (EPOLLERR | EPOLLHUP)) != 0;
  if (!(interest & (EPOLLIN | EPOLLOUT))) {
    // Error and hang-up are reported whatever the interest; with nobody
    // listening a level-triggered report would wake the loop for ever. Take
    // the descriptor out of epoll and keep the watch: a later add_read_fd or
    // add_write_fd puts it back.
    if (trouble) {
      AcquireReadWriteLock lock(rwlock);
      auto it = fds.find(fd);
      // The interest is read again under the write lock, because another thread may have added
      // some since the lookup; the descriptor must then stay in epoll.
      if (it != fds.end() && !(it->second.events & (EPOLLIN | EPOLLOUT)))
        epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    }
    return;
  }

  // A hang-up or error goes to the read handler (its read sees the end or
  // the error), or to the write handler when only writing is watched.
  bool do_read = (interest & EPOLLIN) && ((events & EPOLLIN) || trouble);
  // With both directions watched, a bare EPOLLHUP goes to the read handler only; with just
  // EPOLLOUT watched it goes to the write handler. EPOLLIN and EPOLLOUT together call both, read
  // first.
  bool do_write =
      (interest & EPOLLOUT) && ((events & EPOLLOUT) || (trouble && !do_read));
  try {
    if (do_read) {
      hook_decided(owner, test_hooks::event);
      owner->handle_read_event(*this, fd);
    }
    if (do_write) {
      // The read handler may have dropped the descriptor, ended its write interest or changed its
      // owner, so nothing from the first lookup is reused. Ending the dispatch first releases
      // drops waiting for the read callback; the lookup then marks the write callback as a new
      // one.
      end_dispatch();
      if (!lookup(fd, owner, interest, true) || !(interest & EPOLLOUT))
        return;
      hook_decided(owner, test_hooks::event);
      owner->handle_write_event(*this, fd);
    }
  } catch (const eThreadNotFound &) {
    // The watch or its owner went away meanwhile.
  } catch (...) {
    report_exception();
  }
}

void cthread::handle_wakeup() {
  {
    AcquireReadWriteLock lock(rwlock);
    // Requests made during the pass go into the emptied set and wait for the next one, so an
    // object that wakes itself each time cannot keep the loop from timers and descriptors.
    wakeups_in_pass.swap(wakeups);
  }
  // One object at a time leaves the pass under the lock, so that a
  // drop_wakeup meanwhile takes out the ones not yet called.
  for (;;) {
    cthread_env *env;
    uint64_t serial;
    {
      AcquireReadWriteLock lock(rwlock);
      if (wakeups_in_pass.empty())
        return;
      env = wakeups_in_pass.begin()->first;
      serial = wakeups_in_pass.begin()->second;
      wakeups_in_pass.erase(wakeups_in_pass.begin());
      callback_t c;
      c.kind = test_hooks::wakeup;
      c.env = env;
      // Asked for by the callback a drop waits for: the drop takes it back.
      if (being_dropped(c))
        continue;
      begin_dispatch(c);
    }
    dispatch_scope scope(*this);
    // The object may have gone, or its address been reused, since it asked. Unlike an orphaned
    // timer, this is skipped without a report.
    if (!cthread_env::is_registered(env, serial))
      continue;
    try {
      hook_decided(env, test_hooks::wakeup);
      env->handle_wakeup(*this);
    } catch (const eThreadNotFound &) {
    } catch (...) {
      report_exception();
    }
  }
}

// One slot is enough because callbacks run one after the other on the loop thread. Where both
// locks are held, rwlock is taken before dispatch_mutex; keep that order.
void cthread::begin_dispatch(const callback_t &c) {
  std::lock_guard<std::mutex> guard(dispatch_mutex);
  dispatching = c;
  is_dispatching = true;
}

// A second call for the same callback changes nothing, so dispatch_seq grows by exactly one for
// each callback and waiters can tell them apart.
void cthread::end_dispatch() {
  std::lock_guard<std::mutex> guard(dispatch_mutex);
  if (!is_dispatching)
    return;
  is_dispatching = false;
  ++dispatch_seq;
  dispatch_done.notify_all();
}

// cthread: drops

bool cthread::callback_t::ended_by(const callback_t &d) const {
  if (kind != d.kind)
    return false;
  // A drop that names a descriptor matches on the descriptor alone, whoever owns the watch;
  // without one it matches all events of the object.
  switch (kind) {
    case test_hooks::wakeup: return env == d.env;
    case test_hooks::timeout:
      return env == d.env && (d.any_id || timer_id == d.timer_id);
    case test_hooks::event: return d.fd >= 0 ? fd == d.fd : env == d.env;
  }
  return false;
}

bool cthread::callback_t::waited_for_by(const callback_t &d) const {
  // Whatever the kind: a callback of the object may ask for any other.
  if (d.env != nullptr)
    return env == d.env;
  // A drop without an object comes from drop_fd(), which waits only for an event of that very
  // descriptor.
  return kind == test_hooks::event && fd == d.fd;
}

// The caller holds rwlock, which guards the list of drops still waiting.
bool cthread::being_dropped(const callback_t &c) const {
  for (const callback_t &d : drops)
    if (c.ended_by(d))
      return true;
  return false;
}

// The caller holds rwlock for writing. Returns whether anything was there to erase; finding
// nothing is not an error.
bool cthread::erase_dropped(const callback_t &d) {
  bool erased = false;
  switch (d.kind) {
    case test_hooks::wakeup:
      erased = wakeups.erase(d.env) > 0;
      // The erase stands left of the || so that it runs even when the first set already had a
      // match.
      erased = wakeups_in_pass.erase(d.env) > 0 || erased;
      break;
    case test_hooks::timeout:
      // The index is sorted by object and then id, so the timers of one object lie side by side
      // and the walk ends at the first foreign key.
      for (auto it = timer_index.lower_bound(timer_key(d.env, d.timer_id));
           it != timer_index.end() && it->first.first == d.env &&
           (d.any_id || it->first.second == d.timer_id);) {
        // Taken before the erase, which invalidates the current iterator.
        auto next = std::next(it);
        erase_timer(it);
        it = next;
        erased = true;
      }
      break;
    case test_hooks::event:
      // The table is keyed by descriptor, so dropping by object has to scan all of it.
      for (auto it = d.fd >= 0 ? fds.find(d.fd) : fds.begin();
           it != fds.end();) {
        if (d.fd < 0 && it->second.env != d.env) {
          ++it;
          continue;
        }
        epoll_ctl(epfd, EPOLL_CTL_DEL, it->first, nullptr);
        it = fds.erase(it);
        erased = true;
        if (d.fd >= 0)
          break;
      }
      break;
  }
  return erased;
}

// Decides whether the drop has to wait; called with rwlock held for writing. On the loop thread it
// never waits, since the callback under way would be the caller itself and could not end.
bool cthread::begin_drop(const callback_t &d, drop_mode mode, uint64_t &seq) {
  if (mode != drop_mode::wait || (d.env == nullptr && d.fd < 0) ||
      is_loop_thread())
    return false;
  {
    std::lock_guard<std::mutex> guard(dispatch_mutex);
    if (!is_dispatching || !dispatching.waited_for_by(d))
      return false;
    // The number is read while the callback is known to be running, so a change means that this
    // one has ended, even if another has begun by then.
    seq = dispatch_seq;
  }
  // From here until end_drop() the loop discards whatever the running callback asks for again,
  // such as a timer it re-arms.
  drops.push_back(d);
  return true;
}

// Must be entered without rwlock, which the callback being waited for may need. For the same
// reason a caller in wait mode must not hold any lock of its own that the callback takes.
void cthread::end_drop(const callback_t &d, uint64_t seq) {
  test_hooks *h = hooks.load();
  if (h)
    h->drop_waits(*this, d.env, d.kind);
  {
    std::unique_lock<std::mutex> guard(dispatch_mutex);
    // If seq is 41, the wait ends once the counter has moved on to 42 or beyond. Testing
    // is_dispatching instead could miss the end when the next callback starts right away.
    dispatch_done.wait(guard, [&] { return dispatch_seq != seq; });
  }
  if (h)
    h->drop_waited(*this, d.env, d.kind);
  AcquireReadWriteLock lock(rwlock);
  // Erases a second time, now for what the callback added while the drop was waiting.
  erase_dropped(d);
  for (auto it = drops.begin(); it != drops.end(); ++it)
    if (it->kind == d.kind && it->env == d.env && it->fd == d.fd &&
        it->timer_id == d.timer_id && it->any_id == d.any_id) {
      // Only one equal entry goes: two threads dropping the same thing each put in their own, and
      // the other must stay until its owner is done.
      drops.erase(it);
      break;
    }
}

// Erasing and deciding to wait happen under one hold of the lock, so that no callback can start
// between them. The result covers only what was pending at the call, not what the second erase
// finds.
bool cthread::drop(const callback_t &d, drop_mode mode) {
  uint64_t seq = 0;
  bool erased, wait;
  {
    AcquireReadWriteLock lock(rwlock);
    erased = erase_dropped(d);
    wait = begin_drop(d, mode, seq);
  }
  // A shorter wait, or none: the loop computes it afresh.
  if (erased && d.kind == test_hooks::timeout && !is_loop_thread())
    wakeup(nullptr);
  if (wait)
    end_drop(d, seq);
  return erased;
}

std::atomic<cthread::test_hooks *> cthread::hooks{nullptr};

void cthread::set_test_hooks(test_hooks *h) { hooks = h; }

void cthread::hook_decided(cthread_env *env, kind_t kind) {
  if (test_hooks *h = hooks.load())
    h->decided(*this, env, kind);
}

// cthread: descriptor watches

void cthread::log_fd(const char *op, int fd, const cthread_env *owner,
                     int edge) const {
  // Checked first so that the text is not built for nothing. A negative edge leaves the object and
  // trigger mode out of the line.
  if (!VLOG_IS_ON(7))
    return;
  std::ostringstream os;
  os << op << " fd=" << fd;
  if (edge >= 0)
    os << " env=" << static_cast<const void *>(owner)
       << " edge-triggered=" << edge;
  os << " thread: " << " tid=0x" << std::hex << tid.load() << std::dec
     << " num=" << thread_num << " name=" << thread_name
     << " ptr=" << static_cast<const void *>(this);
  VLOG(7) << os.str();
}

// Fails when there is no watch, when a waiting drop covers it, or when the owner is no longer
// registered under the serial noted in the watch. With dispatch set, the callback is left marked
// as under way only on success.
bool cthread::lookup(int fd, cthread_env *&owner, uint32_t &events,
                     bool dispatch) {
  AcquireReadLock lock(rwlock);
  auto it = fds.find(fd);
  if (it == fds.end())
    return false;
  owner = it->second.env;
  events = it->second.events;
  callback_t c;
  c.kind = test_hooks::event;
  c.env = owner;
  c.fd = fd;
  // Watched again by the callback a drop waits for: the drop takes it back.
  if (being_dropped(c))
    return false;
  // Marked before the registry check: an owner that leaves the registry
  // and then drops its watches either is skipped here or waited for.
  if (dispatch)
    begin_dispatch(c);
  bool live;
  {
    // Taken inside rwlock; code that holds envs_lock must not go on to take rwlock, or the two
    // could deadlock.
    AcquireReadLock registry(cthread_env::envs_lock);
    // Membership is tested before the serial is read, because the pointer may name an object that
    // has been destroyed.
    live = cthread_env::envs.count(owner) > 0 &&
           owner->serial == it->second.serial;
  }
  if (!live && dispatch)
    end_dispatch();
  return live;
}

// Throws both for an unknown descriptor and for an owner that has gone. The locks end with the
// call, so the caller has to make sure that the object outlives its use of the pointer.
cthread_env *cthread::env(int fd) const {
  AcquireReadLock lock(rwlock);
  auto it = fds.find(fd);
  if (it == fds.end())
    throw eThreadNotFound(
        "file descriptor to thread environment mapping not found");
  AcquireReadLock registry(cthread_env::envs_lock);
  if (!cthread_env::envs.count(it->second.env) ||
      it->second.env->serial != it->second.serial)
    throw eThreadNotFound("thread environment not found");
  return it->second.env;
}

bool cthread::has_fd(int fd) const {
  AcquireReadLock lock(rwlock);
  return fds.count(fd) > 0;
}

void cthread::add_fd(cthread_env *env, int fd, bool exception, bool edge) {
  if (!env)
    throw eThreadInvalid("thread environment must not be null");
  AcquireReadWriteLock lock(rwlock);
  // An existing watch is left as it is, with its first owner and trigger mode, even if another
  // object or mode is passed now.
  if (fds.count(fd))
    return;
  uint32_t interest = edge ? static_cast<uint32_t>(EPOLLET) : 0u;
  log_fd("add_fd", fd, env, edge ? 1 : 0);
  struct epoll_event ev = {};
  ev.events = interest;
  ev.data.fd = fd;
  if (epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev) < 0 && errno != EEXIST &&
      exception)
    throw eSysCall("eSysCall", "epoll_ctl (EPOLL_CTL_ADD)", source_file,
                   "add_fd", __LINE__);
  // The serial is stored with the pointer so that later lookups notice when the address belongs to
  // another object.
  fds[fd] = fd_priv_data_t{interest, env, env->serial};
}

void cthread::set_interest(const char *op, int fd, uint32_t set,
                           uint32_t clear, bool exception) {
  AcquireReadWriteLock lock(rwlock);
  auto it = fds.find(fd);
  if (it == fds.end())
    return;
  // With EPOLLIN and EPOLLET held, setting EPOLLOUT gives all three, and clearing EPOLLIN then
  // leaves EPOLLOUT and EPOLLET: the trigger mode survives changes of interest.
  it->second.events = (it->second.events | set) & ~clear;
  bool adding = set != 0;
  log_fd(op, fd, it->second.env,
         adding ? ((it->second.events & EPOLLET) ? 1 : 0) : -1);
  struct epoll_event ev = {};
  ev.events = it->second.events;
  ev.data.fd = fd;
  if (epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev) < 0) {
    // The descriptor has a watch but is not in epoll, for instance because handle_event() took it
    // out after a hang-up with no interest; it is put back with the new interest.
    if (errno == ENOENT) {
      epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
    } else if (exception) {
      throw eSysCall("eSysCall", "epoll_ctl (EPOLL_CTL_MOD)", source_file, op,
                     __LINE__);
    }
  }
}

void cthread::add_read_fd(cthread_env *env, int fd, bool exception,
                          bool edge) {
  // Creates the watch without interest if there is none; the next call adds the direction. Reading
  // and writing thus share one watch per descriptor.
  add_fd(env, fd, exception, edge);
  set_interest("add_read_fd", fd, EPOLLIN, 0, exception);
}

void cthread::add_write_fd(cthread_env *env, int fd, bool exception,
                           bool edge) {
  add_fd(env, fd, exception, edge);
  set_interest("add_write_fd", fd, EPOLLOUT, 0, exception);
}

void cthread::drop_read_fd(int fd, bool exception) {
  // Only the interest goes. The watch and its owner stay, and has_fd() still answers true until
  // the descriptor is dropped.
  set_interest("drop_read_fd", fd, 0, EPOLLIN, exception);
}

void cthread::drop_write_fd(int fd, bool exception) {
  set_interest("drop_write_fd", fd, 0, EPOLLOUT, exception);
}

void cthread::drop_fd(int fd, bool exception, drop_mode mode) {
  callback_t d;
  d.kind = test_hooks::event;
  d.fd = fd;
  uint64_t seq = 0;
  bool wait;
  {
    AcquireReadWriteLock lock(rwlock);
    auto it = fds.find(fd);
    if (it != fds.end()) {
      log_fd("drop_fd", fd, nullptr, -1);
      // ENOENT is accepted because handle_event() may have taken the descriptor out already. Any
      // other failure throws before the watch is erased, if asked to. Drop before closing:
      // epoll_ctl fails with EBADF on a closed descriptor.
      if (epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr) < 0 && errno != ENOENT &&
          exception)
        throw eSysCall("eSysCall", "epoll_ctl (EPOLL_CTL_DEL)", source_file,
                       "drop_fd", __LINE__);
      fds.erase(it);
    }
    // Also without a watch: an event of it may be under way.
    wait = begin_drop(d, mode, seq);
  }
  if (wait)
    end_drop(d, seq);
}

void cthread::drop_fds(cthread_env *env, drop_mode mode) {
  callback_t d;
  d.kind = test_hooks::event;
  d.env = env;
  drop(d, mode);
}

// cthread: timers

void cthread::erase_timer(std::map<timer_key, ctimespec>::iterator it) {
  // The index supplies the expiry needed to find the entry in the sorted set. Both containers
  // change together under the write lock; an entry left in one alone would break get_timer() or
  // fire a dropped timer.
  timers.erase(ctimer(it->first.first, it->first.second, it->second));
  timer_index.erase(it);
}

bool cthread::add_timer(cthread_env *env, uint32_t timer_id,
                        const ctimespec &expiry) {
  bool first;
  {
    AcquireReadWriteLock lock(rwlock);
    // If the earliest expiry is at 100, a new one at 80 wakes the loop to shorten its sleep, while
    // one at 100 or 120 does not. Moving the earliest timer back needs no signal either: the loop
    // wakes at the old time and computes again.
    first = timers.empty() || expiry < timers.begin()->get_expiry();
    auto it = timer_index.find(timer_key(env, timer_id));
    // An object has at most one timer per id, so arming an id again moves its timer.
    if (it != timer_index.end())
      erase_timer(it);
    ctimer t(env, timer_id, expiry);
    t.serial = env ? env->serial : 0;
    timers.insert(t);
    timer_index[timer_key(env, timer_id)] = expiry;
  }
  if (first && !is_loop_thread())
    wakeup(nullptr);
  return true;
}

bool cthread::drop_timer(cthread_env *env, uint32_t timer_id, drop_mode mode) {
  callback_t d;
  d.kind = test_hooks::timeout;
  d.env = env;
  d.timer_id = timer_id;
  return drop(d, mode);
}

void cthread::drop_timers(cthread_env *env, drop_mode mode) {
  callback_t d;
  d.kind = test_hooks::timeout;
  d.env = env;
  d.any_id = true;
  drop(d, mode);
}

bool cthread::has_timer(cthread_env *env, uint32_t timer_id) const {
  AcquireReadLock lock(rwlock);
  return timer_index.count(timer_key(env, timer_id)) > 0;
}

const ctimer &cthread::get_timer(cthread_env *env, uint32_t timer_id) const {
  // The reference points into the set and the lock ends with the call, so it holds only until the
  // timer fires, is dropped or is armed again.
  AcquireReadLock lock(rwlock);
  auto it = timer_index.find(timer_key(env, timer_id));
  if (it == timer_index.end())
    throw eThreadNotFound("cthread::get_timer() timer_id not found");
  return *timers.find(ctimer(env, timer_id, it->second));
}

void cthread::clear_timers() {
  // Affects pending timers only; a timeout callback already under way is not waited for.
  AcquireReadWriteLock lock(rwlock);
  timers.clear();
  timer_index.clear();
}

size_t cthread::timers_size() const {
  AcquireReadLock lock(rwlock);
  return timers.size();
}

// cthread: wake-ups

void cthread::wakeup(cthread_env *env) {
  if (!started)
    return;
  if (env) {
    AcquireReadWriteLock lock(rwlock);
    auto pending = wakeups.emplace(env, env->serial);
    // Already pending: whoever queued it has signalled the loop, which has
    // not taken the pending set yet. One left behind by an object gone
    // from this address now belongs to the one asking.
    if (!pending.second) {
      pending.first->second = env->serial;
      return;
    }
  }
  if (env && is_loop_thread()) {
    // The loop is awake, being the caller, so a flag that it tests before its next wait replaces
    // the system call.
    woken_locally = true;
    return;
  }
  // One write serves all wakers until the loop has read the counter and cleared the flag.
  if (signalled.exchange(true))
    return;
  uint64_t one = 1;
  // EAGAIN means that the counter is full, so the descriptor is readable anyway and the loop will
  // wake.
  if (write(event_fd, &one, sizeof(one)) < 0 && errno != EINTR &&
      errno != EAGAIN) {
    // Reset so that the next waker tries to write again instead of relying on a signal that was
    // never sent.
    signalled = false;
    throw eSysCall("eSysCall", "write to event_fd", source_file, "wakeup",
                   __LINE__);
  }
}

void cthread::drop_wakeup(cthread_env *env) {
  callback_t d;
  d.kind = test_hooks::wakeup;
  d.env = env;
  // Waits, when called off the loop thread, for whatever callback of the object is under way, not
  // just a wake-up, since any of them could ask for a new one.
  drop(d, drop_mode::wait);
}

std::ostream &operator<<(std::ostream &os, const cthread &t) {
  os << "cthread, " << "tid: " << static_cast<unsigned long>(t.tid.load()) << ", " << "num: " << t.thread_num
     << ", " << "name: " << t.thread_name << " " << std::endl;
  AcquireReadLock lock(t.rwlock);
  if (t.timers.empty()) {
    os << "timers list is EMPTY" << std::endl;
    return os;
  }
  // The span operator never goes below zero: a timer already due reads 0.
  os << "next timeout: " << (t.timers.begin()->get_expiry() - ctimespec::now()).get_ms() << std::endl;
  for (size_t i = 0; i < t.timers.size(); ++i)
    os << "timer: " << "<ctimer: >" << std::endl;
  return os;
}

} // namespace velt
