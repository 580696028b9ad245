/*
 * Writes decoded OpenFlow values as text by appending to a string the caller owns. The functions
 * build on each other: instructions write their actions, a set-field action writes a field, and a
 * field looks up its name and format with find_field before writing value and mask. Unknown
 * fields, actions and instructions are still written, by number or in hex, instead of being
 * refused. The functions that return a string run the matching append function on an empty one. No
 * state is kept, so equal input gives equal text.
 */
#include "of13_text.h"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>

#include "of13_fields.h"

namespace ofdpa_sim {
namespace {

const char digits[] = "0123456789abcdef";

// "0x" and v in `width` hex digits at least, as printf's "0x%0*x".
void append_0x(std::string &out, uint64_t v, int width) {
  // Digits are produced lowest first and then copied out backwards: 0x1a with width 4 stores "a1",
  // adds two zeros and ends as "0x001a". Sixteen places hold any 64-bit value, and the do-while
  // gives zero its one digit.
  char buf[16];
  int n = 0;
  do {
    buf[n++] = digits[v & 0xf];
    v >>= 4;
  } while (v);
  out += "0x";
  // A number longer than width makes the difference negative, which as a size_t would ask for a
  // huge run of zeros, hence the max.
  out.append(size_t(std::max(0, width - n)), '0');
  while (n)
    out += buf[--n];
}

void append_ipv4(std::string &out, const uint8_t *a) {
  for (int i = 0; i < 4; ++i) {
    if (i)
      out += '.';
    append_decimal(out, a[i]);
  }
}

// A value whose size does not suit its format leaves the switch by break and is written as raw hex
// at the end, so no bytes are dropped.
void append_value(std::string &out, fmt f, const std::vector<uint8_t> &v) {
  // The bytes are joined with the highest first. Just the port and decimal forms use n, and their
  // size checks ensure that it holds the whole value.
  uint64_t n = 0;
  for (size_t i = 0; i < v.size() && i < 8; ++i)
    n = n << 8 | v[i];
  switch (f) {
  case fmt::mac:
    if (v.size() == 6)
      return append_mac(out, v.data());
    break;
  case fmt::ipv4:
    if (v.size() == 4)
      return append_ipv4(out, v.data());
    break;
  case fmt::ipv6:
    if (v.size() == 16) {
      char buf[INET6_ADDRSTRLEN + 1];
      if (inet_ntop(AF_INET6, v.data(), buf, sizeof buf)) {
        out += buf;
        return;
      }
    }
    break;
  case fmt::port:
    if (v.size() == 4)
      return append_port(out, static_cast<uint32_t>(n));
    break;
  case fmt::dec:
    if (v.size() <= 8)
      return append_decimal(out, n);
    break;
  case fmt::hex:
    break;
  }
  // Two digits per byte keep leading zeros, so the bytes 08 00 give "0x0800".
  out += "0x";
  append_hex(out, v.data(), v.size());
}

void append_field_name(std::string &out, const oxm_field &f) {
  if (const field_desc *d = find_field(f.cls, f.experimenter, f.field)) {
    out += d->name;
  } else if (f.cls == OXM_CLASS_EXPERIMENTER) {
    out += "exp:";
    append_0x(out, f.experimenter, 8);
    out += ':';
    append_decimal(out, f.field);
  } else {
    out += "oxm:";
    append_0x(out, f.cls, 4);
    out += ':';
    append_decimal(out, f.field);
  }
}

// The id is a 32-bit OXM header: class in the upper 16 bits, then 7 bits of field, the mask bit
// and 8 bits of length. 0x80000c02 has class 0x8000 and field 6, so it reads "vlan_vid".
std::string oxm_id_name(uint32_t id) {
  const uint16_t cls = static_cast<uint16_t>(id >> 16);
  const uint8_t field = static_cast<uint8_t>((id >> 9) & 0x7f);
  if (cls == 0x8001)
    return "pkt_reg" + std::to_string(field);
  // The id alone carries no experimenter, so 0 is passed and a hit counts only in the basic class.
  if (const field_desc *d = find_field(cls, 0, field); d && cls == OXM_CLASS_BASIC)
    return d->name;
  std::string text = "oxm:";
  append_0x(text, id, 8);
  return text;
}

uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The copy-field action of the ONF extension 320 (exp_type 3200), or "" when
// the body is not one.
std::string copy_field_text(const action &a) {
  // The body starts after the experimenter id, which decode_action has taken off. The minimum of
  // 20 bytes covers 12 fixed bytes and two plain 4-byte ids, so the fixed reads at 4, 6 and 8 stay
  // inside.
  const auto &b = a.body;
  if (a.experimenter != EXP_ONF || b.size() < 20 || be16(b.data()) != 3200)
    return "";
  size_t off = 12;
  // Reads one id and moves the offset past it. An id of the experimenter class is followed by 4
  // more bytes with the experimenter, so it takes 8. An empty result means that the body ended too
  // early: a source of 8 bytes at offset 12 leaves a 20-byte body nothing for the destination.
  auto id_at = [&](size_t &o) -> std::string {
    if (o + 4 > b.size())
      return "";
    const uint32_t id = be32(&b[o]);
    o += 4;
    if (id >> 16 != OXM_CLASS_EXPERIMENTER)
      return oxm_id_name(id);
    if (o + 4 > b.size())
      return "";
    std::string text = "oxm:";
    append_0x(text, id, 8);
    text += '@';
    append_0x(text, be32(&b[o]), 8);
    o += 4;
    return text;
  };
  // Both calls move the same offset, so source and destination need separate statements. Inside
  // one expression their order would not be certain.
  const std::string src = id_at(off);
  const std::string dst = id_at(off);
  if (src.empty() || dst.empty())
    return "";
  return "copy_field(bits=" + std::to_string(be16(&b[4])) + ",src=" + src + "+" + std::to_string(be16(&b[6])) +
         ",dst=" + dst + "+" + std::to_string(be16(&b[8])) + ")";
}

void append_call(std::string &out, const char *name, uint64_t v) {
  out += name;
  out += '(';
  append_decimal(out, v);
  out += ')';
}

void append_call_0x04(std::string &out, const char *name, uint32_t v) {
  out += name;
  out += '(';
  append_0x(out, v & 0xffff, 4);
  out += ')';
}

template <typename F>
std::string text_of(F &&append) {
  std::string text;
  append(text);
  return text;
}

} // namespace

void append_decimal(std::string &out, uint64_t v) {
  // The largest 64-bit number has 20 digits, so to_chars has room for every value and its error
  // code need not be looked at.
  char buf[20];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_port(std::string &out, uint32_t port) {
  switch (port) {
  case OFPP_IN_PORT: out += "in_port"; return;
  case OFPP_TABLE: out += "table"; return;
  case 0xfffffffa: out += "normal"; return;
  case OFPP_FLOOD: out += "flood"; return;
  case OFPP_ALL: out += "all"; return;
  case OFPP_CONTROLLER: out += "controller"; return;
  case 0xfffffffe: out += "local"; return;
  case OFPP_ANY: out += "any"; return;
  default: break;
  }
  // Width 0 adds no padding, so 0x10001 is written "0x10001", while 65535 stays decimal.
  if (port < 0x10000)
    append_decimal(out, port);
  else
    append_0x(out, port, 0);
}

void append_group(std::string &out, uint32_t group_id) { append_0x(out, group_id, 8); }
void append_cookie(std::string &out, uint64_t cookie) { append_0x(out, cookie, 16); }

// Reads exactly six bytes, which the caller must provide.
void append_mac(std::string &out, const uint8_t *m) {
  for (int i = 0; i < 6; ++i) {
    if (i)
      out += ':';
    out += digits[m[i] >> 4];
    out += digits[m[i] & 0xf];
  }
}

void append_hex(std::string &out, const uint8_t *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xf];
  }
}

