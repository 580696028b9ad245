/*
 * Models one OXM match entry as a 32-bit header to which derived classes add value and mask.
 * Whether the mask counts is recorded in the header's hasmask bit: the mask setters turn it on,
 * and pack() and equals() go by it. A template carries the logic for the integer widths, thin
 * classes give it typed accessors, and macros generate the named fields on top. Containers can
 * copy an entry through clone() or clone_into() without knowing its type.
 */
#pragma once
// One OXM TLV in memory: the bare header, the value classes of every width,
// the experimenter TLV and the named field classes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <ostream>

#include <velt/common/caddress.h>
#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/oxm_fields.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

// OXM classes and the library's own experimenter id.
enum : uint16_t {
  // Values for the upper 16 bits of the header; the constants 0x80000000 and 0xffff0000 used
  // further down are these two shifted into place.
  OFPXMC_OPENFLOW_BASIC = 0x8000,
  OFPXMC_EXPERIMENTER = 0xffff,
};
constexpr uint32_t OXM_EXP_VELT = 0xa1a2a3a4;

// Key of an entry in an OXM set: the header without hasmask bit and length
// byte, ORed with the experimenter id shifted left by 32.
constexpr uint64_t oxm_key(uint32_t oxm_id, uint32_t exp_id = 0) {
  // The mask clears the low nine bits, so both forms of a field share one key: 0x80000a02 without
  // a mask and 0x80000b04 with one both give 0x80000a00. The experimenter id keeps equal field
  // numbers of different experimenters apart.
  return static_cast<uint64_t>(exp_id) << 32 | (oxm_id & 0xfffffe00);
}
constexpr uint32_t oxm_ofb_id(unsigned field, unsigned length, bool hasmask = false) {
  // Field 5 with length 2 gives 0x80000a02. The parts are ORed without a check, so field must stay
  // below 128 and length below 256, or they run into their neighbours.
  return 0x80000000u | field << 9 | (hasmask ? 0x100u : 0u) | length;
}

// Bits 31 to 16 of the id are the class, 15 to 9 the field, 8 the hasmask bit and 7 to 0 the
// number of bytes after the header. An object of this class itself is a bare header.
class coxmatch {
 public:
  explicit coxmatch(uint32_t oxm_id = 0) : oxm_id(oxm_id) {}
  virtual ~coxmatch() = default;
  virtual size_t length() const { return 4; }
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);
  // Header and value (and mask where it counts) are equal.
  virtual bool equals(const coxmatch &other) const { return oxm_id == other.oxm_id; }
  // A subclass with data has to override this, or the copy is cut down to its header;
  // VELT_OXM_COPYABLE supplies both copy methods.
  virtual std::unique_ptr<coxmatch> clone() const { return std::make_unique<coxmatch>(*this); }
  // A copy built in mem when it fits in room bytes, else null.
  virtual coxmatch *clone_into(void *mem, size_t room) const {
    // The copy lives in the caller's memory, which must be suitably aligned, and is ended by a
    // destructor call instead of delete. On null nothing has been built, and clone() is the way
    // left.
    return sizeof(coxmatch) <= room ? new (mem) coxmatch(*this) : nullptr;
  }

  uint32_t get_oxm_id() const { return oxm_id; }
  // Replaces hasmask bit and length byte along with the rest, and leaves value and mask as they
  // are.
  void set_oxm_id(uint32_t id) { oxm_id = id; }
  uint16_t get_oxm_class() const { return static_cast<uint16_t>(oxm_id >> 16); }
  // The shift also brings the class bits down; 0x7f keeps the seven bits of the field.
  uint8_t get_oxm_field() const { return static_cast<uint8_t>((oxm_id >> 9) & 0x7f); }
  bool get_oxm_hasmask() const { return oxm_id & 0x100; }
  uint8_t get_oxm_length() const { return static_cast<uint8_t>(oxm_id); }

 protected:
  // Changes bit 8 alone, so the length byte has to be brought in line separately.
  void set_oxm_hasmask(bool on) { oxm_id = on ? (oxm_id | 0x100) : (oxm_id & ~0x100u); }
  // The old length is cleared first, as ORing onto it would mix the two.
  void set_oxm_length(uint8_t len) { oxm_id = (oxm_id & 0xffffff00) | len; }
  uint32_t oxm_id;
};

// Copies of an entry on the heap and in a container's own storage.
#define VELT_OXM_COPYABLE(cls)                                                               \
  std::unique_ptr<coxmatch> clone() const override { return std::make_unique<cls>(*this); } \
  coxmatch *clone_into(void *mem, size_t room) const override {                              \
    return sizeof(cls) <= room ? new (mem) cls(*this) : nullptr;                             \
  }

