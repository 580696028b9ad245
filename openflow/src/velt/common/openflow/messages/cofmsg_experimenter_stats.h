/*
 * Declares the shared template and two concrete messages that differ in the stats base they pick
 * and add nothing but constructors. Size is derived from the version and the body held, so
 * replacing the body changes length() at once.
 */
#pragma once
// Experimenter multipart messages (type 0xffff): an experimenter id, an
// experimenter type (not on the 1.0 wire) and opaque bytes.
#include <velt/common/cmemory.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {
namespace openflow {

// Base must accept version, xid, stats type and flags in its constructor and provide body_offset()
// and get_stats_type().
template <class Base>
class cofmsg_experimenter_stats : public Base {
 public:
  size_t length() const override { return fixed() + body.length(); }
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

 protected:
  // Fixes the stats type to OFPMP_EXPERIMENTER, the value unpack insists on, so subclasses cannot
  // choose another.
  cofmsg_experimenter_stats(uint8_t version, uint32_t xid, uint16_t stats_flags, uint32_t exp_id, uint32_t exp_type,
                            const cmemory &body)
      : Base(version, xid, OFPMP_EXPERIMENTER, stats_flags), exp_id(exp_id), exp_type(exp_type), body(body) {}

 private:
  // Bytes before the body: a 12-byte stats header and the 4-byte id in version 1, otherwise a
  // 16-byte header, id and type. Keep it in step with body_offset(), as pack places the id by one
  // and the body by the other. A 10-byte body gives length() 26 or 34.
  size_t fixed() const { return cofmsg::get_version() == 1 ? 16 : 24; }

  uint32_t exp_id;
  uint32_t exp_type;
  cmemory body;
};

class cofmsg_experimenter_stats_request : public cofmsg_experimenter_stats<cofmsg_stats_request> {
 public:
  explicit cofmsg_experimenter_stats_request(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0,
                                             uint32_t exp_id = 0, uint32_t exp_type = 0,
                                             const cmemory &body = cmemory())
      : cofmsg_experimenter_stats(version, xid, stats_flags, exp_id, exp_type, body) {}
};

class cofmsg_experimenter_stats_reply : public cofmsg_experimenter_stats<cofmsg_stats_reply> {
 public:
  explicit cofmsg_experimenter_stats_reply(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0,
                                           uint32_t exp_id = 0, uint32_t exp_type = 0,
                                           const cmemory &body = cmemory())
      : cofmsg_experimenter_stats(version, xid, stats_flags, exp_id, exp_type, body) {}
};

}  // namespace openflow
}  // namespace velt