void append_field(std::string &out, const oxm_field &f) {
  const field_desc *d = find_field(f.cls, f.experimenter, f.field);
  const fmt format = d ? d->format : fmt::hex;
  append_field_name(out, f);
  out += '=';
  append_value(out, format, f.value);
  if (!f.mask.empty()) {
    out += '/';
    append_value(out, format == fmt::port || format == fmt::dec ? fmt::hex : format, f.mask);
  }
}

void append_match(std::string &out, const oxm_fields &list) {
  if (list.empty()) {
    out += "any";
    return;
  }
  // Fields are written in list order. decode_match sorts them, which is what makes matches sent in
  // a different order read the same.
  for (size_t i = 0; i < list.size(); ++i) {
    if (i)
      out += ',';
    append_field(out, list[i]);
  }
}

void append_action(std::string &out, const action &a) {
  switch (a.type) {
  case ACT_OUTPUT:
    // The length limit is shown for the controller port alone, as it has no effect on output to
    // other ports.
    if (a.arg == OFPP_CONTROLLER) {
      out += "output(controller,max_len=";
      append_decimal(out, a.max_len);
      out += ')';
      return;
    }
    out += "output(";
    append_port(out, a.arg);
    out += ')';
    return;
  case ACT_GROUP:
    out += "group(";
    append_group(out, a.arg);
    out += ')';
    return;
  case ACT_PUSH_VLAN: return append_call_0x04(out, "push_vlan", a.arg);
  case ACT_POP_VLAN: out += "pop_vlan"; return;
  case ACT_PUSH_MPLS: return append_call_0x04(out, "push_mpls", a.arg);
  case ACT_POP_MPLS: return append_call_0x04(out, "pop_mpls", a.arg);
  case ACT_PUSH_PBB: return append_call_0x04(out, "push_pbb", a.arg);
  case ACT_POP_PBB: out += "pop_pbb"; return;
  case ACT_COPY_TTL_OUT: out += "copy_ttl_out"; return;
  case ACT_COPY_TTL_IN: out += "copy_ttl_in"; return;
  case ACT_DEC_MPLS_TTL: out += "dec_mpls_ttl"; return;
  case ACT_DEC_NW_TTL: out += "dec_nw_ttl"; return;
  case ACT_SET_MPLS_TTL: return append_call(out, "set_mpls_ttl", a.arg);
  case ACT_SET_NW_TTL: return append_call(out, "set_nw_ttl", a.arg);
  case ACT_SET_QUEUE: return append_call(out, "set_queue", a.arg);
  case ACT_SET_FIELD:
    out += "set_field(";
    append_field(out, a.field);
    out += ')';
    return;
  case ACT_EXPERIMENTER: {
    // The copy-field form is tried first. An empty text means another experimenter action or a
    // body cut short, and that is written as id and raw bytes.
    const std::string text = copy_field_text(a);
    if (!text.empty()) {
      out += text;
      return;
    }
    out += "experimenter(";
    append_0x(out, a.experimenter, 8);
    out += ',';
    append_hex(out, a.body.data(), a.body.size());
    out += ')';
    return;
  }
  default:
    out += "action";
    append_decimal(out, a.type);
  }
}