// Marks the constructor of an entry that a set's reader fills at once:
// the value starts as zero without building an address first.
struct oxm_blank {};

// Header, value and mask of a fixed width of W bytes held in T.
template <typename T, unsigned W>
class coxmatch_fixed : public coxmatch {
 public:
  // Bytes on the wire, which can be fewer than T holds: 3 of 4 for the 24-bit class and 6 of 8 for
  // the 48-bit one.
  static constexpr unsigned width = W;
  // Nothing to destroy (see slot_store.h); classes below add no members.
  static constexpr bool slot_plain = true;
  // For three bytes in a uint32_t this is (1 << 24) - 1, or 0xffffff. When W fills T, the shift
  // would be as wide as the type and undefined, so the complement of zero is used instead.
  static constexpr T all_ones = W >= sizeof(T) ? static_cast<T>(~T(0))
                                                : static_cast<T>((T(1) << (8 * W)) - 1);
  // Computed from W and the hasmask bit, because the length byte may be stale until pack() or hold
  // whatever was received. Six bytes give 10 without a mask and 16 with one.
  size_t length() const override { return 4 + (get_oxm_hasmask() ? 2 * W : W); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool equals(const coxmatch &other) const override;
  static const char *class_name();
  // What unpack reads, from a TLV whose header the caller has already
  // checked against this width and whose bytes are all there.
  void read_checked(const uint8_t *buf) {
    // Has to store the same as unpack(), down to the ones in an absent mask, so the two must
    // change together. Without a length argument it relies on the caller for 4 + W bytes, or 4 + 2
    // * W with a mask.
    oxm_id = wire::get32(buf);
    value = static_cast<T>(wire::getn(buf + 4, W));
    if (get_oxm_hasmask())
      mask = static_cast<T>(wire::getn(buf + 4 + W, W));
    else
      mask = W >= 6 ? static_cast<T>(~T(0)) : all_ones;
  }
  // Width-independent access for generic code (text forms, the set).
  T value_bits() const { return value; }
  // Callers look at get_oxm_hasmask() to learn whether this counts; a full mask alone does not
  // tell.
  T mask_bits() const { return mask; }

 protected:
  // Storing a mask here does not set the hasmask bit. Whoever passes a real mask must also pass an
  // oxm_id with 0x100 in it, or the mask is neither packed nor compared.
  coxmatch_fixed(uint32_t oxm_id, T value, T mask) : coxmatch(oxm_id), value(value), mask(mask) {}
  // Mask and hasmask bit change together, while the length byte waits for the next pack().
  void store_mask(T m) {
    mask = m;
    set_oxm_hasmask(true);
  }
  // May carry bits above W bytes, since the setters store what they get; equals() ignores those
  // bits.
  T value;
  T mask;
};

class coxmatch_8 : public coxmatch_fixed<uint8_t, 1> {
 public:
  // With the default id of 0 the entry belongs to no field yet; unpack() or set_oxm_id() gives it
  // one.
  explicit coxmatch_8(uint32_t oxm_id = 0, uint8_t value = 0) : coxmatch_fixed(oxm_id, value, 0xff) {}
  coxmatch_8(uint32_t oxm_id, uint8_t value, uint8_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  VELT_OXM_COPYABLE(coxmatch_8)
  uint8_t get_u8value() const { return value; }
  uint8_t get_u8mask() const { return mask; }
  void set_u8value(uint8_t v) { value = v; }
  void set_u8mask(uint8_t m) { store_mask(m); }
};

class coxmatch_16 : public coxmatch_fixed<uint16_t, 2> {
 public:
  explicit coxmatch_16(uint32_t oxm_id = 0, uint16_t value = 0) : coxmatch_fixed(oxm_id, value, 0xffff) {}
  coxmatch_16(uint32_t oxm_id, uint16_t value, uint16_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  VELT_OXM_COPYABLE(coxmatch_16)
  uint16_t get_u16value() const { return value; }
  uint16_t get_u16mask() const { return mask; }
  void set_u16value(uint16_t v) { value = v; }
  void set_u16mask(uint16_t m) { store_mask(m); }
};

class coxmatch_24 : public coxmatch_fixed<uint32_t, 3> {
 public:
  // The default mask has 24 bits, in step with all_ones for this width.
  explicit coxmatch_24(uint32_t oxm_id = 0, uint32_t value = 0) : coxmatch_fixed(oxm_id, value, 0xffffff) {}
  coxmatch_24(uint32_t oxm_id, uint32_t value, uint32_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  VELT_OXM_COPYABLE(coxmatch_24)
  uint32_t get_u24value() const { return value; }
  uint32_t get_u24mask() const { return mask; }
  void set_u24value(uint32_t v) { value = v; }
  void set_u24mask(uint32_t m) { store_mask(m); }
};

class coxmatch_32 : public coxmatch_fixed<uint32_t, 4> {
 public:
  explicit coxmatch_32(uint32_t oxm_id = 0, uint32_t value = 0) : coxmatch_fixed(oxm_id, value, 0xffffffff) {}
  coxmatch_32(uint32_t oxm_id, uint32_t value, uint32_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  coxmatch_32(uint32_t oxm_id, const caddress_in4 &value);
  coxmatch_32(uint32_t oxm_id, const caddress_in4 &value, const caddress_in4 &mask);
  VELT_OXM_COPYABLE(coxmatch_32)
  uint32_t get_u32value() const { return value; }
  uint32_t get_u32mask() const { return mask; }
  void set_u32value(uint32_t v) { value = v; }
  void set_u32mask(uint32_t m) { store_mask(m); }
  // Sharing a name with the integer setter lets the field macro write one call for either argument
  // type.
  void set_u32value(const caddress_in4 &a);
  void set_u32mask(const caddress_in4 &a);
  caddress_in4 get_u32value_as_addr() const;
  caddress_in4 get_u32mask_as_addr() const;
  caddress_in4 get_u32masked_value_as_addr() const;
};

class coxmatch_48 : public coxmatch_fixed<uint64_t, 6> {
 public:
  explicit coxmatch_48(uint32_t oxm_id = 0, uint64_t value = 0)
      : coxmatch_fixed(oxm_id, value, 0xffffffffffffULL) {}
  coxmatch_48(uint32_t oxm_id, uint64_t value, uint64_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  coxmatch_48(uint32_t oxm_id, const caddress_ll &value);
  coxmatch_48(uint32_t oxm_id, const caddress_ll &value, const caddress_ll &mask);
  VELT_OXM_COPYABLE(coxmatch_48)
  uint64_t get_u48value() const { return value; }
  uint64_t get_u48mask() const { return mask; }
  void set_u48value(uint64_t v) { value = v; }
  void set_u48mask(uint64_t m) { store_mask(m); }
  void set_u48value(const caddress_ll &a) { value = a.get_mac(); }
  void set_u48mask(const caddress_ll &a) { store_mask(a.get_mac()); }
  // The cut to 48 bits matters most for the mask getter, whose member can have all 64 bits set
  // after a read.
  caddress_ll get_u48value_as_lladdr() const { return caddress_ll(value & 0xffffffffffffULL); }
  caddress_ll get_u48mask_as_lladdr() const { return caddress_ll(mask & 0xffffffffffffULL); }
  caddress_ll get_u48masked_value_as_lladdr() const { return caddress_ll(value & mask & 0xffffffffffffULL); }
};

class coxmatch_64 : public coxmatch_fixed<uint64_t, 8> {
 public:
  explicit coxmatch_64(uint32_t oxm_id = 0, uint64_t value = 0) : coxmatch_fixed(oxm_id, value, ~0ULL) {}
  coxmatch_64(uint32_t oxm_id, uint64_t value, uint64_t mask) : coxmatch_fixed(oxm_id, value, mask) {}
  VELT_OXM_COPYABLE(coxmatch_64)
  uint64_t get_u64value() const { return value; }
  uint64_t get_u64mask() const { return mask; }
  void set_u64value(uint64_t v) { value = v; }
  void set_u64mask(uint64_t m) { store_mask(m); }
};

class coxmatch_128 : public coxmatch {
 public:
  // In bytes like the template's constant, so the field macro can build its header from either
  // base.
  static constexpr unsigned width = 16;
  explicit coxmatch_128(uint32_t oxm_id = 0);
  coxmatch_128(uint32_t oxm_id, const caddress_in6 &value);
  coxmatch_128(uint32_t oxm_id, const caddress_in6 &value, const caddress_in6 &mask);
  // Four header bytes plus one or two 16-byte addresses, again decided by the hasmask bit.
  size_t length() const override { return get_oxm_hasmask() ? 36 : 20; }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool equals(const coxmatch &other) const override;
  // As coxmatch_fixed::read_checked.
  void read_checked(const uint8_t *buf);
  VELT_OXM_COPYABLE(coxmatch_128)
  const caddress_in6 &get_u128value() const { return value; }
  const caddress_in6 &get_u128mask() const { return mask; }
  void set_u128value(const caddress_in6 &v) { value = v; }
  // Sets the bit along with the mask; without it pack() would send the value alone.
  void set_u128mask(const caddress_in6 &m) {
    mask = m;
    set_oxm_hasmask(true);
  }

