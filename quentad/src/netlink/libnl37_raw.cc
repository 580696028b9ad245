// Attributes libnl 3.7.0 does not parse, read from the raw message and kept
// beside the parsed object, and the routing of change callbacks.
//
// libnl calls the change callbacks synchronously from inside a cache type's
// message parser, so a wrapper around the parser knows the message of every
// object it hands on. The values are kept in a table keyed by the object,
// which follows the object through libnl's clone and free. A change of only
// such an attribute gives libnl no difference and so no callback; the
// wrapper notices and reports the change itself.
#include <linux/if_link.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <mutex>
#include <unordered_map>

#include <glog/logging.h>
#include <netlink/attr.h>
#include <netlink/msg.h>
#include <netlink/route/link.h>
#include <netlink/route/link/bridge.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

namespace quenta::nl37 {

namespace {

enum raw_attr : uint32_t {
  RAW_NHID = 1 << 0,
  RAW_AGEING_TIME = 1 << 1,
  RAW_VLAN_FILTERING = 1 << 2,
  RAW_BRPORT_LOCKED = 1 << 3,
  RAW_BOND_MODE = 1 << 4,
  RAW_BOND_SLAVE_STATE = 1 << 5,
  RAW_EXT_FLAGS = 1 << 6,
  RAW_BRPORT_STATE = 1 << 7,
};

struct raw_attrs {
  uint32_t present = 0;
  uint32_t nhid = 0;
  uint32_t ageing_time = 0;
  uint32_t ext_flags = 0;
  uint8_t vlan_filtering = 0;
  uint8_t brport_locked = 0;
  uint8_t bond_mode = 0;
  uint8_t bond_slave_state = 0;
  uint8_t brport_state = 0;

