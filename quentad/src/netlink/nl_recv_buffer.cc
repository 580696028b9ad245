#include "netlink/nl_recv_buffer.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <linux/netlink.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/netlink.h>
#include <netlink/socket.h>

namespace quenta {

namespace {

// As the library's own reading of a socket without credentials or peeking
// (a message buffer is set): a datagram longer than the buffer is an error,
// an interrupted read is tried again, and *buf is the caller's to free.
int recv_into_kept_buffer(nl_sock *sk, sockaddr_nl *nla, unsigned char **buf, ucred **creds) {
  const size_t size = nl_socket_get_msg_buf_size(sk);
  // Without a message buffer the library peeks at each datagram for its
  // length: nothing to keep.
  if (size == 0)
    return nl_recv(sk, nla, buf, creds);
  if (buf == nullptr || nla == nullptr)
    return -NLE_INVAL;
  // Not a vector: one would write zeros over all of it.
  struct buffer {
    std::unique_ptr<unsigned char[]> data;
    size_t size = 0;
  };
  thread_local buffer kept;
  if (kept.size < size) {
    kept.data.reset(new unsigned char[size]);
    kept.size = size;
  }
  iovec iov{kept.data.get(), size};
  msghdr msg{};
  msg.msg_name = nla;
  msg.msg_namelen = sizeof(sockaddr_nl);
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do
    n = recvmsg(nl_socket_get_fd(sk), &msg, 0);
  while (n < 0 && errno == EINTR);
  if (n == 0)
    return 0;
  if (n < 0)
    return -nl_syserr2nlerr(errno);
  if ((msg.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) || size_t(n) > size)
    return -NLE_MSG_TRUNC;
  if (msg.msg_namelen != sizeof(sockaddr_nl))
    return -NLE_NOADDR;
  auto *copy = static_cast<unsigned char *>(malloc(size_t(n)));
  if (copy == nullptr)
    return -NLE_NOMEM;
  memcpy(copy, kept.data.get(), size_t(n));
  *buf = copy;
  return int(n);
}

} // namespace

void use_kept_recv_buffer(nl_sock *sk) {
  nl_cb *cb = nl_socket_get_cb(sk);
  if (cb == nullptr)
    return;
  nl_cb_overwrite_recv(cb, recv_into_kept_buffer);
  nl_cb_put(cb);
}

} // namespace quenta
