#include <velt/common/openflow/cofportdescprops.h>

#include <cstring>
#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/cofportdescprops";
[[noreturn]] void bad_version(const char *func, int line) { throw eBadVersion("eBadVersion", unit, func, line); }
[[noreturn]] void invalid(const char *func, int line) { throw eInvalid("eInvalid", unit, func, line); }
}  // namespace

size_t cofportdesc_prop::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  return 4;
}

void cofportdesc_prop::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  size_t l = length();  // the dynamic kind's length; throws for versions other than 5
  if (buflen < l)
    invalid("pack", __LINE__);
  len = static_cast<uint16_t>(l);
  wire::put_tlv(buf, type, len);
}

void cofportdesc_prop::unpack_header(uint8_t *buf, size_t buflen) {
  if (buflen < 4)
    invalid("unpack", __LINE__);
  wire::tlv h = wire::get_tlv(buf);
  type = h.type;
  len = h.length;
  if (len < 4 || len > buflen)
    invalid("unpack", __LINE__);
}

void cofportdesc_prop::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  unpack_header(buf, buflen);
}

size_t cofportdesc_prop_ethernet::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  return 32;
}

void cofportdesc_prop_ethernet::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  cofportdesc_prop::pack(buf, buflen);
  uint32_t words[] = {curr, advertised, supported, peer, curr_speed, max_speed};
  for (int i = 0; i < 6; i++)
    wire::put32(buf + 8 + 4 * i, words[i]);
}

void cofportdesc_prop_ethernet::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 32)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen);
  if (len < 32)
    invalid("unpack", __LINE__);
  uint32_t *words[] = {&curr, &advertised, &supported, &peer, &curr_speed, &max_speed};
  for (int i = 0; i < 6; i++)
    *words[i] = wire::get32(buf + 8 + 4 * i);
}

size_t cofportdesc_prop_optical::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  return 40;
}

void cofportdesc_prop_optical::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  cofportdesc_prop::pack(buf, buflen);
  uint32_t words[] = {supported,        tx_min_freq_lmda, tx_max_freq_lmda, tx_grid_freq_lmda,
                      rx_min_freq_lmda, rx_max_freq_lmda, rx_grid_freq_lmda};
  for (int i = 0; i < 7; i++)
    wire::put32(buf + 8 + 4 * i, words[i]);
  wire::put16(buf + 36, static_cast<uint16_t>(tx_pwr_min));
  wire::put16(buf + 38, static_cast<uint16_t>(tx_pwr_max));
}

void cofportdesc_prop_optical::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 40)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen);
  if (len < 40)
    invalid("unpack", __LINE__);
  uint32_t *words[] = {&supported,        &tx_min_freq_lmda, &tx_max_freq_lmda, &tx_grid_freq_lmda,
                       &rx_min_freq_lmda, &rx_max_freq_lmda, &rx_grid_freq_lmda};
  for (int i = 0; i < 7; i++)
    *words[i] = wire::get32(buf + 8 + 4 * i);
  tx_pwr_min = wire::get16(buf + 36);
  tx_pwr_max = wire::get16(buf + 38);
}

size_t cofportdesc_prop_experimenter::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  return 12 + exp_body.memlen();
}

void cofportdesc_prop_experimenter::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  cofportdesc_prop::pack(buf, buflen);
  wire::put32(buf + 4, exp_id);
  wire::put32(buf + 8, exp_type);
  if (exp_body.memlen())
    std::memcpy(buf + 12, exp_body.somem(), exp_body.memlen());
}

void cofportdesc_prop_experimenter::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 12)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen);
  if (len < 12)
    invalid("unpack", __LINE__);
  exp_id = wire::get32(buf + 4);
  exp_type = wire::get32(buf + 8);
  exp_body.assign(buf + 12, len - 12u);
}

cofportdesc_props::~cofportdesc_props() { clear(); }

void cofportdesc_props::clear() {
  AcquireReadWriteLock lock(rwlock);
  for (auto &kv : props)
    delete kv.second;
  props.clear();
}

void cofportdesc_props::set_version(uint8_t v) {
  AcquireReadWriteLock lock(rwlock);
  ofp_version = v;
  for (auto &kv : props)
    kv.second->set_version(v);
}

template <class P>
P &cofportdesc_props::add(uint16_t type) {
  AcquireReadWriteLock lock(rwlock);
  auto it = props.find(type);
  if (it != props.end()) {
    delete it->second;
    props.erase(it);
  }
  P *p = new P(ofp_version);
  props[type] = p;
  return *p;
}

template <class P>
P &cofportdesc_props::set(uint16_t type) {
  {
    AcquireReadLock lock(rwlock);
    auto it = props.find(type);
    if (it != props.end())
      return dynamic_cast<P &>(*it->second);
  }
  return add<P>(type);
}

template <class P>
const P &cofportdesc_props::get(uint16_t type, const char *what) const {
  AcquireReadLock lock(rwlock);
  auto it = props.find(type);
  if (it == props.end())
    throw ePortDescPropNotFound(what);
  return dynamic_cast<const P &>(*it->second);
}

