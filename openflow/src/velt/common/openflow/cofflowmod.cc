/*
 * Converts a flow-mod body between its fields and wire bytes for versions 1, 3 and 4. Version 1
 * puts a 40-byte match first, then the fixed fields and the actions. Versions 3 and 4 put the
 * fixed fields first, then the match and the instructions. The version held by the object selects
 * the layout, so it must be set before any of these methods runs. Packing checks the whole size
 * before it writes the first byte.
 */
#include <velt/common/openflow/cofflowmod.h>

#include <velt/common/openflow/wire.h>

#include <sstream>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofflowmod";
constexpr size_t of10_fixed = 64;  // match and fixed fields before the actions
constexpr size_t of13_fixed = 40;  // fixed fields before the match
}  // namespace

size_t cofflowmod::length() const {
  switch (ofp_version) {
    case 1:
      // Eight bytes of actions give 64 + 8 = 72.
      return of10_fixed + actions.length();
    case 3:
    case 4:
      return of13_fixed + match.length() + instructions.length();
    default:
      throw eBadVersion("eBadVersion", file_key, "length", __LINE__);
  }
}

void cofflowmod::pack(uint8_t *buf, size_t buflen) {
  // This return comes before the version test, so a null or empty buffer raises nothing even for
  // an unsupported version.
  if (!buf || !buflen)
    return;
  // Match and instructions are measured once for the check and the pack.
  size_t match_len = 0, inst_len = 0, need;
  if (ofp_version == 3 || ofp_version == 4) {
    match_len = match.length();
    inst_len = instructions.length();
    need = of13_fixed + match_len + inst_len;
  } else {
    // Doubles as the version check: length() throws for versions other than 1, 3 and 4, so the
    // code below the size check needs no default case.
    need = length();
  }
  if (buflen < need)
    throw eInvalid("cofflowmod::pack() buflen too short", file_key, "pack", __LINE__);
  if (ofp_version == 1) {
    match.pack(buf, 40);
    wire::put64(buf + 40, cookie);
    // The command is one byte in this class but fills two bytes in version 1 and one byte in
    // versions 3 and 4.
    wire::put16(buf + 48, command);
    wire::put16(buf + 50, idle_timeout);
    wire::put16(buf + 52, hard_timeout);
    wire::put16(buf + 54, priority);
    wire::put32(buf + 56, buffer_id);
    // Version 1 ports have 16 bits, so only the low half is sent: the default 0xffffffff goes out
    // as 0xffff.
    wire::put16(buf + 60, static_cast<uint16_t>(out_port));
    wire::put16(buf + 62, flags);
    actions.pack(buf + of10_fixed, actions.length());
    return;
  }
  wire::put64(buf, cookie);
  wire::put64(buf + 8, cookie_mask);
  buf[16] = table_id;
  buf[17] = command;
  wire::put16(buf + 18, idle_timeout);
  wire::put16(buf + 20, hard_timeout);
  wire::put16(buf + 22, priority);
  wire::put32(buf + 24, buffer_id);
  wire::put32(buf + 28, out_port);
  wire::put32(buf + 32, out_group);
  wire::put16(buf + 36, flags);
  match.pack(buf + of13_fixed, match_len);
  // Instructions follow directly at 40 + match_len, while unpack looks for them behind the padded
  // match. The two agree only if match.length() already counts the padding.
  instructions.pack(buf + of13_fixed + match_len, inst_len);
}

