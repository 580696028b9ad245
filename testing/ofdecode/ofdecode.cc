/*
 * Runs ovs-ofctl and tshark as child processes and turns their output into results about OpenFlow
 * messages. A plain tool call goes through run, which forks the tool with spawn and collects its
 * merged output and exit status with finish; tshark reads a capture file that write_pcap builds in
 * a temporary directory. ovs_capture works the other way round: it listens on loopback, starts
 * ovs-ofctl against that port and plays the switch until the connection ends. No state is kept
 * between calls, but a child that spawn started must go through finish, which closes its pipe and
 * reaps it.
 */
#include "ofdecode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace ofdecode {

namespace {

// Bounds the reading of a tool's output and, in ovs_capture, the wait for the tool to connect.
constexpr int tool_timeout_ms = 20000;

// A started tool; pid stays -1 when the pipe or the fork failed, and then there is nothing to
// close or reap.
struct child {
  pid_t pid = -1;
  int out = -1;  // read end of the child's stdout+stderr
};

// Starts argv[0], looked up in PATH, with stdout and stderr on one pipe. argv must not be empty. A
// program that cannot be executed still counts as started here; it shows up later as exit status
// 127 from finish.
child spawn(const std::vector<std::string> &argv) {
  child c;
  int fds[2];
  // Close-on-exec keeps the pipe's original descriptors out of the tool; the copies that dup2
  // makes on 1 and 2 do not inherit the flag and stay open.
  if (pipe2(fds, O_CLOEXEC) != 0)
    return c;
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return c;
  }
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    std::vector<char *> args;
    for (auto &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent has to give up its write end, or finish would not see end of file when the child
  // exits.
  close(fds[1]);
  c.pid = pid;
  c.out = fds[0];
  return c;
}

// Reads the child's output until it closes, bounded in time; returns the
// exit status (-1 on timeout, after killing the child).
int finish(child &c, std::string &output, int timeout_ms = tool_timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  char buf[4096];
  bool timed_out = false;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) {
      timed_out = true;
      break;
    }
    struct pollfd p = {c.out, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    // A poll that timed out or was interrupted goes back to the deadline check, which decides
    // whether to stop.
    if (r <= 0)
      continue;
    ssize_t n = read(c.out, buf, sizeof(buf));
    if (n <= 0)
      break;
    output.append(buf, static_cast<size_t>(n));
  }
  // The pipe is closed and a late child killed before waitpid, so the wait does not hang on a tool
  // that ran out of time. Output read up to then stays in the string.
  close(c.out);
  if (timed_out)
    kill(c.pid, SIGKILL);
  int status = 0;
  waitpid(c.pid, &status, 0);
  if (timed_out)
    return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The text is kept when the tool exits with an error too, so a caller can show why; it is empty
// when nothing could be started.
result run(const std::vector<std::string> &argv, int timeout_ms = tool_timeout_ms) {
  result r;
  child c = spawn(argv);
  if (c.pid < 0)
    return r;
  r.ok = finish(c, r.text, timeout_ms) == 0;
  return r;
}

// Owns a fresh directory for one tshark run. The path stays empty when mkdtemp fails, and the user
// must check that. rmdir removes an empty directory only, so a new file put in here needs its name
// in the destructor's list.
struct tmpdir {
  std::string path;
  tmpdir() {
    char tmpl[] = "/tmp/ofdecode.XXXXXX";
    if (mkdtemp(tmpl))
      path = tmpl;
  }
  ~tmpdir() {
    if (path.empty())
      return;
    for (const char *f : {"/in.pcap"})
      unlink((path + f).c_str());
    rmdir(path.c_str());
  }
};

// Gathers exactly len bytes, since a stream may deliver a message in pieces. The timeout starts
// again for each piece; end of file, an error or silence gives false.
bool read_full(int fd, uint8_t *buf, size_t len, int timeout_ms) {
  size_t got = 0;
  while (got < len) {
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0)
      return false;
    ssize_t n = read(fd, buf + got, len - got);
    if (n <= 0)
      return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// MSG_NOSIGNAL makes a connection that the tool has closed come back as an error instead of a
// SIGPIPE that would end the test process.
bool write_full(int fd, const bytes &b) {
  size_t put = 0;
  while (put < b.size()) {
    ssize_t n = send(fd, b.data() + put, b.size() - put, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    put += static_cast<size_t>(n);
  }
  return true;
}


// Network byte order, whatever the host's: 6653 (0x19fd) becomes the bytes 19 fd.
void put16(std::string &s, uint16_t v) {
  s += static_cast<char>(v >> 8);
  s += static_cast<char>(v & 0xff);
}

void put32(std::string &s, uint32_t v) {
  put16(s, static_cast<uint16_t>(v >> 16));
  put16(s, static_cast<uint16_t>(v & 0xffff));
}

// pcap's own headers are in the writer's byte order, marked by the magic.
template <typename T> void put_host(std::string &s, T v) {
  s.append(reinterpret_cast<const char *>(&v), sizeof(v));
}

// Ethernet, IPv4 and TCP from port 40000+i to 6653 around each message.
bool write_pcap(const std::string &path, const std::vector<bytes> &msgs) {
  std::string f;
  put_host<uint32_t>(f, 0xa1b2c3d4);
  put_host<uint16_t>(f, 2);
  put_host<uint16_t>(f, 4);
  put_host<uint32_t>(f, 0);
  put_host<uint32_t>(f, 0);
  put_host<uint32_t>(f, 262144);
  put_host<uint32_t>(f, 1);  // Ethernet
  for (size_t i = 0; i < msgs.size(); i++) {
    const bytes &m = msgs[i];
    // The IPv4 total length has 16 bits and covers 40 bytes of IP and TCP headers, so a message
    // may have at most 65495 bytes. A longer one fails the whole file.
    if (m.size() > 65535 - 40)
      return false;
    std::string p;
    // The length is given because the literal contains zero bytes, at which a plain C string would
    // end.
    p.append("\x02\x00\x00\x00\x00\x02\x02\x00\x00\x00\x00\x01\x08\x00", 14);
    std::string ip;
    ip += '\x45';
    ip += '\0';
    put16(ip, static_cast<uint16_t>(40 + m.size()));
    put16(ip, static_cast<uint16_t>(i));
    put16(ip, 0x4000);
    ip += '\x40';
    ip += '\x06';
    put16(ip, 0);
    put32(ip, 0x0a000001);
    put32(ip, 0x0a000002);
    // The header checksum is the complement of the one's complement sum of the ten 16-bit words,
    // taken while its own field is still zero. For the first message with 8 bytes of payload the
    // words add up to 0xd939, so bytes 10 and 11 become 26 c6.
    uint32_t sum = 0;
    for (size_t k = 0; k < ip.size(); k += 2)
      sum += static_cast<uint8_t>(ip[k]) << 8 | static_cast<uint8_t>(ip[k + 1]);
    while (sum >> 16)
      sum = (sum & 0xffff) + (sum >> 16);
    ip[10] = static_cast<char>(~sum >> 8);
    ip[11] = static_cast<char>(~sum & 0xff);
    p += ip;
    // A source port of its own makes each message a separate TCP stream; the numbers repeat after
    // 20000 messages.
    put16(p, static_cast<uint16_t>(40000 + i % 20000));
    put16(p, 6653);
    put32(p, 1);
    put32(p, 0);
    p += '\x50';
    p += '\x18';  // PSH, ACK
    put16(p, 65535);
    put32(p, 0);  // checksum (not verified by default) and urgent pointer
    p.append(reinterpret_cast<const char *>(m.data()), m.size());
    // The record header: the index serves as the time in seconds, then zero microseconds, then the
    // captured and the original length, which are equal as nothing is cut off.
    put_host<uint32_t>(f, static_cast<uint32_t>(i));
    put_host<uint32_t>(f, 0);
    put_host<uint32_t>(f, static_cast<uint32_t>(p.size()));
    put_host<uint32_t>(f, static_cast<uint32_t>(p.size()));
    f += p;
  }
  std::ofstream o(path, std::ios::binary);
  o.write(f.data(), static_cast<std::streamsize>(f.size()));
  return static_cast<bool>(o);
}

// tshark -V starts each packet's tree with "Frame <n>: " in the first column.
std::vector<std::string> split_frames(const std::string &text) {
  std::vector<std::string> frames;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // Requiring a digit after "Frame " keeps other lines that begin with that word from opening a
    // new frame. Lines ahead of the first frame, such as warnings, are dropped.
    if (line.compare(0, 6, "Frame ") == 0 && line.size() > 6 && isdigit(static_cast<unsigned char>(line[6])))
      frames.emplace_back();
    if (!frames.empty())
      frames.back() += line + "\n";
  }
  return frames;
}

}  // namespace

// The length field counts the 8 header bytes as well: a body of 4 bytes gives 00 0c. It has 16
// bits, so the body may have at most 65527 bytes.
bytes wrap(uint8_t version, uint8_t type, const bytes &body, uint32_t xid) {
  bytes m(8 + body.size());
  size_t len = m.size();
  m[0] = version;
  m[1] = type;
  m[2] = static_cast<uint8_t>(len >> 8);
  m[3] = static_cast<uint8_t>(len);
  for (int i = 0; i < 4; i++)
    m[4 + i] = static_cast<uint8_t>(xid >> (24 - 8 * i));
  for (size_t i = 0; i < body.size(); i++)
    m[8 + i] = body[i];
  return m;
}

std::string to_hex(const bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) {
    s += digits[c >> 4];
    s += digits[c & 0xf];
  }
  return s;
}

