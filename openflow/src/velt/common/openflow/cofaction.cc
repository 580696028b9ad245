/*
 * Turns OpenFlow actions into wire bytes and back, and prints them. pack() and unpack() of a
 * concrete action first go through pack_head() or unpack_head(), which compare the buffer with
 * length(), handle the four-byte type and length header, and report whether there is a body to
 * process. The length() methods here also reject protocol versions in which the action does not
 * exist, so the object's version has to be right beforehand. Actions with a single number or no
 * body are generated from tables, the others have their own layouts. dump() picks the printer from
 * the type number.
 */
#include <velt/common/openflow/cofaction.h>

#include <velt/common/openflow/wire.h>

#include <cstring>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofaction";

// Tests the wire version against the mask of versions an action exists in. Version 4 accepts the
// ACTION_V12 bit as well, so an action known in version 3 stays valid there, while one with only
// ACTION_V13 is refused for version 3.
bool version_ok(uint8_t version, uint8_t versions) {
  switch (version) {
    case 1: return versions & ACTION_V10;
    case 3: return versions & ACTION_V12;
    case 4: return versions & (ACTION_V12 | ACTION_V13);
    default: return false;
  }
}

// Switches the stream back to decimal, so that numbers printed afterwards are not shown in
// hexadecimal.
void hex(std::ostream &os, uint64_t v) { os << std::hex << v << std::dec; }
}  // namespace

size_t cofaction::length() const {
  if (!version_ok(ofp_version, ACTION_ALL))
    throw eBadVersion("cofaction::length() invalid version");
  return 4;
}

// Returns the given size unchanged once the version has passed. The class name is passed in so
// that the message names the concrete action.
size_t cofaction::checked_length(uint8_t versions, const char *cls, size_t fixed) const {
  if (!version_ok(ofp_version, versions))
    throw eBadVersion(std::string(cls) + "::length() invalid version", file_key, "length", __LINE__);
  return fixed;
}

void cofaction::pack(uint8_t *buf, size_t buflen) {
  // Runs before the buffer test, so len is updated, and a wrong version throws, even when there is
  // no buffer to write to.
  len = static_cast<uint16_t>(length());
  if (!buf || !buflen)
    return;
  if (buflen < 4)
    throw eInvalid("cofaction::pack() buflen too short", file_key, "pack", __LINE__);
  wire::put_tlv(buf, type, len);
}

void cofaction::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 4)
    throw eInvalid("cofaction::unpack() buflen too short", file_key, "unpack", __LINE__);
  type = wire::get16(buf);
  len = wire::get16(buf + 2);
  // The length field counts its own four-byte header, so a smaller value cannot be a valid action.
  if (len < 4)
    throw eBadActionBadLen("cofaction::unpack()", file_key, "unpack", __LINE__);
}

// Returns false for a null or empty buffer, which tells the caller to skip the body. After true,
// the buffer holds at least length() bytes and the header is written, so the caller can use its
// fixed offsets.
bool cofaction::pack_head(uint8_t *buf, size_t buflen, const char *cls) {
  if (!buf || !buflen)
    return false;
  size_t l = length();
  if (buflen < l)
    throw eInvalid(std::string(cls) + "::pack() buflen too short", file_key, "pack", __LINE__);
  len = static_cast<uint16_t>(l);
  wire::put_tlv(buf, type, len);
  return true;
}

bool cofaction::unpack_head(uint8_t *buf, size_t buflen, const char *cls) {
  if (!buf || !buflen)
    return false;
  // length() depends on the object as it is now, not on the incoming bytes. Classes with a
  // variable body must therefore bring themselves to their smallest size before calling this.
  if (buflen < length())
    throw eInvalid(std::string(cls) + "::unpack() buflen too short", file_key, "unpack", __LINE__);
  type = wire::get16(buf);
  len = wire::get16(buf + 2);
  if (len < 4)
    throw eBadActionBadLen("cofaction::unpack()", file_key, "unpack", __LINE__);
  return true;
}

