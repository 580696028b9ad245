#pragma once
// Messages whose body is an opaque byte block after the header (echo and
// barrier requests and replies). Each concrete class only names its type
// numbers, unit and text tag.
#include <velt/common/cmemory.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_opaque : public cofmsg {
 public:
  struct kind {
    uint8_t of10_type;  // type number when the version byte is 1
    uint8_t type;       // type number for every other version byte
    const char *unit;
    const char *tag;
  };

  size_t length() const override { return 8 + body.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + k->tag; }

  cmemory &get_body() { return body; }
  const cmemory &get_body() const { return body; }
  void set_body(const cmemory &b) { body = b; }

 protected:
  cofmsg_opaque(const kind &k, uint8_t version, uint32_t xid, const uint8_t *data, size_t datalen)
      : cofmsg(version, type_for(version, k.of10_type, k.type), xid), k(&k), body(data, data ? datalen : 0) {
    if (!data && datalen)
      body.resize(datalen);
  }

 private:
  const kind *k;
  cmemory body;
};

#define VELT_OPAQUE_MESSAGE(cls)                                                                     \
  class cls : public cofmsg_opaque {                                                                 \
   public:                                                                                           \
    static const kind desc;                                                                          \
    explicit cls(uint8_t version = 0, uint32_t xid = 0, const uint8_t *data = nullptr, size_t datalen = 0) \
        : cofmsg_opaque(desc, version, xid, data, datalen) {}                                        \
  };

}  // namespace openflow
}  // namespace velt
