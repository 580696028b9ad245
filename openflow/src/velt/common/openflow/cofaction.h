/*
 * Models single OpenFlow actions as objects that convert to and from their wire bytes. Each
 * concrete class passes its fixed type number to the cofaction constructor, which also keeps the
 * version the action is meant for. Code holding a cofaction reference asks length() for the size,
 * then calls pack, or calls unpack on received bytes, and virtual dispatch picks the concrete
 * layout. The version has to be right before those calls, since it decides whether a class is
 * valid, and type numbers 11 and 0xffff each belong to two classes. Actions with one number or no
 * body are generated from macro lists; those with addresses, opaque bodies or match entries have
 * classes of their own.
 */
#pragma once
// OpenFlow actions of versions 1.0, 1.2 and 1.3.
#include <cstddef>
#include <cstdint>
#include <ostream>

#include <velt/common/caddress.h>
#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/coxmatch.h>

namespace velt {
namespace openflow {

// Which version bytes a class accepts.
enum action_versions : uint8_t {
  // Each version group has its own bit, so one uint8_t can name several groups. These are masks,
  // not version bytes: version byte 4 falls under both ACTION_V12 and ACTION_V13.
  ACTION_V10 = 1,    // 1 only
  ACTION_V12 = 2,    // 3 and 4
  ACTION_V13 = 4,    // 4 only
  // The union of the three bits, 1 + 2 + 4 = 7. A new group needs a fresh bit, and this value has
  // to grow with it.
  ACTION_ALL = 7,    // 1, 3 and 4
};

// Common base holding what every action has: version, type number and stored length. A container
// can own actions of mixed classes through pointers to this type and still reach the concrete
// length, pack and unpack, because they are virtual.
class cofaction {
 public:
  // With no arguments this gives version 0, which is in none of the version groups above, so a
  // real version has to be set before the action is used on the wire.
  explicit cofaction(uint8_t ofp_version = 0, uint16_t type = 0) : ofp_version(ofp_version), type(type) {}
  // Virtual because actions are held and destroyed through base pointers; without it the members
  // of derived classes, such as an opaque body, would not be destroyed.
  virtual ~cofaction() = default;
  // Empty by default, so an action without preconditions passes. Of the classes here,
  // cofaction_output is the one that overrides it.
  virtual void check_prerequisites() const {}
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // Changes this object alone and tests nothing at this point. A version that does not suit the
  // class shows up later, when the size is asked for through the version check.
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  // Returns the stored length field, which is not the same as length(): that one is virtual and
  // works out the size for the concrete class. Use length() to size a buffer.
  uint16_t get_length() const { return len; }

  // The concrete text form of any action.
  static std::ostream &dump(std::ostream &os, const cofaction &action);

 protected:
  // Length of a class of fixed wire length, after its version check.
  size_t checked_length(uint8_t versions, const char *cls, size_t fixed) const;
  // Common start of every concrete pack: false for a null or empty buffer;
  // throws for a short one; writes the head.
  bool pack_head(uint8_t *buf, size_t buflen, const char *cls);
  // Common start of every concrete unpack: false for a null or empty buffer.
  bool unpack_head(uint8_t *buf, size_t buflen, const char *cls);

