/*
 * Prints libnl addresses, objects and nexthops to a stream, null pointers included. Addresses are
 * formatted in a local array; the other two go through libnl's dumper. For those, prepare clears
 * the thread's buffer, the dump fills it by way of dump_params, and write_dump copies the text
 * out. At verbose level 3 the pointer is printed too.
 */
#include "netlink/nl_output.h"

#include <cstring>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/object.h>
#include <netlink/route/nexthop.h>
#include <netlink/types.h>

namespace quenta {

namespace {

// Per thread: the route look-ups of VXLAN endpoints log from threads of
// their own.
thread_local char dump_buffer[2048];

nl_dump_params &dump_params() {
  thread_local nl_dump_params params = [] {
    nl_dump_params p;
    std::memset(&p, 0, sizeof(p));
    p.dp_type = NL_DUMP_LINE;
    p.dp_buf = dump_buffer;
    p.dp_buflen = sizeof(dump_buffer);
    return p;
  }();
  return params;
}

// The text libnl's dumper leaves in the buffer, without its line end.
std::ostream &write_dump(std::ostream &os) {
  size_t len = strnlen(dump_buffer, sizeof(dump_buffer));
  while (len && dump_buffer[len - 1] == '\n')
    --len;
  return os.write(dump_buffer, static_cast<std::streamsize>(len));
}

void prepare(const char *tag, const void *obj, std::ostream &os) {
  if (VLOG_IS_ON(3)) {
    os << "(" << tag << "=" << obj << ") ";
    dump_params().dp_type = NL_DUMP_DETAILS;
  }
  // libnl appends to the text already in the buffer, and write_dump stops at the first zero, so
  // the previous dump has to be wiped.
  std::memset(dump_buffer, 0, sizeof(dump_buffer));
}

} // namespace

std::ostream &operator<<(std::ostream &os, const nl_addr *a) {
  if (!a)
    return os << "<nullptr>";
  // Without the cast to void this would call the same operator again, without end.
  if (VLOG_IS_ON(3))
    os << "(addr_obj=" << static_cast<const void *>(a) << ") ";
  char buf[128];
  return os << nl_addr2str(a, buf, sizeof(buf));
}

std::ostream &operator<<(std::ostream &os, const nl_object *o) {
  if (!o)
    return os << "<nullptr>";
  prepare("nl_obj", o, os);
  nl_object_dump(const_cast<nl_object *>(o), &dump_params());
  return write_dump(os);
}

std::ostream &operator<<(std::ostream &os, const rtnl_nexthop *nh) {
  if (!nh)
    return os << "<nullptr>";
  prepare("nh_obj", nh, os);
  if (VLOG_IS_ON(3))
    dump_params().dp_ivar = -1;
  rtnl_route_nh_dump(const_cast<rtnl_nexthop *>(nh), &dump_params());
  return write_dump(os);
}

} // namespace quenta
