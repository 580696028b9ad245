/*
 * Records a connection's callbacks as named events and speaks the peer's side of OpenFlow with
 * hand-built bytes. The callbacks store messages and timed-out xids, which tests read back through
 * accessors that go through locked. The byte builders start from a header and add the body in
 * network byte order; raw_switch_conn chains them: connect, send HELLO, wait for type 5, then
 * answer with the xid it carried.
 */
#pragma once
// A recording connection owner and raw OpenFlow byte builders for the
// connection tests.

#include <functional>

#include <velt/common/cvelconn.h>

#include "sock_util.h"

namespace oftrans_test {

// Owns the messages it is given: pointers from recv_msg stay valid until the recorder is
// destroyed. The connection must have stopped calling back by then, as the destructor walks msgs
// without locked.
class conn_recorder : public velt::cvelconn_env, public event_log {
public:
  ~conn_recorder() override {
    for (auto *m : msgs)
      delete m;
  }
  void handle_established(velt::cvelconn &, uint8_t v) override {
    // Stored before the event is noted, so a test that waited for the event finds the version set.
    version = v;
    note("established");
  }
  void handle_connect_refused(velt::cvelconn &) override { note("connect_refused"); }
  void handle_connect_failed(velt::cvelconn &) override { note("connect_failed"); }
  void handle_accept_failed(velt::cvelconn &) override { note("accept_failed"); }
  void handle_negotiation_failed(velt::cvelconn &) override { note("negotiation_failed"); }
  void handle_closed(velt::cvelconn &) override { note("closed"); }
  void handle_recv(velt::cvelconn &c, velt::openflow::cofmsg *msg) override {
    // The hook runs before the message is recorded, so it has returned by the time the recv event
    // is noted. It must not delete msg, which is stored next and deleted by the destructor.
    if (on_recv)
      on_recv(c, msg);
    note_with("recv", [&] { msgs.push_back(msg); });
  }
  void congestion_occurred_indication(velt::cvelconn &) override { note("congestion_occurred"); }
  void congestion_solved_indication(velt::cvelconn &) override { note("congestion_solved"); }
  void handle_transaction_timeout(velt::cvelconn &, uint32_t xid, uint8_t, uint16_t) override {
    note_with("transaction_timeout", [&] { timed_out.push_back(xid); });
  }
  std::vector<uint8_t> recv_types() {
    return locked([&] {
      std::vector<uint8_t> t;
      for (auto *m : msgs)
        t.push_back(m->get_type());
      return t;
    });
  }
  velt::openflow::cofmsg *recv_msg(size_t i) {
    return locked([&]() -> velt::openflow::cofmsg * { return i < msgs.size() ? msgs[i] : nullptr; });
  }
  std::vector<uint32_t> timeouts() {
    return locked([&] { return timed_out; });
  }
  std::function<void(velt::cvelconn &, velt::openflow::cofmsg *)> on_recv;
  std::atomic<int> version{0};

private:
  std::vector<velt::openflow::cofmsg *> msgs;
  std::vector<uint32_t> timed_out;
};

inline velt::openflow::cofhello_elem_versionbitmap versions(std::initializer_list<uint8_t> vs) {
  velt::openflow::cofhello_elem_versionbitmap vb;
  for (uint8_t v : vs)
    vb.add_ofp_version(v);
  return vb;
}

// Accepts a switch's connection on the listener for `conn`, which speaks
// the given versions.
inline void accept_datapath(raw_listener &listener, velt::cvelconn &conn, std::initializer_list<uint8_t> vs) {
  int fd = listener.accept_one(15000);
  // A failure returns from this helper alone: tcp_accept is skipped, but the calling test goes on
  // unless it checks for fatal failures.
  ASSERT_GE(fd, 0) << "ovs-vswitchd did not connect";
  conn.tcp_accept(fd, versions(vs), velt::cvelconn::MODE_PEER_IS_DATAPATH);
}

// HELLO bytes with a version-bitmap element (none for an empty list).
inline std::vector<uint8_t> hello_bytes(uint8_t version, uint32_t xid, std::initializer_list<uint8_t> vs) {
  // Version v sets bit v, so {1, 4} gives 0x12, sent as 0, 0, 0, 0x12; v must be below 32.
  uint32_t bits = 0;
  for (uint8_t v : vs)
    bits |= 1u << v;
  auto m = header(version, 0, uint16_t(vs.size() ? 16 : 8), xid);
  if (vs.size()) {
    std::vector<uint8_t> e = {0, 1, 0, 8, uint8_t(bits >> 24), uint8_t(bits >> 16), uint8_t(bits >> 8), uint8_t(bits)};
    m.insert(m.end(), e.begin(), e.end());
  }
  return m;
}

inline std::vector<uint8_t> features_reply_bytes(uint32_t xid, uint64_t dpid, uint8_t auxid) {
  auto m = header(4, 6, 32, xid);
  m.resize(32, 0);
  for (int i = 0; i < 8; ++i)
    m[8 + i] = uint8_t(dpid >> (56 - 8 * i));
  m[20] = 254;
  m[21] = auxid;
  return m;
}

inline void send_bytes(int fd, const std::vector<uint8_t> &b) { ::send(fd, b.data(), b.size(), MSG_NOSIGNAL); }

// Sends a message as a raw peer would.
inline void send_msg(int fd, velt::openflow::cofmsg &m) {
  std::vector<uint8_t> b(m.length());
  m.pack(b.data(), b.size());
  send_bytes(fd, b);
}

inline uint32_t xid_of(const std::vector<uint8_t> &m) { return (m[4] << 24) | (m[5] << 16) | (m[6] << 8) | m[7]; }

// Reads messages until one of the given type arrives (or time runs out).
inline std::vector<uint8_t> read_until_type(int fd, uint8_t type, int ms = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    auto m = read_msg(fd, ms);
    // A result shorter than a header ends the wait, since the type byte could not be relied on.
    // Messages of other types are dropped.
    if (m.size() < 8)
      return {};
    if (m[1] == type)
      return m;
  }
  return {};
}

// A raw switch that connects to an endpoint listening on port and answers
// its FEATURES request with dpid and auxid.
struct raw_switch_conn {
  int fd = -1;
  raw_switch_conn(uint16_t port, uint64_t dpid, uint8_t auxid = 0) {
    fd = raw_connect(port);
    send_bytes(fd, hello_bytes(4, 1, {4}));
    auto req = read_until_type(fd, 5);
    // The request is a bare 8-byte header. An empty result sends no reply and leaves the
    // connection open.
    if (req.size() == 8)
      send_bytes(fd, features_reply_bytes(xid_of(req), dpid, auxid));
  }
  // A copy would close the same descriptor a second time.
  raw_switch_conn(const raw_switch_conn &) = delete;
  raw_switch_conn &operator=(const raw_switch_conn &) = delete;
  ~raw_switch_conn() {
    if (fd >= 0)
      ::close(fd);
  }
};

} // namespace oftrans_test
