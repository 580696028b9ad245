#include "of13_text.h"

#include <algorithm>
#include <cstdio>

#include <arpa/inet.h>

#include "of13_fields.h"

namespace ofdpa_sim {
namespace {

std::string format_value(fmt f, const std::vector<uint8_t> &v) {
  char buf[INET6_ADDRSTRLEN + 1];
  uint64_t n = 0;
  for (size_t i = 0; i < v.size() && i < 8; ++i)
    n = n << 8 | v[i];
  switch (f) {
  case fmt::mac:
    if (v.size() == 6)
      return mac_text(v.data());
    break;
  case fmt::ipv4:
    if (v.size() == 4 && inet_ntop(AF_INET, v.data(), buf, sizeof buf))
      return buf;
    break;
  case fmt::ipv6:
    if (v.size() == 16 && inet_ntop(AF_INET6, v.data(), buf, sizeof buf))
      return buf;
    break;
  case fmt::port:
    if (v.size() == 4)
      return port_text(static_cast<uint32_t>(n));
    break;
  case fmt::dec:
    if (v.size() <= 8)
      return std::to_string(n);
    break;
  case fmt::hex:
    break;
  }
  return "0x" + hex_text(v);
}

std::string oxm_id_name(uint32_t id) {
  const uint16_t cls = static_cast<uint16_t>(id >> 16);
  const uint8_t field = static_cast<uint8_t>((id >> 9) & 0x7f);
  if (cls == 0x8001)
    return "pkt_reg" + std::to_string(field);
  if (const field_desc *d = find_field(cls, 0, field); d && cls == OXM_CLASS_BASIC)
    return d->name;
  char buf[16];
  snprintf(buf, sizeof buf, "oxm:0x%08x", id);
  return buf;
}

uint32_t be32(const uint8_t *p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }
uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

// The copy-field action of the ONF extension 320 (exp_type 3200), or "" when
// the body is not one.
std::string copy_field_text(const action &a) {
  const auto &b = a.body;
  if (a.experimenter != EXP_ONF || b.size() < 20 || be16(b.data()) != 3200)
    return "";
  size_t off = 12;
  auto id_at = [&](size_t &o) -> std::string {
    if (o + 4 > b.size())
      return "";
    const uint32_t id = be32(&b[o]);
    o += 4;
    if (id >> 16 != OXM_CLASS_EXPERIMENTER)
      return oxm_id_name(id);
    if (o + 4 > b.size())
      return "";
    char buf[40];
    snprintf(buf, sizeof buf, "oxm:0x%08x@0x%08x", id, be32(&b[o]));
    o += 4;
    return buf;
  };
  const std::string src = id_at(off);
  const std::string dst = id_at(off);
  if (src.empty() || dst.empty())
    return "";
  return "copy_field(bits=" + std::to_string(be16(&b[4])) + ",src=" + src + "+" + std::to_string(be16(&b[6])) +
         ",dst=" + dst + "+" + std::to_string(be16(&b[8])) + ")";
}

std::string hex16(uint32_t v) {
  char buf[8];
  snprintf(buf, sizeof buf, "0x%04x", v & 0xffff);
  return buf;
}

} // namespace

std::string port_text(uint32_t port) {
  switch (port) {
  case OFPP_IN_PORT: return "in_port";
  case OFPP_TABLE: return "table";
  case 0xfffffffa: return "normal";
  case OFPP_FLOOD: return "flood";
  case OFPP_ALL: return "all";
  case OFPP_CONTROLLER: return "controller";
  case 0xfffffffe: return "local";
  case OFPP_ANY: return "any";
  default: break;
  }
  if (port < 0x10000)
    return std::to_string(port);
  char buf[16];
  snprintf(buf, sizeof buf, "0x%x", port);
  return buf;
}

std::string group_text(uint32_t group_id) {
  char buf[16];
  snprintf(buf, sizeof buf, "0x%08x", group_id);
  return buf;
}

std::string cookie_text(uint64_t cookie) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(cookie));
  return buf;
}

std::string mac_text(const uint8_t *m) {
  char buf[18];
  snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
  return buf;
}

