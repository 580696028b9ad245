/*
 * Plays the switch end of an OpenFlow 1.3 connection over loopback TCP, with each message built
 * byte by byte. connect() opens the socket, sends HELLO and starts a thread in serve(), which cuts
 * the received stream into whole messages and hands them one at a time to answer(). The test's
 * thread and the serving thread meet in the atomic flags and in fd_, which has no lock: it is set
 * before the thread starts and closed only after the join in disconnect().
 */
#include "scripted_agent.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace e2e {

namespace {

enum : uint8_t {
  HELLO = 0,
  ECHO_REQUEST = 2,
  ECHO_REPLY = 3,
  FEATURES_REQUEST = 5,
  FEATURES_REPLY = 6,
  MULTIPART_REQUEST = 18,
  MULTIPART_REPLY = 19,
  BARRIER_REQUEST = 20,
  BARRIER_REPLY = 21,
};
enum : uint16_t { MP_DESC = 0, MP_PORT_DESC = 13 };
constexpr uint16_t MP_REPLY_MORE = 1;
constexpr size_t port_size = 64;
// Ports per multipart reply: a message is at most 65535 bytes.
constexpr size_t ports_per_reply = 1000;

// Appends the low bytes of v in network order: put(out, 0x840, 4) adds 00 00 08 40. Higher bytes
// are dropped silently, so a length has to fit its 16 bits.
void put(std::string &out, uint64_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i)
    out += static_cast<char>(v >> (8 * i));
}

// Reads big-endian without a bounds check; the caller makes sure that in holds at + bytes bytes.
uint64_t get(const std::string &in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i)
    v = v << 8 | static_cast<uint8_t>(in[at + i]);
  return v;
}

// The length counts these 8 header bytes too, so message() adds them to the body's size.
std::string header(uint8_t type, size_t length, uint32_t xid) {
  std::string h;
  put(h, 4, 1);
  put(h, type, 1);
  put(h, length, 2);
  put(h, xid, 4);
  return h;
}

std::string message(uint8_t type, uint32_t xid, const std::string &body) {
  return header(type, 8 + body.size(), xid) + body;
}

// The multipart header takes another 8 bytes, 4 of them padding, so even an empty reply is 16
// bytes long.
std::string multipart_reply(uint32_t xid, uint16_t type, uint16_t flags, const std::string &body) {
  std::string b;
  put(b, type, 2);
  put(b, flags, 2);
  put(b, 0, 4);
  return message(MULTIPART_REPLY, xid, b + body);
}

// An OpenFlow 1.3 port: up, 10 Gb/s full duplex.
std::string port_bytes(const scripted_agent::port &p) {
  std::string b;
  put(b, p.number, 4);
  put(b, 0, 4);
  // A locally administered address with the low 16 bits of the number at its end: port 258 gets
  // 02:00:00:aa:01:02.
  put(b, 0x020000aa0000ull | (p.number & 0xffff), 6);
  put(b, 0, 2);
  std::string name = p.name.substr(0, 16);
  name.resize(16, '\0');
  b += name;
  put(b, 0, 4);       // config
  put(b, 0, 4);       // state: link up
  put(b, 0x840, 4);   // curr: 10 Gb/s full duplex, copper
  put(b, 0, 4);
  put(b, 0, 4);
  put(b, 0, 4);
  put(b, 10000000, 4); // curr_speed, kb/s
  put(b, 10000000, 4);
  return b;
}

} // namespace

std::vector<scripted_agent::port> scripted_agent::numbered(const std::string &prefix, uint32_t count) {
  std::vector<port> ports;
  for (uint32_t n = 1; n <= count; ++n)
    ports.push_back(port{n, prefix + std::to_string(n)});
  return ports;
}

scripted_agent::scripted_agent(uint64_t dpid, std::vector<port> ports) : dpid_(dpid), ports_(std::move(ports)) {}

scripted_agent::~scripted_agent() { disconnect(); }

