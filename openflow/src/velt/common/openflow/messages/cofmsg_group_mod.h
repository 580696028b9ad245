/*
 * Pairs the header of message type 15 with a cofgroupmod body. The constructor and set_version()
 * write the version to both parts, and unpack() passes the decoded version on, so the two stay in
 * step.
 */
#pragma once
// GROUP_MOD (OpenFlow 1.2 and 1.3): adds, changes or deletes groups.
#include <velt/common/openflow/cofgroupmod.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_group_mod : public cofmsg {
 public:
  explicit cofmsg_group_mod(uint8_t version = 0, uint32_t xid = 0, const cofgroupmod &groupmod = cofgroupmod())
      : cofmsg(version, 15, xid), groupmod(groupmod) {
    // The copy takes the message's version, whatever version the caller's body was built for.
    this->groupmod.set_version(version);
  }
  cofmsg_group_mod(const cofmsg_group_mod &other) = default;
  cofmsg_group_mod &operator=(const cofmsg_group_mod &other) = default;

  size_t length() const override { return 8 + groupmod.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  // The body speaks the header's version, so both change together.
  void set_version(uint8_t v) override {
    cofmsg::set_version(v);
    groupmod.set_version(v);
  }
  std::string str() const override;

  cofgroupmod &get_groupmod() { return groupmod; }
  const cofgroupmod &get_groupmod() const { return groupmod; }
  // Does not set the version on the new body; a set_version() call afterwards brings it in line
  // with the header.
  void set_groupmod(const cofgroupmod &gm) { groupmod = gm; }

 private:
  cofgroupmod groupmod;
};

}  // namespace openflow
}  // namespace velt