std::string hex_text(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::string field_name(const oxm_field &f) {
  if (const field_desc *d = find_field(f.cls, f.experimenter, f.field))
    return d->name;
  char buf[48];
  if (f.cls == OXM_CLASS_EXPERIMENTER)
    snprintf(buf, sizeof buf, "exp:0x%08x:%u", f.experimenter, f.field);
  else
    snprintf(buf, sizeof buf, "oxm:0x%04x:%u", f.cls, f.field);
  return buf;
}

std::string field_text(const oxm_field &f) {
  const field_desc *d = find_field(f.cls, f.experimenter, f.field);
  const fmt format = d ? d->format : fmt::hex;
  std::string text = field_name(f) + "=" + format_value(format, f.value);
  if (!f.mask.empty())
    text += "/" + format_value(format == fmt::port || format == fmt::dec ? fmt::hex : format, f.mask);
  return text;
}

std::string match_text(const oxm_fields &list) {
  if (list.empty())
    return "any";
  std::string text;
  for (const auto &f : list) {
    if (!text.empty())
      text += ",";
    text += field_text(f);
  }
  return text;
}

std::string action_text(const action &a) {
  switch (a.type) {
  case ACT_OUTPUT:
    if (a.arg == OFPP_CONTROLLER)
      return "output(controller,max_len=" + std::to_string(a.max_len) + ")";
    return "output(" + port_text(a.arg) + ")";
  case ACT_GROUP: return "group(" + group_text(a.arg) + ")";
  case ACT_PUSH_VLAN: return "push_vlan(" + hex16(a.arg) + ")";
  case ACT_POP_VLAN: return "pop_vlan";
  case ACT_PUSH_MPLS: return "push_mpls(" + hex16(a.arg) + ")";
  case ACT_POP_MPLS: return "pop_mpls(" + hex16(a.arg) + ")";
  case ACT_PUSH_PBB: return "push_pbb(" + hex16(a.arg) + ")";
  case ACT_POP_PBB: return "pop_pbb";
  case ACT_COPY_TTL_OUT: return "copy_ttl_out";
  case ACT_COPY_TTL_IN: return "copy_ttl_in";
  case ACT_DEC_MPLS_TTL: return "dec_mpls_ttl";
  case ACT_DEC_NW_TTL: return "dec_nw_ttl";
  case ACT_SET_MPLS_TTL: return "set_mpls_ttl(" + std::to_string(a.arg) + ")";
  case ACT_SET_NW_TTL: return "set_nw_ttl(" + std::to_string(a.arg) + ")";
  case ACT_SET_QUEUE: return "set_queue(" + std::to_string(a.arg) + ")";
  case ACT_SET_FIELD: return "set_field(" + field_text(a.field) + ")";
  case ACT_EXPERIMENTER: {
    std::string text = copy_field_text(a);
    if (!text.empty())
      return text;
    char buf[16];
    snprintf(buf, sizeof buf, "0x%08x", a.experimenter);
    return std::string("experimenter(") + buf + "," + hex_text(a.body) + ")";
  }
  default:
    return "action" + std::to_string(a.type);
  }
}

std::string actions_text(const actions &list) {
  std::string text;
  for (const auto &a : list) {
    if (!text.empty())
      text += ",";
    text += action_text(a);
  }
  return text;
}

std::string instructions_text(const instructions &list) {
  static const uint16_t order[] = {INST_METER,          INST_APPLY_ACTIONS, INST_CLEAR_ACTIONS, INST_WRITE_ACTIONS,
                                   INST_WRITE_METADATA, INST_GOTO_TABLE,    INST_EXPERIMENTER};
  std::string text;
  auto add = [&](const std::string &part) { text += (text.empty() ? "" : ",") + part; };
  for (uint16_t type : order) {
    for (const auto &i : list) {
      if (i.type != type)
        continue;
      switch (type) {
      case INST_METER: add("meter(" + std::to_string(i.meter) + ")"); break;
      case INST_APPLY_ACTIONS: add("apply_actions(" + actions_text(i.acts) + ")"); break;
      case INST_CLEAR_ACTIONS: add("clear_actions"); break;
      case INST_WRITE_ACTIONS: add("write_actions(" + actions_text(i.acts) + ")"); break;
      case INST_WRITE_METADATA: {
        char buf[64];
        snprintf(buf, sizeof buf, "write_metadata(0x%016llx/0x%016llx)",
                 static_cast<unsigned long long>(i.metadata), static_cast<unsigned long long>(i.metadata_mask));
        add(buf);
        break;
      }
      case INST_GOTO_TABLE: add("goto_table(" + std::to_string(i.table) + ")"); break;
      default: {
        char buf[32];
        snprintf(buf, sizeof buf, "experimenter(0x%08x)", i.meter);
        add(buf);
      }
      }
    }
  }
  for (const auto &i : list)
    if (std::find(std::begin(order), std::end(order), i.type) == std::end(order))
      add("instruction" + std::to_string(i.type));
  return text.empty() ? "none" : text;
}

std::string ofdpa_group_kind(uint32_t group_id) {
  static const char *const kinds[16] = {"l2_interface", "l2_rewrite",   "l3_unicast",   "l2_multicast",
                                        "l2_flood",     "l3_interface", "l3_multicast", "l3_ecmp",
                                        "l2_overlay",   "type9",        "type10",       "l2_unfiltered_interface",
                                        "l2_trunk_interface", "l2_trunk_unfiltered_interface", "type14", "type15"};
  return kinds[group_id >> 28];
}

} // namespace ofdpa_sim