bool scripted_agent::connect(uint16_t port) {
  disconnect();
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
  // HELLO goes out before the thread exists; from then on only that thread sends, so messages
  // cannot interleave.
  if (::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof(a)) != 0 || !send(header(HELLO, 8, 1))) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  stop_ = false;
  open_ = true;
  thread_ = std::thread(&scripted_agent::serve, this);
  return true;
}

// The order matters: closing fd_ before the join could let serve() poll a descriptor number that
// is already in use for something else. Without a connection this only sets the flags, so
// connect() and the destructor can call it at any time.
void scripted_agent::disconnect() {
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  open_ = false;
}

bool scripted_agent::send(const std::string &bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One call may take only part of the bytes. MSG_NOSIGNAL turns a connection closed by quentad
    // into an error here instead of a SIGPIPE that would end the test process.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void scripted_agent::answer(const std::string &msg) {
  const uint8_t type = static_cast<uint8_t>(msg[1]);
  const uint32_t xid = static_cast<uint32_t>(get(msg, 4, 4));
  switch (type) {
  case ECHO_REQUEST:
    send(message(ECHO_REPLY, xid, msg.substr(8)));
    break;
  case BARRIER_REQUEST:
    send(message(BARRIER_REPLY, xid, ""));
    break;
  case FEATURES_REQUEST: {
    std::string b;
    put(b, dpid_, 8);
    put(b, 0, 4);    // buffers
    put(b, 254, 1);  // tables
    put(b, 0, 1);    // auxiliary id
    put(b, 0, 2);
    put(b, 0x4f, 4); // capabilities
    put(b, 0, 4);
    send(message(FEATURES_REPLY, xid, b));
    break;
  }
  case MULTIPART_REQUEST: {
    if (msg.size() < 16)
      break;
    const uint16_t mp = static_cast<uint16_t>(get(msg, 8, 2));
    if (mp == MP_DESC) {
      std::string body;
      for (size_t len : {256, 256, 256, 32, 256}) {
        std::string field = "scripted agent";
        field.resize(len, '\0');
        body += field;
      }
      send(multipart_reply(xid, MP_DESC, 0, body));
    } else if (mp == MP_PORT_DESC) {
      // A port takes 64 bytes, so a full reply has 16 + 1000 * 64 = 64016. For 2500 ports the
      // replies carry 1000, 1000 and 500, the first two flagged MP_REPLY_MORE. The test for at ==
      // 0 gives an empty port list its one empty reply.
      for (size_t at = 0; at == 0 || at < ports_.size(); at += ports_per_reply) {
        std::string body;
        const size_t end = std::min(ports_.size(), at + ports_per_reply);
        for (size_t i = at; i < end; ++i)
          body += port_bytes(ports_[i]);
        if (!send(multipart_reply(xid, MP_PORT_DESC, end < ports_.size() ? MP_REPLY_MORE : 0, body)))
          return;
      }
      ports_sent_ = true;
    } else {
      // Statistics and everything else: an empty answer.
      send(multipart_reply(xid, mp, 0, ""));
    }
    break;
  }
  default:
    break; // modifications, packet-outs: dropped
  }
}

void scripted_agent::serve() {
  std::string in;
  char buf[65536];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 50 ms limit is what lets the loop notice stop_ while quentad is silent.
    if (::poll(&p, 1, 50) <= 0)
      continue;
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0)
      break;
    in.append(buf, static_cast<size_t>(n));
    // TCP keeps no message borders: with 20 bytes holding an 8-byte message and 12 bytes of a
    // 16-byte one, the first is answered and the rest waits for 4 more.
    while (in.size() >= 8) {
      const size_t len = get(in, 2, 2);
      // A length below the header's own size cannot be skipped over; 0 would erase nothing and
      // loop forever.
      if (len < 8) {
        stop_ = true;
        break;
      }
      if (in.size() < len)
        break;
      answer(in.substr(0, len));
      in.erase(0, len);
    }
  }
  open_ = false;
}

} // namespace e2e