void append_actions(std::string &out, const actions &list) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (i)
      out += ',';
    append_action(out, list[i]);
  }
}

void append_instructions(std::string &out, const instructions &list) {
  static const uint16_t order[] = {INST_METER,          INST_APPLY_ACTIONS, INST_CLEAR_ACTIONS, INST_WRITE_ACTIONS,
                                   INST_WRITE_METADATA, INST_GOTO_TABLE,    INST_EXPERIMENTER};
  // The string may already hold the start of a line, so commas and "none" go by what was added
  // since start and not by whether the string is empty.
  const size_t start = out.size();
  auto next = [&] {
    if (out.size() != start)
      out += ',';
  };
  // Going by type first makes the wire order irrelevant: a goto_table sent ahead of apply_actions
  // is still written after it.
  for (uint16_t type : order) {
    for (const auto &i : list) {
      if (i.type != type)
        continue;
      next();
      switch (type) {
      case INST_METER: append_call(out, "meter", i.meter); break;
      case INST_APPLY_ACTIONS:
        out += "apply_actions(";
        append_actions(out, i.acts);
        out += ')';
        break;
      case INST_CLEAR_ACTIONS: out += "clear_actions"; break;
      case INST_WRITE_ACTIONS:
        out += "write_actions(";
        append_actions(out, i.acts);
        out += ')';
        break;
      case INST_WRITE_METADATA:
        out += "write_metadata(";
        append_0x(out, i.metadata, 16);
        out += '/';
        append_0x(out, i.metadata_mask, 16);
        out += ')';
        break;
      case INST_GOTO_TABLE: append_call(out, "goto_table", i.table); break;
      // Within this loop only INST_EXPERIMENTER gets here. Its id sits in meter, where
      // read_instructions puts it.
      default:
        out += "experimenter(";
        append_0x(out, i.meter, 8);
        out += ')';
      }
    }
  }
  // Types missing from the order table follow at the end in list order. A type added to the table
  // above also needs a case in the switch, or it would be written as an experimenter.
  for (const auto &i : list)
    if (std::find(std::begin(order), std::end(order), i.type) == std::end(order)) {
      next();
      out += "instruction";
      append_decimal(out, i.type);
    }
  if (out.size() == start)
    out += "none";
}