  // Selects the wire rules for this object; derived classes test it against their version mask.
  uint8_t ofp_version;
  uint16_t type;
  // Starts at 4, the size of the bare head: two bytes of type and two bytes of length.
  uint16_t len = 4;
};

// Takes the base class, so an action type with no overload of its own can still be streamed
// through a conversion to cofaction.
std::ostream &operator<<(std::ostream &os, const cofaction &action);

// Actions with one number after the head, or none.
#define VELT_ACTIONS_SCALAR(X)                                                    \
  X(set_vlan_vid, 1, ACTION_V10, uint16_t, vlan_vid, "vid:0x", true)              \
  X(set_vlan_pcp, 2, ACTION_V10, uint8_t, vlan_pcp, "pcp:ox", true)               \
  X(set_nw_tos, 8, ACTION_V10, uint8_t, nw_tos, "nw-tos:0x", true)                \
  X(set_tp_src, 9, ACTION_V10, uint16_t, tp_port, "tp-src:", false)               \
  X(set_tp_dst, 10, ACTION_V10, uint16_t, tp_port, "tp-dst:", false)              \
  X(set_mpls_ttl, 15, ACTION_V12, uint8_t, mpls_ttl, "mpls-ttl:0x", true)         \
  X(push_vlan, 17, ACTION_V12, uint16_t, eth_type, "eth-type:0x", true)           \
  X(push_mpls, 19, ACTION_V12, uint16_t, eth_type, "eth-type:0x", true)           \
  X(pop_mpls, 20, ACTION_V12, uint16_t, eth_type, "eth-type:0x", true)            \
  X(set_queue, 21, ACTION_V12, uint32_t, queue_id, "queue-id:", false)            \
  X(group, 22, ACTION_V12, uint32_t, group_id, "group-id:0x", true)               \
  X(set_nw_ttl, 23, ACTION_V12, uint8_t, nw_ttl, "nw-ttl:", false)                \
  X(push_pbb, 26, ACTION_V13, uint16_t, eth_type, "eth-type:0x", true)

// Each entry gives the class suffix, type number and version mask. There is no value column,
// because these actions consist of the head and filler: 4 bytes of head brought up to the 8-byte
// unit that action lists are built from.
#define VELT_ACTIONS_EMPTY(X)          \
  X(strip_vlan, 3, ACTION_V10)         \
  X(copy_ttl_out, 11, ACTION_V12)      \
  X(copy_ttl_in, 12, ACTION_V12)       \
  X(dec_mpls_ttl, 16, ACTION_V12)      \
  X(pop_vlan, 18, ACTION_V12)          \
  X(dec_nw_ttl, 24, ACTION_V12)        \
  X(pop_pbb, 27, ACTION_V13)

// Builds one class for each entry of the scalar list. The size is 8 for each value type: after the
// 4-byte head, a uint32_t fills the rest, a uint16_t leaves 2 bytes over and a uint8_t leaves 3.
// The label and is_hex columns are not used by this expansion, but they have to stay in the
// parameter list because the entries carry them.
#define VELT_ACTION_SCALAR_CLASS(kind, TYPE, VERS, T, field, label, is_hex)                  \
  class cofaction_##kind : public cofaction {                                               \
   public:                                                                                  \
    static constexpr uint16_t action_type = TYPE;                                           \
    static constexpr bool slot_plain = true;                                                \
    explicit cofaction_##kind(uint8_t ofp_version = 0, T field = 0)                         \
        : cofaction(ofp_version, TYPE), field(field) {}                                     \
    ~cofaction_##kind() override = default;                                                 \
    size_t length() const override { return checked_length(VERS, "cofaction_" #kind, 8); }  \
    void pack(uint8_t *buf, size_t buflen) override;                                        \
    void unpack(uint8_t *buf, size_t buflen) override;                                      \
    T get_##field() const { return field; }                                                 \
    void set_##field(T v) { field = v; }                                                    \
                                                                                            \
   private:                                                                                 \
    T field;                                                                                \
  };                                                                                        \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action);
// For example, the push_vlan entry becomes cofaction_push_vlan with action_type 17, a 16-bit value
// and the accessors get_eth_type and set_eth_type. The field column names the accessors, so
// set_tp_src and set_tp_dst both offer get_tp_port. Only the generator macro is undefined
// afterwards; the list itself stays available for other expansions.
VELT_ACTIONS_SCALAR(VELT_ACTION_SCALAR_CLASS)
#undef VELT_ACTION_SCALAR_CLASS

#define VELT_ACTION_EMPTY_CLASS(kind, TYPE, VERS)                                           \
  class cofaction_##kind : public cofaction {                                               \
   public:                                                                                  \
    static constexpr uint16_t action_type = TYPE;                                           \
    static constexpr bool slot_plain = true;                                                \
    explicit cofaction_##kind(uint8_t ofp_version = 0) : cofaction(ofp_version, TYPE) {}    \
    ~cofaction_##kind() override = default;                                                 \
    size_t length() const override { return checked_length(VERS, "cofaction_" #kind, 8); }  \
    void pack(uint8_t *buf, size_t buflen) override;                                        \
    void unpack(uint8_t *buf, size_t buflen) override;                                      \
  };                                                                                        \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action);
VELT_ACTIONS_EMPTY(VELT_ACTION_EMPTY_CLASS)
#undef VELT_ACTION_EMPTY_CLASS

class cofaction_output : public cofaction {
 public:
  // Repeats the number given to the base constructor, as a compile-time constant that templates
  // and the typed accessors of cofactions can use without an object. The two must stay equal, or a
  // stored action would no longer be found under its type.
  static constexpr uint16_t action_type = 0;
  // Declared only in classes whose own fields are plain numbers, or which have none. Classes
  // holding an address, a cmemory body or match entries leave it out.
  static constexpr bool slot_plain = true;
  explicit cofaction_output(uint8_t ofp_version = 0, uint32_t port_no = 0, uint16_t max_len = 128)
      : cofaction(ofp_version, 0), port_no(port_no), max_len(max_len) {}
  void check_prerequisites() const override;
  // Not a fixed number as in the simpler classes: OpenFlow 1.0 sends a 16-bit port in an 8-byte
  // action, while 1.2 and 1.3 send a 32-bit port in a 16-byte one.
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  uint16_t get_max_len() const { return max_len; }
  void set_max_len(uint16_t v) { max_len = v; }

