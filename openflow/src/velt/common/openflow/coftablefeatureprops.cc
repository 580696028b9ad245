/*
 * Builds, packs and parses the id lists that describe what a flow table can do. A property's type
 * number picks its concrete class in coftable_feature_rules::make, and the id-list classes keep
 * their ids in vectors beside the base's raw byte block. On pack, pack_header sizes the block,
 * sets the length field and copies out the four header bytes, then the subclass writes its ids
 * behind them. On unpack, the list is emptied, unpack_header checks the lengths, and ids are read
 * up to the unpadded length it returns. Adding an id leaves the header's length field as it was
 * until the next pack.
 */
#include <velt/common/openflow/coftablefeatureprops.h>

#include <cstring>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
enum kind { plain, instructions, next_tables, actions, oxm };

// Types 9 and 11 fall to plain like any unlisted number: make still gives them a bare block, while
// known() reports them as not known.
kind kind_of(uint16_t type) {
  switch (type) {
  case 0:
  case 1:
    return instructions;
  case 2:
  case 3:
    return next_tables;
  case 4:
  case 5:
  case 6:
  case 7:
    return actions;
  case 8:
  case 10:
  case 12:
  case 13:
  case 14:
  case 15:
    return oxm;
  default:
    return plain;
  }
}


// Instruction and action ids alike: type and length, 4 bytes an id.
template <class Id>
void put_type_len_ids(uint8_t *buf, const std::vector<Id> &ids) {
  // There is no bounds check here: pack_header has already compared the buffer with length(),
  // which covers 4 bytes for each id.
  for (const Id &id : ids) {
    wire::put16(buf, id.type);
    wire::put16(buf + 2, id.len);
    buf += 4;
  }
}

// A copy needs src to be a P already, as the reference cast throws std::bad_cast otherwise. When
// src is given, version and type are not used.
template <class P>
coftable_feature_prop *make_as(uint8_t version, uint16_t type, const coftable_feature_prop *src) {
  return src ? new P(dynamic_cast<const P &>(*src)) : new P(version, type);
}
}  // namespace

coftable_feature_prop *coftable_feature_rules::make(uint8_t version, uint16_t type, const coftable_feature_prop *src) {
  switch (kind_of(type)) {
  case instructions:
    return make_as<coftable_feature_prop_instructions>(version, type, src);
  case next_tables:
    return make_as<coftable_feature_prop_next_tables>(version, type, src);
  case actions:
    return make_as<coftable_feature_prop_actions>(version, type, src);
  case oxm:
    return make_as<coftable_feature_prop_oxm>(version, type, src);
  default:
    return make_as<coftable_feature_prop>(version, type, src);
  }
}

bool coftable_feature_rules::known(uint16_t type) { return kind_of(type) != plain; }

void coftable_feature_rules::unknown(uint16_t) {
  throw eTableFeaturesReqBadType("eTableFeaturesReqBadType", "", "", 0);
}

void coftable_feature_rules::bad_length() {
  throw eTableFeaturesReqBadLen("eTableFeaturesReqBadLen", list_unit, "unpack", __LINE__);
}

// The size is raised to at least 4 so that the type and length fields both fit; set_type silently
// skips its write on a block under 2 bytes.
coftable_feature_prop::coftable_feature_prop(uint8_t ofp_version, uint16_t type, size_t size)
    : cmemory(size < 4 ? 4 : size), ofp_version(ofp_version) {
  set_type(type);
}

coftable_feature_prop &coftable_feature_prop::operator=(const coftable_feature_prop &other) {
  if (this == &other)
    return *this;
  cmemory::operator=(other);
  ofp_version = other.ofp_version;
  return *this;
}

uint16_t coftable_feature_prop::get_type() const { return memlen() >= 2 ? wire::get16(somem()) : 0; }
void coftable_feature_prop::set_type(uint16_t type) {
  if (memlen() >= 2)
    wire::put16(somem(), type);
}
uint16_t coftable_feature_prop::get_length() const { return memlen() >= 4 ? wire::get16(somem() + 2) : 0; }
void coftable_feature_prop::set_length(uint16_t len) {
  if (memlen() >= 4)
    wire::put16(somem() + 2, len);
}

void coftable_feature_prop::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eOFTableFeaturePropInval();
  // The field is rewritten from the block's real size, so a value stored earlier with set_length
  // does not survive packing.
  set_length(static_cast<uint16_t>(memlen()));
  std::memcpy(buf, somem(), memlen());
}

void coftable_feature_prop::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    throw eOFTableFeaturePropInval();
  assign(buf, buflen);
}

void coftable_feature_prop::empty_block() {
  resize(4);
  set_length(4);
}

// length() is virtual and gives the subclass's padded size. Two instruction ids make 4 + 8 = 12
// bytes: the block becomes 16 long, the length field says 12. The ids themselves go straight into
// buf and are not stored in the block.
void coftable_feature_prop::pack_header(uint8_t *buf, size_t buflen, size_t unpadded) {
  if (buflen < length())
    throw eOFTableFeaturePropInval();
  resize(length());
  set_length(static_cast<uint16_t>(unpadded));
  std::memcpy(buf, somem(), 4);
}

