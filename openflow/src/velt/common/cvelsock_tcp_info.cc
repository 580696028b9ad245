#include <velt/common/cvelsock_tcp_info.h>

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace velt {

namespace {
// Whether the kernel filled the field in: an older kernel hands back a
// shorter structure than this header describes.
#define VELT_TCPI_HAS(len, field) ((len) >= offsetof(struct tcp_info, field) + sizeof(((struct tcp_info *)0)->field))
} // namespace

bool read_tcp_tx_figures(int fd, tcp_tx_figures &out) {
  struct tcp_info info = {};
  socklen_t len = sizeof(info);
  out = tcp_tx_figures();
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
    return false;
  const size_t got = len;
  if (VELT_TCPI_HAS(got, tcpi_bytes_acked))
    out.acked = static_cast<int64_t>(info.tcpi_bytes_acked);
  if (VELT_TCPI_HAS(got, tcpi_snd_wnd))
    out.peer_window = static_cast<int64_t>(info.tcpi_snd_wnd);
  return true;
}

#undef VELT_TCPI_HAS

} // namespace velt