 private:
  caddress_in6 value;
  caddress_in6 mask;
};

// Experimenter TLV (class 0xffff): header, experimenter id, value and mask of any length.
class coxmatch_exp : public coxmatch {
 public:
  // The argument type picks the constructor: a 32-bit id is a plain header, a 64-bit one is split
  // in two. The latter accepts an oxm_key() result, whose hasmask bit and length are zero until
  // the setters fill them in.
  explicit coxmatch_exp(uint32_t oxm_id = 0, uint32_t exp_id = 0) : coxmatch(oxm_id), exp_id(exp_id) {}
  // Builds from a 64-bit id: experimenter id in the upper half, header in the lower.
  explicit coxmatch_exp(uint64_t id)
      : coxmatch(static_cast<uint32_t>(id)), exp_id(static_cast<uint32_t>(id >> 32)) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool equals(const coxmatch &other) const override;
  VELT_OXM_COPYABLE(coxmatch_exp)

  uint32_t get_exp_id() const { return exp_id; }
  // Refers to the entry's own memory, so it shows later changes and must not outlive the entry.
  const cmemory &get_value() const { return value; }
  const cmemory &get_mask() const { return mask; }
  // Goes before set_mask() when both change, so that the sizes agree once the second call is done.
  void set_value(const cmemory &v);
  void set_mask(const cmemory &m);
  uint8_t get_u8value() const;
  uint16_t get_u16value() const;
  uint32_t get_u32value() const;

