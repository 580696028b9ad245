#include <velt/common/openflow/coftablemodprops.h>

#include <cstring>
#include <iostream>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const unit = "src/velt/common/openflow/coftablemodprops";
[[noreturn]] void bad_version(const char *func, int line) { throw eBadVersion("eBadVersion", unit, func, line); }
[[noreturn]] void invalid(const char *func, int line) { throw eInvalid("eInvalid", unit, func, line); }
}  // namespace

size_t coftablemod_prop::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  return 4;
}

void coftablemod_prop::pack_header(uint8_t *buf, size_t buflen) {
  size_t l = length();
  if (buflen < l)
    invalid("pack", __LINE__);
  len = static_cast<uint16_t>(l);
  wire::put_tlv(buf, type, len);
}

void coftablemod_prop::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
}

void coftablemod_prop::unpack_header(uint8_t *buf, size_t buflen, size_t min) {
  wire::tlv h = wire::get_tlv(buf);
  type = h.type;
  len = h.length;
  if (len < min || len > buflen)
    invalid("unpack", __LINE__);
}

void coftablemod_prop::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  if (buflen < 4)
    invalid("unpack", __LINE__);
  unpack_header(buf, buflen, 4);
}

size_t coftablemod_prop_eviction::length() const {
  coftablemod_prop::length();
  return 8;
}

void coftablemod_prop_eviction::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  wire::put32(buf + 4, flags);
}

void coftablemod_prop_eviction::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 8)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen, 8);
  flags = wire::get32(buf + 4);
}

size_t coftablemod_prop_vacancy::length() const {
  coftablemod_prop::length();
  return 8;
}

void coftablemod_prop_vacancy::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  pack_header(buf, buflen);
  buf[4] = vacancy_down;
  buf[5] = vacancy_up;
  buf[6] = vacancy;
}

void coftablemod_prop_vacancy::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 8)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen, 8);
  vacancy_down = buf[4];
  vacancy_up = buf[5];
  vacancy = buf[6];
}

size_t coftablemod_prop_experimenter::length() const {
  coftablemod_prop::length();
  return 12 + exp_body.memlen();
}

void coftablemod_prop_experimenter::pack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (length() > 0xffff)
    invalid("pack", __LINE__);
  pack_header(buf, buflen);
  wire::put32(buf + 4, exp_id);
  wire::put32(buf + 8, exp_type);
  if (exp_body.memlen())
    std::memcpy(buf + 12, exp_body.somem(), exp_body.memlen());
}

void coftablemod_prop_experimenter::unpack(uint8_t *buf, size_t buflen) {
  if (!buf || !buflen)
    return;
  if (buflen < 12)
    invalid("unpack", __LINE__);
  if (ofp_version != 5)
    bad_version("unpack", __LINE__);
  unpack_header(buf, buflen, 12);
  exp_id = wire::get32(buf + 4);
  exp_type = wire::get32(buf + 8);
  exp_body.assign(buf + 12, len - 12u);
}

coftablemod_props::~coftablemod_props() { clear(); }

void coftablemod_props::clear() {
  AcquireReadWriteLock lock(rwlock);
  for (auto &kv : props)
    delete kv.second;
  props.clear();
}

size_t coftablemod_props::size() const {
  AcquireReadLock lock(rwlock);
  return props.size();
}

template <class P>
P &coftablemod_props::add(uint16_t type) {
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
const P &coftablemod_props::get(uint16_t type, const char *what) const {
  AcquireReadLock lock(rwlock);
  auto it = props.find(type);
  if (it == props.end())
    throw eTableModPropNotFound(what);
  return dynamic_cast<const P &>(*it->second);
}

coftablemod_prop_eviction &coftablemod_props::add_table_mod_eviction() { return add<coftablemod_prop_eviction>(2); }
const coftablemod_prop_eviction &coftablemod_props::get_table_mod_eviction() const {
  return get<coftablemod_prop_eviction>(2, "coftablemodprops::get_table_mod_eviction() not found");
}
coftablemod_prop_vacancy &coftablemod_props::add_table_mod_vacancy() { return add<coftablemod_prop_vacancy>(3); }
const coftablemod_prop_vacancy &coftablemod_props::get_table_mod_vacancy() const {
  return get<coftablemod_prop_vacancy>(3, "coftablemodprops::get_table_mod_vacancy() not found");
}
coftablemod_prop_experimenter &coftablemod_props::add_table_mod_experimenter() {
  return add<coftablemod_prop_experimenter>(0xffff);
}
coftablemod_prop_experimenter &coftablemod_props::set_table_mod_experimenter() {
  {
    AcquireReadLock lock(rwlock);
    auto it = props.find(0xffff);
    if (it != props.end())
      return dynamic_cast<coftablemod_prop_experimenter &>(*it->second);
  }
  return add_table_mod_experimenter();
}
const coftablemod_prop_experimenter &coftablemod_props::get_table_mod_experimenter() const {
  return get<coftablemod_prop_experimenter>(0xffff, "coftablemodprops::get_table_mod_experimenter() not found");
}

coftablemod_props &coftablemod_props::operator=(const coftablemod_props &other) {
  if (this == &other)
    return *this;
  clear();
  ofp_version = other.ofp_version;
  for (const auto &kv : other.props) {
    const coftablemod_prop *p = kv.second;
    switch (p->get_type()) {
    case 2:
      add_table_mod_eviction() = dynamic_cast<const coftablemod_prop_eviction &>(*p);
      break;
    case 3:
      add_table_mod_vacancy() = dynamic_cast<const coftablemod_prop_vacancy &>(*p);
      break;
    case 0xffff:
      add_table_mod_experimenter() = dynamic_cast<const coftablemod_prop_experimenter &>(*p);
      break;
    default:
      std::cerr << "[velt][coftablemod_props] ignoring unknown table-mod property, property-type:" << p->get_type()
                << std::endl;
    }
  }
  return *this;
}

size_t coftablemod_props::length() const {
  if (ofp_version != 5)
    bad_version("length", __LINE__);
  size_t len = 0;
  for (const auto &kv : props)
    len += kv.second->length();
  return len;
}

void coftablemod_props::pack(uint8_t *buf, size_t buflen) {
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

// Each property is stepped over by its own length field.
void coftablemod_props::unpack(uint8_t *buf, size_t buflen) {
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
    case 2:
      add_table_mod_eviction().unpack(buf, h.length);
      break;
    case 3:
      add_table_mod_vacancy().unpack(buf, h.length);
      break;
    case 0xffff:
      add_table_mod_experimenter().unpack(buf, h.length);
      break;
    default:
      std::cerr << "[velt][coftablemod_props] ignoring unknown table-mod property, property-type:" << h.type
                << std::endl;
    }
    buf += h.length;
    left -= h.length;
  }
}

}  // namespace openflow
}  // namespace velt