std::string port_text(uint32_t port) {
  return text_of([&](std::string &t) { append_port(t, port); });
}
std::string group_text(uint32_t group_id) {
  return text_of([&](std::string &t) { append_group(t, group_id); });
}
std::string cookie_text(uint64_t cookie) {
  return text_of([&](std::string &t) { append_cookie(t, cookie); });
}
std::string mac_text(const uint8_t *m) {
  return text_of([&](std::string &t) { append_mac(t, m); });
}
std::string hex_text(const std::vector<uint8_t> &bytes) {
  return text_of([&](std::string &t) { append_hex(t, bytes.data(), bytes.size()); });
}
std::string field_name(const oxm_field &f) {
  return text_of([&](std::string &t) { append_field_name(t, f); });
}
std::string field_text(const oxm_field &f) {
  return text_of([&](std::string &t) { append_field(t, f); });
}
std::string match_text(const oxm_fields &list) {
  return text_of([&](std::string &t) { append_match(t, list); });
}
std::string action_text(const action &a) {
  return text_of([&](std::string &t) { append_action(t, a); });
}
std::string actions_text(const actions &list) {
  return text_of([&](std::string &t) { append_actions(t, list); });
}
std::string instructions_text(const instructions &list) {
  return text_of([&](std::string &t) { append_instructions(t, list); });
}

const char *ofdpa_group_kind_name(uint32_t group_id) {
  // Four bits remain after the shift, so the index runs from 0 to 15 and all 16 entries must be
  // there. 0x80000001 gives 8, "l2_overlay".
  static const char *const kinds[16] = {"l2_interface", "l2_rewrite",   "l3_unicast",   "l2_multicast",
                                        "l2_flood",     "l3_interface", "l3_multicast", "l3_ecmp",
                                        "l2_overlay",   "type9",        "type10",       "l2_unfiltered_interface",
                                        "l2_trunk_interface", "l2_trunk_unfiltered_interface", "type14", "type15"};
  return kinds[group_id >> 28];
}

std::string ofdpa_group_kind(uint32_t group_id) { return ofdpa_group_kind_name(group_id); }

} // namespace ofdpa_sim
