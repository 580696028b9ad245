/*
 * Defines the queue's property classes and a list that holds at most one of each type. A wire
 * struct supplies the header size and the accepted versions, a rules struct ties type codes to
 * classes, and the generic list uses both to create, pack and parse properties. Callers work
 * through typed accessors generated by a macro. The list runs in type order, so minimum rate is
 * packed first and the experimenter property last.
 */
#pragma once
// Properties of a packet queue (minimum rate, maximum rate, experimenter)
// and the per-queue property list of the queue configuration reply.
#include <cstdint>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/cofprop.h>
#include <velt/common/openflow/cofproplist.h>

namespace velt {
namespace openflow {

// Queue properties exist in OpenFlow 1.0, 1.2 and 1.3.
struct cofqueue_wire {
  static constexpr const char *unit = "src/velt/common/openflow/cofqueueprop";
  static bool served(uint8_t v) { return v == 1 || v == 3 || v == 4; }
  // Type and length fill the first 4 bytes and the body starts at 8, whereas the 1.4 lists have a
  // 4-byte header.
  static constexpr size_t header = 8;
  // With no experimenter type on the wire, the word after the experimenter id is written as zero
  // and not read back.
  static constexpr bool exp_typed = false;
};

class cofqueue_prop : public cofprop<cofqueue_wire> {
 public:
  explicit cofqueue_prop(uint8_t ofp_version = 0, uint16_t type = 0, uint16_t len = 8)
      : cofprop(ofp_version, type, len) {}
};

// Minimum and maximum rate share one layout.
class cofqueue_prop_rate : public cofqueue_prop {
 public:
  // The stored length field starts at the default 8; pack() replaces it with 16, and unpack() with
  // the value received.
  cofqueue_prop_rate(uint8_t ofp_version, uint16_t type) : cofqueue_prop(ofp_version, type) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint16_t get_rate() const { return rate; }
  void set_rate(uint16_t v) { rate = v; }

 private:
  // A property added but never given a rate is packed with 0xffff.
  uint16_t rate = 0xffff;
};

class cofqueue_prop_min_rate : public cofqueue_prop_rate {
 public:
  explicit cofqueue_prop_min_rate(uint8_t ofp_version = 0) : cofqueue_prop_rate(ofp_version, 1) {}
};

class cofqueue_prop_max_rate : public cofqueue_prop_rate {
 public:
  explicit cofqueue_prop_max_rate(uint8_t ofp_version = 0) : cofqueue_prop_rate(ofp_version, 2) {}
};

class cofqueue_prop_experimenter : public cofprop_experimenter<cofqueue_prop> {
 public:
  explicit cofqueue_prop_experimenter(uint8_t ofp_version = 0) : cofprop_experimenter(ofp_version, 8) {}
};

// Passing the struct to its own base lets the default rules reach list_unit, log_name and
// prop_name below. The type codes here must agree with VELT_QUEUE_PROP_KINDS, or the typed
// accessors throw.
struct cofqueue_rules : cofqueue_wire,
                        cofproplist_rules<cofqueue_rules>,
                        cofpropkinds<cofqueue_prop, cofpropkind<1, cofqueue_prop_min_rate>,
                                     cofpropkind<2, cofqueue_prop_max_rate>,
                                     cofpropkind<0xffff, cofqueue_prop_experimenter>> {
  using not_found_type = eQueuePropNotFound;
  static constexpr const char *list_unit = "src/velt/common/openflow/cofqueueprops";
  static constexpr const char *log_name = "cofqueue-props";
  static constexpr const char *prop_name = "queue";
  // Hides the default of 4, as a queue property header takes 8 bytes. After two 16-byte rates in a
  // 36-byte buffer, the 4 bytes left end the walk without an error.
  static constexpr size_t walk_min = 8;
};

class cofqueue_props : public cofproplist<cofqueue_prop, cofqueue_rules> {
 public:
  explicit cofqueue_props(uint8_t ofp_version = 0) : cofproplist(ofp_version) {}

  // Affects the list's own checks and properties added later; those already held keep their
  // version until set_props_version().
  void set_version(uint8_t v) { ofp_version = v; }
  // Sets the version of every property held.
  using cofproplist::set_props_version;

#define VELT_QUEUE_PROP_KINDS(X) X(min_rate, 1) X(max_rate, 2) X(experimenter, 0xffff)
// The add form replaces any property of that type, the set form returns the one held or creates
// it, and the get form throws eQueuePropNotFound when there is none.
#define VELT_QUEUE_PROP_OPS(kind, type)                                                                \
  cofqueue_prop_##kind &add_queue_prop_##kind() { return add<cofqueue_prop_##kind>(type); }            \
  cofqueue_prop_##kind &set_queue_prop_##kind() { return set<cofqueue_prop_##kind>(type); }            \
  const cofqueue_prop_##kind &get_queue_prop_##kind() const { return get<cofqueue_prop_##kind>(type); } \
  void drop_queue_prop_##kind() { drop(type); }                                                        \
  bool has_queue_prop_##kind() const { return has(type); }
  VELT_QUEUE_PROP_KINDS(VELT_QUEUE_PROP_OPS)
#undef VELT_QUEUE_PROP_OPS
};

}  // namespace openflow
}  // namespace velt
