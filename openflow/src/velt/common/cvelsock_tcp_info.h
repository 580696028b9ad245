#pragma once
// The figures of a TCP connection's sending side that only the kernel
// knows, read with TCP_INFO. Kept apart from the socket: the kernel's
// structure comes from its own header, which the C library's TCP header
// cannot share a unit with.
#include <cstdint>

namespace velt {

struct tcp_tx_figures {
  // Our bytes the peer acknowledged; -1 when the kernel does not say.
  int64_t acked = -1;
  // The receive window the peer advertised last, scaled; -1 when the
  // kernel does not say.
  int64_t peer_window = -1;
};

// false when TCP_INFO cannot be read at all.
bool read_tcp_tx_figures(int fd, tcp_tx_figures &out);

} // namespace velt
