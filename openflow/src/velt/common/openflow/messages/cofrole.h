#pragma once
// The role record of ROLE_REQUEST and ROLE_REPLY: role and generation id.
#include <cstddef>
#include <cstdint>

namespace velt {
namespace openflow {

enum : uint32_t { OFPCR_ROLE_NOCHANGE = 0, OFPCR_ROLE_EQUAL = 1, OFPCR_ROLE_MASTER = 2, OFPCR_ROLE_SLAVE = 3 };

class cofrole {
 public:
  explicit cofrole(uint8_t ofp_version = 0) : version(ofp_version) {}
  cofrole(const cofrole &) = default;
  cofrole &operator=(const cofrole &) = default;
  virtual ~cofrole() = default;

  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return version; }
  void set_version(uint8_t v) { version = v; }
  uint32_t get_role() const { return role; }
  void set_role(uint32_t v) { role = v; }
  uint64_t get_generation_id() const { return generation_id; }
  void set_generation_id(uint64_t v) { generation_id = v; }

  void clear() {
    role = 0;
    generation_id = 0;
  }
  bool is_valid_role() const { return role <= OFPCR_ROLE_SLAVE; }
  // a - b modulo 2^64 read as signed: negative when a is older than b.
  static int64_t distance(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
  }

 private:
  uint8_t version;
  uint32_t role = OFPCR_ROLE_EQUAL;
  uint64_t generation_id = 0xffffffffffffffffULL;
};

}  // namespace openflow
}  // namespace velt
