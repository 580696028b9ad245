#include <velt/common/cvelctl_error_reply.h>

#include <algorithm>
#include <memory>
#include <type_traits>
#include <vector>

#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_error.h>

namespace velt {

namespace {

template <class reply_t>
openflow::cofmsg_error *build(openflow::cofmsg &request, uint8_t ofp_version) {
  const size_t len = request.length();
  std::vector<uint8_t> packed(len, 0);
  request.pack(packed.data(), packed.size());
  return new reply_t(ofp_version, request.get_xid(), packed.data(), std::min(len, ERROR_REPLY_DATA_MAX));
}

} // namespace

openflow::cofmsg_error *make_error_reply(const std::exception &failure, openflow::cofmsg &request,
                                         uint8_t ofp_version) {
  // The owner lookup failing is not the controller's fault: no reply.
  if (dynamic_cast<const eVelCtlNotFound *>(&failure) != nullptr)
    return nullptr;
  if (dynamic_cast<const eBadVersion *>(&failure) != nullptr)
    return build<openflow::cofmsg_error_bad_request_bad_version>(request, ofp_version);

  // Every leaf class of the error table answers with its own type and code;
  // the leaves are disjoint, so the table's order decides nothing. Hello
  // failures belong to the connection's negotiation and are never answered
  // here.
#define VELT_ERROR_REPLY_CASE(name, exc, rule, of10_code)                      \
  if (!std::is_base_of<eHelloBase, exc>::value && dynamic_cast<const exc *>(&failure) != nullptr) \
    return build<openflow::cofmsg_error_##name>(request, ofp_version);
  VELT_OFP_ERROR_CLASSES(VELT_ERROR_REPLY_CASE)
#undef VELT_ERROR_REPLY_CASE
  return nullptr;
}

} // namespace velt
