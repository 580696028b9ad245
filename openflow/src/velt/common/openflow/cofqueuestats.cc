/*
 * Converts queue statistics between objects and big-endian wire records whose layout depends on
 * the protocol version. One size function serves as both the version check and the record stride,
 * and two port helpers hide the narrower port field of version 1. The array's unpack reads the key
 * from the raw bytes, creates the record under it, then lets the record parse the same bytes in
 * full.
 */
#include <velt/common/openflow/cofqueuestats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofqueuestats";
const char *const array_unit = "src/velt/common/openflow/cofqueuestatsarray";
// Port and queue id take 8 bytes and three 64-bit counters 24, giving 32; version 4 adds two
// 32-bit duration words for 40. Zero marks an unsupported version.
size_t record_size(uint8_t v) { return v == 1 || v == 3 ? 32 : v == 4 ? 40 : 0; }
uint32_t get_port(const uint8_t *buf, uint8_t v) { return v == 1 ? wire::get16(buf) : wire::get32(buf); }
void put_port(uint8_t *buf, uint8_t v, uint32_t port_no) {
  if (v == 1)
    wire::put16(buf, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf, port_no);
}
}  // namespace

size_t cofqueue_stats_request::length() const {
  if (!record_size(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8;
}

void cofqueue_stats_request::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  put_port(buf, ofp_version, port_no);
  wire::put32(buf + 4, queue_id);
}

void cofqueue_stats_request::unpack(uint8_t *buf, size_t buflen) {
  // length() runs first, so an unsupported version throws eBadVersion even when the buffer is
  // null.
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  port_no = get_port(buf, ofp_version);
  queue_id = wire::get32(buf + 4);
}

size_t cofqueue_stats_reply::length() const {
  size_t n = record_size(ofp_version);
  if (!n)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return n;
}

void cofqueue_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  put_port(buf, ofp_version, port_no);
  wire::put32(buf + 4, queue_id);
  wire::put64(buf + 8, tx_bytes);
  wire::put64(buf + 16, tx_packets);
  wire::put64(buf + 24, tx_errors);
  if (ofp_version == 4) {
    wire::put32(buf + 32, duration_sec);
    wire::put32(buf + 36, duration_nsec);
  }
}

void cofqueue_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  port_no = get_port(buf, ofp_version);
  queue_id = wire::get32(buf + 4);
  tx_bytes = wire::get64(buf + 8);
  tx_packets = wire::get64(buf + 16);
  tx_errors = wire::get64(buf + 24);
  if (ofp_version == 4) {
    duration_sec = wire::get32(buf + 32);
    duration_nsec = wire::get32(buf + 36);
  }
}

void cofqueuestatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, record_size(ofp_version) != 0, array_unit);
}

void cofqueuestatsarray::unpack(uint8_t *buf, size_t buflen) {
  // Old records go before any check, so the array ends up empty if the version is refused or the
  // buffer is null.
  entries.clear();
  size_t rec = record_size(ofp_version);
  if (!rec)
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  if (!buf)
    return;
  // The offset advances only after a whole record fitted, so the subtraction cannot wrap. With
  // 40-byte records, 90 bytes give two records and the last 10 are ignored. A repeated port and
  // queue pair keeps the later record.
  for (size_t off = 0; buflen - off >= rec; off += rec)
    add_queue_stats(get_port(buf + off, ofp_version), wire::get32(buf + off + 4)).unpack(buf + off, rec);
}

}  // namespace openflow
}  // namespace velt
