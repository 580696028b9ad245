// Bringing a cache back in line with the kernel. Needed with any libnl: a
// socket overrun loses notifications without a trace, and the kernel removes
// routes and next-hop objects of a link that goes down without telling.
#include <vector>

#include <glog/logging.h>

#include "netlink/libnl37.h"
#include "netlink/libnl37_hooks.h"
#include "netlink/libnl37_private.h"

namespace quenta::nl37 {

namespace {

void collect(nl_object *obj, void *arg) {
  nl_object_get(obj);
  static_cast<std::vector<nl_object *> *>(arg)->push_back(obj);
}

std::vector<nl_object *> objects_of(nl_cache *cache) {
  std::vector<nl_object *> objects;
  nl_cache_foreach(cache, collect, &objects);
  return objects;
}

} // namespace

int change_router::resync(nl_sock *sk, nl_cache *cache) {
  nl_cache_ops *ops = nl_cache_get_ops(cache);
  nl_cache *fresh = nl_cache_alloc(ops);
  if (!fresh)
    return -NLE_NOMEM;
  nl_cache_set_flags(fresh, flags_of(cache));

  int err;
  {
    scope s(*this);
    set_change_detection(false);
    err = nl_cache_refill(sk, fresh);
    set_change_detection(true);
  }
  // A kernel that cannot dump a type (bridge VLANs without VLAN filtering)
  // has none of its objects.
  if (err == -NLE_OPNOTSUPP)
    err = 0;
  if (err < 0) {
    nl_cache_free(fresh);
    return err;
  }

  // Gone first, so that what they hold in the switch is released before
  // anything new is programmed.
  for (nl_object *cached : objects_of(cache)) {
    nl_object *found = nl_cache_search(fresh, cached);
    if (found) {
      nl_object_put(found);
    } else {
      if (before_change)
        before_change(before_change_arg);
      nl_cache_remove(cached);
      deliver(cache, cached, nullptr, 0, NL_ACT_DEL);
    }
    nl_object_put(cached);
  }

  for (nl_object *obj : objects_of(fresh)) {
    nl_cache_remove(obj); // our reference keeps it
    nl_object *old = nl_cache_search(cache, obj);
    if (!old) {
      if (before_change)
        before_change(before_change_arg);
      nl_cache_add(cache, obj);
      deliver(cache, nullptr, obj, 0, NL_ACT_NEW);
    } else {
      uint64_t diff = nl_object_diff64(old, obj);
      if (diff || !raw_attributes_equal(old, obj)) {
        if (before_change)
          before_change(before_change_arg);
        nl_cache_remove(old);
        nl_cache_add(cache, obj);
        deliver(cache, old, obj, diff, NL_ACT_CHANGE);
      }
      nl_object_put(old);
    }
    nl_object_put(obj);
  }
  nl_cache_free(fresh);
  return 0;
}

} // namespace quenta::nl37