  bool operator==(const raw_attrs &o) const {
    return present == o.present && nhid == o.nhid &&
           ageing_time == o.ageing_time && ext_flags == o.ext_flags &&
           vlan_filtering == o.vlan_filtering &&
           brport_locked == o.brport_locked && bond_mode == o.bond_mode &&
           bond_slave_state == o.bond_slave_state &&
           brport_state == o.brport_state;
  }
};

// Objects are created and freed on any thread that parses (route queries run
// on threads of their own), so the table has a lock of its own.
std::mutex table_mutex;
std::unordered_map<const nl_object *, raw_attrs> table;

void table_put(const nl_object *obj, const raw_attrs &attrs) {
  std::lock_guard<std::mutex> lock(table_mutex);
  if (attrs.present)
    table[obj] = attrs;
  else
    table.erase(obj);
}

raw_attrs table_get(const nl_object *obj) {
  std::lock_guard<std::mutex> lock(table_mutex);
  auto it = table.find(obj);
  return it == table.end() ? raw_attrs{} : it->second;
}

// --- reading attributes: every length is checked before a value is read ----

bool read_u8(nlattr *a, uint8_t *v) {
  if (!a || nla_len(a) < 1)
    return false;
  *v = nla_get_u8(a);
  return true;
}

bool read_u32(nlattr *a, uint32_t *v) {
  if (!a || nla_len(a) < 4)
    return false;
  *v = nla_get_u32(a);
  return true;
}

bool attr_is(nlattr *a, const char *text) {
  if (!a)
    return false;
  size_t len = std::strlen(text);
  return static_cast<size_t>(nla_len(a)) >= len &&
         std::memcmp(nla_data(a), text, len) == 0 &&
         (static_cast<size_t>(nla_len(a)) == len ||
          static_cast<const char *>(nla_data(a))[len] == '\0');
}

template <int max>
bool parse_nested(nlattr *(&tb)[max + 1], nlattr *nest) {
  return nest && nla_parse_nested(tb, max, nest, nullptr) == 0;
}

// libnl parses a port's spanning-tree state but leaves it out of its
// comparison: a change of only the state is one of these too.
void read_brport(nlattr *brport, raw_attrs &r) {
  nlattr *tb[IFLA_BRPORT_MAX + 1];
  if (!parse_nested<IFLA_BRPORT_MAX>(tb, brport))
    return;
  if (read_u8(tb[IFLA_BRPORT_LOCKED], &r.brport_locked))
    r.present |= RAW_BRPORT_LOCKED;
  if (read_u8(tb[IFLA_BRPORT_STATE], &r.brport_state))
    r.present |= RAW_BRPORT_STATE;
}

void read_link(nlmsghdr *h, raw_attrs &r) {
  nlattr *tb[IFLA_MAX + 1];
  if (nlmsg_parse(h, sizeof(ifinfomsg), tb, IFLA_MAX, nullptr) < 0)
    return;
  // A bridge port's own view (AF_BRIDGE) carries its options here; old
  // kernels send only the state, not nested.
  if (tb[IFLA_PROTINFO] && nla_is_nested(tb[IFLA_PROTINFO]))
    read_brport(tb[IFLA_PROTINFO], r);
  else if (read_u8(tb[IFLA_PROTINFO], &r.brport_state))
    r.present |= RAW_BRPORT_STATE;

  nlattr *info[IFLA_INFO_MAX + 1];
  if (!parse_nested<IFLA_INFO_MAX>(info, tb[IFLA_LINKINFO]))
    return;
  if (attr_is(info[IFLA_INFO_KIND], "bridge")) {
    nlattr *br[IFLA_BR_MAX + 1];
    if (parse_nested<IFLA_BR_MAX>(br, info[IFLA_INFO_DATA])) {
      if (read_u32(br[IFLA_BR_AGEING_TIME], &r.ageing_time))
        r.present |= RAW_AGEING_TIME;
      if (read_u8(br[IFLA_BR_VLAN_FILTERING], &r.vlan_filtering))
        r.present |= RAW_VLAN_FILTERING;
    }
  } else if (attr_is(info[IFLA_INFO_KIND], "bond")) {
    nlattr *bond[IFLA_BOND_MAX + 1];
    if (parse_nested<IFLA_BOND_MAX>(bond, info[IFLA_INFO_DATA]) &&
        read_u8(bond[IFLA_BOND_MODE], &r.bond_mode))
      r.present |= RAW_BOND_MODE;
  }
  if (attr_is(info[IFLA_INFO_SLAVE_KIND], "bond")) {
    nlattr *slave[IFLA_BOND_SLAVE_MAX + 1];
    if (parse_nested<IFLA_BOND_SLAVE_MAX>(slave, info[IFLA_INFO_SLAVE_DATA]) &&
        read_u8(slave[IFLA_BOND_SLAVE_STATE], &r.bond_slave_state))
      r.present |= RAW_BOND_SLAVE_STATE;
  } else if (attr_is(info[IFLA_INFO_SLAVE_KIND], "bridge") &&
             !(r.present & (RAW_BRPORT_LOCKED | RAW_BRPORT_STATE))) {
    read_brport(info[IFLA_INFO_SLAVE_DATA], r);
  }
}

void read_neigh(nlmsghdr *h, raw_attrs &r) {
  nlattr *tb[NDA_MAX + 1];
  if (nlmsg_parse(h, sizeof(ndmsg), tb, NDA_MAX, nullptr) == 0 &&
      read_u32(tb[NDA_FLAGS_EXT], &r.ext_flags))
    r.present |= RAW_EXT_FLAGS;
}

void read_route(nlmsghdr *h, raw_attrs &r) {
  nlattr *tb[RTA_MAX + 1];
  if (nlmsg_parse(h, sizeof(rtmsg), tb, RTA_MAX, nullptr) == 0 &&
      read_u32(tb[RTA_NH_ID], &r.nhid))
    r.present |= RAW_NHID;
}

// --- the wrapped cache types ------------------------------------------------

using parser_fn = int (*)(nl_cache_ops *, sockaddr_nl *, nlmsghdr *,
                          nl_parser_param *);
using free_fn = void (*)(nl_object *);
using clone_fn = int (*)(nl_object *, nl_object *);

struct wrapped_type {
  const char *name;
  void (*read)(nlmsghdr *, raw_attrs &);
  parser_fn parser = nullptr;
  free_fn free_data = nullptr;
  clone_fn clone = nullptr;
};

enum { WRAP_LINK, WRAP_NEIGH, WRAP_ROUTE, WRAP_COUNT };
wrapped_type wrapped[WRAP_COUNT] = {
    {"route/link", read_link},
    {"route/neigh", read_neigh},
    {"route/route", read_route},
};

thread_local change_router *active_router = nullptr;
// Off while a resync fills its fresh cache: that fill is no change.
thread_local bool detect_changes = true;

struct parse_context {
  nl_parser_param pp; // first: libnl hands this back to on_parsed
  nl_parser_param *orig;
  nl_cache_ops *ops;
  int link_family; // of a link message, else -1
  bool record;
  raw_attrs attrs;
};

int route_parsed(parse_context *ctx, nl_object *obj) {
  change_router *router = active_router;
  nl_cache *cache = detect_changes ? router->cache_of(ctx->ops) : nullptr;
  nl_object *old = nullptr;
  if (cache &&
      msgtype_action(ctx->ops, nl_object_get_msgtype(obj)) == NL_ACT_NEW)
    old = nl_cache_search(cache, obj);
  table_put(obj, ctx->attrs);

  uint64_t before = router->changes_delivered();
  int err = ctx->orig->pp_cb(obj, ctx->orig);
  if (old) {
    // libnl replaced the cached object without a difference it knows of.
    if (router->changes_delivered() == before &&
        !(table_get(old) == ctx->attrs)) {
      nl_object *now = nl_cache_search(cache, obj);
      if (now == obj)
        router->deliver(cache, old, obj, 0, NL_ACT_CHANGE);
      if (now)
        nl_object_put(now);
    }
    nl_object_put(old);
  }
  return err;
}

int on_parsed(nl_object *obj, nl_parser_param *pp) {
  auto *ctx = reinterpret_cast<parse_context *>(pp);
  // libnl 3.7.0 gives a bridge's own link the family AF_BRIDGE although the
  // kernel reported it as AF_UNSPEC, so that the bridge's AF_BRIDGE view
  // takes its place in the cache, without its kind and options. The
  // family the kernel said is kept.
  auto *link = reinterpret_cast<rtnl_link *>(obj);
  if (ctx->link_family >= 0 && rtnl_link_get_family(link) != ctx->link_family)
    rtnl_link_set_family(link, ctx->link_family);
  if (!ctx->record)
    return ctx->orig->pp_cb(obj, ctx->orig);
  // Called by libnl: nothing may unwind through its C frames.
  try {
    return route_parsed(ctx, obj);
  } catch (const std::exception &e) {
    LOG(ERROR) << "on_parsed: " << e.what();
    return -NLE_NOMEM;
  }
}

template <int which>
int parse(nl_cache_ops *ops, sockaddr_nl *who, nlmsghdr *h,
          nl_parser_param *pp) {
  const wrapped_type &w = wrapped[which];
  parse_context ctx;
  ctx.pp.pp_cb = on_parsed;
  ctx.pp.pp_arg = nullptr;
  ctx.orig = pp;
  ctx.ops = ops;
  ctx.link_family = -1;
  if (which == WRAP_LINK && nlmsg_valid_hdr(h, sizeof(ifinfomsg)))
    ctx.link_family = static_cast<ifinfomsg *>(nlmsg_data(h))->ifi_family;
  ctx.record = active_router != nullptr;
  if (ctx.record)
    w.read(h, ctx.attrs);
  return w.parser(ops, who, h, &ctx.pp);
}

template <int which> void free_data(nl_object *obj) {
  {
    std::lock_guard<std::mutex> lock(table_mutex);
    table.erase(obj);
  }
  wrapped[which].free_data(obj);
}

template <int which> int clone(nl_object *dst, nl_object *src) {
  int err = wrapped[which].clone(dst, src);
  try {
    table_put(dst, table_get(src));
  } catch (const std::exception &) {
    return -NLE_NOMEM;
  }
  return err;
}

template <int which> void wrap() {
  wrapped_type &w = wrapped[which];
  nl_cache_ops *ops = nl_cache_ops_lookup_safe(w.name);
  nl_object_ops *oo = ops->co_obj_ops;
  w.parser = ops->co_msg_parser;
  w.free_data = oo->oo_free_data;
  w.clone = oo->oo_clone;
  ops->co_msg_parser = parse<which>;
  oo->oo_free_data = free_data<which>;
  oo->oo_clone = clone<which>;
  nl_cache_ops_put(ops);
}

void change_trampoline(nl_cache *cache, nl_object *old_obj,
                       nl_object *new_obj, uint64_t diff, int action,
                       void *arg) {
  static_cast<change_router *>(arg)->deliver(cache, old_obj, new_obj, diff,
                                             action);
}

int get_u32(rtnl_link *link, raw_attr which, uint32_t raw_attrs::*field,
            uint32_t *out) {
  raw_attrs r = table_get(reinterpret_cast<nl_object *>(link));
  if (!(r.present & which))
    return -NLE_NOATTR;
  *out = r.*field;
  return 0;
}

int get_u8(const nl_object *obj, raw_attr which, uint8_t raw_attrs::*field,
           uint8_t *out) {
  raw_attrs r = table_get(obj);
  if (!(r.present & which))
    return -NLE_NOATTR;
  *out = r.*field;
  return 0;
}

const nl_object *as_object(const void *p) {
  return static_cast<const nl_object *>(p);
}

} // namespace

void install_raw_attribute_hooks() {
  wrap<WRAP_LINK>();
  wrap<WRAP_NEIGH>();
  wrap<WRAP_ROUTE>();
}

bool raw_attributes_equal(const nl_object *a, const nl_object *b) {
  return table_get(a) == table_get(b);
}

// --- getters ----------------------------------------------------------------

uint32_t route_get_nhid(rtnl_route *route) {
  raw_attrs r = table_get(as_object(route));
  return (r.present & RAW_NHID) ? r.nhid : 0;
}

int link_bridge_get_ageing_time(rtnl_link *link, uint32_t *centisecs) {
  return get_u32(link, RAW_AGEING_TIME, &raw_attrs::ageing_time, centisecs);
}

int link_bridge_get_vlan_filtering(rtnl_link *link, uint8_t *filtering) {
  return get_u8(as_object(link), RAW_VLAN_FILTERING,
                &raw_attrs::vlan_filtering, filtering);
}

int link_bond_get_mode(rtnl_link *link, uint8_t *mode) {
  return get_u8(as_object(link), RAW_BOND_MODE, &raw_attrs::bond_mode, mode);
}

int link_bond_slave_get_state(rtnl_link *link, uint8_t *state) {
  return get_u8(as_object(link), RAW_BOND_SLAVE_STATE,
                &raw_attrs::bond_slave_state, state);
}

int neigh_get_ext_flags(rtnl_neigh *neigh, uint32_t *ext_flags) {
  raw_attrs r = table_get(as_object(neigh));
  if (!(r.present & RAW_EXT_FLAGS))
    return -NLE_NOATTR;
  *ext_flags = r.ext_flags;
  return 0;
}

int link_bridge_get_flags(rtnl_link *link) {
  int flags = rtnl_link_bridge_get_flags(link);
  if (flags < 0)
    flags = 0;
  uint8_t locked = 0;
  if (get_u8(as_object(link), RAW_BRPORT_LOCKED, &raw_attrs::brport_locked,
             &locked) == 0 &&
      locked)
    flags |= bridge_port_locked;
  return flags;
}

// --- change_router ----------------------------------------------------------

change_router::scope::scope(change_router &router) : previous(active_router) {
  active_router = &router;
}

change_router::scope::~scope() { active_router = previous; }

nl_cache *change_router::cache_of(const nl_cache_ops *ops) const {
  auto it = caches.find(ops);
  return it == caches.end() ? nullptr : it->second.cache;
}

int change_router::add_cache(nl_cache_mngr *mngr, nl_cache *cache,
                            unsigned int flags) {
  scope s(*this);
  int err = nl_cache_mngr_add_cache_v2(mngr, cache, change_trampoline, this);
  if (err == 0)
    caches[nl_cache_get_ops(cache)] = routed_cache{cache, flags};
  return err;
}

unsigned int change_router::flags_of(const nl_cache *cache) const {
  for (const auto &c : caches)
    if (c.second.cache == cache)
      return c.second.flags;
  return 0;
}

int change_router::data_ready(nl_cache_mngr *mngr) {
  scope s(*this);
  return nl_cache_mngr_data_ready(mngr);
}

void change_router::deliver(nl_cache *cache, nl_object *old_obj,
                            nl_object *new_obj, uint64_t diff, int action) {
  ++delivered;
  // libnl hands over the parsed message object as "new" when it merged it
  // into the cached one; the cached object is what the change produced.
  nl_object *cached = nullptr;
  if (action == NL_ACT_CHANGE && new_obj && cache)
    cached = nl_cache_search(cache, new_obj);
  // What the handlers parse (route queries) is no change of the caches.
  change_router *outer = active_router;
  active_router = nullptr;
  cb(cache, old_obj, cached ? cached : new_obj, diff, action, data);
  active_router = outer;
  if (action != NL_ACT_DEL && new_obj)
    bridge_vlan_settle_pvid(*this, cache, cached ? cached : new_obj);
  if (cached)
    nl_object_put(cached);
}

void set_change_detection(bool on) { detect_changes = on; }

} // namespace quenta::nl37
