#include <velt/common/openflow/coxmatches.h>

#include <velt/common/openflow/wire.h>

#include <typeinfo>
#include <vector>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/coxmatches";
constexpr uint64_t ofx_key(unsigned field) { return oxm_key(0xffff0000u | field << 9, OXM_EXP_VELT); }
}  // namespace

coxmatches::coxmatches(const coxmatches &other) { copy_matches(other); }

coxmatches::~coxmatches() {
  AcquireReadWriteLock lock(rwlock);
  matches.clear();
}

coxmatches &coxmatches::operator=(const coxmatches &other) {
  if (this == &other)
    return *this;
  copy_matches(other);
  return *this;
}

void coxmatches::clear() {
  AcquireReadWriteLock lock(rwlock);
  matches.clear();
}

void coxmatches::copy_matches(const coxmatches &other) {
  // Copy the source under its read lock into a private map first, so the
  // two locks are never held together.
  std::map<uint64_t, std::unique_ptr<coxmatch>> copy;
  {
    AcquireReadLock lock(other.rwlock);
    for (const auto &kv : other.matches)
      copy.emplace(kv.first, kv.second->clone());
  }
  AcquireReadWriteLock lock(rwlock);
  matches.swap(copy);
}

std::vector<uint64_t> coxmatches::keys() const {
  AcquireReadLock lock(rwlock);
  std::vector<uint64_t> k;
  for (const auto &kv : matches)
    k.push_back(kv.first);
  return k;
}

bool coxmatches::has_match(uint64_t key) const {
  AcquireReadLock lock(rwlock);
  return matches.count(key) > 0;
}

const coxmatch &coxmatches::get_match(uint64_t key) const {
  AcquireReadLock lock(rwlock);
  auto it = matches.find(key);
  if (it == matches.end())
    throw eOxmInval("coxmatches::get_match() not found");
  return *it->second;
}

void coxmatches::drop_match(uint64_t key) {
  AcquireReadWriteLock lock(rwlock);
  matches.erase(key);
}

template <typename E>
E &coxmatches::store(uint64_t key, std::unique_ptr<E> entry) {
  // The entry is complete before the old one goes, so a failure while
  // building it leaves the set as it was.
  E &ref = *entry;
  AcquireReadWriteLock lock(rwlock);
  matches[key] = std::move(entry);
  return ref;
}

template <typename E>
const E &coxmatches::lookup(uint64_t key, const char *name) const {
  AcquireReadLock lock(rwlock);
  auto it = matches.find(key);
  if (it == matches.end())
    throw eOxmInval(std::string("coxmatches::") + name + "() not found");
  return dynamic_cast<const E &>(*it->second);
}

#define VELT_OXM_OFB_ACCESS(num, name, bits, arg, maskable, fmt, label)                          \
  coxmatch_ofb_##name &coxmatches::add_ofb_##name(const arg &value) {                            \
    return store(oxm_key(coxmatch_ofb_##name::oxm_type), std::make_unique<coxmatch_ofb_##name>(value)); \
  }                                                                                              \
  coxmatch_ofb_##name &coxmatches::add_ofb_##name(const arg &value, const arg &mask) {           \
    return store(oxm_key(coxmatch_ofb_##name::oxm_type),                                         \
                 std::make_unique<coxmatch_ofb_##name>(value, mask));                            \
  }                                                                                              \
  const coxmatch_ofb_##name &coxmatches::get_ofb_##name() const {                                \
    return lookup<coxmatch_ofb_##name>(oxm_key(coxmatch_ofb_##name::oxm_type), "get_ofb_" #name); \
  }                                                                                              \
  bool coxmatches::has_ofb_##name() const { return has_match(oxm_key(coxmatch_ofb_##name::oxm_type)); } \
  void coxmatches::drop_ofb_##name() { drop_match(oxm_key(coxmatch_ofb_##name::oxm_type)); }
VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_ACCESS)
#undef VELT_OXM_OFB_ACCESS