 private:
  // Has to run after each change to the size of value or mask or to the hasmask bit, since pack()
  // sends the stored length byte.
  void update_length();
  uint32_t exp_id;
  cmemory value;
  // On a masked entry this must be as long as value, because the wire format has one length for
  // both and the reader splits it in half.
  cmemory mask;
};

// The OpenFlow basic field classes.
#define VELT_OXM_OFB_CLASS(num, name, bits, arg, maskable, fmt, label)                       \
  class coxmatch_ofb_##name : public coxmatch_##bits {                                       \
   public:                                                                                   \
    static constexpr uint32_t oxm_type = oxm_ofb_id(num, 0);                                 \
    explicit coxmatch_ofb_##name(const arg &value = arg())                                   \
        : coxmatch_##bits(oxm_type | coxmatch_##bits::width) {                               \
      set_u##bits##value(value);                                                             \
    }                                                                                        \
    coxmatch_ofb_##name(const arg &value, const arg &mask)                                   \
        : coxmatch_##bits(oxm_type | 0x100 | 2 * coxmatch_##bits::width) {                   \
      set_u##bits##value(value);                                                             \
      set_u##bits##mask(mask);                                                               \
    }                                                                                        \
    explicit coxmatch_ofb_##name(oxm_blank) : coxmatch_##bits(oxm_type | coxmatch_##bits::width) {} \
    ~coxmatch_ofb_##name() override = default;                                               \
    VELT_OXM_COPYABLE(coxmatch_ofb_##name)                                                   \
  };
// Here bits selects the base class and the setter names, and arg is the type callers pass. Field 5
// with 16 bits starts as 0x80000a02, or as 0x80000b04 with a mask, where the length doubles.
// oxm_type leaves out length and hasmask bit and so equals the field's oxm_key(). The oxm_blank
// constructor sets the header and skips the conversion from arg.
VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_CLASS)
#undef VELT_OXM_OFB_CLASS

// The OpenFlow 1.0 fields kept as the library's own experimenter entries.
class coxmatch_ofx : public coxmatch_exp {
 protected:
  // Protected, as each subclass fixes its field number and value size. The mask, if given, must
  // have len bytes too.
  coxmatch_ofx(unsigned field, const uint8_t *value, size_t len, const uint8_t *mask = nullptr);
};

class coxmatch_ofx_nw_src : public coxmatch_ofx {
 public:
  // The mask pointer is passed on even for the default argument, and the base sets the hasmask bit
  // when it is not null. Not explicit, so an address converts to this entry by itself.
  coxmatch_ofx_nw_src(const caddress_in4 &addr = caddress_in4(), const caddress_in4 &mask = caddress_in4())
      : coxmatch_ofx(0, addr.somem(), 4, mask.somem()) {}
  VELT_OXM_COPYABLE(coxmatch_ofx_nw_src)
};
class coxmatch_ofx_nw_dst : public coxmatch_ofx {
 public:
  coxmatch_ofx_nw_dst(const caddress_in4 &addr = caddress_in4(), const caddress_in4 &mask = caddress_in4())
      : coxmatch_ofx(1, addr.somem(), 4, mask.somem()) {}
  VELT_OXM_COPYABLE(coxmatch_ofx_nw_dst)
};
// be() is static because it runs before the base is built, and the bytes it returns last until the
// base constructor has finished. Port 80 in field 4 is stored as 00 50 and gets the header
// 0xffff0806, with length 4 + 2.
#define VELT_OXM_OFX_SCALAR(num, name, T)                                                    \
  class coxmatch_ofx_##name : public coxmatch_ofx {                                          \
   public:                                                                                   \
    explicit coxmatch_ofx_##name(T v = 0) : coxmatch_ofx(num, be(v).b, sizeof(T)) {}         \
    VELT_OXM_COPYABLE(coxmatch_ofx_##name)                                                   \
                                                                                             \
   private:                                                                                  \
    struct bytes {                                                                           \
      uint8_t b[sizeof(T)];                                                                  \
    };                                                                                       \
    static bytes be(T v) {                                                                   \
      bytes r;                                                                               \
      wire::putn(r.b, v, sizeof(T));                                                         \
      return r;                                                                              \
    }                                                                                        \
  };
// Field numbers go on from 0 and 1 of the address classes, and the type fixes how many bytes are
// stored.
VELT_OXM_OFX_SCALAR(2, nw_proto, uint8_t)
VELT_OXM_OFX_SCALAR(3, nw_tos, uint8_t)
VELT_OXM_OFX_SCALAR(4, tp_src, uint16_t)
VELT_OXM_OFX_SCALAR(5, tp_dst, uint16_t)
#undef VELT_OXM_OFX_SCALAR

namespace experimental {
namespace pppoe {
// Fields of the library's point-to-point-over-Ethernet extension; they
// enter a set only as generic experimenter entries and are named only in
// the experimenter entry's text form.
enum : unsigned {
  // The experimenter printer finds its labels by these numbers; a field added here without a row
  // there prints as failed.
  OFPXMT_OFX_PPPOE_CODE = 21,
  OFPXMT_OFX_PPPOE_TYPE = 22,
  OFPXMT_OFX_PPPOE_SID = 23,
  OFPXMT_OFX_PPP_PROT = 24,
};
// Starts with an empty value and length 0: field 21 has the header 0xffff2a00 and turns into
// 0xffff2a05 once set_value() stores one byte. The copy methods are inherited, so a clone is a
// plain coxmatch_exp with the same data.
#define VELT_OXM_PPPOE_CLASS(name, num)                                                       \
  class coxmatch_ofx_##name : public coxmatch_exp {                                           \
   public:                                                                                    \
    coxmatch_ofx_##name() : coxmatch_exp(0xffff0000u | (num) << 9, OXM_EXP_VELT) {}           \
  };
VELT_OXM_PPPOE_CLASS(pppoe_code, OFPXMT_OFX_PPPOE_CODE)
VELT_OXM_PPPOE_CLASS(pppoe_type, OFPXMT_OFX_PPPOE_TYPE)
VELT_OXM_PPPOE_CLASS(pppoe_sid, OFPXMT_OFX_PPPOE_SID)
VELT_OXM_PPPOE_CLASS(ppp_prot, OFPXMT_OFX_PPP_PROT)
#undef VELT_OXM_PPPOE_CLASS
}  // namespace pppoe
}  // namespace experimental

// Text forms.
std::ostream &operator<<(std::ostream &os, const coxmatch &oxm);
// Overloads are chosen by static type: a wider entry streamed through a coxmatch reference prints
// its header alone.
std::ostream &operator<<(std::ostream &os, const coxmatch_8 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_16 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_24 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_32 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_48 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_64 &oxm);
std::ostream &operator<<(std::ostream &os, const coxmatch_128 &oxm);
// Serves the pppoe classes as well, which have no operator of their own.
std::ostream &operator<<(std::ostream &os, const coxmatch_exp &oxm);
#define VELT_OXM_OFB_PRINTER(num, name, bits, arg, maskable, fmt, label) \
  std::ostream &operator<<(std::ostream &os, const coxmatch_ofb_##name &oxm);
// Each named class needs its own overload; without one, output would fall back to the width class
// and lose the label.
VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_PRINTER)
#undef VELT_OXM_OFB_PRINTER
#define VELT_OXM_OFX_PRINTER(num, name, bytes, label) \
  std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_##name &oxm);
VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_PRINTER)
#undef VELT_OXM_OFX_PRINTER

}  // namespace openflow
}  // namespace velt
