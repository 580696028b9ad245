/*
 * Carries the list of hello elements behind the header as message type 0. The list is given no
 * version by the constructor or by unpack(), unlike the versioned bodies of other messages.
 */
#pragma once
// HELLO: opens a connection, with hello elements (the version bitmap).
#include <velt/common/openflow/cofhelloelems.h>
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_hello : public cofmsg {
 public:
  explicit cofmsg_hello(uint8_t version = 0, uint32_t xid = 0, const cofhelloelems &elems = cofhelloelems())
      : cofmsg(version, 0, xid), helloelems(elems) {}

  // 8 is the header; the elements add their own size, so editing the list through get_helloelems()
  // changes the result.
  size_t length() const override { return 8 + helloelems.length(); }
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Hello- "; }

  cofhelloelems &get_helloelems() { return helloelems; }
  const cofhelloelems &get_helloelems() const { return helloelems; }
  void set_helloelems(const cofhelloelems &e) { helloelems = e; }

 private:
  cofhelloelems helloelems;
};

}  // namespace openflow
}  // namespace velt
