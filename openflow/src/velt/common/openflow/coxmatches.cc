/*
 * Holds the OXM fields of one match, one entry per key, and converts them to and from wire form.
 * Typed add methods build entries through store() and typed getters fetch them through lookup();
 * macros generate most of both from the field lists. unpack() empties the set and files the TLVs
 * it knows, and pack() writes the entries back to back. Methods that lock take rwlock themselves,
 * so code already holding it works on matches directly. length(), pack() and the comparisons take
 * no lock, so their caller must keep writers away.
 */
#include <velt/common/openflow/coxmatches.h>

#include <velt/common/openflow/wire.h>

#include <mutex>
#include <shared_mutex>
#include <typeinfo>
#include <vector>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/coxmatches";
// Extension fields carry class 0xffff with the field number from bit 9 up: field 3 gives
// 0xffff0000 | 0x600 = 0xffff0600, paired with the experimenter id.
constexpr uint64_t ofx_key(unsigned field) { return oxm_key(0xffff0000u | field << 9, OXM_EXP_VELT); }
using read_guard = std::shared_lock<short_rwlock>;
using write_guard = std::lock_guard<short_rwlock>;
}  // namespace

// A set under construction is nobody else's yet: only the source is locked.
coxmatches::coxmatches(const coxmatches &other) {
  read_guard lock(other.rwlock);
  clone_all(other.matches, matches);
}

// Nothing else may touch a set while it is destroyed, so no lock: whoever
// handed it over to be destroyed already ordered the writes before.
coxmatches::~coxmatches() = default;

coxmatches &coxmatches::operator=(const coxmatches &other) {
  if (this == &other)
    return *this;
  copy_matches(other);
  return *this;
}

void coxmatches::clear() {
  write_guard lock(rwlock);
  matches.clear();
}

void coxmatches::clone_all(const store_type &from, store_type &to) {
  for (const auto &e : from) {
    // A free slot is tried first. With no slot left, or when clone_into() returns null, the entry
    // is cloned on the heap instead, and an unused slot is handed back before that.
    void *mem = to.take(store_type::slot_size);
    coxmatch *copy = mem ? e.second->clone_into(mem, store_type::slot_size) : nullptr;
    if (!copy) {
      if (mem)
        to.give_back(mem);
      copy = e.second->clone().release();
    }
    // After release() nothing else owns the copy, so it has to be handed to the set right here.
    to.adopt(e.first, 0, copy);
  }
}

void coxmatches::copy_matches(const coxmatches &other) {
  // Copying a set onto itself would take the same lock twice and clear the entries it is about to
  // clone.
  if (this == &other)
    return;
  // Both locks are taken in the order of the sets' addresses, so two
  // threads copying two sets into each other cannot wait for each other;
  // the fields are cloned once, straight into this set.
  std::unique_lock<short_rwlock> mine(rwlock, std::defer_lock);
  std::shared_lock<short_rwlock> theirs(other.rwlock, std::defer_lock);
  if (this < &other) {
    mine.lock();
    theirs.lock();
  } else {
    theirs.lock();
    mine.lock();
  }
  // Both locks are held from here on, so a reader that locks sees the old fields or the new ones,
  // not a half-filled set.
  matches.clear();
  clone_all(other.matches, matches);
}

// The keys are a snapshot: once the lock is gone, an entry may be dropped or added without the
// vector showing it.
std::vector<uint64_t> coxmatches::keys() const {
  read_guard lock(rwlock);
  std::vector<uint64_t> k;
  k.reserve(matches.size());
  for (const auto &e : matches)
    k.push_back(e.first);
  return k;
}

bool coxmatches::has_match(uint64_t key) const {
  read_guard lock(rwlock);
  return matches.find(key) != nullptr;
}

// The lock covers the search only. The reference is used after it is released, so the caller must
// see to it that the entry is not dropped or replaced meanwhile.
const coxmatch &coxmatches::get_match(uint64_t key) const {
  read_guard lock(rwlock);
  const coxmatch *m = matches.get(key);
  if (!m)
    throw eOxmInval("coxmatches::get_match() not found");
  return *m;
}

void coxmatches::drop_match(uint64_t key) {
  write_guard lock(rwlock);
  matches.erase(key);
}

