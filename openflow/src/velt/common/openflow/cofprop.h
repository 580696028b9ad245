#pragma once
// One typed property behind a type-length header, as the port, queue and
// table-mod property lists carry them. `Wire` says what differs between the
// lists:
//   static const char *const unit;       where exceptions say they come from
//   static bool served(uint8_t version);  versions the properties exist in
//   static constexpr size_t header;       bytes before a property's body
//   static constexpr bool exp_typed;      the experimenter property has a type
#include <cstdint>
#include <cstring>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

// The property lists OpenFlow 1.4 brought: a 4-byte header and an
// experimenter property with a type.
struct cofprop_wire_v5 {
  static bool served(uint8_t v) { return v == 5; }
  static constexpr size_t header = 4;
  static constexpr bool exp_typed = true;
};

template <class Wire>
class cofprop {
 public:
  using wire_type = Wire;

  cofprop(uint8_t ofp_version, uint16_t type, uint16_t len) : ofp_version(ofp_version), type(type), len(len) {}
  virtual ~cofprop() = default;
  virtual size_t length() const { return sized(Wire::header); }
  virtual void pack(uint8_t *buf, size_t buflen) {
    if (!buf || !buflen)
      return;
    pack_header(buf, buflen);
  }
  virtual void unpack(uint8_t *buf, size_t buflen) {
    if (!buf || !buflen)
      return;
    unpack_header(buf, buflen, Wire::header);
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  void set_type(uint16_t t) { type = t; }
  uint16_t get_length() const { return len; }
  void set_length(uint16_t l) { len = l; }

 protected:
  // A kind's wire length, once its version is known to have the property.
  size_t sized(size_t n) const {
    if (!Wire::served(ofp_version))
      throw eBadVersion("eBadVersion", Wire::unit, "length", __LINE__);
    return n;
  }
  // Writes type and length, the latter from length(); the caller writes the
  // body. A property the 16-bit length field cannot state is refused.
  void pack_header(uint8_t *buf, size_t buflen) {
    size_t l = length();
    if (buflen < l || l > 0xffff)
      throw eInvalid("eInvalid", Wire::unit, "pack", __LINE__);
    len = static_cast<uint16_t>(l);
    wire::put_tlv(buf, type, len);
  }
  // Reads type and length; a length below the kind's `min` or past the
  // buffer is refused before any field is read.
  void unpack_header(const uint8_t *buf, size_t buflen, size_t min) {
    if (buflen < min)
      throw eInvalid("eInvalid", Wire::unit, "unpack", __LINE__);
    if (!Wire::served(ofp_version))
      throw eBadVersion("eBadVersion", Wire::unit, "unpack", __LINE__);
    wire::tlv h = wire::get_tlv(buf);
    type = h.type;
    len = h.length;
    if (len < min || len > buflen)
      throw eInvalid("eInvalid", Wire::unit, "unpack", __LINE__);
  }

  uint8_t ofp_version;
  uint16_t type;
  uint16_t len;
};

// The experimenter property of a list: experimenter id after the header, a
// 32-bit word after that (an experimenter type where the list has one,
// padding where it does not), then the opaque body.
template <class Base>
class cofprop_experimenter : public Base {
 public:
  static constexpr size_t fixed = Base::wire_type::header + 8;

  explicit cofprop_experimenter(uint8_t ofp_version, uint16_t len = fixed) : Base(ofp_version, 0xffff, len) {}
  size_t length() const override { return this->sized(fixed + exp_body.memlen()); }
  void pack(uint8_t *buf, size_t buflen) override {
    if (!buf || !buflen)
      return;
    this->pack_header(buf, buflen);
    wire::put32(buf + fixed - 8, exp_id);
    wire::put32(buf + fixed - 4, Base::wire_type::exp_typed ? exp_type : 0);
    if (exp_body.memlen())
      std::memcpy(buf + fixed, exp_body.somem(), exp_body.memlen());
  }
  void unpack(uint8_t *buf, size_t buflen) override {
    if (!buf || !buflen)
      return;
    this->unpack_header(buf, buflen, fixed);
    exp_id = wire::get32(buf + fixed - 8);
    if (Base::wire_type::exp_typed)
      exp_type = wire::get32(buf + fixed - 4);
    exp_body.assign(buf + fixed, this->len - fixed);
  }

  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  const cmemory &get_exp_body() const { return exp_body; }
  cmemory &set_exp_body() { return exp_body; }

 protected:
  // Lists with an experimenter type make these public.
  uint32_t get_exp_type() const { return exp_type; }
  void set_exp_type(uint32_t v) { exp_type = v; }

 private:
  uint32_t exp_id = 0;
  uint32_t exp_type = 0;
  cmemory exp_body;
};

}  // namespace openflow
}  // namespace velt
