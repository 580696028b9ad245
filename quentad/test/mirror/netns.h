// Network namespaces of the mirror's tests and the shell commands run in
// them.
#pragma once

#include <string>

namespace quenta::test {

// Moves the calling thread into a network and mount namespace of its own,
// with its own /sys (so that /sys/class/net shows this namespace) and /run,
// and brings lo up. Call it before the test starts any thread: threads and
// processes started afterwards inherit the namespaces. False with the reason
// in *why when not permitted.
bool enter_private_netns(std::string *why);

// Makes /proc/sys/net/core/{r,w}mem_max read as bytes for this process's
// mount namespace (the kernel's limits stay): the mirror sizes its netlink
// buffers from them, and buffers of megabytes per received message make
// sanitizer builds crawl.
bool limit_socket_buffer_sizes(int bytes, std::string *why);

struct command_result {
  int status;      // the exit status, -1 when the command could not run
  std::string out; // stdout and stderr
};

// Runs a command with /bin/sh.
command_result sh(const std::string &command);

// The ifindex of an interface, 0 when there is none.
int ifindex_of(const std::string &name);

// The number of descriptors the process has open.
int open_descriptors();

} // namespace quenta::test