size_t coftable_feature_prop::unpack_header(uint8_t *buf, size_t buflen) {
  if (!buf || buflen < 4)
    throw eOFTableFeaturePropInval();
  assign(buf, buflen);
  size_t len = get_length();
  // The padded size has to fit as well: a length field of 12 needs 16 bytes in the buffer. The
  // lower bound of 4 keeps the unsigned len - off in the callers' loops from wrapping at their
  // first offset, 4.
  if (len < 4 || buflen < wire::pad8(len))
    throw eOFTableFeaturePropInval();
  return len;
}

size_t coftable_feature_prop_instructions::length() const { return wire::pad8(4 + 4 * instruction_ids.size()); }

void coftable_feature_prop_instructions::clear() {
  instruction_ids.clear();
  empty_block();
}

void coftable_feature_prop_instructions::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen, 4 + 4 * instruction_ids.size());
  put_type_len_ids(buf + 4, instruction_ids);
}

// Ids are read within the length field; an id whose len is below 4 or runs
// past the property ends the list.
void coftable_feature_prop_instructions::unpack(uint8_t *buf, size_t buflen) {
  // Emptied before the checks, so a rejected buffer leaves no old ids behind.
  instruction_ids.clear();
  size_t len = unpack_header(buf, buflen);
  size_t off = 4;
  while (len - off >= 4) {
    uint16_t type = wire::get16(buf + off), idlen = wire::get16(buf + off + 2);
    // Keeping idlen within len - off also keeps off from passing len, so the loop's unsigned
    // subtraction cannot wrap. With len 16 and a first idlen of 8, the second id starts at offset
    // 12.
    if (idlen < 4 || idlen > len - off)
      break;
    instruction_ids.push_back({type, idlen});
    off += idlen;
  }
}

size_t coftable_feature_prop_next_tables::length() const { return wire::pad8(4 + size()); }

void coftable_feature_prop_next_tables::clear() {
  std::vector<uint8_t>::clear();
  empty_block();
}

void coftable_feature_prop_next_tables::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen, 4 + size());
  // The class overrides empty() to ask about the byte block, so the vector's own test has to be
  // named in full.
  if (!std::vector<uint8_t>::empty())
    std::memcpy(buf + 4, std::vector<uint8_t>::data(), std::vector<uint8_t>::size());
}

void coftable_feature_prop_next_tables::unpack(uint8_t *buf, size_t buflen) {
  std::vector<uint8_t>::clear();
  size_t len = unpack_header(buf, buflen);
  // One byte per table id, without padding: a length field of 7 yields the three bytes at offsets
  // 4 to 6.
  std::vector<uint8_t>::assign(buf + 4, buf + len);
}

size_t coftable_feature_prop_actions::length() const { return wire::pad8(4 + 4 * action_ids.size()); }

void coftable_feature_prop_actions::clear() {
  action_ids.clear();
  empty_block();
}

void coftable_feature_prop_actions::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen, 4 + 4 * action_ids.size());
  put_type_len_ids(buf + 4, action_ids);
}

void coftable_feature_prop_actions::unpack(uint8_t *buf, size_t buflen) {
  action_ids.clear();
  size_t len = unpack_header(buf, buflen);
  // Steps are a fixed 4 bytes whatever the id's own len says, unlike the instruction list. One to
  // three bytes left at the end are ignored.
  for (size_t off = 4; off + 4 <= len; off += 4)
    action_ids.push_back({wire::get16(buf + off), wire::get16(buf + off + 2)});
}

size_t coftable_feature_prop_oxm::length() const {
  return wire::pad8(4 + 4 * oxm_ids.size() + 8 * oxm_ids_exp.size());
}

void coftable_feature_prop_oxm::clear() {
  oxm_ids.clear();
  oxm_ids_exp.clear();
  empty_block();
}

void coftable_feature_prop_oxm::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // The 4-byte ids are written first and the experimenter ids after them, so a received list that
  // mixed the two comes out regrouped.
  pack_header(buf, buflen, 4 + 4 * oxm_ids.size() + 8 * oxm_ids_exp.size());
  uint8_t *p = buf + 4;
  for (uint32_t id : oxm_ids) {
    wire::put32(p, id);
    p += 4;
  }
  for (uint64_t id : oxm_ids_exp) {
    wire::put64(p, id);
    p += 8;
  }
}

// The ids lie within the length field, so there is no padding to stop at:
// every class but the experimenter one (0xffff, 8 bytes) is a 4-byte id,
// OXM class 0x0000 included.
void coftable_feature_prop_oxm::unpack(uint8_t *buf, size_t buflen) {
  oxm_ids.clear();
  oxm_ids_exp.clear();
  size_t len = unpack_header(buf, buflen);
  size_t off = 4;
  while (len - off >= 4) {
    if (wire::get16(buf + off) == 0xffff) {
      // An experimenter id cut short ends the list; ids read before it are kept.
      if (len - off < 8)
        break;
      oxm_ids_exp.push_back(wire::get64(buf + off));
      off += 8;
    } else {
      oxm_ids.push_back(wire::get32(buf + off));
      off += 4;
    }
  }
}

}  // namespace openflow
}  // namespace velt
