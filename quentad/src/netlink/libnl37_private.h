// The private cache and object layouts of libnl 3.7.0 (libnl-3.so.200.26.0).
// Debian installs <netlink/cache-api.h> and <netlink/object-api.h> as empty
// stubs, so the compatibility unit carries its own copy of the structures it
// needs to define cache types and to patch libnl's own. The copy is checked
// against the running library at start-up (nl37::install) before anything is
// written through it.
//
// Only the compatibility unit includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include <netlink/cache.h>
#include <netlink/netlink.h>
#include <netlink/object.h>

extern "C" {

// The head of every libnl object (NLHDR_COMMON of libnl).
#define QUENTA_NL37_OBJECT_HEAD                                               \
  int ce_refcnt;                                                               \
  struct nl_object_ops *ce_ops;                                                \
  struct nl_cache *ce_cache;                                                   \
  struct nl_list_head ce_list;                                                 \
  int ce_msgtype;                                                              \
  int ce_flags;                                                                \
  uint64_t ce_mask;

struct nl_object_ops {
  char *oo_name;
  size_t oo_size;
  uint32_t oo_id_attrs;
  void (*oo_constructor)(struct nl_object *);
  void (*oo_free_data)(struct nl_object *);
  int (*oo_clone)(struct nl_object *, struct nl_object *);
  void (*oo_dump[NL_DUMP_MAX + 1])(struct nl_object *,
                                   struct nl_dump_params *);
  uint64_t (*oo_compare)(struct nl_object *, struct nl_object *, uint64_t,
                         int);
  int (*oo_update)(struct nl_object *, struct nl_object *);
  void (*oo_keygen)(struct nl_object *, uint32_t *, uint32_t);
  char *(*oo_attrs2str)(int, char *, size_t);
  uint32_t (*oo_id_attrs_get)(struct nl_object *);
};

struct nl_msgtype {
  int mt_id;
  int mt_act;
  char *mt_name;
};

struct nl_af_group {
  int ag_family;
  int ag_group;
};

struct nl_parser_param {
  int (*pp_cb)(struct nl_object *, struct nl_parser_param *);
  void *pp_arg;
};

struct genl_ops;

struct nl_cache_ops {
  char *co_name;
  int co_hdrsize;
  int co_protocol;
  int co_hash_size;
  unsigned int co_flags;
  unsigned int co_refcnt;
  struct nl_af_group *co_groups;
  int (*co_request_update)(struct nl_cache *, struct nl_sock *);
  int (*co_msg_parser)(struct nl_cache_ops *, struct sockaddr_nl *,
                       struct nlmsghdr *, struct nl_parser_param *);
  int (*co_event_filter)(struct nl_cache *, struct nl_object *);
  int (*co_include_event)(struct nl_cache *, struct nl_object *,
                          change_func_t, change_func_v2_t, void *);
  void (*reserved[8])(void);
  struct nl_object_ops *co_obj_ops;
  struct nl_cache_ops *co_next;
  struct nl_cache *co_major_cache;
  struct genl_ops *co_genl;
  struct nl_msgtype co_msgtypes[1]; // flexible in libnl; ends with mt_id -1
};

} // extern "C"

namespace quenta::nl37 {

// libnl's comparison mode of identity look-ups (ID_COMPARISON).
constexpr int id_comparison = 2;

// The action (NL_ACT_*) libnl associates with a message type of a cache
// type, or -1.
int msgtype_action(const nl_cache_ops *ops, int msgtype);

// Object operations of a cache type of our own, allocated once for the
// life of the process. Objects of the type start with
// QUENTA_NL37_OBJECT_HEAD; id_attrs are the compare bits of its identity.
nl_object_ops *make_object_ops(
    const char *name, size_t size, uint32_t id_attrs,
    void (*free_data)(nl_object *), int (*clone)(nl_object *, nl_object *),
    uint64_t (*compare)(nl_object *, nl_object *, uint64_t, int),
    void (*keygen)(nl_object *, uint32_t *, uint32_t),
    void (*dump)(nl_object *, nl_dump_params *));

// A cache type of our own, allocated once for the life of the process and
// registered with libnl: its name, header size, multicast groups (ending
// with group 0), the three message types new, delete and get, and its
// object operations.
nl_cache_ops *make_cache_ops(const char *name, int hdrsize,
                             const nl_af_group *groups, int new_type,
                             int del_type, int get_type,
                             nl_object_ops *obj_ops,
                             int (*request_update)(nl_cache *, nl_sock *),
                             int (*msg_parser)(nl_cache_ops *, sockaddr_nl *,
                                               nlmsghdr *, nl_parser_param *));

// An empty cache of a type of our own or, with a socket, one filled from a
// kernel dump. A kernel that cannot dump the type (-NLE_OPNOTSUPP: bridge
// VLANs without VLAN filtering) gives an empty cache.
int alloc_cache(nl_cache_ops *ops, nl_sock *sk, nl_cache **result,
                unsigned int flags);

} // namespace quenta::nl37
