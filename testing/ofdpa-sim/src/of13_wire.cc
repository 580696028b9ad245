/*
 * Decodes OpenFlow 1.3 flow-mod, group-mod and packet-out messages into plain structures. Each
 * decoder has message_body check the header, then reads on with the bounded reader it returns.
 * Nested parts with a length of their own, such as matches, instructions, buckets and actions, get
 * a sub-reader, so a wrong inner length cannot reach into what follows. Malformed input throws
 * wire_error and yields no partial result. Values are copied out, so the message bytes may go once
 * decoding is done.
 */
#include "of13_wire.h"

#include <algorithm>
#include <tuple>

#include "of13_fields.h"

namespace ofdpa_sim {
namespace {

// A bounded reader over [p, end): every read checks the room left.
class reader {
public:
  // Neither the bytes nor the name is copied, so both must outlive the reader.
  reader(const uint8_t *p, const uint8_t *end, const char *what) : p_(p), end_(end), what_(what) {}
  size_t left() const { return static_cast<size_t>(end_ - p_); }
  const uint8_t *pos() const { return p_; }
  // Comparing n with the room left avoids forming a pointer past the end, however large n is.
  void need(size_t n) const {
    if (left() < n)
      throw wire_error(std::string(what_) + ": truncated");
  }
  uint8_t u8() {
    need(1);
    return *p_++;
  }
  uint16_t u16() {
    need(2);
    const uint16_t v = static_cast<uint16_t>(p_[0] << 8 | p_[1]);
    p_ += 2;
    return v;
  }
  uint32_t u32() {
    // The high half gets its own statement because both halves move the position, and the operands
    // of | have no fixed order.
    const uint32_t hi = u16();
    return hi << 16 | u16();
  }
  uint64_t u64() {
    const uint64_t hi = u32();
    return hi << 32 | u32();
  }
  void skip(size_t n) {
    need(n);
    p_ += n;
  }
  std::vector<uint8_t> bytes(size_t n) {
    need(n);
    std::vector<uint8_t> v(p_, p_ + n);
    p_ += n;
    return v;
  }
  // A sub-reader over the next n bytes, which this one steps over.
  reader sub(size_t n, const char *what) {
    need(n);
    reader r(p_, p_ + n, what);
    p_ += n;
    return r;
  }

private:
  const uint8_t *p_;
  const uint8_t *end_;
  const char *what_;
};

oxm_field decode_oxm(reader &r) {
  oxm_field f;
  f.cls = r.u16();
  // The byte holds 7 bits of field and the mask flag: 0x0d is field 6 with a mask.
  const uint8_t fh = r.u8();
  const uint8_t len = r.u8();
  f.field = fh >> 1;
  const bool hasmask = fh & 1;
  reader body = r.sub(len, "oxm");
  size_t width = len;
  if (f.cls == OXM_CLASS_EXPERIMENTER) {
    // The id counts towards the length. Reading it throws if fewer than 4 bytes are there, so the
    // subtraction cannot wrap.
    f.experimenter = body.u32();
    width -= 4;
  }
  // Value and mask have equal size: a masked eth_dst has length 12, which is 6 bytes of each.
  if (hasmask) {
    if (width % 2 != 0)
      throw wire_error("oxm: odd length of a masked field");
    width /= 2;
  }
  if (width == 0)
    throw wire_error("oxm: empty value");
  if (const field_desc *d = find_field(f.cls, f.experimenter, f.field); d && d->width != width)
    throw wire_error(std::string("oxm: ") + d->name + " of " + std::to_string(width) + " bytes");
  f.value = body.bytes(width);
  if (hasmask)
    f.mask = body.bytes(width);
  return f;
}

action decode_action(reader &r) {
  action a;
  a.type = r.u16();
  const uint16_t len = r.u16();
  // The length includes the 4 bytes of type and length already read, and the minimum of 8 keeps
  // len - 4 from wrapping.
  if (len < 8 || len % 8 != 0)
    throw wire_error("action: bad length");
  reader b = r.sub(len - 4u, "action");
  switch (a.type) {
  case ACT_OUTPUT:
    if (len != 16)
      throw wire_error("output: bad length");
    a.arg = b.u32();
    a.max_len = b.u16();
    break;
  case ACT_GROUP:
  case ACT_SET_QUEUE:
    a.arg = b.u32();
    break;
  case ACT_SET_MPLS_TTL:
  case ACT_SET_NW_TTL:
    a.arg = b.u8();
    break;
  case ACT_PUSH_VLAN:
  case ACT_PUSH_MPLS:
  case ACT_POP_MPLS:
  case ACT_PUSH_PBB:
    a.arg = b.u16();
    break;
  case ACT_SET_FIELD: {
    // Padding stays unread in b: a set-field of vlan_vid needs 4 + 6 bytes and is padded to 16.
    a.field = decode_oxm(b);
    if (!a.field.mask.empty())
      throw wire_error("set-field: masked field");
    break;
  }
  case ACT_EXPERIMENTER:
    a.experimenter = b.u32();
    a.body = b.bytes(b.left());
    break;
  default:
    break;
  }
  return a;
}

} // namespace

// Orders by the identity of the field alone. Two fields with different values may therefore be
// neither less nor greater and still not be equal under operator==.
bool oxm_field::operator<(const oxm_field &o) const {
  return std::tie(cls, experimenter, field) < std::tie(o.cls, o.experimenter, o.field);
}

bool oxm_field::operator==(const oxm_field &o) const {
  return same_field(o) && value == o.value && mask == o.mask;
}

// Joins the bytes highest first, so 10 0a gives 0x100a. Of a value longer than 8 bytes only the
// first 8 count.
uint64_t oxm_field::number() const {
  uint64_t v = 0;
  for (size_t i = 0; i < value.size() && i < 8; ++i)
    v = v << 8 | value[i];
  return v;
}

oxm_fields decode_match(const uint8_t *p, const uint8_t *end) {
  reader r(p, end, "match");
  oxm_fields fields;
  while (r.left() > 0) {
    oxm_field f = decode_oxm(r);
    for (const auto &seen : fields)
      if (seen.same_field(f))
        throw wire_error("match: field twice");
    fields.push_back(std::move(f));
  }
  // Sorting gives one order for matches that were sent in different orders, which comparison and
  // the text form can rely on.
  std::sort(fields.begin(), fields.end());
  return fields;
}

actions decode_actions(const uint8_t *p, const uint8_t *end) {
  reader r(p, end, "actions");
  actions list;
  while (r.left() > 0)
    list.push_back(decode_action(r));
  return list;
}

namespace {

// The match structure: type OXM (1), its length without padding, padded to
// 8 bytes. Returns the fields and steps over the padding.
oxm_fields read_match(reader &r) {
  const uint16_t type = r.u16();
  const uint16_t len = r.u16();
  if (type != 1 || len < 4)
    throw wire_error("match: not an OXM match");
  reader body = r.sub(len - 4u, "match");
  oxm_fields fields = decode_match(body.pos(), body.pos() + body.left());
  // The outer modulo turns a full 8 into 0: length 10 skips 6 bytes, length 16 skips none.
  r.skip((8 - len % 8) % 8);
  return fields;
}

instructions read_instructions(reader &r) {
  instructions list;
  while (r.left() > 0) {
    instruction i;
    i.type = r.u16();
    const uint16_t len = r.u16();
    if (len < 8 || len % 8 != 0)
      throw wire_error("instruction: bad length");
    reader b = r.sub(len - 4u, "instruction");
    switch (i.type) {
    case INST_GOTO_TABLE:
      i.table = b.u8();
      break;
    case INST_WRITE_METADATA:
      b.skip(4);
      i.metadata = b.u64();
      i.metadata_mask = b.u64();
      break;
    case INST_WRITE_ACTIONS:
    case INST_APPLY_ACTIONS:
    case INST_CLEAR_ACTIONS:
      b.skip(4);
      i.acts = decode_actions(b.pos(), b.pos() + b.left());
      break;
    // Both types carry one 32-bit number first and share the meter field, so a reader of it must
    // look at the type.
    case INST_METER:
    case INST_EXPERIMENTER:
      i.meter = b.u32();
      break;
    default:
      break;
    }
    for (const auto &seen : list)
      if (seen.type == i.type)
        throw wire_error("instruction: type twice");
    list.push_back(std::move(i));
  }
  return list;
}

reader message_body(const std::vector<uint8_t> &msg, uint8_t type, const char *what) {
  reader r(msg.data(), msg.data() + msg.size(), what);
  const uint8_t version = r.u8();
  const uint8_t t = r.u8();
  const uint16_t len = r.u16();
  r.skip(4);
  // The length must match the whole vector, so each call takes exactly one message with nothing
  // after it.
  if (version != 4 || t != type || len != msg.size())
    throw wire_error(std::string(what) + ": not an OpenFlow 1.3 message of its type");
  return r;
}

} // namespace

flow_mod decode_flow_mod(const std::vector<uint8_t> &msg) {
  reader r = message_body(msg, 14, "flow-mod");
  flow_mod fm;
  fm.cookie = r.u64();
  fm.cookie_mask = r.u64();
  fm.table = r.u8();
  fm.command = r.u8();
  fm.idle_timeout = r.u16();
  fm.hard_timeout = r.u16();
  fm.priority = r.u16();
  fm.buffer_id = r.u32();
  fm.out_port = r.u32();
  fm.out_group = r.u32();
  fm.flags = r.u16();
  r.skip(2);
  // The match has to be read first, since it steps over its padding and leaves the reader at the
  // first instruction.
  fm.match = read_match(r);
  fm.insts = read_instructions(r);
  return fm;
}

group_mod decode_group_mod(const std::vector<uint8_t> &msg) {
  reader r = message_body(msg, 15, "group-mod");
  group_mod gm;
  gm.command = r.u16();
  gm.type = r.u8();
  r.skip(1);
  gm.group_id = r.u32();
  while (r.left() > 0) {
    bucket b;
    const uint16_t len = r.u16();
    if (len < 16 || len % 8 != 0)
      throw wire_error("bucket: bad length");
    // Only the 2 length bytes have been read at this point, hence len - 2. A bucket of the minimum
    // 16 bytes has no actions.
    reader body = r.sub(len - 2u, "bucket");
    b.weight = body.u16();
    b.watch_port = body.u32();
    b.watch_group = body.u32();
    body.skip(4);
    b.acts = decode_actions(body.pos(), body.pos() + body.left());
    gm.buckets.push_back(std::move(b));
  }
  return gm;
}

packet_out decode_packet_out(const std::vector<uint8_t> &msg) {
  reader r = message_body(msg, 13, "packet-out");
  packet_out po;
  po.buffer_id = r.u32();
  po.in_port = r.u32();
  const uint16_t actions_len = r.u16();
  r.skip(6);
  reader acts = r.sub(actions_len, "packet-out actions");
  po.acts = decode_actions(acts.pos(), acts.pos() + acts.left());
  // Whatever follows the actions is the packet itself, which may be empty.
  po.data = r.bytes(r.left());
  return po;
}

} // namespace ofdpa_sim
