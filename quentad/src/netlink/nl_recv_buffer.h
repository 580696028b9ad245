#pragma once
// Reading a netlink socket whose message buffer is as large as its receive
// buffer. The library allocates that whole buffer for every datagram it
// reads and frees it again; with the system's largest receive buffer that
// is megabytes per kernel event, which the allocator maps and unmaps (or,
// built with a sanitizer, poisons) each time. Here one buffer of that size
// per thread takes every datagram, and the library gets a copy of just the
// datagram, with the same results and errors as its own reading gives. The
// buffer is left uninitialised: only the pages that datagrams reach (tens
// of KiB, dumps included) become memory of the process, however large the
// limit the buffer is sized from.
struct nl_sock;

namespace quenta {

// Makes the socket's reads go through the kept buffer.
void use_kept_recv_buffer(nl_sock *sk);

} // namespace quenta
