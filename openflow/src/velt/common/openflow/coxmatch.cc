/*
 * Packs, unpacks, compares and prints OXM TLVs, the match fields of OpenFlow. Reading starts with
 * the 32-bit header, because its hasmask bit decides how many bytes follow, and goes on to value
 * and mask. Packing a fixed-width entry rewrites the header's length byte and so changes the
 * object, while experimenter entries keep that byte current through their setters. The stream
 * operators work in layers: the printer of a named field calls a more general one and then adds
 * its own labelled text.
 */
#include <velt/common/openflow/coxmatch.h>

#include <velt/common/openflow/wire.h>

#include <cstring>
#include <typeinfo>

namespace velt {
namespace openflow {

// length() is virtual, so when a derived pack() calls this, the check covers the whole TLV and not
// just the four bytes written here.
void coxmatch::pack(uint8_t *buf, size_t buflen) {
  if (buflen < length())
    throw eOxmBadLen("coxmatch::pack() buf too short");
  wire::put32(buf, oxm_id);
}

// Tests for 4 bytes instead of length(), because in derived classes length() depends on the header
// that has yet to be read.
void coxmatch::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < 4)
    throw eOxmBadLen("coxmatch::unpack() buf too short");
  oxm_id = wire::get32(buf);
}

template <typename T, unsigned W>
const char *coxmatch_fixed<T, W>::class_name() {
  switch (W) {
    case 1: return "coxmatch_8";
    case 2: return "coxmatch_16";
    case 3: return "coxmatch_24";
    case 4: return "coxmatch_32";
    case 6: return "coxmatch_48";
    default: return "coxmatch_64";
  }
}

template <typename T, unsigned W>
void coxmatch_fixed<T, W>::pack(uint8_t *buf, size_t buflen) {
  // The length byte always follows the hasmask bit, whatever was stored or received.
  set_oxm_length(static_cast<uint8_t>(get_oxm_hasmask() ? 2 * W : W));
  // length() now gives the full size: a masked 48-bit entry has 12 in its length byte and takes 16
  // bytes, four of header and six each of value and mask.
  if (buflen < length())
    throw eOxmBadLen(std::string(class_name()) + "::pack() buf too short");
  coxmatch::pack(buf, buflen);
  wire::putn(buf + 4, value, W);
  if (get_oxm_hasmask())
    wire::putn(buf + 4 + W, mask, W);
}

template <typename T, unsigned W>
void coxmatch_fixed<T, W>::unpack(uint8_t *buf, size_t buflen) {
  // The header has to be in place before length() can tell whether a mask follows. If the check
  // after it throws, oxm_id is already the new one while value and mask are still the old ones.
  // The received length byte is stored as it came; the size used here comes from W and the hasmask
  // bit.
  coxmatch::unpack(buf, buflen);
  if (buflen < length())
    throw eOxmBadLen(std::string(class_name()) + "::unpack() buf too short");
  value = static_cast<T>(wire::getn(buf + 4, W));
  // Without a mask on the wire the member is filled with ones, so that applying it leaves the
  // value unchanged. For six bytes that means all 64 bits, where the one-value constructor of
  // coxmatch_48 sets just 48; the comparison, mac_text() and the address getters therefore cut to
  // 48 bits.
  if (get_oxm_hasmask())
    mask = static_cast<T>(wire::getn(buf + 4 + W, W));
  else
    mask = W >= 6 ? static_cast<T>(~T(0)) : all_ones;
}

template <typename T, unsigned W>
bool coxmatch_fixed<T, W>::equals(const coxmatch &other) const {
  // The cast accepts subclasses of the same width, so a named field can equal a plain entry. The
  // ids are compared whole, with hasmask bit and length byte, so a masked entry differs from an
  // unmasked one.
  auto *o = dynamic_cast<const coxmatch_fixed<T, W> *>(&other);
  if (!o || o->oxm_id != oxm_id)
    return false;
  // Bits above the wire width do not count: for three bytes held in a uint32_t, wmask is 0xffffff
  // and 0x01000005 equals 5.
  const T wmask = all_ones;
  if ((value & wmask) != (o->value & wmask))
    return false;
  // The ids are equal at this point, so testing one side's hasmask bit is enough.
  return !get_oxm_hasmask() || (mask & wmask) == (o->mask & wmask);
}

