#include <velt/common/csegment.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_aggr_stats.h>
#include <velt/common/openflow/messages/cofmsg_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_experimenter_stats.h>
#include <velt/common/openflow/messages/cofmsg_flow_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_group_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_config_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_meter_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_desc_stats.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_queue_stats.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_features_stats.h>
#include <velt/common/openflow/messages/cofmsg_table_stats.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/csegment";
using namespace velt::openflow;

constexpr uint8_t MULTIPART_REQUEST = 18;
constexpr uint8_t MULTIPART_REPLY = 19;

uint16_t multipart_type_of(const cofmsg &m) {
  if (auto *s = dynamic_cast<const cofmsg_stats_request *>(&m))
    return s->get_stats_type();
  if (auto *s = dynamic_cast<const cofmsg_stats_reply *>(&m))
    return s->get_stats_type();
  return 0;
}

// How the bodies of two segments join. Most entry arrays know it themselves:
// flows append behind the highest index, meters and meter configurations
// take the lowest free index, and the keyed arrays add or replace a whole
// entry (a group description with its complete bucket list).
template <class Body>
void merge_body(Body &into, const Body &seg) {
  into += seg;
}
void merge_body(coftables &into, const coftables &seg) {
  for (uint8_t id : seg.keys())
    into.add_table(id) = seg.get_table(id);
}
// A port described again replaces the stored port as a whole.
void merge_body(cofports &into, const cofports &seg) {
  for (uint32_t no : seg.keys())
    into.add_port(no) = seg.get_port(no);
}

// A copy of m as class M; std::bad_cast when m is not one.
template <class M>
cofmsg *copy_as(const cofmsg &m) {
  return new M(dynamic_cast<const M &>(m));
}

// Both casts come before any change, so a segment of the wrong class leaves
// the stored message as it was.
template <class M>
void merge_as(cofmsg &stored, const cofmsg &seg) {
  const M &from = dynamic_cast<const M &>(seg);
  M &into = dynamic_cast<M &>(stored);
  merge_body(into.get_body(), from.get_body());
}

// Multipart types this side does not know keep their class if they are
// experimenter messages, so that their bytes survive the copy.
template <class Experimenter, class Base>
cofmsg *copy_other(const cofmsg &m) {
  if (auto *e = dynamic_cast<const Experimenter *>(&m))
    return new Experimenter(*e);
  return copy_as<Base>(m);
}

struct kind_ops {
  cofmsg *(*copy)(const cofmsg &);
  void (*merge)(cofmsg &stored, const cofmsg &seg); // null: later bodies are dropped
};
struct kind_row {
  kind_ops request;
  kind_ops reply;
};

template <class Req, class Rep>
constexpr kind_row unmerged() {
  return {{copy_as<Req>, nullptr}, {copy_as<Rep>, nullptr}};
}
template <class Req, class Rep>
constexpr kind_row reply_merged() {
  return {{copy_as<Req>, nullptr}, {copy_as<Rep>, merge_as<Rep>}};
}
template <class Req, class Rep>
constexpr kind_row both_merged() {
  return {{copy_as<Req>, merge_as<Req>}, {copy_as<Rep>, merge_as<Rep>}};
}

// Indexed by multipart type.
const kind_row kinds[] = {
    unmerged<cofmsg_desc_stats_request, cofmsg_desc_stats_reply>(),
    reply_merged<cofmsg_flow_stats_request, cofmsg_flow_stats_reply>(),
    unmerged<cofmsg_aggr_stats_request, cofmsg_aggr_stats_reply>(),
    reply_merged<cofmsg_table_stats_request, cofmsg_table_stats_reply>(),
    reply_merged<cofmsg_port_stats_request, cofmsg_port_stats_reply>(),
    reply_merged<cofmsg_queue_stats_request, cofmsg_queue_stats_reply>(),
    reply_merged<cofmsg_group_stats_request, cofmsg_group_stats_reply>(),
    reply_merged<cofmsg_group_desc_stats_request, cofmsg_group_desc_stats_reply>(),
    unmerged<cofmsg_group_features_stats_request, cofmsg_group_features_stats_reply>(),
    reply_merged<cofmsg_meter_stats_request, cofmsg_meter_stats_reply>(),
    reply_merged<cofmsg_meter_config_stats_request, cofmsg_meter_config_stats_reply>(),
    unmerged<cofmsg_meter_features_stats_request, cofmsg_meter_features_stats_reply>(),
    both_merged<cofmsg_table_features_stats_request, cofmsg_table_features_stats_reply>(),
    reply_merged<cofmsg_port_desc_stats_request, cofmsg_port_desc_stats_reply>(),
};
const kind_row other_kind = {
    {copy_other<cofmsg_experimenter_stats_request, cofmsg_stats_request>, nullptr},
    {copy_other<cofmsg_experimenter_stats_reply, cofmsg_stats_reply>, nullptr},
};