cofportdesc_prop_ethernet &cofportdesc_props::add_port_desc_ethernet() { return add<cofportdesc_prop_ethernet>(0); }
cofportdesc_prop_ethernet &cofportdesc_props::set_port_desc_ethernet() { return set<cofportdesc_prop_ethernet>(0); }
const cofportdesc_prop_ethernet &cofportdesc_props::get_port_desc_ethernet() const {
  return get<cofportdesc_prop_ethernet>(0, "cofportdescprops::get_port_desc_ethernet() not found");
}
cofportdesc_prop_optical &cofportdesc_props::add_port_desc_optical() { return add<cofportdesc_prop_optical>(1); }
cofportdesc_prop_optical &cofportdesc_props::set_port_desc_optical() { return set<cofportdesc_prop_optical>(1); }
const cofportdesc_prop_optical &cofportdesc_props::get_port_desc_optical() const {
  return get<cofportdesc_prop_optical>(1, "cofportdescprops::get_port_desc_optical() not found");
}
cofportdesc_prop_experimenter &cofportdesc_props::add_port_desc_experimenter() {
  return add<cofportdesc_prop_experimenter>(0xffff);
}
cofportdesc_prop_experimenter &cofportdesc_props::set_port_desc_experimenter() {
  return set<cofportdesc_prop_experimenter>(0xffff);
}
const cofportdesc_prop_experimenter &cofportdesc_props::get_port_desc_experimenter() const {
  return get<cofportdesc_prop_experimenter>(0xffff, "cofportdescprops::get_port_desc_experimenter() not found");
}

bool cofportdesc_props::has_port_desc_ethernet() const {
  AcquireReadLock lock(rwlock);
  return props.count(0) > 0;
}

cofportdesc_props &cofportdesc_props::operator=(const cofportdesc_props &other) {
  if (this == &other)
    return *this;
  clear();
  ofp_version = other.ofp_version;
  for (const auto &kv : other.props) {
    switch (kv.second->get_type()) {
    case 0:
      add_port_desc_ethernet() = other.get_port_desc_ethernet();
      break;
    case 1:
      add_port_desc_optical() = other.get_port_desc_optical();
      break;
    case 0xffff:
      add_port_desc_experimenter() = other.get_port_desc_experimenter();
      break;
    default:
      std::cerr << "[velt][cofportdesc_props] ignoring unknown port descrption property, property-type:"
                << kv.second->get_type() << std::endl;
    }
  }
  return *this;
}

size_t cofportdesc_props::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  size_t len = 0;
  for (const auto &kv : props)
    len += kv.second->length();
  return len;
}

void cofportdesc_props::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < length())
    invalid("pack", __LINE__);
  for (auto &kv : props) {
    size_t l = kv.second->length();
    kv.second->pack(buf, l);
    buf += l;
  }
}

// Each property is stepped over by its own length field, so a longer
// property from a peer never shifts the parse of the next one.
void cofportdesc_props::unpack(uint8_t *buf, size_t buflen) {
  clear();
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  if (!buf)
    return;
  size_t left = buflen;
  while (left >= 4) {
    wire::tlv h = wire::get_tlv(buf);
    if (h.length == 0 || h.length > left)
      invalid("unpack", __LINE__);
    switch (h.type) {
    case 0:
      add_port_desc_ethernet().unpack(buf, h.length);
      break;
    case 1:
      add_port_desc_optical().unpack(buf, h.length);
      break;
    case 0xffff:
      add_port_desc_experimenter().unpack(buf, h.length);
      break;
    default:
      std::cerr << "[velt][cofportdesc_props] ignoring unknown port description property, property-type:" << h.type
                << std::endl;
    }
    buf += h.length;
    left -= h.length;
  }
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop &p) {
  os << "<cofportdesc_prop version: " << static_cast<unsigned>(p.get_version()) << " type: 0x" << std::hex
     << p.get_type() << std::dec << ">" << std::endl;
  return os;
}

#define VELT_PRINT_WORD(name) os << "<" #name ": 0x" << std::hex << p.get_##name() << std::dec << " >" << std::endl;

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_ethernet &p) {
  os << "<cofportdesc_prop_ethernet version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  os << static_cast<const cofportdesc_prop &>(p);
  VELT_PORTDESC_ETHERNET_FIELDS(VELT_PRINT_WORD)
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_optical &p) {
  os << "<cofportdesc_prop_optical version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  os << static_cast<const cofportdesc_prop &>(p);
  VELT_PORTDESC_OPTICAL_FIELDS(VELT_PRINT_WORD)
  return os;
}
#undef VELT_PRINT_WORD

std::ostream &operator<<(std::ostream &os, const cofportdesc_prop_experimenter &p) {
  os << "<cofportdesc_prop_experimenter version: " << static_cast<unsigned>(p.get_version()) << " >" << std::endl;
  os << static_cast<const cofportdesc_prop &>(p);
  os << "<exp-id: 0x" << std::hex << p.get_exp_id() << std::dec << " >" << std::endl;
  os << "<exp-type: 0x" << std::hex << p.get_exp_type() << std::dec << " >" << std::endl;
  os << p.get_exp_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofportdesc_props &p) {
  try {
    os << p.get_port_desc_ethernet();
  } catch (ePortDescPropNotFound &) {
  }
  try {
    os << p.get_port_desc_optical();
  } catch (ePortDescPropNotFound &) {
  }
  try {
    os << p.get_port_desc_experimenter();
  } catch (ePortDescPropNotFound &) {
  }
  return os;
}

}  // namespace openflow
}  // namespace velt