 private:
  // Wide enough for the 32-bit port numbers of the later versions; a version 1.0 action has only
  // 16 bits for it on the wire.
  uint32_t port_no;
  // Limits how many bytes of a packet go to the controller, so it matters when the port is the
  // controller port.
  uint16_t max_len;
};

// Set the Ethernet source or destination address (OpenFlow 1.0).
#define VELT_ACTION_DL_CLASS(kind, TYPE)                                                    \
  class cofaction_##kind : public cofaction {                                               \
   public:                                                                                  \
    static constexpr uint16_t action_type = TYPE;                                           \
    explicit cofaction_##kind(uint8_t ofp_version = 0, const caddress_ll &macaddr = caddress_ll()) \
        : cofaction(ofp_version, TYPE), macaddr(macaddr) {}                                 \
    size_t length() const override { return checked_length(ACTION_V10, "cofaction_" #kind, 16); } \
    void pack(uint8_t *buf, size_t buflen) override;                                        \
    void unpack(uint8_t *buf, size_t buflen) override;                                      \
    const caddress_ll &get_macaddr() const { return macaddr; }                              \
    void set_macaddr(const caddress_ll &a) { macaddr = a; }                                 \
                                                                                            \
   private:                                                                                 \
    caddress_ll macaddr;                                                                    \
  };                                                                                        \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action);
// The size is 16 rather than 8 because a 6-byte hardware address after the 4-byte head makes 10
// bytes, and the next multiple of 8 is 16.
VELT_ACTION_DL_CLASS(set_dl_src, 4)
VELT_ACTION_DL_CLASS(set_dl_dst, 5)
#undef VELT_ACTION_DL_CLASS

// Set the IPv4 source or destination address (OpenFlow 1.0).
#define VELT_ACTION_NW_CLASS(kind, TYPE)                                                    \
  class cofaction_##kind : public cofaction {                                               \
   public:                                                                                  \
    static constexpr uint16_t action_type = TYPE;                                           \
    explicit cofaction_##kind(uint8_t ofp_version = 0, const caddress_in4 &nw_addr = caddress_in4()) \
        : cofaction(ofp_version, TYPE), nw_addr(nw_addr) {}                                 \
    size_t length() const override { return checked_length(ACTION_V10, "cofaction_" #kind, 8); } \
    void pack(uint8_t *buf, size_t buflen) override;                                        \
    void unpack(uint8_t *buf, size_t buflen) override;                                      \
    const caddress_in4 &get_nw_addr() const { return nw_addr; }                             \
    void set_nw_addr(const caddress_in4 &a) { nw_addr = a; }                                \
                                                                                            \
   private:                                                                                 \
    caddress_in4 nw_addr;                                                                   \
  };                                                                                        \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action);
VELT_ACTION_NW_CLASS(set_nw_src, 6)
VELT_ACTION_NW_CLASS(set_nw_dst, 7)
#undef VELT_ACTION_NW_CLASS

class cofaction_enqueue : public cofaction {
 public:
  // Shares number 11 with cofaction_copy_ttl_out. The number alone does not identify the class;
  // version 1 means this one.
  static constexpr uint16_t action_type = 11;
  static constexpr bool slot_plain = true;
  explicit cofaction_enqueue(uint8_t ofp_version = 0, uint16_t port_no = 0, uint32_t queue_id = 0)
      : cofaction(ofp_version, 11), port_no(port_no), queue_id(queue_id) {}
  // Head, port and queue come to 4 + 2 + 4 = 10 bytes, so the action takes two 8-byte units.
  size_t length() const override { return checked_length(ACTION_V10, "cofaction_enqueue", 16); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint16_t get_port_no() const { return port_no; }
  void set_port_no(uint16_t v) { port_no = v; }
  uint32_t get_queue_id() const { return queue_id; }
  void set_queue_id(uint32_t v) { queue_id = v; }

 private:
  uint16_t port_no;
  uint32_t queue_id;
};

// Vendor (1.0) and experimenter (1.2, 1.3) actions: an id and an opaque body.
class cofaction_exp_base : public cofaction {
 public:
  // Depends on the size of the body, so it changes whenever the body does. Take it again after
  // editing through set_exp_body() and before allocating a buffer.
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  const cmemory &get_exp_body() const { return exp_body; }
  // Despite the name, this overload sets nothing: it hands out the body for editing in place. The
  // reference stays valid only as long as the action lives.
  cmemory &set_exp_body() { return exp_body; }
  void set_exp_body(const cmemory &b) { exp_body = b; }

