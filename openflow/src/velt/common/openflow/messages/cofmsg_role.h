/*
 * Puts the shared work for the role request and reply in one base class; the two subclasses supply
 * just their type number, 24 or 25, and their text. The base has a protected constructor, so
 * messages are built through a subclass.
 */
#pragma once
// ROLE_REQUEST and ROLE_REPLY (OpenFlow 1.2 and 1.3).
#include <velt/common/openflow/messages/cofmsg.h>
#include <velt/common/openflow/messages/cofrole.h>

namespace velt {
namespace openflow {

class cofmsg_role : public cofmsg {
 public:
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  cofrole &get_role() { return role; }
  const cofrole &get_role() const { return role; }
  void set_role(const cofrole &r) { role = r; }

 protected:
  cofmsg_role(uint8_t version, uint8_t type, uint32_t xid, const cofrole &role)
      : cofmsg(version, type, xid), own_type(type), role(role) {
    // Aligns the stored role with the message; set_role() does not do this for the role it is
    // given.
    this->role.set_version(version);
  }

 private:
  // Needed beside the header's type, which unpack() replaces with the received one before
  // comparing the two.
  uint8_t own_type;
  cofrole role;
};

class cofmsg_role_request : public cofmsg_role {
 public:
  explicit cofmsg_role_request(uint8_t version = 0, uint32_t xid = 0, const cofrole &role = cofrole())
      : cofmsg_role(version, 24, xid, role) {}
  std::string str() const override { return header_str() + "-Role-Request- "; }
};

class cofmsg_role_reply : public cofmsg_role {
 public:
  explicit cofmsg_role_reply(uint8_t version = 0, uint32_t xid = 0, const cofrole &role = cofrole())
      : cofmsg_role(version, 25, xid, role) {}
  std::string str() const override { return header_str() + "-Role-Reply- "; }
};

}  // namespace openflow
}  // namespace velt
