/*
 * Keeps one route netlink socket for the object's life and sends each flush over it as a bulk
 * neighbour deletion, waiting for the kernel's answer. A connect failure in the constructor is
 * logged and remembered, and flush_fdb then returns that error at once.
 */
#include "netlink/nl_fdb_flush.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <glog/logging.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

namespace quenta {

nl_fdb_flush::nl_fdb_flush() {
  sock = nl_socket_alloc();
  if (!sock) {
    sock_error = -NLE_NOMEM;
  } else if (int err = nl_connect(sock, NETLINK_ROUTE); err < 0) {
    sock_error = err;
    nl_socket_free(sock);
    sock = nullptr;
  }
  if (sock_error)
    LOG(ERROR) << "nl_fdb_flush: Unable to connect netlink socket: "
               << nl_geterror(sock_error);
}

nl_fdb_flush::~nl_fdb_flush() {
  if (sock)
    nl_socket_free(sock);
}

int nl_fdb_flush::flush_fdb(int port_ifindex, uint16_t vid, uint8_t flags) {
  if (!sock)
    return sock_error;
  // NLM_F_BULK makes one RTM_DELNEIGH remove all matching entries rather than one named by its
  // address.
  nl_msg *msg = nlmsg_alloc_simple(RTM_DELNEIGH, NLM_F_REQUEST | NLM_F_BULK);
  if (!msg) {
    LOG(ERROR) << __FUNCTION__ << ": out of memory";
    return -NLE_NOMEM;
  }
  ndmsg ndm{};
  ndm.ndm_family = AF_BRIDGE;
  ndm.ndm_ifindex = port_ifindex;
  ndm.ndm_flags = flags;
  // A zero vid or flags leaves its attribute out, so that criterion doesn't narrow the match.
  if (nlmsg_append(msg, &ndm, sizeof(ndm), NLMSG_ALIGNTO) < 0 ||
      (vid && nla_put_u16(msg, NDA_VLAN, vid) < 0) ||
      (flags && nla_put_u8(msg, NDA_NDM_FLAGS_MASK, flags) < 0)) {
    nlmsg_free(msg);
    LOG(ERROR) << __FUNCTION__ << ": out of memory";
    return -NLE_NOMEM;
  }
  // Sends with the ack requested and reads the kernel's answer; frees msg.
  int err = nl_send_sync(sock, msg);
  if (err < 0) {
    LOG(ERROR) << __FUNCTION__ << ": " << nl_geterror(err);
    return err;
  }
  return 0;
}

} // namespace quenta