 protected:
  // Protected, so that only the derived classes can be built. They pass in their version mask and
  // class name, which lets both share one implementation of length, pack and unpack.
  cofaction_exp_base(uint8_t ofp_version, uint8_t versions, const char *cls, uint32_t exp_id,
                     const cmemory &body)
      : cofaction(ofp_version, 0xffff), versions(versions), cls(cls), exp_id(exp_id), exp_body(body) {}
  uint8_t versions;
  // Kept as a bare pointer, not a copy, so it must point to text that outlives the object. The
  // derived classes pass string literals, which do.
  const char *cls;
  uint32_t exp_id;
  cmemory exp_body;
};

// Version 1 form. It differs from cofaction_experimenter only in the mask and name given to the
// base, and both use type 0xffff, so the version has to tell them apart.
class cofaction_vendor : public cofaction_exp_base {
 public:
  static constexpr uint16_t action_type = 0xffff;
  explicit cofaction_vendor(uint8_t ofp_version = 0, uint32_t exp_id = 0, const cmemory &body = cmemory())
      : cofaction_exp_base(ofp_version, ACTION_V10, "cofaction_vendor", exp_id, body) {}
};

class cofaction_experimenter : public cofaction_exp_base {
 public:
  static constexpr uint16_t action_type = 0xffff;
  explicit cofaction_experimenter(uint8_t ofp_version = 0, uint32_t exp_id = 0,
                                  const cmemory &body = cmemory())
      : cofaction_exp_base(ofp_version, ACTION_V12, "cofaction_experimenter", exp_id, body) {}
};
std::ostream &operator<<(std::ostream &os, const cofaction_experimenter &action);

// Sets one packet field, described by a single match entry. The entry can be of nine kinds, each
// with its own member, and kind records which member is current. Members that are not current keep
// whatever they held before, so read kind first or go through get_oxm().
class cofaction_set_field : public cofaction {
 public:
  static constexpr uint16_t action_type = 25;
  // The values count from 0 in order and are not bit widths: KIND_16 is 2, not 16.
  enum kind_t : uint32_t { KIND_HDR, KIND_8, KIND_16, KIND_24, KIND_32, KIND_48, KIND_64, KIND_128, KIND_EXP };
  explicit cofaction_set_field(uint8_t ofp_version = 0) : cofaction(ofp_version, 25) {}
  // Forwards to the set_oxm overload for the static type of the argument, so a type that no
  // overload accepts is refused at compile time.
  template <typename O>
  cofaction_set_field(uint8_t ofp_version, const O &oxm) : cofaction(ofp_version, 25) {
    set_oxm(oxm);
  }
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  // The overload is chosen from the declared type, not the dynamic one: an entry passed as a
  // coxmatch reference lands in hdr with KIND_HDR, even if the object behind it is of a wider
  // class. Each overload copies the entry first and switches kind afterwards, so a copy that
  // throws leaves kind naming the earlier member.
  void set_oxm(const coxmatch &o) { hdr = o; kind = KIND_HDR; }
  void set_oxm(const coxmatch_8 &o) { s8 = o; kind = KIND_8; }
  void set_oxm(const coxmatch_16 &o) { s16 = o; kind = KIND_16; }
  void set_oxm(const coxmatch_24 &o) { s24 = o; kind = KIND_24; }
  void set_oxm(const coxmatch_32 &o) { s32 = o; kind = KIND_32; }
  void set_oxm(const coxmatch_48 &o) { s48 = o; kind = KIND_48; }
  void set_oxm(const coxmatch_64 &o) { s64 = o; kind = KIND_64; }
  void set_oxm(const coxmatch_128 &o) { s128 = o; kind = KIND_128; }
  void set_oxm(const coxmatch_exp &o) { sexp = o; kind = KIND_EXP; }
  uint32_t get_kind() const { return kind; }
  // The entry the action sets.
  const coxmatch &get_oxm() const { return slot(); }
  // The sized getters return their member without looking at kind. The result is the entry in
  // force only when get_kind() names the same member.
  const coxmatch_8 &get_oxm_8() const { return s8; }
  const coxmatch_16 &get_oxm_16() const { return s16; }
  const coxmatch_24 &get_oxm_24() const { return s24; }
  const coxmatch_32 &get_oxm_32() const { return s32; }
  const coxmatch_48 &get_oxm_48() const { return s48; }
  const coxmatch_64 &get_oxm_64() const { return s64; }
  const coxmatch_128 &get_oxm_128() const { return s128; }
  const coxmatch_exp &get_oxm_exp() const { return sexp; }

 private:
  // Maps kind to the matching member, so callers can treat the current entry as a plain coxmatch.
  // A new kind needs a member, a set_oxm overload and a place in this mapping.
  const coxmatch &slot() const;
  coxmatch &slot();
  // Agrees with the default-constructed hdr, so an action without an entry still has a valid
  // current member.
  uint32_t kind = KIND_HDR;
  coxmatch hdr;
  coxmatch_8 s8;
  coxmatch_16 s16;
  coxmatch_24 s24;
  coxmatch_32 s32;
  coxmatch_48 s48;
  coxmatch_64 s64;
  coxmatch_128 s128;
  coxmatch_exp sexp;
};

std::ostream &operator<<(std::ostream &os, const cofaction_output &action);
std::ostream &operator<<(std::ostream &os, const cofaction_set_field &action);

}  // namespace openflow
}  // namespace velt
