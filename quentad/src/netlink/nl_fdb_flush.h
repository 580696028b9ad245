// quenta::nl_fdb_flush: deletes the kernel's forwarding entries of one
// bridge port in one VLAN with a single bulk request.
#pragma once

#include <cstdint>

extern "C" {
struct nl_sock;
}

namespace quenta {

class nl_fdb_flush {
public:
  nl_fdb_flush();
  ~nl_fdb_flush();
  nl_fdb_flush(const nl_fdb_flush &) = delete;
  nl_fdb_flush &operator=(const nl_fdb_flush &) = delete;

  // Deletes the entries of the port in the VLAN (every VLAN for 0) whose
  // flags include all of flags (NTF_*). 0, or a negative libnl error after
  // logging it: the kernel refused (the port is gone, say) or the request
  // could not be made.
  int flush_fdb(int port_ifindex, uint16_t vid, uint8_t flags);

private:
  nl_sock *sock = nullptr;
  int sock_error = 0; // why the socket could not be connected
};

} // namespace quenta