// The add methods all end here. The entry is built from args under the write lock, and the
// returned reference lets the caller go on filling it in after the lock is released.
template <typename E, typename... A>
E &coxmatches::store(uint64_t key, A &&...args) {
  write_guard lock(rwlock);
  return matches.emplace<E>(key, 0, std::forward<A>(args)...);
}

// name is the calling getter and goes into the error text, as in "coxmatches::get_exp_match() not
// found". An entry of another class under the key makes the reference cast throw std::bad_cast.
template <typename E>
const E &coxmatches::lookup(uint64_t key, const char *name) const {
  read_guard lock(rwlock);
  const coxmatch *m = matches.get(key);
  if (!m)
    throw eOxmInval(std::string("coxmatches::") + name + "() not found");
  return dynamic_cast<const E &>(*m);
}

// Each basic field gets two adders, a getter, a test and a drop, all using the key made from its
// oxm_type. The masked and unmasked adders share that key, so a field is held in one form at a
// time.
#define VELT_OXM_OFB_ACCESS(num, name, bits, arg, maskable, fmt, label)                          \
  coxmatch_ofb_##name &coxmatches::add_ofb_##name(const arg &value) {                            \
    return store<coxmatch_ofb_##name>(oxm_key(coxmatch_ofb_##name::oxm_type), value);           \
  }                                                                                              \
  coxmatch_ofb_##name &coxmatches::add_ofb_##name(const arg &value, const arg &mask) {           \
    return store<coxmatch_ofb_##name>(oxm_key(coxmatch_ofb_##name::oxm_type), value, mask);      \
  }                                                                                              \
  const coxmatch_ofb_##name &coxmatches::get_ofb_##name() const {                                \
    return lookup<coxmatch_ofb_##name>(oxm_key(coxmatch_ofb_##name::oxm_type), "get_ofb_" #name); \
  }                                                                                              \
  bool coxmatches::has_ofb_##name() const { return has_match(oxm_key(coxmatch_ofb_##name::oxm_type)); } \
  void coxmatches::drop_ofb_##name() { drop_match(oxm_key(coxmatch_ofb_##name::oxm_type)); }
VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_ACCESS)
#undef VELT_OXM_OFB_ACCESS

coxmatch_ofx_nw_src &coxmatches::add_ofx_nw_src(const caddress_in4 &addr, const caddress_in4 &mask) {
  // The number given to ofx_key() in these adders must equal the field's num in
  // VELT_OXM_OFX_FIELDS, because the generated getters search by num.
  return store<coxmatch_ofx_nw_src>(ofx_key(0), addr, mask);
}
coxmatch_ofx_nw_dst &coxmatches::add_ofx_nw_dst(const caddress_in4 &addr, const caddress_in4 &mask) {
  return store<coxmatch_ofx_nw_dst>(ofx_key(1), addr, mask);
}
coxmatch_ofx_nw_proto &coxmatches::add_ofx_nw_proto(uint8_t v) {
  return store<coxmatch_ofx_nw_proto>(ofx_key(2), v);
}
coxmatch_ofx_nw_tos &coxmatches::add_ofx_nw_tos(uint8_t v) {
  return store<coxmatch_ofx_nw_tos>(ofx_key(3), v);
}
coxmatch_ofx_tp_src &coxmatches::add_ofx_tp_src(uint16_t v) {
  return store<coxmatch_ofx_tp_src>(ofx_key(4), v);
}
coxmatch_ofx_tp_dst &coxmatches::add_ofx_tp_dst(uint16_t v) {
  return store<coxmatch_ofx_tp_dst>(ofx_key(5), v);
}

#define VELT_OXM_OFX_ACCESS(num, name, bytes, label)                                   \
  const coxmatch_ofx_##name &coxmatches::get_ofx_##name() const {                      \
    return lookup<coxmatch_ofx_##name>(ofx_key(num), "get_ofx_" #name);                \
  }                                                                                    \
  bool coxmatches::has_ofx_##name() const { return has_match(ofx_key(num)); }
VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_ACCESS)
#undef VELT_OXM_OFX_ACCESS

coxmatch_exp &coxmatches::add_exp_match(uint32_t exp_id, uint32_t oxm_id) {
  // Mind the order: this method takes exp_id first, while oxm_key() and the entry's constructor
  // take oxm_id first.
  return store<coxmatch_exp>(oxm_key(oxm_id, exp_id), oxm_id, exp_id);
}

