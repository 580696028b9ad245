#pragma once
// The table-mod properties of OpenFlow 1.4: eviction, vacancy and
// experimenter, one per type.
#include <cstdint>
#include <map>

#include <velt/common/cmemory.h>
#include <velt/common/crwlock.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class coftablemod_prop {
 public:
  coftablemod_prop(uint8_t ofp_version = 0, uint16_t type = 0, uint16_t len = 4)
      : ofp_version(ofp_version), type(type), len(len) {}
  virtual ~coftablemod_prop() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint16_t get_type() const { return type; }
  void set_type(uint16_t t) { type = t; }
  uint16_t get_length() const { return len; }
  void set_length(uint16_t l) { len = l; }

 protected:
  void pack_header(uint8_t *buf, size_t buflen);
  void unpack_header(uint8_t *buf, size_t buflen, size_t min);
  uint8_t ofp_version;
  uint16_t type;
  uint16_t len;
};

class coftablemod_prop_eviction : public coftablemod_prop {
 public:
  explicit coftablemod_prop_eviction(uint8_t ofp_version = 0) : coftablemod_prop(ofp_version, 2, 8) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_flags() const { return flags; }
  void set_flags(uint32_t v) { flags = v; }

 private:
  uint32_t flags = 0;
};

class coftablemod_prop_vacancy : public coftablemod_prop {
 public:
  explicit coftablemod_prop_vacancy(uint8_t ofp_version = 0) : coftablemod_prop(ofp_version, 3, 8) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint8_t get_vacancy_down() const { return vacancy_down; }
  void set_vacancy_down(uint8_t v) { vacancy_down = v; }
  uint8_t get_vacancy_up() const { return vacancy_up; }
  void set_vacancy_up(uint8_t v) { vacancy_up = v; }
  uint8_t get_vacancy() const { return vacancy; }
  void set_vacancy(uint8_t v) { vacancy = v; }

 private:
  uint8_t vacancy_down = 0;
  uint8_t vacancy_up = 0;
  uint8_t vacancy = 0;
};

class coftablemod_prop_experimenter : public coftablemod_prop {
 public:
  explicit coftablemod_prop_experimenter(uint8_t ofp_version = 0) : coftablemod_prop(ofp_version, 0xffff, 12) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  uint32_t get_exp_type() const { return exp_type; }
  void set_exp_type(uint32_t v) { exp_type = v; }
  const cmemory &get_exp_body() const { return exp_body; }
  cmemory &set_exp_body() { return exp_body; }

 private:
  uint32_t exp_id = 0;
  uint32_t exp_type = 0;
  cmemory exp_body;
};

class coftablemod_props {
 public:
  explicit coftablemod_props(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  coftablemod_props(const coftablemod_props &other) : ofp_version(other.ofp_version) { *this = other; }
  coftablemod_props &operator=(const coftablemod_props &other);
  virtual ~coftablemod_props();
  virtual size_t length() const;
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void pack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void clear();
  size_t size() const;

  coftablemod_prop_eviction &add_table_mod_eviction();
  const coftablemod_prop_eviction &get_table_mod_eviction() const;
  coftablemod_prop_vacancy &add_table_mod_vacancy();
  const coftablemod_prop_vacancy &get_table_mod_vacancy() const;
  coftablemod_prop_experimenter &add_table_mod_experimenter();
  coftablemod_prop_experimenter &set_table_mod_experimenter();
  const coftablemod_prop_experimenter &get_table_mod_experimenter() const;

 private:
  template <class P>
  P &add(uint16_t type);
  template <class P>
  const P &get(uint16_t type, const char *what) const;

  uint8_t ofp_version;
  crwlock rwlock;
  std::map<uint16_t, coftablemod_prop *> props;
};

}  // namespace openflow
}  // namespace velt
