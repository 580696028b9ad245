#pragma once
// The OXM set of a match: at most one entry per field, ordered by key.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <vector>

#include <velt/common/openflow/short_rwlock.h>
#include <velt/common/openflow/coxmatch.h>
#include <velt/common/openflow/slot_store.h>

namespace velt {
namespace openflow {

class coxmatches {
 public:
  // A typical match holds up to six fields of at most 64 bits in its own storage.
  using store_type = slot_store<uint64_t, coxmatch, 6, 32>;

  coxmatches() = default;
  coxmatches(const coxmatches &other);
  virtual ~coxmatches();
  coxmatches &operator=(const coxmatches &other);

  virtual size_t length() const;
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void pack(uint8_t *buf, size_t buflen);

  void clear();
  void copy_matches(const coxmatches &other);

  // Same fields with the same headers, values and masks.
  bool operator==(const coxmatches &other) const;
  bool operator!=(const coxmatches &other) const { return !(*this == other); }
  // Header-only comparisons.
  bool contains(const coxmatches &other, bool strict = false) const;
  bool is_part_of(const coxmatches &other, uint16_t &same, uint16_t &absent, uint16_t &different) const;

  size_t size() const { return matches.size(); }
  bool empty() const { return matches.empty(); }
  // Keys in ascending order.
  std::vector<uint64_t> keys() const;
  bool has_match(uint64_t key) const;
  const coxmatch &get_match(uint64_t key) const;
  void drop_match(uint64_t key);

#define VELT_OXM_OFB_ACCESS(num, name, bits, arg, maskable, fmt, label) \
  coxmatch_ofb_##name &add_ofb_##name(const arg &value);               \
  coxmatch_ofb_##name &add_ofb_##name(const arg &value, const arg &mask); \
  const coxmatch_ofb_##name &get_ofb_##name() const;                   \
  bool has_ofb_##name() const;                                         \
  void drop_ofb_##name();
  VELT_OXM_OFB_FIELDS(VELT_OXM_OFB_ACCESS)
#undef VELT_OXM_OFB_ACCESS

  coxmatch_ofx_nw_src &add_ofx_nw_src(const caddress_in4 &addr, const caddress_in4 &mask);
  coxmatch_ofx_nw_dst &add_ofx_nw_dst(const caddress_in4 &addr, const caddress_in4 &mask);
  coxmatch_ofx_nw_proto &add_ofx_nw_proto(uint8_t v);
  coxmatch_ofx_nw_tos &add_ofx_nw_tos(uint8_t v);
  coxmatch_ofx_tp_src &add_ofx_tp_src(uint16_t v);
  coxmatch_ofx_tp_dst &add_ofx_tp_dst(uint16_t v);
#define VELT_OXM_OFX_ACCESS(num, name, bytes, label) \
  const coxmatch_ofx_##name &get_ofx_##name() const; \
  bool has_ofx_##name() const;
  VELT_OXM_OFX_FIELDS(VELT_OXM_OFX_ACCESS)
#undef VELT_OXM_OFX_ACCESS

  coxmatch_exp &add_exp_match(uint32_t exp_id, uint32_t oxm_id);
  coxmatch_exp &set_exp_match(uint32_t exp_id, uint32_t oxm_id);
  const coxmatch_exp &get_exp_match(uint32_t exp_id, uint32_t oxm_id) const;
  bool has_exp_match(uint32_t exp_id, uint32_t oxm_id) const;

 private:
  friend std::ostream &operator<<(std::ostream &os, const coxmatches &m);
  // Stores a freshly built entry under its key, replacing what was there.
  template <typename E, typename... A>
  E &store(uint64_t key, A &&...args);
  template <typename E>
  const E &lookup(uint64_t key, const char *name) const;
  // Reads one TLV of the given entry class; the caller holds the write lock.
  template <typename E, typename... A>
  void read_entry(uint64_t key, uint8_t *buf, size_t len, A &&...args);
  // Copies every entry of from into to, in their own storage where they fit.
  static void clone_all(const store_type &from, store_type &to);

  mutable short_rwlock rwlock;
  store_type matches;
};

std::ostream &operator<<(std::ostream &os, const coxmatches &m);

}  // namespace openflow
}  // namespace velt