// The handling of a transaction of this message type and multipart type;
// null for anything but multipart requests and replies.
const kind_ops *ops_of(uint8_t type, uint16_t multipart_type) {
  if (type != MULTIPART_REQUEST && type != MULTIPART_REPLY)
    return nullptr;
  const kind_row &row = multipart_type < sizeof(kinds) / sizeof(kinds[0]) ? kinds[multipart_type] : other_kind;
  return type == MULTIPART_REQUEST ? &row.request : &row.reply;
}

// A copy by the message's own kind, or null for a message of another type.
cofmsg *copy_of(const cofmsg &m) {
  const kind_ops *ops = ops_of(m.get_type(), multipart_type_of(m));
  return ops ? ops->copy(m) : nullptr;
}
} // namespace

csegment::csegment(const ctimespec &expiry, uint32_t xid, uint8_t msg_type, uint16_t msg_multipart_type)
    : tspec(expiry), xid(xid), msg_type(msg_type), msg_multipart_type(msg_multipart_type) {}

csegment::csegment(const csegment &other)
    : tspec(other.tspec), xid(other.xid), msg(other.msg ? copy_of(*other.msg) : nullptr),
      msg_type(other.msg_type), msg_multipart_type(other.msg_multipart_type), bytes(other.bytes),
      discarding(other.discarding) {}

csegment &csegment::operator=(const csegment &other) {
  if (this == &other)
    return *this;
  cofmsg *copy = other.msg ? copy_of(*other.msg) : nullptr;
  delete msg;
  msg = copy;
  tspec = other.tspec;
  xid = other.xid;
  msg_type = other.msg_type;
  msg_multipart_type = other.msg_multipart_type;
  bytes = other.bytes;
  discarding = other.discarding;
  return *this;
}

csegment::~csegment() { delete msg; }

void csegment::discard() {
  delete msg;
  msg = nullptr;
  bytes = 0;
  discarding = true;
}

void csegment::clone(const cofmsg &first) {
  delete msg;
  msg = nullptr;
  cofmsg *copy = copy_of(first);
  if (copy == nullptr)
    return;
  auto *s = static_cast<cofmsg_stats *>(copy);
  s->set_stats_flags(s->get_stats_flags() & ~uint16_t(OFPMPF_REPLY_MORE));
  msg = copy;
}

void csegment::store_and_merge_msg(const cofmsg &segment) {
  if (msg == nullptr) {
    clone(segment);
    return;
  }
  if (segment.get_type() != msg_type)
    throw eSegmentedMessageInvalid("csegment::store_and_merge_msg(), invalid msg type", unit, "store_and_merge_msg",
                                   __LINE__);
  if (dynamic_cast<const cofmsg_stats_request *>(&segment) && multipart_type_of(segment) != msg_multipart_type)
    throw eSegmentedMessageInvalid("csegment::store_and_merge_msg(), invalid msg multipart type (REQ)", unit,
                                   "store_and_merge_msg", __LINE__);
  if (dynamic_cast<const cofmsg_stats_reply *>(&segment) && multipart_type_of(segment) != msg_multipart_type)
    throw eSegmentedMessageInvalid("csegment::store_and_merge_msg(), invalid msg multipart type (REP)", unit,
                                   "store_and_merge_msg", __LINE__);
  const kind_ops *ops = ops_of(msg_type, msg_multipart_type);
  if (ops != nullptr && ops->merge != nullptr)
    ops->merge(*msg, segment);
}

cofmsg *csegment::retrieve_and_detach_msg() {
  cofmsg *m = msg;
  msg = nullptr;
  return m;
}

} // namespace velt
