#pragma once
// The list under every typed property list (port description, queue,
// table-mod, table features): at most one property per type, owned and kept
// in type order behind a reader-writer lock, packed back to back and walked
// by each property's own length field.
//
// `Rules` says what differs between the lists:
//   list_unit                   where the list's exceptions say they come from
//   served(version)             versions the list exists in
//   make(version, type, src)    a new property of the type's class (a copy of src
//                               when given); nullptr for a type without one
//   known(type)                 a type unpack makes a property of
//   not_found_type              what a get of an absent type throws
// and, from cofproplist_rules unless the list says otherwise:
//   walk_min                    header bytes left that make another property
//   prop_min                    the smallest length field the walk accepts
//   span(len)                   the bytes one property takes (padding included)
//   unknown(type)               a type from a peer no class reads (log_name and
//                               prop_name word the log line)
//   bad_length()                a length field the walk cannot step by
#include <cstdint>
#include <iostream>
#include <map>

#include <velt/common/crwlock.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

template <class Rules>
struct cofproplist_rules {
  static constexpr size_t walk_min = 4;
  static constexpr size_t prop_min = 1;
  static size_t span(uint16_t len) { return len; }
  // Passed over, so that a peer's newer property does not fail the message.
  static void unknown(uint16_t type) {
    std::cerr << "[velt][" << Rules::log_name << "] ignoring unknown " << Rules::prop_name
              << " property, property-type:" << type << std::endl;
  }
  [[noreturn]] static void bad_length() { throw eInvalid("eInvalid", Rules::list_unit, "unpack", __LINE__); }
};

// One type code and the class of its properties.
template <uint16_t Type, class P>
struct cofpropkind {
  static constexpr uint16_t type = Type;
  using cls = P;
};

// make() and known() for a list whose types each have one class.
template <class Prop, class... Kinds>
struct cofpropkinds {
  static Prop *make(uint8_t version, uint16_t type, const Prop *src) {
    Prop *p = nullptr;
    (void)((Kinds::type == type && (p = make_one<typename Kinds::cls>(version, src))) || ...);
    return p;
  }
  static bool known(uint16_t type) { return ((Kinds::type == type) || ...); }

 private:
  template <class P>
  static Prop *make_one(uint8_t version, const Prop *src) {
    return src ? new P(dynamic_cast<const P &>(*src)) : new P(version);
  }
};

template <class Prop, class Rules>
class cofproplist {
 public:
  using map_type = std::map<uint16_t, Prop *>;

  explicit cofproplist(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofproplist(const cofproplist &other) : ofp_version(other.ofp_version) { copy(other); }
  cofproplist &operator=(const cofproplist &other) {
    if (this == &other)
      return *this;
    clear();
    ofp_version = other.ofp_version;
    copy(other);
    return *this;
  }
  virtual ~cofproplist() { clear(); }

  virtual size_t length() const {
    if (!Rules::served(ofp_version))
      throw eBadVersion("eBadVersion", Rules::list_unit, "length", __LINE__);
    AcquireReadLock lock(rwlock);
    size_t len = 0;
    for (const auto &kv : props)
      len += kv.second->length();
    return len;
  }

  virtual void pack(uint8_t *buf, size_t buflen) {
    if (!buf || !buflen)
      return;
    if (buflen < length())
      throw eInvalid("eInvalid", Rules::list_unit, "pack", __LINE__);
    AcquireReadLock lock(rwlock);
    for (auto &kv : props) {
      size_t l = kv.second->length();
      if (l < 4) {  // only a property emptied by hand gets here
        std::cerr << "[velt][" << Rules::list_unit << "] internal error, property with invalid length" << std::endl;
        return;
      }
      kv.second->pack(buf, l);
      buf += l;
    }
  }

  // Each property is stepped over by its own length field, so a longer
  // property from a peer never shifts the parse of the next one.
  virtual void unpack(uint8_t *buf, size_t buflen) {
    clear();
    if (!Rules::served(ofp_version))
      throw eBadVersion("eBadVersion", Rules::list_unit, "unpack", __LINE__);
    if (!buf)
      return;
    size_t left = buflen;
    while (left >= Rules::walk_min) {
      wire::tlv h = wire::get_tlv(buf);
      size_t span = Rules::span(h.length);
      if (h.length < Rules::prop_min || span > left)
        Rules::bad_length();
      if (Rules::known(h.type))
        add_prop(h.type).unpack(buf, span);
      else
        Rules::unknown(h.type);
      buf += span;
      left -= span;
    }
  }

  uint8_t get_version() const { return ofp_version; }
  void clear() {
    AcquireReadWriteLock lock(rwlock);
    for (auto &kv : props)
      delete kv.second;
    props.clear();
  }
  size_t size() const {
    AcquireReadLock lock(rwlock);
    return props.size();
  }

 protected:
  // A fresh property of the type's class in place of any held before.
  Prop &add_prop(uint16_t type) {
    Prop *p = Rules::make(ofp_version, type, nullptr);
    if (!p)
      throw eInvalid("eInvalid", Rules::list_unit, "add", __LINE__);
    AcquireReadWriteLock lock(rwlock);
    auto it = props.find(type);
    if (it != props.end()) {
      delete it->second;
      props.erase(it);
    }
    props[type] = p;
    return *p;
  }
  Prop &set_prop(uint16_t type) {
    {
      AcquireReadLock lock(rwlock);
      auto it = props.find(type);
      if (it != props.end())
        return *it->second;
    }
    return add_prop(type);
  }
  const Prop &get_prop(uint16_t type, const char *what) const {
    AcquireReadLock lock(rwlock);
    auto it = props.find(type);
    if (it == props.end())
      throw typename Rules::not_found_type(what);
    return *it->second;
  }
  template <class P>
  P &add(uint16_t type) {
    return dynamic_cast<P &>(add_prop(type));
  }
  template <class P>
  P &set(uint16_t type) {
    return dynamic_cast<P &>(set_prop(type));
  }
  template <class P>
  const P &get(uint16_t type, const char *what = "") const {
    return dynamic_cast<const P &>(get_prop(type, what));
  }
  void drop(uint16_t type) {
    AcquireReadWriteLock lock(rwlock);
    auto it = props.find(type);
    if (it == props.end())
      return;
    delete it->second;
    props.erase(it);
  }
  bool has(uint16_t type) const {
    AcquireReadLock lock(rwlock);
    return props.count(type) > 0;
  }
  // The version of every property held; the list keeps its own.
  void set_props_version(uint8_t v) {
    AcquireReadLock lock(rwlock);
    for (auto &kv : props)
      kv.second->set_version(v);
  }

  uint8_t ofp_version;
  crwlock rwlock;
  map_type props;

 private:
  void copy(const cofproplist &other) {
    AcquireReadWriteLock lock(rwlock);
    AcquireReadLock other_lock(other.rwlock);
    for (const auto &kv : other.props)
      if (Prop *p = Rules::make(ofp_version, kv.first, kv.second))
        props[kv.first] = p;
  }
};

}  // namespace openflow
}  // namespace velt
