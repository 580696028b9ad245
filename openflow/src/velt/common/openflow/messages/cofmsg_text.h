#pragma once
// Text forms of messages for verbose log lines: the header of any message,
// and the messages a controller logs whole. Each form ends its lines with a
// line end and leaves the stream in decimal. Only the header's length
// computation may fail; it is caught and written as "n.a.".

#include <ostream>

#include <velt/common/openflow/messages/cofmsg.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_error.h>
#include <velt/common/openflow/messages/cofmsg_experimenter.h>
#include <velt/common/openflow/messages/cofmsg_features.h>
#include <velt/common/openflow/messages/cofmsg_flow_removed.h>
#include <velt/common/openflow/messages/cofmsg_packet_in.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_status.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {
namespace openflow {

// The header: version, type, length field, packed length and xid.
std::ostream &operator<<(std::ostream &os, const cofmsg &msg);
// The header and the multipart type and flags.
std::ostream &operator<<(std::ostream &os, const cofmsg_stats_reply &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_error &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_experimenter &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_features_reply &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_desc_stats_reply &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_port_desc_stats_reply &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_port_status &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_port_stats_reply &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_packet_in &msg);
std::ostream &operator<<(std::ostream &os, const cofmsg_flow_removed &msg);

// The label of an OpenFlow 1.3 error type and code ("FLOW-MOD-TABLE-FULL"),
// or nullptr when the pair is not one of them.
const char *error_label(uint16_t type, uint16_t code);

}  // namespace openflow
}  // namespace velt
