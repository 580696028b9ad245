/*
 * Gives a test process its own network and mount namespace and runs shell commands there.
 * enter_private_netns has to come first: limit_socket_buffer_sizes writes under the /run it mounts
 * and binds over /proc files, which must stay in the private mount namespace. Commands started by
 * sh are children of the caller and so inherit both namespaces.
 */
#include "netns.h"

#include <dirent.h>
#include <net/if.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quenta::test {

bool enter_private_netns(std::string *why) {
  // Reads errno, so it has to be called straight after the call that failed.
  auto fail = [&](const char *what) {
    *why = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0)
    return fail("unshare");
  // A new mount namespace takes over the propagation of the old one; without this step the mounts
  // below could spread to the host.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return fail("mount --make-rprivate /");
  if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
    return fail("mount sysfs");
  if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0)
    return fail("mount /run");
  command_result lo = sh("ip link set lo up");
  if (lo.status != 0) {
    *why = "ip link set lo up: " + lo.out;
    return false;
  }
  return true;
}

bool limit_socket_buffer_sizes(int bytes, std::string *why) {
  const std::string value = "/run/socket_buffer_max";
  FILE *f = std::fopen(value.c_str(), "w");
  if (!f) {
    *why = value + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(f, "%d\n", bytes);
  std::fclose(f);
  for (const char *limit :
       {"/proc/sys/net/core/rmem_max", "/proc/sys/net/core/wmem_max"})
    if (mount(value.c_str(), limit, nullptr, MS_BIND, nullptr) != 0) {
      *why = std::string("bind ") + limit + ": " + std::strerror(errno);
      return false;
    }
  return true;
}

command_result sh(const std::string &command) {
  command_result r{-1, ""};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
    r.out.append(buf, n);
  int status = pclose(p);
  // A command ended by a signal has no exit status and gives -1, like one popen could not start.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

int ifindex_of(const std::string &name) {
  return static_cast<int>(if_nametoindex(name.c_str()));
}

int open_descriptors() {
  int n = 0;
  if (DIR *d = opendir("/proc/self/fd")) {
    while (readdir(d))
      ++n;
    closedir(d);
  }
  return n;
}

} // namespace quenta::test
