#pragma once
// What the meter configuration and meter statistics exchanges of OpenFlow
// 1.3 share: a request that names one meter, and a reply array of records
// that each carry their own length field.
#include <cstdint>

#include <velt/common/exception.h>
#include <velt/common/openflow/cofstatsmap.h>
#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

// `Unit::unit` names where the request's exceptions come from.
template <class Unit>
class cofmeter_id_request {
 public:
  explicit cofmeter_id_request(uint8_t ofp_version = 0, uint32_t meter_id = 0)
      : ofp_version(ofp_version), meter_id(meter_id) {}
  size_t length() const {
    if (ofp_version != 4)
      throw eBadVersion("eBadVersion", Unit::unit, "length", __LINE__);
    return 8;
  }
  void pack(uint8_t *buf, size_t buflen) const {
    if (!buf || !buflen)
      return;
    if (buflen < length())
      throw eInvalid("eInvalid", Unit::unit, "pack", __LINE__);
    wire::put32(buf, meter_id);
  }
  void unpack(uint8_t *buf, size_t buflen) {
    if (!buf || !buflen)
      return;
    if (buflen < length())
      throw eInvalid("eInvalid", Unit::unit, "unpack", __LINE__);
    meter_id = wire::get32(buf);
  }

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_meter_id() const { return meter_id; }
  void set_meter_id(uint32_t v) { meter_id = v; }

 private:
  uint8_t ofp_version;
  uint32_t meter_id;
};

// The reply array, records indexed from 0 in the order they came. `Derived`
// names the record layout:
//   static const char *const array_unit;   where the array's exceptions come from
//   static constexpr size_t record_min;    a record's fixed part
//   static constexpr size_t length_at;     offset of its 16-bit length field
template <class Derived, class Entry, class NotFound>
class cofmeterarray : public cofstatsmap<uint32_t, Entry, NotFound> {
  using base = cofstatsmap<uint32_t, Entry, NotFound>;

 public:
  explicit cofmeterarray(uint8_t ofp_version = 0) : base(ofp_version) {}

  // The records take the version; their band lists keep theirs.
  void set_version(uint8_t v) {
    AcquireReadWriteLock lock(this->rwlock);
    this->ofp_version = v;
    for (auto &kv : this->entries)
      kv.second.set_version(v);
  }

  // Appends under the lowest free indices.
  Derived &operator+=(const Derived &other) {
    if (this != &other) {
      AcquireReadWriteLock lock(this->rwlock);
      AcquireReadLock other_lock(other.rwlock);
      uint32_t index = 0;
      for (const auto &kv : other.entries) {
        while (this->entries.count(index))
          index++;
        this->entries.emplace(index, kv.second);
      }
    }
    return static_cast<Derived &>(*this);
  }

  void pack(uint8_t *buf, size_t buflen) {
    this->pack_entries(buf, buflen, this->ofp_version == 4, Derived::array_unit);
  }

  // Each record is stepped over by its own length field, bounded by the
  // bytes that are left.
  void unpack(uint8_t *buf, size_t buflen) {
    this->clear();
    if (!buf || !buflen)
      return;
    if (this->ofp_version != 4)
      throw eBadRequestBadVersion("eBadRequestBadVersion", Derived::array_unit, "unpack", __LINE__);
    uint32_t index = 0;
    size_t left = buflen;
    while (left >= Derived::record_min) {
      size_t len = wire::get16(buf + Derived::length_at);
      if (len < Derived::record_min || len > left)
        throw eInvalid("eInvalid", Derived::array_unit, "unpack", __LINE__);
      this->add_entry(index++).unpack(buf, len);
      buf += len;
      left -= len;
    }
  }
};

}  // namespace openflow
}  // namespace velt