// Skips characters that are not hex digits, so dumps with spaces or colons can be pasted in. A
// last digit without a partner is dropped: "1a 2" gives the single byte 1a.
bytes from_hex(const std::string &hex) {
  bytes b;
  int hi = -1;
  for (char ch : hex) {
    int v;
    if (ch >= '0' && ch <= '9')
      v = ch - '0';
    else if (ch >= 'a' && ch <= 'f')
      v = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F')
      v = ch - 'A' + 10;
    else
      continue;
    if (hi < 0) {
      hi = v;
    } else {
      b.push_back(static_cast<uint8_t>(hi << 4 | v));
      hi = -1;
    }
  }
  return b;
}

result ovs_print(const bytes &msg) {
  return run({"ovs-ofctl", "ofp-print", to_hex(msg)});
}

dissection tshark_dissect(const bytes &msg) {
  // The result has one entry for the one message, also on failure, so front() is valid.
  return tshark_dissect_all({msg}).front();
}

std::vector<dissection> tshark_dissect_all(const std::vector<bytes> &msgs) {
  std::vector<dissection> out(msgs.size());
  tmpdir dir;
  if (dir.path.empty() || msgs.empty())
    return out;
  if (!write_pcap(dir.path + "/in.pcap", msgs)) {
    for (auto &d : out)
      d.text = "cannot write the capture file";
    return out;
  }
  // One run for all: under load a start of tshark takes seconds.
  result r = run({"tshark", "-n", "-r", dir.path + "/in.pcap", "-o", "tcp.analyze_sequence_numbers:FALSE",
                  "-d", "tcp.port==6653,openflow", "-V"},
                 tool_timeout_ms + 500 * static_cast<int>(msgs.size()));
  std::vector<std::string> frames = split_frames(r.text);
  for (size_t i = 0; i < out.size(); i++) {
    dissection &d = out[i];
    // Frames match messages by position. Where tshark printed fewer frames than there are
    // messages, the rest are not ok and carry the tool's whole output as the explanation.
    d.ok = r.ok && i < frames.size();
    d.text = i < frames.size() ? frames[i] : r.text;
    d.malformed = d.text.find("Malformed Packet") != std::string::npos ||
                  d.text.find("[Expert Info (Error") != std::string::npos ||
                  d.text.find("Dissector bug") != std::string::npos;
  }
  return out;
}

