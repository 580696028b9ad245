/*
 * Pairs a netlink cache action with its old and new object and holds a libnl reference on those
 * the action uses, from construction to destruction, so each copy keeps its objects alive by
 * itself.
 */
#include "netlink/nl_obj.h"

#include <glog/logging.h>
#include <netlink/cache.h>
#include <netlink/object.h>

namespace quenta {

namespace {

bool uses_old(int action) {
  return action == NL_ACT_DEL || action == NL_ACT_CHANGE;
}
bool uses_new(int action) {
  return action == NL_ACT_NEW || action == NL_ACT_CHANGE;
}
// NL_ACT_CHANGE passes both tests; an action that passes neither, such as NL_ACT_GET, ends the
// process.
void check_action(int action) {
  if (!uses_old(action) && !uses_new(action))
    LOG(FATAL) << "invalid action";
}

} // namespace

nl_obj::nl_obj(int action, nl_object *old_obj, nl_object *new_obj)
    : action(action), old_obj(old_obj), new_obj(new_obj) {
  get_refs();
  VLOG(2) << "incremented refcounts nl_obj=" << this << " (old_obj=" << old_obj
          << " new_obj=" << new_obj << ")";
  VLOG(2) << "created nl_obj=" << this << " (old_obj=" << old_obj
          << " new_obj=" << new_obj << ")";
}

nl_obj::nl_obj(const nl_obj &other)
    : action(other.action), old_obj(other.old_obj), new_obj(other.new_obj) {
  // The copy's destructor drops references too, so sharing the source's would release them twice.
  get_refs();
  VLOG(2) << "copied nl_obj=" << this << " other=" << &other
          << " (old_obj=" << old_obj << " new_obj=" << new_obj << ")";
}

nl_obj::~nl_obj() {
  put_refs();
  VLOG(2) << "destroyed nl_obj=" << this << " (old_obj=" << old_obj
          << " new_obj=" << new_obj << ")";
}

void nl_obj::get_refs() {
  check_action(action);
  // With NL_ACT_NEW a non-null old_obj is stored but not kept alive.
  if (uses_old(action) && old_obj)
    nl_object_get(old_obj);
  if (uses_new(action) && new_obj)
    nl_object_get(new_obj);
}

// The conditions must mirror get_refs, or references leak or are dropped untaken.
void nl_obj::put_refs() {
  check_action(action);
  if (uses_old(action) && old_obj)
    nl_object_put(old_obj);
  if (uses_new(action) && new_obj)
    nl_object_put(new_obj);
}

} // namespace quenta