void cofflowmod::unpack(uint8_t *buf, size_t buflen) {
  // A null or empty buffer leaves the old contents in place, unlike a short one, which empties the
  // lists and throws.
  if (!buf || !buflen)
    return;
  // Every list starts empty, whatever follows. The match empties itself
  // when it reads, so it is emptied here only where reading stops before.
  actions.clear();
  instructions.clear();
  if (ofp_version == 1) {
    if (buflen < of10_fixed) {
      match.set_matches().clear();
      throw eInvalid("cofflowmod::unpack() buflen too short", file_key, "unpack", __LINE__);
    }
    match.set_version(1);
    match.unpack(buf, 40);
    cookie = wire::get64(buf + 40);
    command = static_cast<uint8_t>(wire::get16(buf + 48));
    idle_timeout = wire::get16(buf + 50);
    hard_timeout = wire::get16(buf + 52);
    priority = wire::get16(buf + 54);
    buffer_id = wire::get32(buf + 56);
    // The 16-bit port is widened with zeros, so 0xffff is stored as 0x0000ffff and not as the
    // 32-bit default 0xffffffff.
    out_port = wire::get16(buf + 60);
    flags = wire::get16(buf + 62);
    // A body of exactly 64 bytes has no actions; the list stays empty from the clear above.
    if (buflen > of10_fixed) {
      actions.set_version(1);
      actions.unpack(buf + of10_fixed, buflen - of10_fixed);
    }
    return;
  }
  if (ofp_version != 3 && ofp_version != 4) {
    match.set_matches().clear();
    throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  }
  if (buflen < of13_fixed) {
    match.set_matches().clear();
    throw eInvalid("cofflowmod::unpack() buflen too short", file_key, "unpack", __LINE__);
  }
  cookie = wire::get64(buf);
  cookie_mask = wire::get64(buf + 8);
  table_id = buf[16];
  command = buf[17];
  idle_timeout = wire::get16(buf + 18);
  hard_timeout = wire::get16(buf + 20);
  priority = wire::get16(buf + 22);
  buffer_id = wire::get32(buf + 24);
  out_port = wire::get32(buf + 28);
  out_group = wire::get32(buf + 32);
  flags = wire::get16(buf + 36);
  // The match needs at least 8 bytes with padding, and its length field at bytes 42 and 43 is read
  // next. The fixed fields are already stored when this throws.
  if (buflen < of13_fixed + 8) {
    match.set_matches().clear();
    throw eInvalid("cofflowmod::unpack() buflen too short", file_key, "unpack", __LINE__);
  }
  // The match's own length field says where the instructions start; it
  // must leave the padded match inside the body.
  size_t match_len = wire::get16(buf + of13_fixed + 2);
  size_t padded = wire::pad8(match_len);
  // Four bytes are the match's own type and length fields. A length of 10 pads to 16, so the body
  // must have at least 56 bytes and instructions start at byte 56.
  if (match_len < 4 || of13_fixed + padded > buflen) {
    match.set_matches().clear();
    throw eBadMatchBadLen("eBadMatchBadLen", file_key, "unpack", __LINE__);
  }
  match.set_version(ofp_version);
  // The match gets its unpadded length, so the padding is not offered to it as match fields.
  match.unpack(buf + of13_fixed, match_len);
  if (buflen > of13_fixed + padded) {
    instructions.set_version(ofp_version);
    instructions.unpack(buf + of13_fixed + padded, buflen - of13_fixed - padded);
  }
}

// The match is checked first under every version, so its error comes before eBadVersion. Of the
// two lists, only the one the version sends is checked.
void cofflowmod::check_prerequisites() const {
  match.check_prerequisites();
  switch (ofp_version) {
    case 1:
      actions.check_prerequisites();
      break;
    case 3:
    case 4:
      instructions.check_prerequisites();
      break;
    default:
      throw eBadVersion("eBadVersion", file_key, "check_prerequisites", __LINE__);
  }
}

std::string cofflowmod::str() const {
  std::stringstream ss;
  // One-byte fields are widened because a stream would print them as characters. The buffer, port
  // and group ids are shown signed, so 0xffffffff reads as -1.
  ss << "command: " << static_cast<unsigned>(command) << ", "
     << "table_id: " << static_cast<unsigned>(table_id) << ", "
     << "idle_timeout: " << idle_timeout << ", "
     << "hard_timeout: " << hard_timeout << ", "
     << "cookie: " << cookie << ", "
     << "cookie_mask: " << cookie_mask << ", "
     << "priority: " << priority << ", "
     << "buffer_id: " << static_cast<int32_t>(buffer_id) << ", "
     << "out_port: " << static_cast<int32_t>(out_port) << ", "
     << "out_group: " << static_cast<int32_t>(out_group) << ", "
     << "flags: " << flags << ", "
     << "match: " << match << ", "
     << "instructions: " << instructions << ", ";
  return ss.str();
}

}  // namespace openflow
}  // namespace velt