// Returns the entry already stored under the key, with its content untouched, and creates one only
// if there is none.
coxmatch_exp &coxmatches::set_exp_match(uint32_t exp_id, uint32_t oxm_id) {
  // One write lock spans the search and the insertion, so two threads cannot both find the key
  // missing and both create it.
  write_guard lock(rwlock);
  uint64_t key = oxm_key(oxm_id, exp_id);
  if (coxmatch *m = matches.get(key))
    return dynamic_cast<coxmatch_exp &>(*m);
  return matches.emplace<coxmatch_exp>(key, 0, oxm_id, exp_id);
}

const coxmatch_exp &coxmatches::get_exp_match(uint32_t exp_id, uint32_t oxm_id) const {
  return lookup<coxmatch_exp>(oxm_key(oxm_id, exp_id), "get_exp_match");
}

bool coxmatches::has_exp_match(uint32_t exp_id, uint32_t oxm_id) const {
  return has_match(oxm_key(oxm_id, exp_id));
}

// Plain sum of the entry lengths without padding, so an empty set gives 0.
size_t coxmatches::length() const {
  size_t len = 0;
  for (const auto &e : matches)
    len += e.second->length();
  return len;
}

void coxmatches::pack(uint8_t *buf, size_t buflen) {
  // Leaving before the length check lets an empty set be packed with no buffer at all.
  if (matches.empty())
    return;
  // The total is checked once up front, so the loop needs no check of its own. Entries of 8 and 6
  // bytes go to offsets 0 and 8 and need a buflen of at least 14; bytes beyond that stay as they
  // were.
  if (buflen < length())
    throw eBadMatchBadLen("eBadMatchBadLen", file_key, "pack", __LINE__);
  for (auto &e : matches) {
    size_t len = e.second->length();
    e.second->pack(buf, len);
    buf += len;
  }
}

namespace {

// Width of the value of basic field n, 0 for numbers without a field.
unsigned ofb_width(unsigned field) {
  // The table is indexed by position, so VELT_OXM_OFB_FIELDS must list its fields in number order
  // from 0 without gaps; otherwise unpack() would check a TLV against another field's width.
  static const unsigned widths[] = {
#define VELT_OXM_OFB_WIDTH(num, name, bits, arg, maskable, fmt, label) coxmatch_##bits::width,
      VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_WIDTH)
#undef VELT_OXM_OFB_WIDTH
  };
  return field < sizeof(widths) / sizeof(widths[0]) ? widths[field] : 0;
}

}  // namespace

// The extra arguments go to the constructor of E: none for the known extension fields, oxm_id and
// exp_id for coxmatch_exp.
template <typename E, typename... A>
void coxmatches::read_entry(uint64_t key, uint8_t *buf, size_t len, A &&...args) {
  // The entry joins the set only once it has read itself.
  matches.emplace_with<E>(key, 0, [&](E &e) { e.unpack(buf, len); }, std::forward<A>(args)...);
}