coxmatch_ofx_nw_src &coxmatches::add_ofx_nw_src(const caddress_in4 &addr, const caddress_in4 &mask) {
  return store(ofx_key(0), std::make_unique<coxmatch_ofx_nw_src>(addr, mask));
}
coxmatch_ofx_nw_dst &coxmatches::add_ofx_nw_dst(const caddress_in4 &addr, const caddress_in4 &mask) {
  return store(ofx_key(1), std::make_unique<coxmatch_ofx_nw_dst>(addr, mask));
}
coxmatch_ofx_nw_proto &coxmatches::add_ofx_nw_proto(uint8_t v) {
  return store(ofx_key(2), std::make_unique<coxmatch_ofx_nw_proto>(v));
}
coxmatch_ofx_nw_tos &coxmatches::add_ofx_nw_tos(uint8_t v) {
  return store(ofx_key(3), std::make_unique<coxmatch_ofx_nw_tos>(v));
}
coxmatch_ofx_tp_src &coxmatches::add_ofx_tp_src(uint16_t v) {
  return store(ofx_key(4), std::make_unique<coxmatch_ofx_tp_src>(v));
}
coxmatch_ofx_tp_dst &coxmatches::add_ofx_tp_dst(uint16_t v) {
  return store(ofx_key(5), std::make_unique<coxmatch_ofx_tp_dst>(v));
}

#define VELT_OXM_OFX_ACCESS(num, name, bytes, label)                                   \
  const coxmatch_ofx_##name &coxmatches::get_ofx_##name() const {                      \
    return lookup<coxmatch_ofx_##name>(ofx_key(num), "get_ofx_" #name);                \
  }                                                                                    \
  bool coxmatches::has_ofx_##name() const { return has_match(ofx_key(num)); }
VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_ACCESS)
#undef VELT_OXM_OFX_ACCESS

coxmatch_exp &coxmatches::add_exp_match(uint32_t exp_id, uint32_t oxm_id) {
  return store(oxm_key(oxm_id, exp_id), std::make_unique<coxmatch_exp>(oxm_id, exp_id));
}

coxmatch_exp &coxmatches::set_exp_match(uint32_t exp_id, uint32_t oxm_id) {
  AcquireReadWriteLock lock(rwlock);
  auto &slot = matches[oxm_key(oxm_id, exp_id)];
  if (!slot)
    slot = std::make_unique<coxmatch_exp>(oxm_id, exp_id);
  return dynamic_cast<coxmatch_exp &>(*slot);
}

const coxmatch_exp &coxmatches::get_exp_match(uint32_t exp_id, uint32_t oxm_id) const {
  return lookup<coxmatch_exp>(oxm_key(oxm_id, exp_id), "get_exp_match");
}

bool coxmatches::has_exp_match(uint32_t exp_id, uint32_t oxm_id) const {
  return has_match(oxm_key(oxm_id, exp_id));
}

size_t coxmatches::length() const {
  size_t len = 0;
  for (const auto &kv : matches)
    len += kv.second->length();
  return len;
}

void coxmatches::pack(uint8_t *buf, size_t buflen) {
  if (matches.empty())
    return;
  if (buflen < length())
    throw eBadMatchBadLen("eBadMatchBadLen", file_key, "pack", __LINE__);
  for (auto &kv : matches) {
    size_t len = kv.second->length();
    kv.second->pack(buf, len);
    buf += len;
  }
}

namespace {

// Width of the value of basic field n, 0 for numbers without a field.
unsigned ofb_width(unsigned field) {
  static const unsigned widths[] = {
#define VELT_OXM_OFB_WIDTH(num, name, bits, arg, maskable, fmt, label) coxmatch_##bits::width,
      VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_WIDTH)
#undef VELT_OXM_OFB_WIDTH
  };
  return field < sizeof(widths) / sizeof(widths[0]) ? widths[field] : 0;
}

std::unique_ptr<coxmatch> new_ofb(unsigned field) {
  switch (field) {
#define VELT_OXM_OFB_NEW(num, name, bits, arg, maskable, fmt, label) \
  case num:                                                           \
    return std::make_unique<coxmatch_ofb_##name>();
    VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_NEW)
#undef VELT_OXM_OFB_NEW
    default:
      return nullptr;
  }
}

std::unique_ptr<coxmatch> new_ofx(unsigned field) {
  switch (field) {
    case 0: return std::make_unique<coxmatch_ofx_nw_src>();
    case 1: return std::make_unique<coxmatch_ofx_nw_dst>();
    case 2: return std::make_unique<coxmatch_ofx_nw_proto>();
    case 3: return std::make_unique<coxmatch_ofx_nw_tos>();
    case 4: return std::make_unique<coxmatch_ofx_tp_src>();
    case 5: return std::make_unique<coxmatch_ofx_tp_dst>();
    default: return nullptr;
  }
}

}  // namespace

