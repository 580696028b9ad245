#pragma once
// Multipart messages whose body is one structure or array: the body sits at
// the body offset, and a reply array is emptied before a received one is read.
#include <type_traits>
#include <utility>

#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/cofqueuestats.h>
#include <velt/common/openflow/messages/cofmsg_stats.h>

namespace velt {
namespace openflow {

namespace stats_detail {
template <class B>
auto reset(B &b, int) -> decltype(b.clear(), void()) {
  b.clear();
}
template <class B>
void reset(B &, long) {}

// A body speaks the message's version down to its last entry, so that a
// reply filled with entries of another version still goes out in one layout.
template <class B>
void align(B &b, uint8_t v) {
  b.set_version(v);
}
// These arrays change only their own version byte: their entries are
// re-stored in the new version.
inline void align(cofportstatsarray &a, uint8_t v) {
  a.set_version(v);
  for (uint32_t k : a.keys()) {
    cofport_stats_reply e = a.get_port_stats(k);
    e.set_version(v);
    a.add_port_stats(k) = e;
  }
}
inline void align(cofqueuestatsarray &a, uint8_t v) {
  a.set_version(v);
  for (const auto &k : a.keys()) {
    cofqueue_stats_reply e = a.get_queue_stats(k.first, k.second);
    e.set_version(v);
    a.add_queue_stats(k.first, k.second) = e;
  }
}

// A body whose decoded form never measures longer than the bytes it was
// read from (every entry checks its own extent) says so here; the message
// then measures it after a decode only when given bytes past its length.
template <class B>
struct measures_within_wire : std::false_type {};
}  // namespace stats_detail

template <class Base, class Body>
class cofmsg_stats_with_body : public Base {
 public:
  struct kind {
    uint16_t stats_type;
    const char *unit;
    const char *tag;
    uint8_t versions;      // bit v: version byte v served; 0: the body decides
    bool plain_text;       // header text only, without the multipart type and flags
    bool empty_on_unpack;  // a reply container drops what it held before reading
  };

  size_t length() const override {
    if (k->versions && (get_version() > 7 || !(k->versions & (1u << get_version()))))
      throw eBadVersion("eBadVersion", "", "length", __LINE__);
    return this->body_offset() + body.length();
  }
  void pack(uint8_t *buf, size_t buflen) override {
    // set_version() on the message leaves the body behind; bring it along
    if (body.get_version() != get_version())
      stats_detail::align(body, get_version());
    Base::pack(buf, buflen);
    if (buf == nullptr || buflen == 0)
      return;
    if (buflen < length())
      VELT_MSG_THROW(eInvalid, k->unit, "pack");
    body.pack(buf + this->body_offset(), body.length());
  }
  void unpack(uint8_t *buf, size_t buflen) override {
    Base::unpack(buf, buflen);
    // Emptied first, so the version is not carried through entries that go.
    if (k->empty_on_unpack)
      stats_detail::reset(body, 0);
    body.set_version(get_version());
    if (buf == nullptr || buflen == 0)
      return;
    if (buflen < length())
      VELT_MSG_THROW(eBadRequestBadLen, k->unit, "unpack");
    if (this->get_stats_type() != k->stats_type)
      VELT_MSG_THROW(eBadRequestBadStat, k->unit, "unpack");
    const size_t off = this->body_offset();
    if (buflen > off)
      body.unpack(buf + off, buflen - off);
    if ((buflen > this->get_length() || !stats_detail::measures_within_wire<Body>::value) &&
        this->get_length() < length())
      VELT_MSG_THROW(eBadRequestBadLen, k->unit, "unpack");
  }
  std::string str() const override { return (k->plain_text ? cofmsg::str() : cofmsg_stats::str()) + k->tag; }

  Body &get_body() { return body; }
  const Body &get_body() const { return body; }
  void set_body(const Body &b) {
    body = b;
    stats_detail::align(body, get_version());
  }

 protected:
  cofmsg_stats_with_body(const kind &k, uint8_t version, uint32_t xid, uint16_t stats_flags, const Body &b)
      : Base(version, xid, k.stats_type, stats_flags), k(&k), body(b) {
    stats_detail::align(body, version);
  }

 private:
  uint8_t get_version() const { return cofmsg::get_version(); }

  const kind *k;
  Body body;
};

// One multipart class with a body; its kind (type, unit, text, versions) is
// defined beside it in its unit.
#define VELT_STATS_BODY_MESSAGE(cls, base, body_type)                                                \
  class cls : public cofmsg_stats_with_body<base, body_type> {                                       \
   public:                                                                                           \
    static const kind desc;                                                                          \
    explicit cls(uint8_t version = 0, uint32_t xid = 0, uint16_t stats_flags = 0,                    \
                 const body_type &b = body_type())                                                   \
        : cofmsg_stats_with_body(desc, version, xid, stats_flags, b) {}                              \
  };

}  // namespace openflow
}  // namespace velt
