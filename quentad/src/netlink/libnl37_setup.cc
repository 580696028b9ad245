// Start-up of the libnl compatibility unit: the check that the running
// library has the layouts this unit copies, and the installation of the
// repairs and cache types.
#include <dlfcn.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include <glog/logging.h>
#include <netlink/route/link.h>
#include <netlink/version.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

namespace quenta::nl37 {

namespace {

const char route_library[] = "libnl-route-3.so.200";

// Whether a function of libnl lies in libnl-route-3.so.200: only then is it
// one of the 3.7.0 functions this unit replaces or wraps.
bool in_route_library(const void *fn) {
  if (!fn)
    return true; // nothing to replace
  Dl_info info;
  if (!dladdr(fn, &info) || !info.dli_fname)
    return false;
  const char *base = std::strrchr(info.dli_fname, '/');
  base = base ? base + 1 : info.dli_fname;
  return std::strncmp(base, route_library, sizeof(route_library) - 1) == 0;
}

struct expected_type {
  const char *name;
  int hdrsize;
  int first_msgtype;
};

const expected_type patched_types[] = {
    {"route/link", sizeof(ifinfomsg), RTM_NEWLINK},
    {"route/route", sizeof(rtmsg), RTM_NEWROUTE},
    {"route/neigh", sizeof(ndmsg), RTM_NEWNEIGH},
};

// The layout copy against one of libnl's own cache types.
bool layout_matches(const expected_type &t) {
  nl_cache_ops *ops = nl_cache_ops_lookup_safe(t.name);
  if (!ops) {
    LOG(ERROR) << "install: libnl has no cache type " << t.name;
    return false;
  }
  nl_object_ops *oo = ops->co_obj_ops;
  bool ok = ops->co_name && std::strcmp(ops->co_name, t.name) == 0 &&
            ops->co_hdrsize == t.hdrsize &&
            ops->co_protocol == NETLINK_ROUTE && oo && oo->oo_name &&
            std::strcmp(oo->oo_name, t.name) == 0 &&
            ops->co_msgtypes[0].mt_id == t.first_msgtype &&
            ops->co_msgtypes[0].mt_act == NL_ACT_NEW &&
            in_route_library(reinterpret_cast<void *>(ops->co_msg_parser)) &&
            in_route_library(reinterpret_cast<void *>(oo->oo_free_data)) &&
            in_route_library(reinterpret_cast<void *>(oo->oo_clone)) &&
            in_route_library(reinterpret_cast<void *>(oo->oo_compare)) &&
            in_route_library(reinterpret_cast<void *>(oo->oo_update));
  nl_cache_ops_put(ops);
  if (!ok)
    LOG(ERROR) << "install: the layout of libnl's " << t.name
               << " differs from libnl 3.7.0";
  return ok;
}

int do_install() {
  // Referencing a libnl-route-3 symbol keeps the library, and with it the
  // registration of its cache types, loaded.
  rtnl_link *probe = rtnl_link_alloc();
  rtnl_link_put(probe);

  if (nl_ver_maj != 3 || nl_ver_min != 7 || nl_ver_mic != 0) {
    LOG(ERROR) << "install: libnl " << nl_ver_maj << "." << nl_ver_min << "."
               << nl_ver_mic << " is running, built for libnl 3.7.0";
    return -NLE_OPNOTSUPP;
  }
  for (const auto &t : patched_types)
    if (!layout_matches(t))
      return -NLE_OPNOTSUPP;

  install_route_semantics();
  install_raw_attribute_hooks();
  size_hash_tables();
  int rc = register_cache_types();
  if (rc < 0)
    LOG(ERROR) << "install: failed to register cache types: "
               << nl_geterror(rc);
  return rc;
}

} // namespace

// libnl hashes cached objects into 1024 buckets; a switch's tables run to
// hundreds of thousands of routes and tens of thousands of addresses.
void size_hash_tables() {
  const std::pair<const char *, int> sizes[] = {{"route/route", 65536},
                                                {"route/neigh", 16384}};
  for (const auto &s : sizes) {
    nl_cache_ops *ops = nl_cache_ops_lookup_safe(s.first);
    ops->co_hash_size = s.second;
    nl_cache_ops_put(ops);
  }
}

int register_cache_types() {
  for (int (*reg)() : {register_nh_type, register_bridge_vlan_type,
                       register_mdb_type}) {
    int rc = reg();
    if (rc < 0)
      return rc;
  }
  return 0;
}

int install() {
  static std::once_flag once;
  static int result = 0;
  std::call_once(once, [] { result = do_install(); });
  return result;
}

int msgtype_action(const nl_cache_ops *ops, int msgtype) {
  for (const nl_msgtype *t = ops->co_msgtypes; t->mt_id >= 0; ++t)
    if (t->mt_id == msgtype)
      return t->mt_act;
  return -1;
}

nl_object_ops *make_object_ops(
    const char *name, size_t size, uint32_t id_attrs,
    void (*free_data)(nl_object *), int (*clone)(nl_object *, nl_object *),
    uint64_t (*compare)(nl_object *, nl_object *, uint64_t, int),
    void (*keygen)(nl_object *, uint32_t *, uint32_t),
    void (*dump)(nl_object *, nl_dump_params *)) {
  auto *oo = static_cast<nl_object_ops *>(std::calloc(1, sizeof(nl_object_ops)));
  if (!oo)
    return nullptr;
  oo->oo_name = const_cast<char *>(name);
  oo->oo_size = size;
  oo->oo_id_attrs = id_attrs;
  oo->oo_free_data = free_data;
  oo->oo_clone = clone;
  oo->oo_compare = compare;
  oo->oo_keygen = keygen;
  for (int type = NL_DUMP_LINE; type <= NL_DUMP_MAX; ++type)
    oo->oo_dump[type] = dump;
  return oo;
}

int alloc_cache(nl_cache_ops *ops, nl_sock *sk, nl_cache **result,
                unsigned int flags) {
  if (!ops)
    return -NLE_OPNOTSUPP; // install() did not run
  nl_cache *cache = nl_cache_alloc(ops);
  if (!cache)
    return -NLE_NOMEM;
  nl_cache_set_flags(cache, flags);
  if (sk) {
    int err = nl_cache_refill(sk, cache);
    if (err < 0 && err != -NLE_OPNOTSUPP) {
      nl_cache_free(cache);
      return err;
    }
  }
  *result = cache;
  return 0;
}

nl_cache_ops *make_cache_ops(const char *name, int hdrsize,
                             const nl_af_group *groups, int new_type,
                             int del_type, int get_type,
                             nl_object_ops *obj_ops,
                             int (*request_update)(nl_cache *, nl_sock *),
                             int (*msg_parser)(nl_cache_ops *, sockaddr_nl *,
                                               nlmsghdr *, nl_parser_param *)) {
  // libnl's type ends in a flexible array of message types: three and the
  // end mark follow the fixed part. Never freed: libnl keeps the type.
  size_t size = offsetof(nl_cache_ops, co_msgtypes) + 4 * sizeof(nl_msgtype);
  auto *ops = static_cast<nl_cache_ops *>(std::calloc(1, size));
  if (!ops)
    return nullptr;
  ops->co_name = const_cast<char *>(name);
  ops->co_hdrsize = hdrsize;
  ops->co_protocol = NETLINK_ROUTE;
  ops->co_groups = const_cast<nl_af_group *>(groups);
  ops->co_request_update = request_update;
  ops->co_msg_parser = msg_parser;
  ops->co_obj_ops = obj_ops;
  nl_msgtype *t = ops->co_msgtypes;
  t[0] = {new_type, NL_ACT_NEW, const_cast<char *>("new")};
  t[1] = {del_type, NL_ACT_DEL, const_cast<char *>("del")};
  t[2] = {get_type, NL_ACT_GET, const_cast<char *>("get")};
  t[3] = {-1, -1, nullptr};
  if (obj_ops && obj_ops->oo_keygen)
    ops->co_hash_size = 4096;
  return ops;
}

} // namespace quenta::nl37