captured ovs_capture(uint8_t version, const std::string &command,
                     const std::vector<std::string> &args) {
  captured cap;
  int ls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (ls < 0)
    return cap;
  struct sockaddr_in sin = {};
  sin.sin_family = AF_INET;
  sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the kernel picks a free one and getsockname tells which.
  // Listening starts before the tool does, so its connect cannot come too early.
  socklen_t slen = sizeof(sin);
  if (bind(ls, reinterpret_cast<struct sockaddr *>(&sin), sizeof(sin)) != 0 || listen(ls, 1) != 0 ||
      getsockname(ls, reinterpret_cast<struct sockaddr *>(&sin), &slen) != 0) {
    close(ls);
    return cap;
  }
  static const char *names[] = {"", "OpenFlow10", "OpenFlow11", "OpenFlow12", "OpenFlow13"};
  // Wire versions 1 to 4 index the names, so 4 is OpenFlow13.
  std::vector<std::string> argv = {"ovs-ofctl", "--no-names", "-O", version < 5 ? names[version] : "OpenFlow13",
                                   command, "tcp:127.0.0.1:" + std::to_string(ntohs(sin.sin_port))};
  argv.insert(argv.end(), args.begin(), args.end());
  child c = spawn(argv);
  if (c.pid < 0) {
    close(ls);
    return cap;
  }
  struct pollfd p = {ls, POLLIN, 0};
  int fd = -1;
  if (poll(&p, 1, tool_timeout_ms) > 0)
    fd = accept4(ls, nullptr, nullptr, SOCK_CLOEXEC);
  close(ls);
  if (fd >= 0) {
    // Barrier request is type 18 in OpenFlow 1.0 and 20 in the later versions used here; the reply
    // is the next number, 19 or 21.
    const uint8_t barrier_req = version == 1 ? 18 : 20;
    for (;;) {
      uint8_t hdr[8];
      if (!read_full(fd, hdr, 8, 5000))
        break;
      size_t len = static_cast<size_t>(hdr[2]) << 8 | hdr[3];
      // A length below the header's own size would underflow len - 8 further down, so the exchange
      // ends there.
      if (len < 8)
        break;
      bytes m(hdr, hdr + 8);
      m.resize(len);
      if (len > 8 && !read_full(fd, m.data() + 8, len - 8, 5000))
        break;
      uint8_t type = hdr[1];
      bytes reply;
      if (type == 0) {  // hello: answer with our version only
        reply = wrap(version, 0, {}, 0);
        // The reply takes over the request's xid, by which the tool matches the two.
        std::memcpy(reply.data() + 4, hdr + 4, 4);
      } else if (type == 2) {  // echo request
        reply = m;
        reply[0] = version;
        reply[1] = 3;
      } else if (type == barrier_req) {
        reply = wrap(version, static_cast<uint8_t>(barrier_req + 1), {}, 0);
        std::memcpy(reply.data() + 4, hdr + 4, 4);
      } else {
        // Messages that are not hello, echo request or barrier request are kept with their header
        // and get no answer.
        cap.messages.push_back(m);
      }
      if (!reply.empty() && !write_full(fd, reply))
        break;
    }
    // Our end is closed before finish waits, so a tool still reading sees the connection end.
    close(fd);
  }
  cap.ok = finish(c, cap.tool_output) == 0;
  return cap;
}

bool tools_available() {
  return run({"ovs-ofctl", "--version"}).ok && run({"tshark", "--version"}).ok &&
         run({"text2pcap", "--version"}).ok;
}

}  // namespace ofdecode
