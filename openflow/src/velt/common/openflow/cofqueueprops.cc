#include <velt/common/openflow/cofqueueprops.h>

#include <cstring>
#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofqueueprop";
const char *const list_unit = "src/velt/common/openflow/cofqueueprops";
bool served(uint8_t v) { return v == 1 || v == 3 || v == 4; }
}  // namespace

size_t cofqueue_prop::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 8;
}

void cofqueue_prop::pack_header(uint8_t *buf, size_t buflen) {
  size_t l = length();
  if (buflen < l)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  len = static_cast<uint16_t>(l);
  wire::put_tlv(buf, type, len);
}

void cofqueue_prop::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
}

void cofqueue_prop::unpack_header(uint8_t *buf, size_t buflen, size_t min) {
  wire::tlv h = wire::get_tlv(buf);
  type = h.type;
  len = h.length;
  if (len < min || len > buflen)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
}

void cofqueue_prop::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  length();
  if (buflen < 8)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  unpack_header(buf, buflen, 8);
}

size_t cofqueue_prop_rate::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 16;
}

void cofqueue_prop_rate::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  wire::put16(buf + 8, rate);
}

void cofqueue_prop_rate::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 16)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  unpack_header(buf, buflen, 16);
  rate = wire::get16(buf + 8);
}

size_t cofqueue_prop_experimenter::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  return 16 + body.memlen();
}

void cofqueue_prop_experimenter::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (length() > 0xffff)  // the length field could not say it
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  pack_header(buf, buflen);
  wire::put32(buf + 8, exp_id);
  if (body.memlen())
    std::memcpy(buf + 16, body.somem(), body.memlen());
}

void cofqueue_prop_experimenter::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 16)
    throw eInvalid("eInvalid", unit, "unpack", __LINE__);
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  unpack_header(buf, buflen, 16);
  exp_id = wire::get32(buf + 8);
  body.assign(buf + 16, len - 16u);
}

#define VELT_QUEUE_PROP_DEFS(kind, type)                                              \
  cofqueue_prop_##kind &cofqueue_props::add_queue_prop_##kind() {                     \
    drop(type);                                                                       \
    auto *p = new cofqueue_prop_##kind(ofp_version);                                  \
    props[type] = p;                                                                  \
    return *p;                                                                        \
  }                                                                                   \
  cofqueue_prop_##kind &cofqueue_props::set_queue_prop_##kind() {                     \
    auto it = props.find(type);                                                       \
    if (it == props.end())                                                            \
      return add_queue_prop_##kind();                                                 \
    return dynamic_cast<cofqueue_prop_##kind &>(*it->second);                         \
  }                                                                                   \
  const cofqueue_prop_##kind &cofqueue_props::get_queue_prop_##kind() const {         \
    auto it = props.find(type);                                                       \
    if (it == props.end())                                                            \
      throw eQueuePropNotFound();                                                     \
    return dynamic_cast<const cofqueue_prop_##kind &>(*it->second);                   \
  }
VELT_QUEUE_PROP_KINDS(VELT_QUEUE_PROP_DEFS)
#undef VELT_QUEUE_PROP_DEFS

void cofqueue_props::drop(uint16_t type) {
  auto it = props.find(type);
  if (it == props.end())
    return;
  delete it->second;
  props.erase(it);
}

void cofqueue_props::clear() {
  for (auto &kv : props)
    delete kv.second;
  props.clear();
}

void cofqueue_props::set_props_version(uint8_t v) {
  for (auto &kv : props)
    kv.second->set_version(v);
}

cofqueue_props &cofqueue_props::operator=(const cofqueue_props &other) {
  if (this == &other)
    return *this;
  clear();
  ofp_version = other.ofp_version;
  for (const auto &kv : other.props) {
    switch (kv.second->get_type()) {
    case 1:
      add_queue_prop_min_rate() = other.get_queue_prop_min_rate();
      break;
    case 2:
      add_queue_prop_max_rate() = other.get_queue_prop_max_rate();
      break;
    case 0xffff:
      add_queue_prop_experimenter() = other.get_queue_prop_experimenter();
      break;
    default:
      std::cerr << "[velt][cofqueue-props] ignoring unknown queue property, property-type:"
                << kv.second->get_type() << std::endl;
    }
  }
  return *this;
}

size_t cofqueue_props::length() const {
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", list_unit, "length", __LINE__);
  size_t len = 0;
  for (const auto &kv : props)
    len += kv.second->length();
  return len;
}

void cofqueue_props::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    throw eInvalid("eInvalid", list_unit, "pack", __LINE__);
  for (auto &kv : props) {
    size_t l = kv.second->length();
    kv.second->pack(buf, l);
    buf += l;
  }
}

// Each property is stepped over by its own length field, so a longer
// property from a peer does not shift the next one.
void cofqueue_props::unpack(uint8_t *buf, size_t buflen) {
  clear();
  if (!served(ofp_version))
    throw eBadVersion("eBadVersion", list_unit, "unpack", __LINE__);
  if (!buf)
    return;
  size_t left = buflen;
  while (left >= 8) {
    wire::tlv h = wire::get_tlv(buf);
    if (h.length == 0 || h.length > left)
      throw eInvalid("eInvalid", list_unit, "unpack", __LINE__);
    switch (h.type) {
    case 1:
      add_queue_prop_min_rate().unpack(buf, h.length);
      break;
    case 2:
      add_queue_prop_max_rate().unpack(buf, h.length);
      break;
    case 0xffff:
      add_queue_prop_experimenter().unpack(buf, h.length);
      break;
    default:
      std::cerr << "[velt][cofqueue-props] ignoring unknown queue property, property-type:" << h.type << std::endl;
    }
    buf += h.length;
    left -= h.length;
  }
}

}  // namespace openflow
}  // namespace velt
