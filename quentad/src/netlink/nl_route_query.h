// Route look-ups in the kernel (RTM_GETROUTE) over a netlink socket of their
// own, so that they may run on any thread. One object serves one thread; it
// may answer any number of look-ups in turn.
#pragma once

#include <linux/rtnetlink.h>

#include <cassert>

#include <glog/logging.h>
#include <netlink/addr.h>
#include <netlink/errno.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include "netlink/nl_output.h"

namespace quenta {

class nl_route_query {
public:
  nl_route_query() : sock(nl_socket_alloc()) {
    if (!sock) {
      LOG(ERROR) << "nl_route_query: Unable to allocate netlink socket";
      return;
    }
    int err = nl_connect(sock, NETLINK_ROUTE);
    if (err < 0) {
      // Out of descriptors or buffers: this look-up fails, nothing else.
      LOG(ERROR) << "nl_route_query: Unable to connect netlink socket: "
                 << nl_geterror(err);
      nl_socket_free(sock);
      sock = nullptr;
      return;
    }
    // The kernel's answer, or its error, is the whole reply: no
    // acknowledgement may be left behind for the next look-up.
    nl_socket_disable_auto_ack(sock);
  }
  ~nl_route_query() {
    if (sock)
      nl_socket_free(sock);
  }
  nl_route_query(const nl_route_query &) = delete;
  nl_route_query &operator=(const nl_route_query &) = delete;

  // The kernel's route to dst with one reference (release with
  // nl_object_put), or null when there is none or the look-up failed.
  // flags: rtm_flags of the request, RTM_F_FIB_MATCH for the FIB entry.
  // oif: a VRF device whose table is asked instead of the main one, 0 for
  // none.
  rtnl_route *query_route(nl_addr *dst, uint32_t flags = 0, int oif = 0) {
    if (!sock || !dst)
      return nullptr;
    rtnl_route *result = nullptr;
    nl_socket_modify_cb(sock, NL_CB_VALID, NL_CB_CUSTOM, cb, &result);

    nl_msg *msg = nlmsg_alloc_simple(RTM_GETROUTE, 0);
    if (!msg) {
      LOG(ERROR) << "query_route: out of memory";
      return nullptr;
    }
    rtmsg rmsg = {};
    rmsg.rtm_family = static_cast<unsigned char>(nl_addr_get_family(dst));
    rmsg.rtm_dst_len = static_cast<unsigned char>(nl_addr_get_prefixlen(dst));
    rmsg.rtm_flags = flags;
    if (nlmsg_append(msg, &rmsg, sizeof(rmsg), NLMSG_ALIGNTO) < 0 ||
        nla_put_addr(msg, RTA_DST, dst) < 0 ||
        (oif && nla_put_u32(msg, RTA_OIF, static_cast<uint32_t>(oif)) < 0)) {
      nlmsg_free(msg);
      LOG(ERROR) << "query_route: out of memory";
      return nullptr;
    }
    VLOG(2) << __FUNCTION__ << ": query route for dst=" << dst;
    int err = nl_send_auto_complete(sock, msg);
    nlmsg_free(msg);
    if (err < 0) {
      LOG(ERROR) << "query_route: " << nl_geterror(err);
      return nullptr;
    }

    err = nl_recvmsgs_default(sock);
    if (err < 0) {
      if (result)
        nl_object_put(OBJ_CAST(result));
      // libnl 3.7 reports every "no route" as -NLE_FAILURE, later releases
      // as -NLE_NOADDR (35 is reserved for it by then).
      if (err != -NLE_FAILURE && err != -35)
        LOG(ERROR) << "query_route: " << nl_geterror(err);
      return nullptr;
    }
    VLOG(3) << __FUNCTION__ << ": got route " << OBJ_CAST(result);
    return result;
  }

private:
  static int cb(nl_msg *msg, void *arg) {
    assert(arg && "arg");
    int err = nl_msg_parse(msg, parse_cb, arg);
    if (err < 0) {
      LOG(ERROR) << "cb: Unable to parse object: " << nl_geterror(err);
      return NL_SKIP;
    }
    return NL_OK;
  }

  static void parse_cb(nl_object *obj, void *arg) {
    assert(arg && "arg");
    auto **result = static_cast<rtnl_route **>(arg);
    VLOG(2) << "parse_cb: got obj " << obj;
    if (*result) // a second answer replaces the first
      nl_object_put(OBJ_CAST(*result));
    nl_object_get(obj);
    *result = reinterpret_cast<rtnl_route *>(obj);
  }

  nl_sock *sock;
};

} // namespace quenta
