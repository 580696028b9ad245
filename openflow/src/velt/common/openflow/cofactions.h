#pragma once
// An ordered list of actions that owns them, keyed by index.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <ostream>

#include <velt/common/openflow/cindex.h>
#include <velt/common/openflow/cofaction.h>
#include <velt/common/openflow/slot_store.h>

namespace velt {
namespace openflow {

// X(kind, lowest version byte accepted by add and set: 0 any, 1 exactly 1, 3 above 2, 4 above 3)
#define VELT_ACTION_KINDS(X) \
  X(output, 0)               \
  X(set_vlan_vid, 1)         \
  X(set_vlan_pcp, 1)         \
  X(strip_vlan, 1)           \
  X(set_dl_src, 1)           \
  X(set_dl_dst, 1)           \
  X(set_nw_src, 1)           \
  X(set_nw_dst, 1)           \
  X(set_nw_tos, 1)           \
  X(set_tp_src, 1)           \
  X(set_tp_dst, 1)           \
  X(enqueue, 1)              \
  X(vendor, 1)               \
  X(copy_ttl_out, 3)         \
  X(copy_ttl_in, 3)          \
  X(set_mpls_ttl, 3)         \
  X(dec_mpls_ttl, 3)         \
  X(push_vlan, 3)            \
  X(pop_vlan, 3)             \
  X(push_mpls, 3)            \
  X(pop_mpls, 3)             \
  X(set_queue, 3)            \
  X(group, 3)                \
  X(set_nw_ttl, 3)           \
  X(dec_nw_ttl, 3)           \
  X(set_field, 3)            \
  X(experimenter, 3)         \
  X(push_pbb, 4)             \
  X(pop_pbb, 4)

class cofactions {
 public:
  // Two actions of the common small kinds live in the list's own storage;
  // the entry's tag is the action's type number.
  using store_type = slot_store<cindex, cofaction, 2, 32>;

  explicit cofactions(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofactions(const cofactions &other);
  cofactions &operator=(const cofactions &other);
  virtual ~cofactions() { clear(); }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v);

  // Inline: a decode empties each list it fills, mostly lists that are
  // empty already.
  void clear() { actions.clear(); }
  uint64_t length() const;
  void pack(uint8_t *buf, uint64_t buflen);
  void unpack(uint8_t *buf, uint64_t buflen);
  void check_prerequisites() const;

  bool has_action(const cindex &index) const { return actions.find(index) != nullptr; }
  void drop_action(const cindex &index);
  uint32_t count_action_type(uint16_t type) const;
  uint32_t count_action_output(uint32_t port_no = 0) const;
  std::list<uint32_t> actions_output_ports() const;

  size_t size() const { return actions.size(); }
  // The (index, action) pairs in ascending index order.
  const store_type &get_actions() const { return actions; }

#define VELT_ACTION_FAMILY(kind, gate)                              \
  cofaction_##kind &add_action_##kind(const cindex &index);         \
  cofaction_##kind &set_action_##kind(const cindex &index);         \
  const cofaction_##kind &get_action_##kind(const cindex &index) const; \
  bool has_action_##kind(const cindex &index) const;                \
  void drop_action_##kind(const cindex &index);
  VELT_ACTION_KINDS(VELT_ACTION_FAMILY)
#undef VELT_ACTION_FAMILY

 private:
  // Adds a fresh action of the kind that type number names for this version.
  cofaction &add_by_type(const cindex &index, uint16_t type);

  // The type number of the action at the index, or -1.
  int64_t type_at(const cindex &index) const {
    const store_type::entry *e = actions.find(index);
    return e ? static_cast<int64_t>(e->tag) : -1;
  }

  uint8_t ofp_version;
  store_type actions;
};

std::ostream &operator<<(std::ostream &os, const cofactions &actions);

}  // namespace openflow
}  // namespace velt
