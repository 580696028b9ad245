/*
 * Encodes and decodes packet queues, singly and as a run of back-to-back records. The list leaves
 * each record to the queue itself, which writes a fixed part and hands the bytes behind it to its
 * property list. The version picks the layout of the fixed part, so it has to be set before pack()
 * or unpack() is used. Both unpack() methods drop the old properties or queues before they read
 * new ones.
 */
#include <velt/common/openflow/cofpacketqueue.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofpacketqueue";
const char *const list_unit = "src/velt/common/openflow/cofpacketqueues";
// Bytes ahead of the properties. Zero marks a version without a queue layout, which callers turn
// into eBadVersion.
size_t fixed_part(uint8_t v) { return v == 1 ? 8 : v == 3 || v == 4 ? 16 : 0; }
}  // namespace

cofpacket_queue::cofpacket_queue(uint8_t ofp_version, uint32_t port_no, uint32_t queue_id,
                                 const cofqueue_props &p)
    : ofp_version(ofp_version), port_no(port_no), queue_id(queue_id), props(p) {
  props.set_version(ofp_version);
  props.set_props_version(ofp_version);
}

size_t cofpacket_queue::length() const {
  size_t f = fixed_part(ofp_version);
  if (!f)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return f + props.length();
}

void cofpacket_queue::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  size_t len = length();
  // The length field on the wire has 16 bits, so a longer record is refused rather than cut.
  if (buflen < len || len > 0xffff)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  wire::put32(buf, queue_id);
  if (ofp_version == 1) {
    wire::put16(buf + 4, static_cast<uint16_t>(len));
  } else {
    wire::put32(buf + 4, port_no);
    wire::put16(buf + 8, static_cast<uint16_t>(len));
  }
  size_t f = fixed_part(ofp_version);
  props.pack(buf + f, len - f);
}

void cofpacket_queue::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  props.clear();
  props.set_version(ofp_version);
  size_t f = fixed_part(ofp_version);
  if (!f)
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  if (buflen < f)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  queue_id = wire::get32(buf);
  size_t len;
  if (ofp_version == 1) {
    len = wire::get16(buf + 4);
  } else {
    port_no = wire::get32(buf + 4);
    len = wire::get16(buf + 8);
  }
  // The record's own length must cover the fixed part, or len - f below would wrap, and must not
  // reach past the buffer. In version 4 a length of 40 leaves 24 bytes of properties.
  if (len > buflen || len < f)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  props.unpack(buf + f, len - f);
}

cofpacket_queues &cofpacket_queues::operator=(const cofpacket_queues &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  queues = other.queues;
  return *this;
}

cofpacket_queue &cofpacket_queues::add_pqueue(uint32_t port_no, uint32_t queue_id) {
  // Erasing first makes sure an existing entry is replaced, as emplace alone would keep the old
  // one.
  queues.erase({port_no, queue_id});
  return queues
      .emplace(std::make_pair(port_no, queue_id),
               cofpacket_queue(ofp_version, port_no, queue_id, cofqueue_props(ofp_version)))
      .first->second;
}

cofpacket_queue &cofpacket_queues::set_pqueue(uint32_t port_no, uint32_t queue_id) {
  auto it = queues.find({port_no, queue_id});
  return it != queues.end() ? it->second : add_pqueue(port_no, queue_id);
}

const cofpacket_queue &cofpacket_queues::get_pqueue(uint32_t port_no, uint32_t queue_id) const {
  auto it = queues.find({port_no, queue_id});
  if (it == queues.end())
    throw ePacketQueueNotFound();
  return it->second;
}

size_t cofpacket_queues::length() const {
  size_t len = 0;
  for (const auto &kv : queues)
    len += kv.second.length();
  return len;
}

void cofpacket_queues::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", list_unit, "pack", __LINE__);
  if (!fixed_part(ofp_version))
    throw eBadVersion("eBadVersion", list_unit, "pack", __LINE__);
  for (auto &kv : queues) {
    size_t l = kv.second.length();
    kv.second.pack(buf, l);
    buf += l;
  }
}

void cofpacket_queues::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  queues.clear();
  size_t f = fixed_part(ofp_version);
  if (!f)
    throw eBadVersion("eBadVersion", list_unit, "unpack", __LINE__);
  size_t left = buflen;
  while (left >= f) {
    size_t len = wire::get16(buf + (ofp_version == 1 ? 4 : 8));
    // A zero length would never advance the loop. It and a record reaching past the end close the
    // list quietly, while a length from 1 to f - 1 makes the queue's unpack() throw eInvalid.
    if (len == 0 || len > left)
      return;
    // Version 1 records carry no port, so those queues are keyed under port 0 and a repeated queue
    // id replaces the earlier one.
    uint32_t port_no = ofp_version == 1 ? 0 : wire::get32(buf + 4);
    add_pqueue(port_no, wire::get32(buf)).unpack(buf, len);
    buf += len;
    left -= len;
  }
}

}  // namespace openflow
}  // namespace velt
