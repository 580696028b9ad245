/*
 * Encodes, decodes and prints flow instructions for protocol versions 3 and 4. The subclasses
 * share two helpers: begin_pack() checks the size and writes the type and length header, and
 * begin_unpack() validates a received header; only when these succeed does a subclass handle its
 * own body. Both depend on length(), which also rejects unsupported versions. Instructions with a
 * variable body must empty it before unpacking, because length() counts the current content.
 */
#include <velt/common/openflow/cofinstruction.h>

#include <velt/common/openflow/wire.h>

#include <cstring>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofinstruction";
bool version_ok(uint8_t v) { return v == 3 || v == 4; }
}  // namespace

size_t cofinstruction::length() const {
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", file_key, "length", __LINE__);
  return 4;
}

// Lets a subclass state its fixed size and check the version in one step. With v13_only set,
// version 4 alone is accepted; otherwise 3 and 4 are.
size_t cofinstruction::checked_length(size_t fixed, bool v13_only) const {
  if (v13_only ? ofp_version != 4 : !version_ok(ofp_version))
    throw eBadVersion("eBadVersion", file_key, "length", __LINE__);
  return fixed;
}

void cofinstruction::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 4)
    throw eInvalid("eInvalid", file_key, "pack", __LINE__);
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", file_key, "pack", __LINE__);
  wire::put_tlv(buf, type, static_cast<uint16_t>(length()));
}

void cofinstruction::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 4)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
  if (!version_ok(ofp_version))
    throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  type = wire::get16(buf);
  // The length includes the 4-byte header itself, so a smaller value cannot be valid.
  if (wire::get16(buf + 2) < 4)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
}

// Measured once, for the check and the header alike; length() has checked
// the version.
size_t cofinstruction::begin_pack(uint8_t *buf, size_t buflen) {
  // Zero tells the subclass to write no body, so packing into an empty buffer does nothing.
  if (!buf || !buflen)
    return 0;
  const size_t len = length();
  if (buflen < len)
    throw eInvalid("eInvalid", file_key, "pack", __LINE__);
  wire::put_tlv(buf, type, static_cast<uint16_t>(len));
  return len;
}

// buflen is the instruction's extent; its length field must fit in it.
bool cofinstruction::begin_unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return false;
  // The object's current length() is the minimum here, which is why a leftover body would make a
  // shorter but valid instruction fail.
  const size_t least = length();
  if (buflen < least)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
  type = wire::get16(buf);
  size_t len = wire::get16(buf + 2);
  if (len < least || len > buflen)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
  return true;
}

void cofinstruction_goto_table::pack(uint8_t *buf, size_t buflen) {
  if (begin_pack(buf, buflen))
    buf[4] = table_id;
}

void cofinstruction_goto_table::unpack(uint8_t *buf, size_t buflen) {
  // Runs before the version is looked at, so a buffer under 8 bytes gives eInvalid whatever the
  // version. A null or empty buffer passes through and changes nothing.
  if (buf && buflen && buflen < 8)
    throw eInvalid("eInvalid", file_key, "unpack", __LINE__);
  if (begin_unpack(buf, buflen))
    table_id = buf[4];
}

void cofinstruction_goto_table::check_prerequisites() const {
  // Table id 0xff is refused for versions 3 and 4; with other versions this check does not throw.
  if (version_ok(ofp_version) && table_id == 0xff)
    throw eBadInstBadTableId("eBadInstBadTableId", "", "", 0);
}

void cofinstruction_write_metadata::pack(uint8_t *buf, size_t buflen) {
  if (!begin_pack(buf, buflen))
    return;
  wire::put64(buf + 8, metadata);
  wire::put64(buf + 16, metadata_mask);
}

void cofinstruction_write_metadata::unpack(uint8_t *buf, size_t buflen) {
  if (!begin_unpack(buf, buflen))
    return;
  metadata = wire::get64(buf + 8);
  metadata_mask = wire::get64(buf + 16);
}

cofinstruction_actions::cofinstruction_actions(uint8_t ofp_version, uint16_t type, const cofactions &actions)
    : cofinstruction(ofp_version, type), actions(actions) {
  // The copied actions may have been built for another version, so they take on the instruction's.
  // The member needs this-> because the parameter has the same name.
  this->actions.set_version(ofp_version);
}

size_t cofinstruction_actions::length() const { return checked_length(8) + actions.length(); }

void cofinstruction_actions::pack(uint8_t *buf, size_t buflen) {
  // The actions get the measured rest of the instruction and not the rest of the buffer, which may
  // be larger.
  if (size_t len = begin_pack(buf, buflen))
    actions.pack(buf + 8, len - 8);
}