// The template bodies are in the .cc file, so a width used from other files has to be instantiated
// here, or linking fails.
template class coxmatch_fixed<uint8_t, 1>;
template class coxmatch_fixed<uint16_t, 2>;
template class coxmatch_fixed<uint32_t, 3>;
template class coxmatch_fixed<uint32_t, 4>;
template class coxmatch_fixed<uint64_t, 6>;
template class coxmatch_fixed<uint64_t, 8>;

namespace {
// An address without memory counts as 0. Otherwise its bytes are read with the wire routine, so 0a
// 00 00 01 becomes 0x0a000001 and is packed as the same four bytes again.
uint32_t in4_to_u32(const caddress_in4 &a) { return a.somem() ? wire::get32(a.somem()) : 0; }
caddress_in4 u32_to_in4(uint32_t v) {
  caddress_in4 a;
  wire::put32(a.somem(), v);
  return a;
}
}  // namespace

coxmatch_32::coxmatch_32(uint32_t oxm_id, const caddress_in4 &value)
    : coxmatch_fixed(oxm_id, in4_to_u32(value), 0xffffffff) {}
// A mask address without memory turns into mask 0, in which no bit counts.
coxmatch_32::coxmatch_32(uint32_t oxm_id, const caddress_in4 &value, const caddress_in4 &mask)
    : coxmatch_fixed(oxm_id, in4_to_u32(value), in4_to_u32(mask)) {}
void coxmatch_32::set_u32value(const caddress_in4 &a) { value = in4_to_u32(a); }
void coxmatch_32::set_u32mask(const caddress_in4 &a) { store_mask(in4_to_u32(a)); }
caddress_in4 coxmatch_32::get_u32value_as_addr() const { return u32_to_in4(value); }
caddress_in4 coxmatch_32::get_u32mask_as_addr() const { return u32_to_in4(mask); }
// With the mask of ones that an entry gets when none is given, the result is the value itself.
caddress_in4 coxmatch_32::get_u32masked_value_as_addr() const { return u32_to_in4(value & mask); }

coxmatch_48::coxmatch_48(uint32_t oxm_id, const caddress_ll &value)
    : coxmatch_fixed(oxm_id, value.get_mac(), 0xffffffffffffULL) {}
coxmatch_48::coxmatch_48(uint32_t oxm_id, const caddress_ll &value, const caddress_ll &mask)
    : coxmatch_fixed(oxm_id, value.get_mac(), mask.get_mac()) {}

// The ones make get_u128mask() return a full mask for an entry that has none, as with the integer
// widths.
coxmatch_128::coxmatch_128(uint32_t oxm_id) : coxmatch(oxm_id) {
  std::memset(mask.somem(), 0xff, 16);
}
coxmatch_128::coxmatch_128(uint32_t oxm_id, const caddress_in6 &value) : coxmatch(oxm_id), value(value) {
  std::memset(mask.somem(), 0xff, 16);
}
coxmatch_128::coxmatch_128(uint32_t oxm_id, const caddress_in6 &value, const caddress_in6 &mask)
    : coxmatch(oxm_id), value(value), mask(mask) {}

void coxmatch_128::pack(uint8_t *buf, size_t buflen) {
  // The length byte counts what follows the header, 16 or 32, for a TLV of 20 or 36 bytes.
  set_oxm_length(get_oxm_hasmask() ? 32 : 16);
  if (buflen < length())
    throw eOxmBadLen("coxmatch_128::pack() buf too short");
  coxmatch::pack(buf, buflen);
  std::memcpy(buf + 4, value.somem(), 16);
  if (get_oxm_hasmask())
    std::memcpy(buf + 20, mask.somem(), 16);
}

void coxmatch_128::unpack(uint8_t *buf, size_t buflen) {
  // Brings in the hasmask bit that length() needs for the next check. read_checked() then reads
  // the header once more, because it can also be called without this method.
  coxmatch::unpack(buf, buflen);
  if (buflen < length())
    throw eOxmBadLen("coxmatch_128::unpack() buf too short");
  read_checked(buf);
}

