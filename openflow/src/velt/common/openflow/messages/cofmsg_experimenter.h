/*
 * Declares a message whose id, type and body can be read and replaced through accessors, and whose
 * size is computed from the version and the body on each call. Setting exp_type does not change
 * the packed bytes for version 1.
 */
#pragma once
// EXPERIMENTER (VENDOR in OpenFlow 1.0): an experimenter id, an experimenter
// type (not on the 1.0 wire) and opaque bytes.
#include <velt/common/cmemory.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_experimenter : public cofmsg {
 public:
  explicit cofmsg_experimenter(uint8_t version = 0, uint32_t xid = 0, uint32_t exp_id = 0, uint32_t exp_type = 0,
                               const uint8_t *data = nullptr, size_t datalen = 0);

  // A 4-byte body gives 16 bytes for version 1 and 20 for others.
  size_t length() const override { return (get_version() == 1 ? 12 : 16) + body.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

  uint32_t get_exp_id() const { return exp_id; }
  void set_exp_id(uint32_t v) { exp_id = v; }
  uint32_t get_exp_type() const { return exp_type; }
  void set_exp_type(uint32_t v) { exp_type = v; }
  cmemory &get_body() { return body; }
  const cmemory &get_body() const { return body; }
  void set_body(const cmemory &b) { body = b; }

 private:
  uint32_t exp_id;
  uint32_t exp_type;
  cmemory body;
};

}  // namespace openflow
}  // namespace velt
