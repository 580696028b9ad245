/*
 * Carries one role configuration through three messages. The request has no configuration member,
 * while the reply and the set differ only in type number and text. Both of those inherit length,
 * pack and unpack from a shared base that holds the cofasync_config, so a change in the base
 * affects both.
 */
#pragma once
// GET_ASYNC_REQUEST, GET_ASYNC_REPLY and SET_ASYNC (OpenFlow 1.3): which
// asynchronous messages a controller receives in which role.
#include <velt/common/openflow/cofasyncconfig.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_get_async_config_request : public cofmsg {
 public:
  explicit cofmsg_get_async_config_request(uint8_t version = 0, uint32_t xid = 0) : cofmsg(version, 26, xid) {}
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Get-Async-Config-Request- "; }
};

// Reply and set share the body and its checks.
class cofmsg_async_config : public cofmsg {
 public:
  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;

  // Hands out the member itself, so edits through it change the message without a call to
  // set_async_config.
  cofasync_config &get_async_config() { return config; }
  const cofasync_config &get_async_config() const { return config; }
  void set_async_config(const cofasync_config &c) { config = c; }

 protected:
  // Protected, so the base is built through the reply (type 27) or the set (type 28).
  cofmsg_async_config(uint8_t version, uint8_t type, uint32_t xid, const cofasync_config &config)
      : cofmsg(version, type, xid), own_type(type), config(config) {
    // The stored copy takes the message's version, replacing the one the caller's config carried.
    // The const parameter hides the member, hence this->.
    this->config.set_version(version);
  }

 private:
  // Holds the 27 or 28 passed by the subclass, separately from the type handed to cofmsg.
  uint8_t own_type;
  cofasync_config config;
};

class cofmsg_get_async_config_reply : public cofmsg_async_config {
 public:
  explicit cofmsg_get_async_config_reply(uint8_t version = 0, uint32_t xid = 0,
                                         const cofasync_config &config = cofasync_config())
      : cofmsg_async_config(version, 27, xid, config) {}
  std::string str() const override { return header_str() + "-Get-Async-Config-Reply- "; }
};

class cofmsg_set_async_config : public cofmsg_async_config {
 public:
  explicit cofmsg_set_async_config(uint8_t version = 0, uint32_t xid = 0,
                                   const cofasync_config &config = cofasync_config())
      : cofmsg_async_config(version, 28, xid, config) {}
  std::string str() const override { return header_str() + "-Set-Async-Config- "; }
};

}  // namespace openflow
}  // namespace velt
