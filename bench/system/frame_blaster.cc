// Sends frames of one size out of a Linux interface as fast as it can for a
// time, and prints how many it sent. The tap-path benchmark of run.sh sends
// with it into a port device (towards the switch) and into the far end of a
// port's wire (towards Linux).
//
//   frame_blaster <interface> <frame bytes> <seconds>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: frame_blaster <interface> <frame bytes> <seconds>\n");
    return 2;
  }
  const unsigned ifindex = if_nametoindex(argv[1]);
  const size_t size = std::strtoul(argv[2], nullptr, 10);
  const double seconds = std::strtod(argv[3], nullptr);
  if (ifindex == 0 || size < 60 || size > 9000 || seconds <= 0) {
    std::fprintf(stderr, "frame_blaster: bad arguments\n");
    return 2;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW, 0);
  sockaddr_ll a{};
  a.sll_family = AF_PACKET;
  a.sll_ifindex = static_cast<int>(ifindex);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0) {
    std::perror("frame_blaster: socket");
    return 1;
  }
  // Broadcast, a locally administered source, the local experimental
  // Ethertype: nothing in Linux answers it.
  std::vector<unsigned char> frame(size, 0);
  for (int i = 0; i < 6; ++i)
    frame[i] = 0xff;
  const unsigned char src[6] = {0x02, 0x00, 0x00, 0x00, 0xbe, 0x01};
  std::copy(src, src + 6, frame.begin() + 6);
  frame[12] = 0x88;
  frame[13] = 0xb5;
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  unsigned long sent = 0;
  while (std::chrono::steady_clock::now() < end) {
    for (int burst = 0; burst < 64; ++burst) {
      if (send(fd, frame.data(), frame.size(), 0) == static_cast<ssize_t>(frame.size()))
        ++sent;
      else if (errno != ENOBUFS && errno != EAGAIN)
        break;
    }
  }
  std::printf("%lu\n", sent);
  return 0;
}
