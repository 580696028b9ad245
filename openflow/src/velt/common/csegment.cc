#include <velt/common/csegment.h>

#include <velt/common/exception.h>
#include <velt/common/openflow/messages/cofmsg_port_stats.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/csegment";
using namespace velt::openflow;

uint16_t multipart_type_of(const cofmsg &m) {
  if (auto *s = dynamic_cast<const cofmsg_stats *>(&m))
    return s->get_stats_type();
  return 0;
}

// Copy of a segment by its message and multipart type; reply kinds whose
// class carries entries get their own class so that later bodies merge in.
cofmsg *copy_of(const cofmsg &m) {
  uint8_t type = m.get_type();
  if (type != 18 && type != 19)
    return nullptr;
  if (type == 19 && multipart_type_of(m) == 4)
    return new cofmsg_port_stats_reply(dynamic_cast<const cofmsg_port_stats_reply &>(m));
  if (type == 18)
    return new cofmsg_stats_request(dynamic_cast<const cofmsg_stats_request &>(m));
  return new cofmsg_stats_reply(dynamic_cast<const cofmsg_stats_reply &>(m));
}

// Adds or overwrites, by port number, every entry of the segment.
void merge_port_stats(cofmsg &into, const cofmsg &seg) {
  auto &dst = dynamic_cast<cofmsg_port_stats_reply &>(into).get_body();
  auto &src = const_cast<cofmsg_port_stats_reply &>(dynamic_cast<const cofmsg_port_stats_reply &>(seg))
                  .get_body();
  for (uint32_t port : src.keys())
    dst.add_port_stats(port) = src.get_port_stats(port);
}
} // namespace

csegment::csegment(const ctimespec &expiry, uint32_t xid, uint8_t msg_type, uint16_t msg_multipart_type)
    : tspec(expiry), xid(xid), msg_type(msg_type), msg_multipart_type(msg_multipart_type) {}

csegment::csegment(const csegment &other)
    : tspec(other.tspec), xid(other.xid), msg(other.msg ? copy_of(*other.msg) : nullptr),
      msg_type(other.msg_type), msg_multipart_type(other.msg_multipart_type) {}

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
  return *this;
}

csegment::~csegment() { delete msg; }

void csegment::clone(const cofmsg &first) {
  delete msg;
  msg = nullptr;
  cofmsg *copy = copy_of(first);
  if (copy == nullptr)
    return;
  if (auto *s = dynamic_cast<cofmsg_stats *>(copy))
    s->set_stats_flags(s->get_stats_flags() & ~uint16_t(1));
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
  if (multipart_type_of(segment) != msg_multipart_type)
    throw eSegmentedMessageInvalid(msg_type == 18 ? "csegment::store_and_merge_msg(), invalid msg multipart type (REQ)"
                                                  : "csegment::store_and_merge_msg(), invalid msg multipart type (REP)",
                                   unit, "store_and_merge_msg", __LINE__);
  if (msg_type == 19 && msg_multipart_type == 4)
    merge_port_stats(*msg, segment);
  // Kinds without an entry array here keep the first segment's body.
}

cofmsg *csegment::retrieve_and_detach_msg() {
  cofmsg *m = msg;
  msg = nullptr;
  return m;
}

} // namespace velt
