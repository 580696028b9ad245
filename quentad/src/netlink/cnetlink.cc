// The mirror's object, its caches, its thread and the run state machine.
#include "netlink/cnetlink.h"

#include <systemd/sd-daemon.h>

#include <cassert>
#include <chrono>
#include <fstream>
#include <thread>

#include <gflags/gflags.h>
#include <glog/logging.h>
#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/msg.h>
#include <netlink/route/link.h>
#include <netlink/route/neighbour.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <velt/common/cvelsock_batch.h>

#include "netlink/libnl37.h"
#include "netlink/nl_bond.h"
#include "netlink/nl_bridge.h"
#include "netlink/nl_interface.h"
#include "netlink/nl_l3.h"
#include "netlink/nl_recv_buffer.h"
#include "netlink/nl_vlan.h"
#include "netlink/nl_vxlan.h"
#include "netlink/packet.h"
#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"
#include "of-dpa/switch_work.h"

DECLARE_bool(clear_switch_configuration);
DECLARE_bool(multicast);

namespace quenta {

namespace {

int nl_overrun_handler_verbose(nl_msg *msg, void *) {
  LOG(ERROR) << __FUNCTION__ << ": got called with msg=" << msg;
  return NL_STOP;
}

int nl_invalid_handler_verbose(nl_msg *msg, void *) {
  LOG(ERROR) << __FUNCTION__ << ": got called with msg=" << msg;
  return NL_STOP;
}

constexpr uint32_t resend_timer = 0;

// The longest a message to the switch waits for the rest of its batch.
constexpr std::chrono::microseconds batch_hold_limit(500);

// In a stream of kernel events, the next read waits this long once the
// socket is drained, so that the events come in groups. Woken for each
// event instead, this thread costs the kernel a wake-up per event, paid by
// the program making the changes (up to a fifth of its time). A read is
// part of a stream when its events came within this time of the last read
// or were many; a lone event is read at once and followed by no pause.
constexpr std::chrono::microseconds burst_pause(1000);
constexpr int burst_events = 32;

} // namespace

cnetlink::cnetlink()
    : caches(NL_MAX_CACHE, nullptr),
      router(std::make_unique<nl37::change_router>(
          [](nl_cache *cache, nl_object *old_obj, nl_object *new_obj,
             uint64_t diff, int action, void *data) {
            // A long burst of events that program little does not keep
            // what the few programmed from the switch until its end.
            velt::cvelsock_batch::flush_older(batch_hold_limit);
            nl_cb_v2(cache, old_obj, new_obj, diff, action, data);
          },
          this)) {
  iface = std::make_shared<nl_interface>(this);
  bond = std::make_shared<nl_bond>(this);
  vlan = std::make_shared<nl_vlan>(this);
  l3 = std::make_shared<nl_l3>(vlan, this);
  vxlan = std::make_shared<nl_vxlan>(l3, this);

  if (nl37::install() < 0)
    LOG(FATAL) << "cnetlink: libnl 3.7.0 as built against is required";

  sock_tx = nl_socket_alloc();
  if (!sock_tx)
    LOG(FATAL) << "cnetlink: failed to create netlink socket";
  nl_connect(sock_tx, NETLINK_ROUTE);
  set_nl_socket_buffer_sizes(sock_tx);

  thread.start("netlink");
  init_caches();
}

cnetlink::~cnetlink() {
  thread.stop();
  thread.drop_fds(this);
  bridge.reset();
  destroy_caches();
  for (auto &rec : packet_in)
    packet_free(rec.pkt);
  if (sock_mon)
    nl_socket_free(sock_mon);
  if (sock_tx)
    nl_socket_free(sock_tx);
}

void cnetlink::init_caches() {
  sock_mon = nl_socket_alloc();
  if (!sock_mon)
    LOG(FATAL) << "init_caches: failed to create netlink socket";
  nl_socket_modify_cb(sock_mon, NL_CB_OVERRUN, NL_CB_CUSTOM,
                      nl_overrun_handler_verbose, nullptr);
  nl_socket_modify_cb(sock_mon, NL_CB_INVALID, NL_CB_CUSTOM,
                      nl_invalid_handler_verbose, nullptr);
  // A switch connection told of while a long read is under way is taken up
  // before the next message: the rest of the read is the new switch's, and
  // none of it is refused as work of the old one.
  nl_socket_modify_cb(sock_mon, NL_CB_MSG_IN, NL_CB_CUSTOM,
                      &cnetlink::take_up_before_message, this);
  router->set_before_change(&cnetlink::take_up_before_change, this);

  int rc = nl_cache_mngr_alloc(sock_mon, NETLINK_ROUTE, NL_AUTO_PROVIDE, &mngr);
  if (rc < 0)
    LOG(FATAL) << "init_caches: failed to allocate netlink cache manager";
  set_nl_socket_buffer_sizes(sock_mon);

  // What each cache's failure says: the allocation's text, followed by the
  // result when alloc_rc is set, and the text of a failed add.
  struct cache_spec {
    nl_cache_t slot;
    unsigned int flags;
    int (*alloc)(nl_cache **, unsigned int);
    const char *alloc_failure;
    bool alloc_rc;
    const char *add_failure;
  };
  const cache_spec specs[] = {
      {NL_LINK_CACHE, NL_CACHE_AF_ITER,
       [](nl_cache **c, unsigned int f) {
         return rtnl_link_alloc_cache_flags(nullptr, AF_UNSPEC, c, f);
       },
       ": rtnl_link_alloc_cache_flags failed rc=", true,
       ": add route/link to cache mngr"},
      {NL_ROUTE_CACHE, 0,
       [](nl_cache **c, unsigned int) {
         return nl_cache_alloc_name("route/route", c);
       },
       ": add route/route to cache mngr", false,
       ": add route/route to cache mngr"},
      {NL_ADDR_CACHE, 0,
       [](nl_cache **c, unsigned int) {
         return nl_cache_alloc_name("route/addr", c);
       },
       ": add route/addr to cache mngr", false,
       ": add route/addr to cache mngr"},
      {NL_NEIGH_CACHE, NL_CACHE_AF_ITER,
       [](nl_cache **c, unsigned int f) {
         return rtnl_neigh_alloc_cache_flags(nullptr, c, f);
       },
       ": rtnl_neigh_alloc_cache_flags failed rc=", true,
       ": add route/neigh to cache mngr"},
      {NL_NEXTHOP_CACHE, 0,
       [](nl_cache **c, unsigned int f) {
         return nl37::nh_alloc_cache_flags(nullptr, c, f);
       },
       ": rtnl_nh_alloc_cache_flags failed rc=", true,
       ": add route/nh to cache mngr"},
      {NL_MDB_CACHE, NL_CACHE_AF_ITER,
       [](nl_cache **c, unsigned int f) {
         return nl37::mdb_alloc_cache_flags(nullptr, c, f);
       },
       ": rtnl_mdb_alloc_cache_flags failed rc=", true,
       ": nl_cache_mngr_add_cache_v2: add route/mdb to cache mngr"},
      {NL_BRIDGE_VLAN_CACHE, NL_CACHE_AF_ITER,
       [](nl_cache **c, unsigned int f) {
         return nl37::bridge_vlan_alloc_cache_flags(nullptr, c, f);
       },
       ": rtnl_bridge_vlan_alloc_cache_flags failed rc=", true,
       ": add route/bridge-vlan to cache mngr"},
  };

  for (const auto &spec : specs) {
    if (spec.slot == NL_MDB_CACHE && !FLAGS_multicast)
      continue;
    nl_cache *cache = nullptr;
    rc = spec.alloc(&cache, spec.flags);
    if (rc != 0 && spec.alloc_rc)
      LOG(FATAL) << "init_caches" << spec.alloc_failure << rc;
    if (rc != 0)
      LOG(FATAL) << "init_caches" << spec.alloc_failure;
    caches[spec.slot] = cache;
    rc = router->add_cache(mngr, cache, spec.flags);
    if (rc == -NLE_OPNOTSUPP && spec.slot == NL_BRIDGE_VLAN_CACHE) {
      // No VLAN-filtering bridges in this kernel, hence no entries ever.
      LOG(WARNING) << "init_caches: the kernel has no bridge VLAN database";
      continue;
    }
    if (rc != 0)
      LOG(FATAL) << "init_caches" << spec.add_failure;
  }

  nl_cache_foreach(
      caches[NL_ROUTE_CACHE],
      [](nl_object *o, void *arg) {
        static_cast<cnetlink *>(arg)->note_route_key(o);
      },
      this);
  thread.add_read_fd(this, nl_cache_mngr_get_fd(mngr), true, false);
}

void cnetlink::destroy_caches() {
  // The manager frees the caches it manages; the bridge VLAN cache may not
  // be one of them.
  nl_cache *bv = caches[NL_BRIDGE_VLAN_CACHE];
  if (bv && router->cache_of(nl_cache_get_ops(bv)) != bv)
    nl_cache_free(bv);
  if (mngr)
    nl_cache_mngr_free(mngr);
  mngr = nullptr;
  caches.assign(NL_MAX_CACHE, nullptr);
}

int cnetlink::load_from_file(const std::string &path, int base) {
  std::ifstream file(path);
  std::string word, last;
  while (file >> word)
    last = word;
  return std::stoi(last, nullptr, base);
}

int cnetlink::set_nl_socket_buffer_sizes(nl_sock *sk) {
  int rx = load_from_file("/proc/sys/net/core/rmem_max", 10);
  int tx = load_from_file("/proc/sys/net/core/wmem_max", 10);
  LOG(INFO) << __FUNCTION__ << ": netlink buffers are set to rx_size=" << rx
            << ", tx_size=" << tx;
  int err = nl_socket_set_buffer_size(sk, rx, tx);
  if (err != 0)
    LOG(FATAL) << ": failed to call nl_socket_set_buffer_size: "
               << nl_geterror(err);
  err = nl_socket_set_msg_buf_size(sk, rx);
  if (err != 0)
    LOG(FATAL) << ": failed to call nl_socket_set_msg_buf_size: "
               << nl_geterror(err);
  use_kept_recv_buffer(sk);
  return 0;
}

int cnetlink::send_nl_msg(nl_msg *msg) { return nl_send_sync(sock_tx, msg); }

void cnetlink::set_tapmanager(std::shared_ptr<port_manager> pm) {
  port_man = pm;
  iface->set_tapmanager(pm);
}

// --- run control ---------------------------------------------------------------

void cnetlink::start() {
  if (state == running)
    return;
  VLOG(1) << __FUNCTION__ << ": started netlink processing";
  state = start_requested;
  thread.wakeup(this);
}

void cnetlink::stop() {
  if (state == stopped)
    return;
  VLOG(1) << __FUNCTION__ << ": stopped netlink processing";
  state = stop_requested;
  thread.wakeup(this);
}

void cnetlink::resend_state() {
  // The port devices, bonds and everything Linux holds on them stay while
  // the switch asks for the state: the restart must neither forget them nor
  // let a change made meanwhile fall between stop and start.
  resend_pending = true;
  // What lives on links that outlast the connection is sent again.
  l3_init_requested = true;
  stop();
  thread.add_timer(this, resend_timer, velt::ctimespec::now());
}

void cnetlink::register_switch(switch_interface *s) {
  assert(s && "swi");
  l3->register_switch_interface(s);
  vlan->register_switch_interface(s);
  bond->register_switch_interface(s);
  vxlan->register_switch_interface(s);
  swi = s;
  s->subscribe_to(switch_interface::SWIF_ARP);
}

void cnetlink::unregister_switch(switch_interface *) {
  // Stopped for good: a resend requested meanwhile must not start it again.
  unregistering = true;
  resend_pending = false;
  stop();
  thread.drop_timer(this, resend_timer, velt::cthread::drop_mode::no_wait);
  // Waits until the netlink thread has carried the stop out: from then on
  // it calls nothing of the switch interface until it is started again.
  if (!swi || thread.is_loop_thread())
    return;
  std::unique_lock<std::mutex> lock(stop_mutex);
  stopped_cv.wait(lock, [&] { return state == stopped; });
}

void cnetlink::switch_connected() {
  assert(swi && "swi");
  // Counted before the switch takes any request of this connection: a LAG
  // made from now on belongs to it.
  ++connection;
  lags_to_forget = true;
  overlay_to_forget = true;
  // The L3 module's state belongs to the netlink thread: its init runs
  // there, with the next wake-up.
  l3_init_requested = true;
  thread.wakeup(this);
}

void cnetlink::init_subsystems() {
  assert(swi && "swi");
  l3_init_requested = true;
  thread.wakeup(this);
}

void cnetlink::shutdown_subsystems() {
  port_man->clear_port_maps();
  bond->clear();
}

void cnetlink::carry_out_stop() {
  // A resend restarts at once: the mirror keeps what it knows of the Linux
  // side, which has not changed, and goes on dispatching, so no kernel
  // change is left in the caches only.
  if (resend_pending.exchange(false) && !unregistering) {
    state = running;
    sd_notify(0, "STATUS=Connection broke");
    // An unregistration that came meanwhile must still find it stopped.
    if (!unregistering)
      return;
  }
  shutdown_subsystems();
  state = stopped;
  sd_notify(0, "STATUS=Connection broke");
  std::lock_guard<std::mutex> lock(stop_mutex);
  stopped_cv.notify_all();
}

// --- the netlink thread ----------------------------------------------------

void cnetlink::handle_wakeup(velt::cthread &) {
  if (!swi)
    return;
  // The newest switch connection is taken up before anything else this
  // thread does; a newer one told of meanwhile makes the rest of this one's
  // work refused by the switch interface, and is taken up below.
  const uint32_t serving = connection.load();
  taken_up = serving;
  switch_work::take_up(connection, serving);
  switch (state.load()) {
  case stop_requested:
    carry_out_stop();
    break;
  case start_requested:
    state = running;
    break;
  default:
    break;
  }

  if (!work_for_connection(serving))
    return;

  if (state != running)
    return;
  int left = handle_source_mac_learn();
  left += handle_fdb_timeout();
  if (left) {
    VLOG(3) << __FUNCTION__ << ": calling wakeup";
    thread.wakeup(this);
  }
}

// --- switch connections ------------------------------------------------------

bool cnetlink::work_for_connection(uint32_t serving) {
  // The VXLAN mirror forgets the tunnel objects of an earlier switch
  // before anything below moves what they follow (routes, neighbours): none
  // of them may reach the new switch.
  bool overlay_anew = state == running && overlay_to_forget.exchange(false) &&
                      FLAGS_clear_switch_configuration;
  if (overlay_anew)
    vxlan->forget_switch();

  if (lags_to_forget.exchange(false))
    forget_lags_of_earlier_connections();

  if (l3_init_requested.exchange(false)) {
    try {
      l3->init();
      if (state == running)
        reprogram_l3_on_new_connection();
    } catch (const std::exception &e) {
      LOG(ERROR) << __FUNCTION__ << ": L3 init failed: " << e.what();
    }
  }

  if (overlay_anew) {
    try {
      reprogram_overlay_on_new_connection();
    } catch (const std::exception &e) {
      LOG(ERROR) << __FUNCTION__
                 << ": VXLAN overlay replay failed: " << e.what();
    }
  }

  // The switch came back again while its work was done, and what was left
  // of the work reached no switch: the new connection's starts afresh, also
  // when its news came before this work took it.
  if (connection.load() != serving) {
    LOG(INFO) << __FUNCTION__ << ": switch connection " << serving
              << " superseded by " << connection.load()
              << " while its work was done, taking up the newer one";
    lags_to_forget = true;
    overlay_to_forget = true;
    l3_init_requested = true;
    thread.wakeup(this);
    return false;
  }
  return true;
}

void cnetlink::take_up_newer_connection() {
  // Only a running mirror takes up a connection here; a stopped or
  // starting one does in its next wake-up.
  if (!swi || state.load() != running)
    return;
  while (connection.load() != taken_up) {
    const uint32_t serving = connection.load();
    taken_up = serving;
    switch_work::take_up(connection, serving);
    work_for_connection(serving);
  }
}

int cnetlink::take_up_before_message(nl_msg *, void *self) {
  static_cast<cnetlink *>(self)->take_up_newer_connection();
  return NL_OK;
}

void cnetlink::take_up_before_change(void *self) {
  static_cast<cnetlink *>(self)->take_up_newer_connection();
}

void cnetlink::handle_timeout(velt::cthread &t, uint32_t timer_id) {
  VLOG(1) << __FUNCTION__ << ": thread=" << t << ", timer_id=" << timer_id;
  if (timer_id != resend_timer || state == running)
    return;
  // A resend always stops before it starts again, also when the loop serves
  // this timer ahead of the wake-up that carries out the stop.
  if (state == stop_requested && swi) {
    carry_out_stop();
    if (state == running)
      return;
  }
  state = start_requested;
  thread.wakeup(this);
}

void cnetlink::handle_read_event(velt::cthread &t, int fd) {
  VLOG(2) << __FUNCTION__ << ": thread=" << t << ", fd=" << fd;
  // A switch connection told of is taken up before any kernel event is
  // read: what the events make goes to the new switch after its replay, and
  // is not refused as work of the old one.
  if (swi && connection.load() != taken_up)
    handle_wakeup(t);
  if (mngr && fd == nl_cache_mngr_get_fd(mngr)) {
    const auto start = std::chrono::steady_clock::now();
    bool overrun = false;
    int processed = 0;
    std::string why;
    {
      // What the events read here make the mirror send to the switch goes
      // out together: the OpenFlow transmit thread is woken once for them
      // (and on the way as they grow), not once per message.
      velt::cvelsock_batch batch;
      int rc = router->data_ready(mngr);
      VLOG(3) << __FUNCTION__ << ": #processed=" << rc;
      if (rc > 0)
        trimmer.handled(size_t(rc));
      processed = rc;
      if (rc < 0) {
        // An overrun loses notifications without a trace (-NLE_NOMEM for
        // ENOBUFS): only a fresh dump brings the mirror back to the kernel.
        // What is still queued is older than the loss and than the dump,
        // so it is read first; a later change is then never undone by it.
        overrun = true;
        why = nl_geterror(rc);
        for (int i = 0; i < 1000 && rc != 0; ++i)
          rc = router->data_ready(mngr);
      }
    }
    if (!overrun && processed > 0 &&
        (processed >= burst_events || start - last_read_end < burst_pause))
      std::this_thread::sleep_for(burst_pause);
    last_read_end = std::chrono::steady_clock::now();
    // Out of the batch: what it held goes before the dumps begin.
    if (overrun) {
      resync_caches({NL_LINK_CACHE, NL_ADDR_CACHE, NL_NEIGH_CACHE,
                     NL_NEXTHOP_CACHE, NL_ROUTE_CACHE, NL_MDB_CACHE,
                     NL_BRIDGE_VLAN_CACHE},
                    why.c_str());
      links_gone.clear();
    }
    // A resync finds what the kernel removed with the links, and only the
    // caches that hold objects on them are worth a dump.
    if (!links_gone.empty()) {
      std::vector<nl_cache_t> slots = caches_on_links(links_gone);
      links_gone.clear();
      if (!slots.empty())
        resync_caches(slots, "link down");
    }
  }
  if (state != stopped)
    thread.wakeup(this);
}

void cnetlink::handle_write_event(velt::cthread &t, int fd) {
  VLOG(1) << __FUNCTION__ << ": thread=" << t << ", fd=" << fd;
}

namespace {

// The interfaces an object of a cache lies on.
using links_of_fn = bool (*)(nl_object *, const std::set<int> &);

bool route_on(nl_object *o, const std::set<int> &links) {
  auto *r = reinterpret_cast<rtnl_route *>(o);
  for (int i = 0; i < rtnl_route_get_nnexthops(r); ++i)
    if (links.count(rtnl_route_nh_get_ifindex(rtnl_route_nexthop_n(r, i))))
      return true;
  return false;
}

bool nexthop_on(nl_object *o, const std::set<int> &links) {
  return links.count(nl37::nh_get_oif(reinterpret_cast<rtnl_nh *>(o))) != 0;
}

// A bridge's own memberships go with it, unannounced.
bool mdb_on(nl_object *o, const std::set<int> &links) {
  auto *m = reinterpret_cast<nl37::mdb_entry *>(o);
  return links.count(static_cast<int>(nl37::mdb_get_ifindex(m))) ||
         links.count(nl37::mdb_entry_get_ifindex(m));
}

} // namespace

std::vector<nl_cache_t>
cnetlink::caches_on_links(const std::set<int> &ifindexes) const {
  static const struct {
    nl_cache_t slot;
    links_of_fn on;
  } kinds[] = {{NL_NEXTHOP_CACHE, nexthop_on},
               {NL_ROUTE_CACHE, route_on},
               {NL_MDB_CACHE, mdb_on}};
  std::vector<nl_cache_t> slots;
  for (const auto &kind : kinds) {
    struct scan {
      const std::set<int> *links;
      links_of_fn on;
      bool found;
    } s{&ifindexes, kind.on, false};
    if (caches[kind.slot])
      nl_cache_foreach(
          caches[kind.slot],
          [](nl_object *o, void *arg) {
            auto *s = static_cast<scan *>(arg);
            s->found = s->found || s->on(o, *s->links);
          },
          &s);
    if (s.found)
      slots.push_back(kind.slot);
  }
  return slots;
}

void cnetlink::resync_caches(const std::vector<nl_cache_t> &slots,
                             const char *why) {
  LOG(WARNING) << "resync_caches: resynchronising with the kernel (" << why
               << ")";
  for (nl_cache_t slot : slots) {
    nl_cache *cache = caches[slot];
    if (!cache || router->cache_of(nl_cache_get_ops(cache)) != cache)
      continue;
    // A resync holds the cache twice for a while.
    trimmer.handled(size_t(nl_cache_nitems(cache)));
    int rc = router->resync(sock_tx, cache);
    if (rc < 0)
      LOG(ERROR) << "resync_caches: failed to resync cache " << slot << ": "
                 << nl_geterror(rc);
  }
}

} // namespace quenta
