#pragma once
// Bases of the multipart (statistics) requests and replies: the multipart
// type and flags after the header, and the body offset per version.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

enum : uint16_t {
  OFPMP_DESC = 0,
  OFPMP_FLOW = 1,
  OFPMP_AGGREGATE = 2,
  OFPMP_TABLE = 3,
  OFPMP_PORT_STATS = 4,
  OFPMP_QUEUE = 5,
  OFPMP_GROUP = 6,
  OFPMP_GROUP_DESC = 7,
  OFPMP_GROUP_FEATURES = 8,
  OFPMP_METER = 9,
  OFPMP_METER_CONFIG = 10,
  OFPMP_METER_FEATURES = 11,
  OFPMP_TABLE_FEATURES = 12,
  OFPMP_PORT_DESC = 13,
  OFPMP_EXPERIMENTER = 0xffff,
};
enum : uint16_t { OFPMPF_REQ_MORE = 1, OFPMPF_REPLY_MORE = 1 };

class cofmsg_stats : public cofmsg {
 public:
  size_t length() const override { return body_offset(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

  uint16_t get_stats_type() const { return stats_type; }
  void set_stats_type(uint16_t v) { stats_type = v; }
  uint16_t get_stats_flags() const { return stats_flags; }
  void set_stats_flags(uint16_t v) { stats_flags = v; }

  // Where the body starts: after 12 bytes in OpenFlow 1.0, 16 otherwise.
  size_t body_offset() const { return get_version() == 1 ? 12 : 16; }

 protected:
  cofmsg_stats(bool reply, uint8_t version, uint32_t xid, uint16_t stats_type, uint16_t stats_flags)
      : cofmsg(version, own_type(reply, version), xid), reply(reply), stats_type(stats_type),
        stats_flags(stats_flags) {}
  cofmsg_stats(const cofmsg_stats &other) = default;
  cofmsg_stats &operator=(const cofmsg_stats &other) = default;

  static uint8_t own_type(bool reply, uint8_t version) { return type_for(version, reply ? 17 : 16, reply ? 19 : 18); }

 private:
  bool reply;
  uint16_t stats_type;
  uint16_t stats_flags;
};

class cofmsg_stats_request : public cofmsg_stats {
 public:
  explicit cofmsg_stats_request(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_type = 0,
                                uint16_t stats_flags = 0)
      : cofmsg_stats(false, version, xid, stats_type, stats_flags) {}
  cofmsg_stats_request(const cofmsg_stats_request &other) = default;
  cofmsg_stats_request &operator=(const cofmsg_stats_request &other) = default;
};

class cofmsg_stats_reply : public cofmsg_stats {
 public:
  explicit cofmsg_stats_reply(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_type = 0,
                              uint16_t stats_flags = 0)
      : cofmsg_stats(true, version, xid, stats_type, stats_flags) {}
  cofmsg_stats_reply(const cofmsg_stats_reply &other) = default;
  cofmsg_stats_reply &operator=(const cofmsg_stats_reply &other) = default;
};

// A multipart request without a body: everything but the type, the versions
// it serves, its unit and its text comes from here.
class cofmsg_bodyless_stats_request : public cofmsg_stats_request {
 public:
  struct kind {
    uint16_t stats_type;
    const char *unit;
    const char *tag;
    bool plain_text;     // header text only, without the multipart type and flags
    size_t fixed_len;    // 0: the multipart header's length in the version
    uint8_t versions;    // bit v set: version byte v served; 0: any version
  };

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override;

 protected:
  cofmsg_bodyless_stats_request(const kind &k, uint8_t version, uint32_t xid, uint16_t stats_flags)
      : cofmsg_stats_request(version, xid, k.stats_type, stats_flags), k(&k) {}

 private:
  const kind *k;
};

#define VELT_BODYLESS_STATS_REQUEST(cls)                                                              \
  class cls : public cofmsg_bodyless_stats_request {                                                  \
   public:                                                                                            \
    static const kind desc;                                                                           \
    explicit cls(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0)                     \
        : cofmsg_bodyless_stats_request(desc, version, xid, stats_flags) {}                           \
  };

}  // namespace openflow
}  // namespace velt
