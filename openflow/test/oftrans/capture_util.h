#pragma once
// A bounded tshark capture on the loopback interface, filtered on one TCP
// port, and the OpenFlow 1.3 messages tshark finds in it: an independent
// count of what went over the wire.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace oftrans_test {

struct wire_message {
  uint32_t xid = 0;
  unsigned type = 0;
};

class lo_capture {
public:
  explicit lo_capture(uint16_t port) : port(port) {
    char tmpl[] = "/tmp/oftrans-capture-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
      why = "no temporary directory";
      return;
    }
    dir = tmpl;
    pcap = dir + "/lo.pcapng";
    std::string log = dir + "/tshark.log";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<std::string> args = {"tshark", "-n", "-q", "-i", "lo", "-B", "64", "-f",
                                     "tcp port " + std::to_string(port) + " or udp port " + std::to_string(port), "-w", pcap,
                                     // never runs longer than the test needs
                                     "-a", "duration:120"};
    std::vector<char *> argv;
    for (auto &a : args)
      argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int rc = posix_spawnp(&pid, "tshark", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
      pid = -1;
      why = "tshark cannot be run";
      return;
    }
    // Running once tshark says so; gone early means no capture rights.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      std::string text = slurp(log);
      if (text.find("Capture started") != std::string::npos) {
        running = probe_seen(end);
        if (!running)
          why = "tshark captured none of the probes";
        return;
      }
      int status;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        why = "tshark cannot capture on lo: " + text;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    why = "tshark did not start capturing";
  }

  ~lo_capture() {
    stop();
    if (!dir.empty()) {
      std::remove(pcap.c_str());
      std::remove((dir + "/tshark.log").c_str());
      ::rmdir(dir.c_str());
    }
  }

  bool ok() const { return running; }
  const std::string &reason() const { return why; }

  // Ends the capture (bounded) and decodes it: every OpenFlow 1.3 message in
  // capture order. tshark reassembles messages that span TCP segments.
  std::vector<wire_message> messages() {
    // Let the last segments reach the capture before it ends.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop();
    std::vector<wire_message> out;
    std::string cmd = "tshark -n -r " + pcap + " -d tcp.port==" + std::to_string(port) +
                      ",openflow -Y openflow_v4 -T fields -E occurrence=a -E aggregator=' ' -e openflow_v4.xid "
                      "-e openflow_v4.type 2>/dev/null";
    FILE *f = popen(cmd.c_str(), "r");
    if (f == nullptr)
      return out;
    char line[65536];
    while (fgets(line, sizeof(line), f) != nullptr) {
      std::string l(line);
      auto tab = l.find('\t');
      if (tab == std::string::npos)
        continue;
      std::istringstream xids(l.substr(0, tab)), types(l.substr(tab + 1));
      std::string x, t;
      while (xids >> x && types >> t)
        out.push_back({static_cast<uint32_t>(std::stoul(x, nullptr, 0)), static_cast<unsigned>(std::stoul(t, nullptr, 0))});
    }
    pclose(f);
    return out;
  }

private:
  // The capture is on once a UDP probe to the port shows up in the file
  // (it is written packet by packet); the filter is attached a moment after
  // tshark says it started.
  bool probe_seen(std::chrono::steady_clock::time_point end) {
    struct stat st;
    off_t base = ::stat(pcap.c_str(), &st) == 0 ? st.st_size : 0;
    int u = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool seen = false;
    while (!seen && std::chrono::steady_clock::now() < end) {
      ::sendto(u, "probe", 5, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      seen = ::stat(pcap.c_str(), &st) == 0 && st.st_size > base;
    }
    ::close(u);
    return seen;
  }

  static std::string slurp(const std::string &path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  void stop() {
    if (pid <= 0)
      return;
    ::kill(pid, SIGINT);
    int status;
    for (int i = 0; i < 500; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    pid = -1;
  }

  uint16_t port;
  pid_t pid = -1;
  bool running = false;
  std::string dir, pcap, why;
};

} // namespace oftrans_test