void coxmatch_128::read_checked(const uint8_t *buf) {
  oxm_id = wire::get32(buf);
  std::memcpy(value.somem(), buf + 4, 16);
  // An unmasked entry matches all bits, like every other width.
  if (get_oxm_hasmask())
    std::memcpy(mask.somem(), buf + 20, 16);
  else
    std::memset(mask.somem(), 0xff, 16);
}

bool coxmatch_128::equals(const coxmatch &other) const {
  auto *o = dynamic_cast<const coxmatch_128 *>(&other);
  return o && o->oxm_id == oxm_id && o->value == value && (!get_oxm_hasmask() || o->mask == mask);
}

// Counts four bytes of experimenter id, the value, and the mask if the hasmask bit is set. The
// header has eight bits for the sum, so it must stay within 255: 251 bytes of value alone, or 125
// each of value and mask.
void coxmatch_exp::update_length() {
  size_t len = 4 + value.memlen() + (get_oxm_hasmask() ? mask.memlen() : 0);
  set_oxm_length(static_cast<uint8_t>(len));
}

// On a masked entry a value of another size must be followed by set_mask() with that size; until
// then length() and pack() throw eOxmInval.
void coxmatch_exp::set_value(const cmemory &v) {
  value.assign(v.somem(), v.memlen());
  update_length();
}

void coxmatch_exp::set_mask(const cmemory &m) {
  mask.assign(m.somem(), m.memlen());
  // Must come before update_length(), which would otherwise leave the mask out of the sum.
  set_oxm_hasmask(true);
  update_length();
}

// A longer value is accepted and its first byte returned; the 16-bit and 32-bit getters likewise
// read from the front.
uint8_t coxmatch_exp::get_u8value() const {
  if (value.memlen() < 1)
    throw eOxmInval("coxmatch_exp::get_u8value() body too short");
  return value.somem()[0];
}

uint16_t coxmatch_exp::get_u16value() const {
  if (value.memlen() < 2)
    throw eOxmInval("coxmatch_exp::get_u16value() body too short");
  return wire::get16(value.somem());
}

uint32_t coxmatch_exp::get_u32value() const {
  if (value.memlen() < 4)
    throw eOxmInval("coxmatch_exp::get_u32value() body too short");
  return wire::get32(value.somem());
}

// Works from the stored sizes, not from the length byte. The 8 is header plus experimenter id, so
// a 4-byte value with its mask gives 16 while the length byte says 12.
size_t coxmatch_exp::length() const {
  if (get_oxm_hasmask() && value.memlen() != mask.memlen())
    throw eOxmInval("coxmatch_exp::length() value and mask differ in size");
  return 8 + value.memlen() + mask.memlen();
}

void coxmatch_exp::pack(uint8_t *buf, size_t buflen) {
  if (get_oxm_hasmask() && value.memlen() != mask.memlen())
    throw eOxmInval("coxmatch_exp::pack() value and mask differ in size");
  if (buflen < length())
    throw eOxmBadLen("coxmatch_exp::pack() buf too short");
  // The length byte goes out as the constructor, the setters or unpack() left it; unlike the fixed
  // widths, nothing recomputes it here.
  coxmatch::pack(buf, buflen);
  wire::put32(buf + 4, exp_id);
  // Empty memory may come with a null pointer, which memcpy must not be given even for zero bytes.
  if (value.memlen())
    std::memcpy(buf + 8, value.somem(), value.memlen());
  if (get_oxm_hasmask() && mask.memlen())
    std::memcpy(buf + 8 + value.memlen(), mask.somem(), mask.memlen());
}

