#pragma once
// The reassembly state of one multipart transaction whose request or reply
// arrived split over several messages (all but the last with the MORE flag):
// a copy of the first segment into which the bodies of the later ones are
// merged, so that the application receives one message.

#include <cstddef>
#include <cstdint>

#include <velt/common/ctimespec.h>

namespace velt {

namespace openflow {
class cofmsg;
}

class csegment {
public:
  csegment(const ctimespec &expiry, uint32_t xid, uint8_t msg_type, uint16_t msg_multipart_type);
  csegment(const csegment &other);
  csegment &operator=(const csegment &other);
  virtual ~csegment();

  // Stores a copy of the first segment with the MORE flag cleared.
  void clone(const openflow::cofmsg &first);
  // The first segment is copied, later ones are merged into the copy; a
  // segment of another type or multipart type throws eSegmentedMessageInvalid.
  void store_and_merge_msg(const openflow::cofmsg &segment);
  // The joined message; the caller owns it and the record forgets it.
  openflow::cofmsg *retrieve_and_detach_msg();

  const ctimespec &get_expiry() const { return tspec; }
  uint32_t get_xid() const { return xid; }
  uint8_t get_msg_type() const { return msg_type; }
  uint16_t get_msg_multipart_type() const { return msg_multipart_type; }
  bool has_msg() const { return msg != nullptr; }

  // Bytes of the segments taken in so far, as they were on the wire.
  size_t get_bytes() const { return bytes; }
  void add_bytes(size_t n) { bytes += n; }
  // Gives the transaction up: what was joined goes, and the record only
  // swallows the rest of its segments until the last one or its expiry.
  void discard();
  bool is_discarding() const { return discarding; }

private:
  ctimespec tspec;
  uint32_t xid;
  openflow::cofmsg *msg = nullptr;
  uint8_t msg_type;
  uint16_t msg_multipart_type;
  size_t bytes = 0;
  bool discarding = false;
};

} // namespace velt
