// Decoding of one complete received message by version: the vocabulary of
// classes a peer can make the library create.
#include <velt/common/cvelsock.h>

#include <velt/common/cvelsock_messages.h>

namespace velt {

namespace {
const char *const unit = "src/velt/common/cvelsock";

using namespace velt::openflow;
using factory = cofmsg *(*)();

// The constexpr test drops the new expression for a class that is only declared, so the tables can
// name it and still compile. The pointer make<T> is not null even then; the refusal comes once the
// call has returned null.
template <class T> cofmsg *make() {
  if constexpr (is_defined<T>::value)
    return new T();
  else
    return nullptr;
}

// Message types 0..29 per version; null refuses the type. The multipart
// entries are resolved through the statistics table.
cofmsg *multipart_request_marker() { return nullptr; }
cofmsg *multipart_reply_marker() { return nullptr; }
// decode compares these by address and never calls them; which one matches decides between request
// and reply. They stand above the tables, which copy their values, because objects of one unit are
// initialised in order of definition.
const factory MULTIPART_REQ = multipart_request_marker;
const factory MULTIPART_REP = multipart_reply_marker;

// The limits and classes of one version; func is the name put into the exceptions. max_type must
// stay below 30, the size of types, since decode takes it as the bound before indexing. Entries an
// initialiser leaves out are null.
struct version_table {
  const char *func;
  size_t min_multipart_len;
  int max_type;
  factory types[30];
  int max_stats; // highest statistics type besides the experimenter one
};

// The position is the message type, so an inserted entry renumbers all that follow. The multipart
// markers are at 16 and 17 here but at 18 and 19 in the table below, which has the group and table
// classes before them.
const version_table of10 = {
    "parse_of10_message", 12, 21,
    {make<cofmsg_hello>, make<cofmsg_error>, make<cofmsg_echo_request>, make<cofmsg_echo_reply>,
     make<cofmsg_experimenter>, make<cofmsg_features_request>, make<cofmsg_features_reply>,
     make<cofmsg_get_config_request>, make<cofmsg_get_config_reply>, make<cofmsg_set_config>,
     make<cofmsg_packet_in>, make<cofmsg_flow_removed>, make<cofmsg_port_status>, make<cofmsg_packet_out>,
     make<cofmsg_flow_mod>, make<cofmsg_port_mod>, MULTIPART_REQ, MULTIPART_REP, make<cofmsg_barrier_request>,
     make<cofmsg_barrier_reply>, make<cofmsg_queue_get_config_request>, make<cofmsg_queue_get_config_reply>},
    5};

#define VELT_OF12_13_TYPES(LAST)                                                                               \
  {make<cofmsg_hello>, make<cofmsg_error>, make<cofmsg_echo_request>, make<cofmsg_echo_reply>,                 \
   make<cofmsg_experimenter>, make<cofmsg_features_request>, make<cofmsg_features_reply>,                      \
   make<cofmsg_get_config_request>, make<cofmsg_get_config_reply>, make<cofmsg_set_config>,                    \
   make<cofmsg_packet_in>, make<cofmsg_flow_removed>, make<cofmsg_port_status>, make<cofmsg_packet_out>,       \
   make<cofmsg_flow_mod>, make<cofmsg_group_mod>, make<cofmsg_port_mod>, make<cofmsg_table_mod>, MULTIPART_REQ, \
   MULTIPART_REP, make<cofmsg_barrier_request>, make<cofmsg_barrier_reply>,                                   \
   make<cofmsg_queue_get_config_request>, make<cofmsg_queue_get_config_reply>, make<cofmsg_role_request>,      \
   make<cofmsg_role_reply>, make<cofmsg_get_async_config_request>, make<cofmsg_get_async_config_reply>,        \
   make<cofmsg_set_async_config>, LAST}

// Type 29 is refused here by the limit of 28 and has a null entry as well. Statistics type 9 is
// above 8 and refused too, while the 13 of the next table lets it through.
const version_table of12 = {"parse_of12_message", 16, 28, VELT_OF12_13_TYPES(nullptr), 8};
const version_table of13 = {"parse_of13_message", 16, 29, VELT_OF12_13_TYPES(make<cofmsg_meter_mod>), 13};

// (statistics type, request class, reply class)
#define VELT_STATS_CLASSES(X)                                                                                  \
  X(0, cofmsg_desc_stats_request, cofmsg_desc_stats_reply)                                                     \
  X(1, cofmsg_flow_stats_request, cofmsg_flow_stats_reply)                                                     \
  X(2, cofmsg_aggr_stats_request, cofmsg_aggr_stats_reply)                                                     \
  X(3, cofmsg_table_stats_request, cofmsg_table_stats_reply)                                                   \
  X(4, cofmsg_port_stats_request, cofmsg_port_stats_reply)                                                     \
  X(5, cofmsg_queue_stats_request, cofmsg_queue_stats_reply)                                                   \
  X(6, cofmsg_group_stats_request, cofmsg_group_stats_reply)                                                   \
  X(7, cofmsg_group_desc_stats_request, cofmsg_group_desc_stats_reply)                                         \
  X(8, cofmsg_group_features_stats_request, cofmsg_group_features_stats_reply)                                 \
  X(9, cofmsg_meter_stats_request, cofmsg_meter_stats_reply)                                                   \
  X(10, cofmsg_meter_config_stats_request, cofmsg_meter_config_stats_reply)                                    \
  X(11, cofmsg_meter_features_stats_request, cofmsg_meter_features_stats_reply)                                \
  X(12, cofmsg_table_features_stats_request, cofmsg_table_features_stats_reply)                                \
  X(13, cofmsg_port_desc_stats_request, cofmsg_port_desc_stats_reply)

// Knows nothing of versions, so decode has to check max_stats first. Null means an unlisted number
// or a class that is only declared.
cofmsg *make_stats(uint16_t stats_type, bool request) {
  switch (stats_type) {
#define X(n, req, rep)                                                                                         \
  case n:                                                                                                      \
    return request ? make<req>() : make<rep>();
    VELT_STATS_CLASSES(X)
#undef X
    case 0xffff:
      return request ? make<cofmsg_experimenter_stats_request>() : make<cofmsg_experimenter_stats_reply>();
    default:
      return nullptr;
  }
}

// The message at the consumption mark is taken out of the buffer whatever
// the outcome; its bytes stay where they are until the next read.
void decode(const version_table &t, cbuffer &buf, cofmsg **msg) {
  // Needs a whole message at the mark. The length is read high byte first: 0x01 and 0x10 give 272.
  // The mark moves on by that much before any check can throw, so the next call starts on the
  // following message.
  uint8_t *p = buf.somem() + buf.consumed_len;
  size_t len = static_cast<size_t>((p[2] << 8) | p[3]);
  buf.consumed_len += static_cast<uint32_t>(len);
  uint8_t type = p[1];
  // The range test has to come first: a type byte can be as high as 255, while the array ends at
  // 29.
  if (type > t.max_type || t.types[type] == nullptr)
    throw eBadRequestBadType("eBadRequestBadType", unit, t.func, __LINE__);
  factory f = t.types[type];
  if (f == MULTIPART_REQ || f == MULTIPART_REP) {
    if (len < t.min_multipart_len)
      throw eBadRequestBadLen("eBadRequestBadLen", unit, t.func, __LINE__);
    // Bytes 8 and 9 are there because the length check above asks for at least 12 in every table.
    uint16_t stats_type = static_cast<uint16_t>((p[8] << 8) | p[9]);
    if (stats_type > t.max_stats && stats_type != 0xffff)
      throw eBadRequestBadStat("eBadRequestBadStat", unit, t.func, __LINE__);
    *msg = make_stats(stats_type, f == MULTIPART_REQ);
    if (*msg == nullptr)
      throw eBadRequestBadStat("eBadRequestBadStat", unit, t.func, __LINE__);
  } else {
    *msg = f();
    if (*msg == nullptr)
      throw eBadRequestBadType("eBadRequestBadType", unit, t.func, __LINE__);
  }
  (*msg)->unpack(p, len);
}
} // namespace

// In all three the caller owns the object left in *msg. It is stored before unpack runs, so it
// stays with the caller when unpack throws; a type refused by the table leaves *msg as it was
// passed in.
void cvelsock::parse_of10_message(openflow::cofmsg **msg) { decode(of10, rx_buffer, msg); }
void cvelsock::parse_of12_message(openflow::cofmsg **msg) { decode(of12, rx_buffer, msg); }
void cvelsock::parse_of13_message(openflow::cofmsg **msg) { decode(of13, rx_buffer, msg); }

} // namespace velt