void coxmatch_exp::unpack(uint8_t *buf, size_t buflen) {
  // A fresh read keeps nothing of an earlier value or mask.
  value.resize(0);
  mask.resize(0);
  // Value and mask are already empty at this point, so a throw from here on leaves no old data
  // beside a new header.
  coxmatch::unpack(buf, buflen);
  if (buflen < 8)
    throw eOxmBadLen("coxmatch_exp::unpack() buf too short");
  exp_id = wire::get32(buf + 4);
  size_t len = get_oxm_length();
  // The length field includes the four bytes of the experimenter id. A smaller one would make len
  // - 4 below wrap to a huge size.
  if (len < 4)
    throw eOxmBadLen("coxmatch_exp::unpack() invalid oxm_length field");
  // The TLV spans its four header bytes plus len; a longer buffer is fine and the rest is not
  // read.
  if (buflen < len + 4)
    throw eOxmBadLen("coxmatch_exp::unpack() invalid oxm_length field");
  size_t payload = len - 4;
  if (!get_oxm_hasmask()) {
    value.assign(buf + 8, payload);
    return;
  }
  // Value and mask share the payload in equal halves. With len 12 the payload is 8: the value is
  // at buf + 8 and the mask at buf + 12.
  if (payload % 2)
    throw eOxmBadLen("coxmatch_exp::unpack() has_mask is true, but data length cannot be divided by 2");
  value.assign(buf + 8, payload / 2);
  mask.assign(buf + 8 + payload / 2, payload / 2);
}

// The experimenter id takes part because two experimenters can use the same field number, which
// gives the same header.
bool coxmatch_exp::equals(const coxmatch &other) const {
  auto *o = dynamic_cast<const coxmatch_exp *>(&other);
  return o && o->oxm_id == oxm_id && o->exp_id == exp_id && o->value == value &&
         (!get_oxm_hasmask() || o->mask == mask);
}

// The length put in here is provisional, as the setters replace it. A 4-byte value with mask on
// field 0 starts as 0xffff0104 and ends as 0xffff010c, since 4 + 4 + 4 is 12. A null m leaves out
// both mask and hasmask bit.
coxmatch_ofx::coxmatch_ofx(unsigned field, const uint8_t *v, size_t len, const uint8_t *m)
    : coxmatch_exp(0xffff0000u | field << 9 | (m ? 0x100u : 0u) | static_cast<uint32_t>(len), OXM_EXP_VELT) {
  set_value(cmemory(v, len));
  if (m)
    set_mask(cmemory(m, len));
}

// ---- text forms ----