// One write lock for the whole list: emptying the set and every entry read.
void coxmatches::unpack(uint8_t *buf, size_t buflen) {
  write_guard lock(rwlock);
  // Clearing comes before the null test, so unpacking from a null buffer leaves an empty set.
  matches.clear();
  if (!buf)
    return;
  // Fewer than 4 bytes cannot hold a TLV header, so such a remainder is ignored without an error.
  while (buflen >= 4) {
    // The header packs class, field, mask bit and length: 0x80000a02 splits into class 0x8000,
    // field 5, no mask and 2 bytes of value, so tlv_len is 6.
    uint32_t oxm_id = wire::get32(buf);
    uint16_t oxm_class = static_cast<uint16_t>(oxm_id >> 16);
    unsigned field = (oxm_id >> 9) & 0x7f;
    bool hasmask = oxm_id & 0x100;
    size_t tlv_len = 4 + (oxm_id & 0xff);
    // A TLV never reaches past the bytes it was given.
    if (tlv_len > buflen)
      throw eOxmBadLen("coxmatches::unpack() invalid oxm_length field");
    if (oxm_class == OFPXMC_OPENFLOW_BASIC) {
      // A width of 0 marks a basic field number beyond the table; its TLV is stepped over and not
      // stored.
      unsigned width = ofb_width(field);
      if (width) {
        // A length byte that disagrees with the field's width and hasmask
        // bit would make the entry read into the next TLV.
        if ((oxm_id & 0xff) != (hasmask ? 2 * width : width))
          throw eOxmBadLen("coxmatches::unpack() invalid oxm_length field");
        uint64_t key = oxm_key(oxm_id);
        // The length has been matched to the field's width by now, which is why read_checked() is
        // given the buffer without a size.
        switch (field) {
#define VELT_OXM_OFB_READ(num, name, bits, arg, maskable, fmt, label)         \
  case num:                                                                    \
    matches.emplace<coxmatch_ofb_##name>(key, 0, oxm_blank{}).read_checked(buf); \
    break;
          VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_READ)
#undef VELT_OXM_OFB_READ
        }
      }
    } else if (oxm_class == OFPXMC_EXPERIMENTER) {
      if (buflen < 8)
        throw eOxmBadLen("coxmatches::unpack() buflen too short");
      // The experimenter id follows the 4-byte header and becomes part of the key, so equal field
      // numbers of two experimenters do not collide.
      uint32_t exp_id = wire::get32(buf + 4);
      uint64_t key = oxm_key(oxm_id, exp_id);
      // A field number is at most 127, so ~0u matches no case and sends other experimenters'
      // fields to the generic entry in the default branch.
      unsigned own = exp_id == OXM_EXP_VELT ? field : ~0u;
      switch (own) {
#define VELT_OXM_OFX_READ(num, name, bytes, label)                    \
  case num:                                                            \
    read_entry<coxmatch_ofx_##name>(key, buf, tlv_len);                \
    break;
        VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_READ)
#undef VELT_OXM_OFX_READ
        default:
          read_entry<coxmatch_exp>(key, buf, tlv_len, oxm_id, exp_id);
      }
    }
    // Runs for unknown classes and fields too, which skips them. tlv_len is at least 4, so the
    // loop always moves forward and ends.
    buf += tlv_len;
    buflen -= tlv_len;
  }
}

// With equal sizes and unique keys, finding each of this set's keys in the other proves that the
// key sets are the same; no second pass is needed.
bool coxmatches::operator==(const coxmatches &other) const {
  if (matches.size() != other.matches.size())
    return false;
  for (const auto &e : matches) {
    const coxmatch *o = other.matches.get(e.first);
    if (!o || !e.second->equals(*o))
      return false;
  }
  return true;
}

// Asks whether other has all the fields of this set, not the reverse. With one field here and that
// field plus another in other, the result is true, but false under strict, which wants equal
// counts. An empty set passes the non-strict test against any other.
bool coxmatches::contains(const coxmatches &other, bool strict) const {
  if (strict ? other.matches.size() != matches.size() : other.matches.size() < matches.size())
    return false;
  for (const auto &e : matches) {
    const coxmatch *o = other.matches.get(e.first);
    if (!o || o->get_oxm_id() != e.second->get_oxm_id())
      return false;
  }
  return true;
}

// Walks the fields of other and adds to the three counters without resetting them, so the caller
// sets their start values. Only a field present in both with different headers makes the result
// false: two equal headers and one field missing here add 2 to same and 1 to absent and return
// true.
bool coxmatches::is_part_of(const coxmatches &other, uint16_t &same, uint16_t &absent,
                            uint16_t &different) const {
  bool result = true;
  for (const auto &e : other.matches) {
    const coxmatch *m = matches.get(e.first);
    if (!m) {
      absent++;
    } else if (m->get_oxm_id() == e.second->get_oxm_id()) {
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
  // The loop runs over a copied key list with no lock held, because the getters called below each
  // take the read lock themselves.
  for (uint64_t key : m.keys()) {
    os << "<id: 0x" << std::hex << key << std::dec << " >" << std::endl;
    // The key is taken apart again: the low 32 bits are the OXM id, the high 32 bits the
    // experimenter id, which is 0 for basic fields.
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
      // The bound has to follow the extension field list, numbered 0 to 5. Higher numbers were
      // stored by unpack() as coxmatch_exp and are printed through get_exp_match().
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
