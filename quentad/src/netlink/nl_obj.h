// One change of a cached kernel object: the action and the object before and
// after it, each held with a libnl reference while the record lives.
#pragma once

extern "C" {
struct nl_object;
}

namespace quenta {

class nl_obj {
public:
  // action: NL_ACT_NEW (uses new_obj), NL_ACT_DEL (old_obj) or
  // NL_ACT_CHANGE (both).
  nl_obj(int action, nl_object *old_obj, nl_object *new_obj);
  nl_obj(const nl_obj &other);
  nl_obj &operator=(const nl_obj &) = delete;
  ~nl_obj();

  int get_action() const { return action; }
  nl_object *get_old_obj() const { return old_obj; }
  nl_object *get_new_obj() const { return new_obj; }

private:
  void get_refs();
  void put_refs();

  int action;
  nl_object *old_obj;
  nl_object *new_obj;
};

} // namespace quenta