namespace {

template <typename V>
void hex(std::ostream &os, V v) {
  // The cast makes a uint8_t print as a number and not as a character. Going back to std::dec
  // keeps later output on the stream decimal.
  os << std::hex << static_cast<uint64_t>(v) << std::dec;
}

// The upper 16 bits are cut because the mask of an unmasked 48-bit entry has them set after a
// read.
std::string mac_text(uint64_t v) { return caddress_ll(v & 0xffffffffffffULL).addr2str(); }
std::string in4_text(uint32_t v) { return u32_to_in4(v).addr2str(); }

template <typename O>
void value_line(std::ostream &os, const char *name, const O &oxm) {
  os << "<" << name << " value: 0x";
  hex(os, oxm.value_bits());
  os << " ";
  if (oxm.get_oxm_hasmask()) {
    os << "/ mask: 0x";
    hex(os, oxm.mask_bits());
    os << " ";
  }
  os << std::dec << ">" << std::endl;
  // The cast selects the header printer by static type; streaming oxm itself would call the same
  // operator again without end.
  os << static_cast<const coxmatch &>(oxm);
}

void end_line(std::ostream &os) { os << std::dec << " >" << std::endl; }

// Field lines, one per format of the field table.
template <typename O>
void fmt_hdr_hex(std::ostream &os, const char *label, const O &o) {
  // Goes straight to the header printer, so this format has no line for the width class.
  os << static_cast<const coxmatch &>(o) << "<" << label << ": 0x";
  hex(os, o.value_bits());
  end_line(os);
}
template <typename O>
void fmt_hex(std::ostream &os, const char *label, const O &o) {
  // The callers pass o as its width class, so this prints the value line and the header line ahead
  // of the labelled one.
  os << o << "<" << label << ": 0x";
  hex(os, o.value_bits());
  end_line(os);
}
template <typename O>
void fmt_hex_mask(std::ostream &os, const char *label, const O &o) {
  // The mask is printed even if the hasmask bit is clear; the ones stored for an unmasked entry
  // then show up.
  os << o << "<" << label << ": 0x";
  hex(os, o.value_bits());
  os << " / 0x";
  hex(os, o.mask_bits());
  end_line(os);
}
template <typename O>
void fmt_vlan(std::ostream &os, const char *label, const O &o) {
  // Puts a line with the class name between the header and the labelled line.
  os << o << "<coxmatch_ofb_vlan_vid >" << std::endl << "<" << label << ": 0x";
  hex(os, o.value_bits());
  os << " / 0x";
  hex(os, o.mask_bits());
  end_line(os);
}
template <typename O>
void fmt_hex_slash_mask(std::ostream &os, const char *label, const O &o) {
  os << o << "<" << label << ": 0x";
  hex(os, o.value_bits());
  os << "/0x";
  hex(os, o.mask_bits());
  end_line(os);
}
template <typename O>
void fmt_dec(std::ostream &os, const char *label, const O &o) {
  // Widened so that 8-bit fields come out as numbers, not as characters.
  os << o << "<" << label << ": " << std::dec << static_cast<uint64_t>(o.value_bits());
  end_line(os);
}
template <typename O>
void fmt_dec_mask(std::ostream &os, const char *label, const O &o) {
  os << o << "<" << label << ": " << std::dec << static_cast<uint64_t>(o.value_bits()) << "/"
     << static_cast<uint64_t>(o.mask_bits());
  end_line(os);
}
template <typename O>
void fmt_mac(std::ostream &os, const char *label, const O &o) {
  os << o << "<" << label << ": " << mac_text(o.value_bits());
  end_line(os);
}
template <typename O>
void fmt_mac_mask(std::ostream &os, const char *label, const O &o) {
  os << o << "<" << label << ": " << mac_text(o.value_bits()) << "/" << mac_text(o.mask_bits());
  end_line(os);
}
template <typename O>
void fmt_ip4_mask(std::ostream &os, const char *label, const O &o) {
  os << o << "<" << label << ": " << in4_text(o.value_bits()) << "/" << in4_text(o.mask_bits());
  end_line(os);
}
// Not a template like its neighbours, since coxmatch_128 holds addresses and has no value_bits()
// or mask_bits().
void fmt_ip6(std::ostream &os, const char *label, const coxmatch_128 &o) {
  os << o << "<" << label << ": " << o.get_u128value().addr2str();
  end_line(os);
}
void fmt_ip6_mask(std::ostream &os, const char *label, const coxmatch_128 &o) {
  os << o << "<" << label << ": " << o.get_u128value().addr2str() << "/" << o.get_u128mask().addr2str();
  end_line(os);
}

}  // namespace

