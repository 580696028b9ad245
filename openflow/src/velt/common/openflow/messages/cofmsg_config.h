#pragma once
// GET_CONFIG_REQUEST, GET_CONFIG_REPLY and SET_CONFIG: the switch's fragment
// handling flags and the miss_send_len of table-miss packets.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

enum : uint16_t {
  OFPC_FRAG_NORMAL = 0,
  OFPC_FRAG_DROP = 1,
  OFPC_FRAG_REASM = 2,
  OFPC_INVALID_TTL_TO_CONTROLLER = 4,  // OpenFlow 1.2 only
};

class cofmsg_get_config_request : public cofmsg {
 public:
  explicit cofmsg_get_config_request(uint8_t version = 0, uint32_t xid = 0) : cofmsg(version, 7, xid) {}
  std::string str() const override { return header_str() + "-Get-Config-Request- "; }
};

// Reply and set share layout and checks; they differ in type and text.
class cofmsg_switch_config : public cofmsg {
 public:
  size_t length() const override { return 12; }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  uint16_t get_flags() const { return flags; }
  void set_flags(uint16_t v) { flags = v; }
  uint16_t get_miss_send_len() const { return miss_send_len; }
  void set_miss_send_len(uint16_t v) { miss_send_len = v; }
  std::string s_flags() const;

 protected:
  cofmsg_switch_config(uint8_t version, uint8_t type, uint32_t xid, uint16_t flags, uint16_t miss_send_len)
      : cofmsg(version, type, xid), own_type(type), flags(flags), miss_send_len(miss_send_len) {}

 private:
  uint8_t own_type;  // 8 for the reply, 9 for the set
  uint16_t flags;
  uint16_t miss_send_len;
};

class cofmsg_get_config_reply : public cofmsg_switch_config {
 public:
  explicit cofmsg_get_config_reply(uint8_t version = 0, uint32_t xid = 0, uint16_t flags = 0, uint16_t miss_send_len = 0)
      : cofmsg_switch_config(version, 8, xid, flags, miss_send_len) {}
  std::string str() const override;
};

class cofmsg_set_config : public cofmsg_switch_config {
 public:
  explicit cofmsg_set_config(uint8_t version = 0, uint32_t xid = 0, uint16_t flags = 0, uint16_t miss_send_len = 0)
      : cofmsg_switch_config(version, 9, xid, flags, miss_send_len) {}
  std::string str() const override;
};

}  // namespace openflow
}  // namespace velt