void cofinstruction_actions::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // Emptied first so that old actions do not raise the minimum that begin_unpack() derives from
  // length().
  actions.clear();
  if (!begin_unpack(buf, buflen))
    return;
  actions.set_version(ofp_version);
  // The length field sets the extent: a value of 24 gives 16 bytes of actions even in a longer
  // buffer. begin_unpack() has already refused values below the 8 fixed bytes, so the subtraction
  // cannot wrap.
  actions.unpack(buf + 8, wire::get16(buf + 2) - 8u);
}

void cofinstruction_meter::pack(uint8_t *buf, size_t buflen) {
  if (begin_pack(buf, buflen))
    wire::put32(buf + 4, meter_id);
}

void cofinstruction_meter::unpack(uint8_t *buf, size_t buflen) {
  if (begin_unpack(buf, buflen))
    meter_id = wire::get32(buf + 4);
}

// The body counts without padding, so 5 bytes of data make a length of 13.
size_t cofinstruction_experimenter::length() const { return checked_length(8) + exp_body.memlen(); }

void cofinstruction_experimenter::pack(uint8_t *buf, size_t buflen) {
  if (!begin_pack(buf, buflen))
    return;
  wire::put32(buf + 4, exp_id);
  if (exp_body.memlen())
    std::memcpy(buf + 8, exp_body.somem(), exp_body.memlen());
}

void cofinstruction_experimenter::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // With an old body of 16 bytes still in place, the minimum would be 24 and an instruction of 8
  // bytes would be rejected.
  exp_body.resize(0);
  if (!begin_unpack(buf, buflen))
    return;
  exp_id = wire::get32(buf + 4);
  size_t len = wire::get16(buf + 2);
  // At a length of exactly 8 there is no data, and the body stays empty from the resize above.
  if (len > 8)
    exp_body.assign(buf + 8, len - 8);
}

namespace {
// Sets the stream back to decimal, as the base would otherwise persist into later output.
void hex(std::ostream &os, uint64_t v) { os << std::hex << v << std::dec; }

std::ostream &actions_block(std::ostream &os, const char *name, const cofinstruction_actions &inst) {
  os << "<" << name << " >" << std::endl;
  os << "<cofinstruction_actions >" << std::endl;
  os << static_cast<const cofinstruction &>(inst);
  return os << inst.get_actions();
}
}  // namespace

std::ostream &operator<<(std::ostream &os, const cofinstruction &inst) {
  os << "<cofinstruction type: 0x";
  hex(os, inst.get_type());
  // length() throws eBadVersion for an unsupported version, so printing such an instruction throws
  // too, after part of the text is written.
  os << " length: " << inst.length() << ">" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofinstruction_goto_table &inst) {
  // The cast selects the operator for the base class; without it this operator would call itself
  // without end.
  os << "<cofinstruction_goto_table >" << std::endl << static_cast<const cofinstruction &>(inst);
  // Widened because a uint8_t would be printed as a character and not as a number.
  os << "<table-id:" << static_cast<unsigned>(inst.get_table_id()) << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofinstruction_write_metadata &inst) {
  os << "<cofinstruction_write_metadata >" << std::endl << static_cast<const cofinstruction &>(inst);
  os << "<metadata: 0x";
  hex(os, inst.get_metadata());
  os << " >" << std::endl << "<metadata-mask: 0x";
  hex(os, inst.get_metadata_mask());
  os << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofinstruction_write_actions &inst) {
  return actions_block(os, "cofinstruction_write_actions", inst);
}
std::ostream &operator<<(std::ostream &os, const cofinstruction_apply_actions &inst) {
  return actions_block(os, "cofinstruction_apply_actions", inst);
}
std::ostream &operator<<(std::ostream &os, const cofinstruction_clear_actions &inst) {
  return actions_block(os, "cofinstruction_clear_actions", inst);
}

std::ostream &operator<<(std::ostream &os, const cofinstruction_meter &inst) {
  os << "<cofinstruction_meter >" << std::endl << static_cast<const cofinstruction &>(inst);
  os << "<meter-id: 0x";
  hex(os, inst.get_meter_id());
  os << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofinstruction_experimenter &inst) {
  os << "<cofinstruction_experimenter >" << std::endl << static_cast<const cofinstruction &>(inst);
  os << "<exp-id: 0x";
  hex(os, inst.get_exp_id());
  os << " >" << std::endl;
  // The body follows as its own block, printed by the operator of its type.
  return os << inst.get_exp_body();
}

}  // namespace openflow
}  // namespace velt