void coxmatches::unpack(uint8_t *buf, size_t buflen) {
  clear();
  if (!buf)
    return;
  while (buflen >= 4) {
    uint32_t oxm_id = wire::get32(buf);
    uint16_t oxm_class = static_cast<uint16_t>(oxm_id >> 16);
    unsigned field = (oxm_id >> 9) & 0x7f;
    bool hasmask = oxm_id & 0x100;
    size_t tlv_len = 4 + (oxm_id & 0xff);
    // A TLV never reaches past the bytes it was given.
    if (tlv_len > buflen)
      throw eOxmBadLen("coxmatches::unpack() invalid oxm_length field");
    std::unique_ptr<coxmatch> entry;
    uint64_t key = 0;
    if (oxm_class == OFPXMC_OPENFLOW_BASIC) {
      unsigned width = ofb_width(field);
      if (width) {
        // A length byte that disagrees with the field's width and hasmask
        // bit would make the entry read into the next TLV.
        if ((oxm_id & 0xff) != (hasmask ? 2 * width : width))
          throw eOxmBadLen("coxmatches::unpack() invalid oxm_length field");
        entry = new_ofb(field);
        key = oxm_key(oxm_id);
      }
    } else if (oxm_class == OFPXMC_EXPERIMENTER) {
      if (buflen < 8)
        throw eOxmBadLen("coxmatches::unpack() buflen too short");
      uint32_t exp_id = wire::get32(buf + 4);
      key = oxm_key(oxm_id, exp_id);
      if (exp_id == OXM_EXP_VELT)
        entry = new_ofx(field);
      if (!entry)
        entry = std::make_unique<coxmatch_exp>(oxm_id, exp_id);
    }
    if (entry) {
      entry->unpack(buf, tlv_len);
      AcquireReadWriteLock lock(rwlock);
      matches[key] = std::move(entry);
    }
    buf += tlv_len;
    buflen -= tlv_len;
  }
}

bool coxmatches::operator==(const coxmatches &other) const {
  if (matches.size() != other.matches.size())
    return false;
  for (const auto &kv : matches) {
    auto it = other.matches.find(kv.first);
    if (it == other.matches.end() || !kv.second->equals(*it->second))
      return false;
  }
  return true;
}

bool coxmatches::contains(const coxmatches &other, bool strict) const {
  if (strict ? other.matches.size() != matches.size() : other.matches.size() < matches.size())
    return false;
  for (const auto &kv : matches) {
    auto it = other.matches.find(kv.first);
    if (it == other.matches.end() || it->second->get_oxm_id() != kv.second->get_oxm_id())
      return false;
  }
  return true;
}

bool coxmatches::is_part_of(const coxmatches &other, uint16_t &same, uint16_t &absent,
                            uint16_t &different) const {
  bool result = true;
  for (const auto &kv : other.matches) {
    auto it = matches.find(kv.first);
    if (it == matches.end()) {
      absent++;
    } else if (it->second->get_oxm_id() == kv.second->get_oxm_id()) {
      same++;
    } else {
      different++;
      result = false;
    }
  }
  return result;
}

std::ostream &operator<<(std::ostream &os, const coxmatches &m) {
  os << "<coxmatches #matches:" << m.matches.size() << " >" << std::endl;
  for (uint64_t key : m.keys()) {
    os << "<id: 0x" << std::hex << key << std::dec << " >" << std::endl;
    uint32_t id = static_cast<uint32_t>(key);
    uint32_t exp_id = static_cast<uint32_t>(key >> 32);
    unsigned field = (id >> 9) & 0x7f;
    if (exp_id == 0 && (id >> 16) == OFPXMC_OPENFLOW_BASIC) {
      switch (field) {
#define VELT_OXM_OFB_PRINT(num, name, bits, arg, maskable, fmt, label) \
  case num:                                                             \
    os << m.get_ofb_##name();                                           \
    break;
        VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_PRINT)
#undef VELT_OXM_OFB_PRINT
        default:
          break;
      }
    } else if ((id >> 16) == OFPXMC_EXPERIMENTER) {
      if (exp_id == OXM_EXP_VELT && field <= 5) {
        switch (field) {
#define VELT_OXM_OFX_PRINT(num, name, bytes, label) \
  case num:                                         \
    os << m.get_ofx_##name();                       \
    break;
          VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_PRINT)
#undef VELT_OXM_OFX_PRINT
        }
      } else {
        os << m.get_exp_match(exp_id, id);
      }
    }
  }
  return os;
}

}  // namespace openflow
}  // namespace velt
