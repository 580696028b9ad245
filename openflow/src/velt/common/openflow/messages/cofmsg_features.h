#pragma once
// FEATURES_REQUEST: asks a switch for its identity and capacities.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

// Header only: the base length, pack and unpack serve unchanged.
class cofmsg_features_request : public cofmsg {
 public:
  explicit cofmsg_features_request(uint8_t version = 0, uint32_t xid = 0) : cofmsg(version, 5, xid) {}
  std::string str() const override { return header_str() + "-Features-Request- "; }
};

}  // namespace openflow
}  // namespace velt
