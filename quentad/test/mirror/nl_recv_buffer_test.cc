// Reading a netlink socket through the kept buffer gives what the library's
// own reading gives: the same messages of a dump, and the same error for a
// datagram longer than the message buffer.
#include <gtest/gtest.h>

#include <linux/rtnetlink.h>
#include <netlink/netlink.h>
#include <netlink/msg.h>
#include <netlink/socket.h>
#include <netlink/route/rtnl.h>
#include <netlink/utils.h>

#include <string>
#include <vector>

#include "netlink/nl_recv_buffer.h"

namespace {

struct dump_result {
  int rc = 0;
  int messages = 0;
  std::vector<std::string> kinds;
};

int count_message(nl_msg *msg, void *arg) {
  auto *r = static_cast<dump_result *>(arg);
  ++r->messages;
  r->kinds.push_back(std::to_string(nlmsg_hdr(msg)->nlmsg_type));
  return NL_OK;
}

// A dump of the links of this namespace, read with a message buffer of
// `size` bytes, through the kept buffer or the library's own reading.
dump_result dump_links(size_t size, bool kept) {
  dump_result r;
  nl_sock *sk = nl_socket_alloc();
  if (sk == nullptr || nl_connect(sk, NETLINK_ROUTE) != 0) {
    r.rc = -1;
    nl_socket_free(sk);
    return r;
  }
  nl_socket_set_msg_buf_size(sk, size);
  if (kept)
    quenta::use_kept_recv_buffer(sk);
  nl_socket_modify_cb(sk, NL_CB_VALID, NL_CB_CUSTOM, count_message, &r);
  r.rc = nl_rtgen_request(sk, RTM_GETLINK, AF_UNSPEC, NLM_F_DUMP);
  if (r.rc >= 0)
    r.rc = nl_recvmsgs_default(sk);
  nl_socket_free(sk);
  return r;
}

TEST(nl_recv_buffer, reads_as_the_library_does) {
  const struct {
    const char *name;
    size_t size;
  } cases[] = {
      {"a buffer of megabytes", size_t(4) << 20},
      {"a buffer of a few pages", 16384},
      {"a buffer shorter than a datagram", 64},
      {"no message buffer: the library peeks", 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const dump_result own = dump_links(c.size, false);
    const dump_result kept = dump_links(c.size, true);
    EXPECT_EQ(kept.rc, own.rc) << nl_geterror(kept.rc) << " / " << nl_geterror(own.rc);
    EXPECT_EQ(kept.messages, own.messages);
    EXPECT_EQ(kept.kinds, own.kinds);
    if (c.size != 64)
      EXPECT_GT(kept.messages, 0) << "at least the loopback device";
    else
      EXPECT_EQ(kept.rc, -NLE_MSG_TRUNC);
  }
}

} // namespace
