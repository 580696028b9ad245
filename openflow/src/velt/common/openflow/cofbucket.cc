/*
 * Encodes and decodes one group bucket, a 16-byte header followed by its action list. pack and
 * unpack admit versions 3 and 4 and hand over to the _of13 pair, which serves both. The traffic
 * counts take a separate path through get_bucket_stats.
 */
#include <velt/common/openflow/cofbucket.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofbucket";
}

size_t cofbucket::length() const { return 16 + wire::pad8(actions.length()); }

void cofbucket::pack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "pack", __LINE__);
  pack_of13(buf, buflen);
}

void cofbucket::unpack(uint8_t *buf, size_t buflen) {
  if (ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", file_key, "unpack", __LINE__);
  unpack_of13(buf, buflen);
}

void cofbucket::pack_of13(uint8_t *buf, size_t buflen) {
  size_t actions_len = actions.length();
  if (!buf || buflen < 16 + actions_len)
    throw eBucketBadLen("");
  // The length field counts header plus actions, so 24 bytes of actions give 40.
  // cofbuckets::unpack_of13 uses it to find the next bucket.
  wire::put16(buf, static_cast<uint16_t>(16 + actions_len));
  wire::put16(buf + 2, weight);
  wire::put32(buf + 4, watch_port);
  wire::put32(buf + 8, watch_group);
  actions.pack(buf + 16, buflen - 16);
}

void cofbucket::unpack_of13(uint8_t *buf, size_t buflen) {
  // A buffer without a full header is ignored, and the bucket keeps its old values and actions.
  if (!buf || buflen < 16)
    return;
  weight = wire::get16(buf + 2);
  watch_port = wire::get32(buf + 4);
  watch_group = wire::get32(buf + 8);
  actions.clear();
  // The version decides which actions the list accepts, so it is set before they are decoded.
  actions.set_version(ofp_version);
  if (buflen - 16 >= 8)
    actions.unpack(buf + 16, buflen - 16);
}

void cofbucket::get_bucket_stats(cmemory &body) const {
  // The old size becomes the write offset: a 32-byte body grows to 48, with packets at 32 and
  // bytes at 40.
  size_t off = body.memlen();
  body.resize(off + 16);
  wire::put64(body.somem() + off, packet_count);
  wire::put64(body.somem() + off + 8, byte_count);
}

std::ostream &operator<<(std::ostream &os, const cofbucket &bucket) {
  os << "<cofbucket ofp-version:" << static_cast<unsigned>(bucket.get_version())
     << " weight:" << bucket.get_weight() << " watch-port:0x" << std::hex << bucket.get_watch_port()
     << " watch-group:0x" << bucket.get_watch_group() << std::dec << " >" << std::endl;
  return os << bucket.get_actions();
}

}  // namespace openflow
}  // namespace velt
