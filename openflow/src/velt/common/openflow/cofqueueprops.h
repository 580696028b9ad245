#pragma once
// Properties of a packet queue (minimum rate, maximum rate, experimenter)
// and the per-queue property list of the queue configuration reply.
#include <cstdint>
#include <map>

#include <velt/common/cmemory.h>
#include <velt/common/exception.h>

namespace velt {
namespace openflow {

class cofqueue_prop {
 public:
  explicit cofqueue_prop(uint8_t ofp_version = 0, uint16_t type = 0)
      : ofp_version(ofp_version), type(type), len(8) {}
  virtual ~cofqueue_prop() = default;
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

// Minimum and maximum rate share one layout.
class cofqueue_prop_rate : public cofqueue_prop {
 public:
  cofqueue_prop_rate(uint8_t ofp_version, uint16_t type) : cofqueue_prop(ofp_version, type) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint16_t get_rate() const { return rate; }
  void set_rate(uint16_t v) { rate = v; }

 private:
  uint16_t rate = 0xffff;
};

class cofqueue_prop_min_rate : public cofqueue_prop_rate {
 public:
  explicit cofqueue_prop_min_rate(uint8_t ofp_version = 0) : cofqueue_prop_rate(ofp_version, 1) {}
};

class cofqueue_prop_max_rate : public cofqueue_prop_rate {
 public:
  explicit cofqueue_prop_max_rate(uint8_t ofp_version = 0) : cofqueue_prop_rate(ofp_version, 2) {}
};

class cofqueue_prop_experimenter : public cofqueue_prop {
 public:
  explicit cofqueue_prop_experimenter(uint8_t ofp_version = 0) : cofqueue_prop(ofp_version, 0xffff) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  const cmemory &get_exp_body() const { return body; }
  cmemory &set_exp_body() { return body; }

 private:
  uint32_t exp_id = 0;
  cmemory body;
};

class cofqueue_props {
 public:
  explicit cofqueue_props(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofqueue_props(const cofqueue_props &other) : ofp_version(other.ofp_version) { *this = other; }
  cofqueue_props &operator=(const cofqueue_props &other);
  virtual ~cofqueue_props() { clear(); }
  virtual size_t length() const;
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void pack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  // Sets the version of every property held.
  void set_props_version(uint8_t v);
  void clear();
  size_t size() const { return props.size(); }

#define VELT_QUEUE_PROP_KINDS(X) X(min_rate, 1) X(max_rate, 2) X(experimenter, 0xffff)
#define VELT_QUEUE_PROP_OPS(kind, type)                                         \
  cofqueue_prop_##kind &add_queue_prop_##kind();                                \
  cofqueue_prop_##kind &set_queue_prop_##kind();                                \
  const cofqueue_prop_##kind &get_queue_prop_##kind() const;                    \
  void drop_queue_prop_##kind() { drop(type); }                                 \
  bool has_queue_prop_##kind() const { return props.count(type) > 0; }
  VELT_QUEUE_PROP_KINDS(VELT_QUEUE_PROP_OPS)
#undef VELT_QUEUE_PROP_OPS

 private:
  void drop(uint16_t type);
  uint8_t ofp_version;
  std::map<uint16_t, cofqueue_prop *> props;
};

}  // namespace openflow
}  // namespace velt
