/*
 * Converts port statistics requests, replies and arrays of replies to and from wire form. The
 * version decides the width of the port number, the record size and whether durations follow the
 * counters. Counter code is generated from one macro list, which gives pack() and unpack() the
 * same order. The array splits a body into fixed-size records and lets each entry parse its own.
 */
#include <velt/common/openflow/cofportstats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofportstats";
const char *const array_unit = "src/velt/common/openflow/cofportstatsarray";
}  // namespace

size_t cofport_stats_request::length() const {
  if (ofp_version != 1 && ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  // Version 1 has a 2-byte port and 6 bytes of padding, the others a 4-byte port and 4 bytes of
  // padding.
  return 8;
}

void cofport_stats_request::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  if (ofp_version == 1)
    wire::put16(buf, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf, port_no);
}

void cofport_stats_request::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  port_no = ofp_version == 1 ? wire::get16(buf) : wire::get32(buf);
}

bool cofport_stats_reply::operator==(const cofport_stats_reply &o) const {
  // The macro ends each counter's term with &&, so the duration test behind the list closes the
  // expression.
  return ofp_version == o.ofp_version && port_no == o.port_no &&
#define VELT_COUNTER_EQ(name, label) name == o.name &&
         VELT_PORT_STATS_COUNTERS(VELT_COUNTER_EQ)
#undef VELT_COUNTER_EQ
         duration_sec == o.duration_sec && duration_nsec == o.duration_nsec;
}

size_t cofport_stats_reply::length() const {
  switch (ofp_version) {
  case 1:
  case 3:
    // Port and padding take 8 bytes, the twelve 64-bit counters 96.
    return 104;
  case 4:
    // Two 32-bit duration words follow the counters at offset 104.
    return 112;
  default:
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  }
}

void cofport_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  if (ofp_version == 1)
    wire::put16(buf, static_cast<uint16_t>(port_no));
  else
    wire::put32(buf, port_no);
  uint8_t *p = buf + 8;
#define VELT_COUNTER_PUT(name, label) \
  wire::put64(p, name);               \
  p += 8;
  VELT_PORT_STATS_COUNTERS(VELT_COUNTER_PUT)
#undef VELT_COUNTER_PUT
  if (ofp_version == 4) {
    wire::put32(buf + 104, duration_sec);
    wire::put32(buf + 108, duration_nsec);
  }
}

void cofport_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  port_no = ofp_version == 1 ? wire::get16(buf) : wire::get32(buf);
  uint8_t *p = buf + 8;
#define VELT_COUNTER_GET(name, label) \
  name = wire::get64(p);              \
  p += 8;
  VELT_PORT_STATS_COUNTERS(VELT_COUNTER_GET)
#undef VELT_COUNTER_GET
  if (ofp_version == 4) {
    // Read only for version 4; otherwise the duration members keep their former values.
    duration_sec = wire::get32(buf + 104);
    duration_nsec = wire::get32(buf + 108);
  }
}

void cofportstatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, ofp_version == 1 || ofp_version == 3 || ofp_version == 4, array_unit);
}

void cofportstatsarray::unpack(uint8_t *buf, size_t buflen) {
  entries.clear();
  size_t rec;
  switch (ofp_version) {
  case 1:
  case 3:
    rec = 104;
    break;
  case 4:
    rec = 112;
    break;
  default:
    // The version is checked before the buffer, so a bad one throws even when there is nothing to
    // parse; the old entries are gone by then.
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  }
  if (!buf)
    return;
  // Takes whole records only: 250 bytes in version 1 give records at 0 and 104, and the remaining
  // 42 bytes are skipped.
  for (size_t off = 0; buflen - off >= rec; off += rec) {
    // Read ahead of the record's own unpack() because the entry is created under its port number
    // first.
    uint32_t port_no = ofp_version == 1 ? wire::get16(buf + off) : wire::get32(buf + off);
    add_port_stats(port_no).unpack(buf + off, rec);
  }
}

std::ostream &operator<<(std::ostream &os, const cofport_stats_reply &r) {
  os << "<cofport_stats_reply >" << std::endl;
  // Shown signed, so reserved 32-bit numbers come out small and negative: 0xfffffffe prints as -2,
  // while the 16-bit 0xfffe of version 1 prints as 65534.
  os << "<port-no: " << static_cast<int32_t>(r.get_port_no()) << " >" << std::endl;
#define VELT_COUNTER_PRINT(name, label) os << "<" label ": " << r.get_##name() << " >" << std::endl;
  VELT_PORT_STATS_COUNTERS(VELT_COUNTER_PRINT)
#undef VELT_COUNTER_PRINT
  if (r.get_version() == 4) {
    os << "<duration-sec: " << r.get_duration_sec() << " >" << std::endl;
    os << "<duration-nsec: " << r.get_duration_nsec() << " >" << std::endl;
  }
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofportstatsarray &a) {
  os << "<cofportstatsarray #ports:" << a.size() << " >" << std::endl;
  for (uint32_t k : a.keys())
    os << a.get_port_stats(k);
  return os;
}

}  // namespace openflow
}  // namespace velt