// Splits the id into its parts: 0x80000a02 prints as class 0x8000, field 0x5, hasmask 0 and length
// 2. The length is cast because a uint8_t would print as a character.
std::ostream &operator<<(std::ostream &os, const coxmatch &oxm) {
  os << "<coxmatch oxm_id: 0x";
  hex(os, oxm.get_oxm_id());
  os << " class: 0x";
  hex(os, oxm.get_oxm_class());
  os << " field: 0x";
  hex(os, oxm.get_oxm_field());
  os << std::dec << " hasmask: " << (oxm.get_oxm_hasmask() ? 1 : 0)
     << " length: " << static_cast<unsigned>(oxm.get_oxm_length()) << ">" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const coxmatch_8 &oxm) {
  value_line(os, "coxmatch_8", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_16 &oxm) {
  value_line(os, "coxmatch_16", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_24 &oxm) {
  value_line(os, "coxmatch_24", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_32 &oxm) {
  value_line(os, "coxmatch_32", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_48 &oxm) {
  value_line(os, "coxmatch_48", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_64 &oxm) {
  value_line(os, "coxmatch_64", oxm);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_128 &oxm) {
  os << "<coxmatch_128 value: 0x" << oxm.get_u128value().addr2str() << " ";
  if (oxm.get_oxm_hasmask())
    os << "/ mask: 0x" << oxm.get_u128mask().addr2str() << " ";
  os << std::dec << ">" << std::endl;
  os << static_cast<const coxmatch &>(oxm);
  return os;
}

std::ostream &operator<<(std::ostream &os, const coxmatch_exp &oxm) {
  os << "<coxmatch_exp exp_id: 0x";
  hex(os, oxm.get_exp_id());
  os << " >" << std::endl;
  // Entries under the library's own id print a field number and at most one named value; they
  // return before the generic header, value and mask output at the end.
  if (oxm.get_exp_id() == OXM_EXP_VELT) {
    unsigned field = oxm.get_oxm_field();
    os << "field=" << std::dec << field;
    using namespace experimental::pppoe;
    struct named {
      unsigned field;
      const char *label;
      bool wide;
    };
    // wide says whether the value is read as two bytes or as one, and so how many bytes it must
    // have to be printed.
    static const named names[] = {{OFPXMT_OFX_PPPOE_CODE, "pppoe-code", false},
                                  {OFPXMT_OFX_PPPOE_TYPE, "pppoe-type", false},
                                  {OFPXMT_OFX_PPPOE_SID, "pppoe-sid", true},
                                  {OFPXMT_OFX_PPP_PROT, "ppp-prot", true}};
    for (const auto &n : names) {
      if (n.field != field)
        continue;
      os << "<" << n.label << ": ";
      // A short value comes from a peer; a log line must not throw because of it.
      if (oxm.get_value().memlen() < (n.wide ? 2u : 1u))
        os << "invalid";
      else
        os << (n.wide ? oxm.get_u16value() : static_cast<unsigned>(oxm.get_u8value()));
      os << " >" << std::endl << std::endl;
      return os;
    }
    // Reached for numbers missing from the table, such as 0 to 5 of the coxmatch_ofx classes,
    // whose own printers go on after it with their label.
    os << "failed ";
    return os;
  }
  os << static_cast<const coxmatch &>(oxm);
  os << "<value: >" << oxm.get_value();
  os << "<mask: >" << oxm.get_mask();
  os << std::dec;
  return os;
}

// The cast to the width class steers the formatter's inner output to that class's printer. With
// the named type it would pick the operator defined here and recurse.
#define VELT_OXM_OFB_PRINTER(num, name, bits, arg, maskable, fmt, label)      \
  std::ostream &operator<<(std::ostream &os, const coxmatch_ofb_##name &oxm) { \
    fmt_##fmt(os, label, static_cast<const coxmatch_##bits &>(oxm));           \
    return os;                                                                 \
  }
VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_PRINTER)
#undef VELT_OXM_OFB_PRINTER

namespace {
// OFX values come from peers too; a short one prints as invalid rather than
// throwing out of a log statement.
void ofx_line(std::ostream &os, const char *label, const coxmatch_exp &oxm, size_t width, bool with_mask) {
  // oxm is a coxmatch_exp here whatever the caller passed, so the generic experimenter printer
  // runs first. It may leave the line open.
  os << oxm << "<" << label << ": " << std::dec;
  const cmemory &v = oxm.get_value();
  if (v.memlen() < width) {
    os << "invalid";
  } else {
    os << wire::getn(v.somem(), static_cast<unsigned>(width));
    if (with_mask) {
      const cmemory &m = oxm.get_mask();
      // A mask below four bytes prints as 4294967295, the same as a full 32-bit mask.
      os << "/" << (m.memlen() < 4 ? 4294967295u : wire::get32(m.somem()));
    }
  }
  end_line(os);
}
}  // namespace

// The width has to agree with the size the class stores: 4 for addresses, 1 for nw-proto and
// nw-tos, 2 for the ports. Addresses come out as decimal numbers, so 0a 00 00 01 prints as
// 167772161.
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_nw_src &oxm) {
  ofx_line(os, "nw-src", oxm, 4, true);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_nw_dst &oxm) {
  ofx_line(os, "nw-dst", oxm, 4, true);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_nw_proto &oxm) {
  ofx_line(os, "nw-proto", oxm, 1, false);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_nw_tos &oxm) {
  ofx_line(os, "nw-tos", oxm, 1, false);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_tp_src &oxm) {
  ofx_line(os, "tp-src", oxm, 2, false);
  return os;
}
std::ostream &operator<<(std::ostream &os, const coxmatch_ofx_tp_dst &oxm) {
  ofx_line(os, "tp-dst", oxm, 2, false);
  return os;
}

}  // namespace openflow
}  // namespace velt