// The value sits right behind the header and takes sizeof(T) bytes. Printing widens it to
// uint64_t, because a uint8_t would otherwise go to the stream as a character.
#define VELT_ACTION_SCALAR_IMPL(kind, TYPE, VERS, T, field, label, is_hex)        \
  void cofaction_##kind::pack(uint8_t *buf, size_t buflen) {                      \
    if (pack_head(buf, buflen, "cofaction_" #kind))                               \
      wire::putn(buf + 4, field, sizeof(T));                                      \
  }                                                                               \
  void cofaction_##kind::unpack(uint8_t *buf, size_t buflen) {                    \
    if (unpack_head(buf, buflen, "cofaction_" #kind))                             \
      field = static_cast<T>(wire::getn(buf + 4, sizeof(T)));                     \
  }                                                                               \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action) {    \
    os << "<cofaction_" #kind " " << label;                                       \
    if (is_hex)                                                                   \
      hex(os, action.get_##field());                                              \
    else                                                                          \
      os << std::dec << static_cast<uint64_t>(action.get_##field());              \
    os << " >" << std::endl;                                                      \
    return os << static_cast<const cofaction &>(action);                          \
  }
VELT_ACTIONS_SCALAR(VELT_ACTION_SCALAR_IMPL)
#undef VELT_ACTION_SCALAR_IMPL

#define VELT_ACTION_EMPTY_IMPL(kind, TYPE, VERS)                                  \
  void cofaction_##kind::pack(uint8_t *buf, size_t buflen) {                      \
    pack_head(buf, buflen, "cofaction_" #kind);                                   \
  }                                                                               \
  void cofaction_##kind::unpack(uint8_t *buf, size_t buflen) {                    \
    unpack_head(buf, buflen, "cofaction_" #kind);                                 \
  }                                                                               \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action) {    \
    os << "<cofaction_" #kind " >" << std::endl;                                  \
    return os << static_cast<const cofaction &>(action);                          \
  }
VELT_ACTIONS_EMPTY(VELT_ACTION_EMPTY_IMPL)
#undef VELT_ACTION_EMPTY_IMPL

void cofaction_output::check_prerequisites() const {
  // Stays false for versions other than 1, 3 and 4; those are refused by length(), not here.
  bool bad = false;
  if (ofp_version == 1)
    bad = port_no == 0;
  else if (ofp_version == 3 || ofp_version == 4)
    bad = port_no == 0 || port_no == 0xffffffff;
  if (bad)
    throw eBadActionBadOutPort("cofaction_output::check_prerequisites()", file_key, "check_prerequisites",
                               __LINE__);
}

size_t cofaction_output::length() const {
  // Version 1 needs 4 + 2 + 2 = 8 bytes for header, port and max_len. The later layout has a
  // 32-bit port, 4 + 4 + 2 = 10, and is padded to 16.
  return checked_length(ACTION_ALL, "cofaction_output", ofp_version == 1 ? 8 : 16);
}

void cofaction_output::pack(uint8_t *buf, size_t buflen) {
  if (!pack_head(buf, buflen, "cofaction_output"))
    return;
  if (ofp_version == 1) {
    // Keeps the low 16 bits, so the 32-bit flood port 0xfffffffb goes out as 0xfffb, the version 1
    // number for the same port.
    wire::put16(buf + 4, static_cast<uint16_t>(port_no));
    wire::put16(buf + 6, max_len);
  } else {
    wire::put32(buf + 4, port_no);
    wire::put16(buf + 8, max_len);
  }
}

void cofaction_output::unpack(uint8_t *buf, size_t buflen) {
  if (!unpack_head(buf, buflen, "cofaction_output"))
    return;
  if (ofp_version == 1) {
    // The 16-bit port is not widened to its 32-bit counterpart: 0xfffb stays 0xfffb, so compare it
    // with version 1 constants.
    port_no = wire::get16(buf + 4);
    max_len = wire::get16(buf + 6);
  } else {
    port_no = wire::get32(buf + 4);
    max_len = wire::get16(buf + 8);
  }
}

// The six address bytes are copied as they stand, without byte swapping, so macaddr holds them in
// wire order.
#define VELT_ACTION_DL_IMPL(kind)                                                  \
  void cofaction_##kind::pack(uint8_t *buf, size_t buflen) {                       \
    if (pack_head(buf, buflen, "cofaction_" #kind))                                \
      std::memcpy(buf + 4, macaddr.somem(), 6);                                    \
  }                                                                                \
  void cofaction_##kind::unpack(uint8_t *buf, size_t buflen) {                     \
    if (unpack_head(buf, buflen, "cofaction_" #kind))                              \
      std::memcpy(macaddr.somem(), buf + 4, 6);                                    \
  }                                                                                \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action) {     \
    os << "<cofaction_" #kind " macaddr:" << action.get_macaddr() << " >" << std::endl; \
    return os << static_cast<const cofaction &>(action);                           \
  }
VELT_ACTION_DL_IMPL(set_dl_src)
VELT_ACTION_DL_IMPL(set_dl_dst)
#undef VELT_ACTION_DL_IMPL

#define VELT_ACTION_NW_IMPL(kind, label)                                           \
  void cofaction_##kind::pack(uint8_t *buf, size_t buflen) {                       \
    if (pack_head(buf, buflen, "cofaction_" #kind))                                \
      std::memcpy(buf + 4, nw_addr.somem(), 4);                                    \
  }                                                                                \
  void cofaction_##kind::unpack(uint8_t *buf, size_t buflen) {                     \
    if (unpack_head(buf, buflen, "cofaction_" #kind))                              \
      std::memcpy(nw_addr.somem(), buf + 4, 4);                                    \
  }                                                                                \
  std::ostream &operator<<(std::ostream &os, const cofaction_##kind &action) {     \
    os << "<cofaction_" #kind " " label << action.get_nw_addr() << " >" << std::endl; \
    return os << static_cast<const cofaction &>(action);                           \
  }
VELT_ACTION_NW_IMPL(set_nw_src, "nw-src:")
VELT_ACTION_NW_IMPL(set_nw_dst, "nw-dst:")
#undef VELT_ACTION_NW_IMPL

void cofaction_enqueue::pack(uint8_t *buf, size_t buflen) {
  if (!pack_head(buf, buflen, "cofaction_enqueue"))
    return;
  wire::put16(buf + 4, port_no);
  wire::put32(buf + 12, queue_id);
}

void cofaction_enqueue::unpack(uint8_t *buf, size_t buflen) {
  if (!unpack_head(buf, buflen, "cofaction_enqueue"))
    return;
  port_no = wire::get16(buf + 4);
  // The queue id starts at byte 12; bytes 6 to 11 lie between it and the port and are ignored.
  queue_id = wire::get32(buf + 12);
}

size_t cofaction_exp_base::length() const {
  // The 8 covers the header and the experimenter id. A body of 5 bytes gives 13, padded to the
  // multiple of eight that OpenFlow requires of action lengths.
  return checked_length(versions, cls, wire::pad8(8 + exp_body.memlen()));
}

void cofaction_exp_base::pack(uint8_t *buf, size_t buflen) {
  if (!pack_head(buf, buflen, cls))
    return;
  wire::put32(buf + 4, exp_id);
  // An empty body skips memcpy, which requires valid pointers even for a size of zero.
  if (exp_body.memlen())
    std::memcpy(buf + 8, exp_body.somem(), exp_body.memlen());
}

void cofaction_exp_base::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  // Emptying the old body brings length() down to its minimum for the check in unpack_head(). With
  // a 24-byte body left from earlier use, a valid 8-byte action would be refused as too short.
  exp_body.resize(0);
  if (!unpack_head(buf, buflen, cls))
    return;
  exp_id = wire::get32(buf + 4);
  // Must come before the copy below, which trusts len for the number of bytes to read.
  if (len > buflen) {
    if (versions == ACTION_V10)
      throw eBadActionBadLen("cofaction::vendor()", file_key, "unpack", __LINE__);
    throw eBadActionBadLen("cofaction::experimenter()");
  }
  // A len of 4 to 8 leaves the body empty. Padding cannot be told from content, so a 5-byte body
  // sent with len 16 is read back as 8 bytes.
  if (len > 8)
    exp_body.assign(buf + 8, len - 8);
}

std::ostream &operator<<(std::ostream &os, const cofaction_experimenter &action) {
  os << "<cofaction_experimenter exp-id:0x";
  hex(os, action.get_exp_id());
  os << ">" << std::endl;
  os << static_cast<const cofaction &>(action);
  os << action.get_exp_body();
  return os;
}

const coxmatch &cofaction_set_field::slot() const {
  // Reuses the one switch below; casting const away changes nothing, since that overload only
  // selects a member.
  return const_cast<cofaction_set_field *>(this)->slot();
}

// kind decides which of the members is the current one, and the others may hold old content.
// Anything that changes the field must set kind before calling this.
coxmatch &cofaction_set_field::slot() {
  switch (kind) {
    case KIND_8: return s8;
    case KIND_16: return s16;
    case KIND_24: return s24;
    case KIND_32: return s32;
    case KIND_48: return s48;
    case KIND_64: return s64;
    case KIND_128: return s128;
    case KIND_EXP: return sexp;
    default: return hdr;
  }
}

size_t cofaction_set_field::length() const {
  // Called only for its version check; the 0 it returns is dropped.
  checked_length(ACTION_V12, "cofaction_set_field", 0);
  // An unmasked 2-byte field takes 4 + 2 = 6 bytes as OXM, so the action needs 4 + 6 = 10 and is
  // padded to 16.
  return wire::pad8(4 + slot().length());
}

void cofaction_set_field::pack(uint8_t *buf, size_t buflen) {
  if (!pack_head(buf, buflen, "cofaction_set_field"))
    return;
  coxmatch &s = slot();
  s.pack(buf + 4, s.length());
}

void cofaction_set_field::unpack(uint8_t *buf, size_t buflen) {
  if (!unpack_head(buf, buflen, "cofaction_set_field"))
    return;
  if (buflen < len)
    throw eBadActionBadLen("cofaction_set_field::unpack()", file_key, "unpack", __LINE__);
  // The OXM header holds class, field, mask bit and payload length. 0x80000a02 splits into class
  // 0x8000, no mask and n = 2; 0x80000b04 has the mask bit set and n = 4.
  uint32_t oxm_id = wire::get32(buf + 4);
  uint16_t oxm_class = static_cast<uint16_t>(oxm_id >> 16);
  bool hasmask = oxm_id & 0x100;
  size_t n = oxm_id & 0xff;
  // Eight bytes are the action header plus the OXM header, so with n = 2 the action must claim at
  // least 10.
  if (len < n + 8)
    throw eBadActionBadLen("cofaction_set_field::unpack()", file_key, "unpack", __LINE__);
  // Handled before the width table, because an experimenter payload is not just a value and an
  // optional mask of a known width.
  if (oxm_class == OFPXMC_EXPERIMENTER) {
    kind = KIND_EXP;
    sexp.unpack(buf + 4, n + 4);
    return;
  }
  // A set-field of a class we cannot interpret would be sent on garbled.
  if (oxm_class != OFPXMC_OPENFLOW_BASIC && oxm_class != 0x8001)
    throw eBadActionBadSetType("cofaction_set_field::unpack() unknown oxm class", file_key, "unpack", __LINE__);
  // A masked payload is a value followed by a mask of equal size, so n = 12 with a mask means a
  // 6-byte field and KIND_48.
  size_t width = hasmask ? n / 2 : n;
  // An odd size cannot be halved. Without this, n = 5 would round to width 2 and pass as KIND_16;
  // width 0 matches no row and ends in the error below.
  if (hasmask && n % 2)
    width = 0;
  static const struct {
    size_t width;
    kind_t kind;
  } kinds[] = {{1, KIND_8}, {2, KIND_16}, {3, KIND_24}, {4, KIND_32}, {6, KIND_48}, {8, KIND_64}, {16, KIND_128}};
  // No payload at all, so only the four header bytes are read and kept.
  if (n == 0) {
    kind = KIND_HDR;
    hdr.unpack(buf + 4, 4);
    return;
  }
  for (const auto &k : kinds) {
    if (k.width != width)
      continue;
    // Has to precede slot(), which would otherwise return the member of the previous kind.
    kind = k.kind;
    slot().unpack(buf + 4, n + 4);
    return;
  }
  // Reached for sizes without a row, such as an unmasked n = 5. kind is still the old one, but
  // type and len have already been replaced.
  throw eBadActionBadSetLen("cofaction_set_field::unpack() invalid oxm length", file_key, "unpack", __LINE__);
}

std::ostream &operator<<(std::ostream &os, const cofaction_output &action) {
  os << "<cofaction_output port-no: 0x";
  hex(os, action.get_port_no());
  os << " max-len: 0x";
  hex(os, action.get_max_len());
  os << ">" << std::endl;
  return os << static_cast<const cofaction &>(action);
}

std::ostream &operator<<(std::ostream &os, const cofaction_set_field &action) {
  os << "<cofaction_set_field >" << std::endl;
  os << static_cast<const cofaction &>(action);
  // Goes through the typed getters because operator<< is chosen by static type; slot() would give
  // only the common coxmatch printer.
  switch (action.get_kind()) {
    case cofaction_set_field::KIND_8: return os << action.get_oxm_8();
    case cofaction_set_field::KIND_16: return os << action.get_oxm_16();
    case cofaction_set_field::KIND_24: return os << action.get_oxm_24();
    case cofaction_set_field::KIND_32: return os << action.get_oxm_32();
    case cofaction_set_field::KIND_48: return os << action.get_oxm_48();
    case cofaction_set_field::KIND_64: return os << action.get_oxm_64();
    case cofaction_set_field::KIND_128: return os << action.get_oxm_128();
    case cofaction_set_field::KIND_EXP: return os << action.get_oxm_exp();
    default: return os << action.get_oxm();
  }
}

std::ostream &operator<<(std::ostream &os, const cofaction &action) {
  // The cast makes the version byte print as a number and not as a character.
  os << "<cofaction ofp-version:" << static_cast<unsigned>(action.get_version()) << " type:0x";
  hex(os, action.get_type());
  os << " length:" << action.get_length() << " >" << std::endl;
  return os;
}

namespace {
template <typename A>
bool dump_as(std::ostream &os, const cofaction &action) {
  // The type number alone does not prove the class, since unpack() takes it from the wire. On a
  // mismatch the pointer cast gives null and nothing is printed.
  auto *a = dynamic_cast<const A *>(&action);
  if (!a)
    return false;
  os << *a;
  return true;
}
}  // namespace

// Prints the concrete action when its type number and class agree, and otherwise just the common
// header line. The case labels must be distinct, so a type added to one of the tables must not
// repeat a number already listed here.
std::ostream &cofaction::dump(std::ostream &os, const cofaction &action) {
  bool done = false;
  try {
    switch (action.get_type()) {
      case 0: done = dump_as<cofaction_output>(os, action); break;
      case 4: done = dump_as<cofaction_set_dl_src>(os, action); break;
      case 5: done = dump_as<cofaction_set_dl_dst>(os, action); break;
      case 6: done = dump_as<cofaction_set_nw_src>(os, action); break;
      case 7: done = dump_as<cofaction_set_nw_dst>(os, action); break;
      case 25: done = dump_as<cofaction_set_field>(os, action); break;
      case 0xffff: done = dump_as<cofaction_experimenter>(os, action); break;
#define VELT_ACTION_DUMP_SCALAR(kind, TYPE, VERS, T, field, label, is_hex) \
  case TYPE:                                                              \
    done = dump_as<cofaction_##kind>(os, action);                         \
    break;
        VELT_ACTIONS_SCALAR(VELT_ACTION_DUMP_SCALAR)
#undef VELT_ACTION_DUMP_SCALAR
#define VELT_ACTION_DUMP_EMPTY(kind, TYPE, VERS)  \
  case TYPE:                                      \
    done = dump_as<cofaction_##kind>(os, action); \
    break;
        VELT_ACTIONS_EMPTY(VELT_ACTION_DUMP_EMPTY)
#undef VELT_ACTION_DUMP_EMPTY
      default:
        break;
    }
  } catch (const std::exception &) {
    // A printer may throw halfway, for instance from a getter. The dump then falls back to the
    // header line, and what was already written stays in the stream.
    done = false;
  }
  if (!done)
    os << action;
  return os;
}

}  // namespace openflow
}  // namespace velt
