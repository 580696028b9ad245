#pragma once
// The owner of a channel (a datapath or controller handle). A channel reports
// every event of its connections upward through this interface, after
// call_env has confirmed that the owner is still alive.

#include <cstdint>
#include <set>

#include <velt/common/crwlock.h>

namespace velt {

class cvelchan;
class cvelconn;
namespace openflow {
class cofmsg;
}

class cvelchan_env {
public:
  cvelchan_env();
  cvelchan_env(const cvelchan_env &) : cvelchan_env() {}
  cvelchan_env &operator=(const cvelchan_env &) { return *this; }
  virtual ~cvelchan_env();

  // The main connection is up; the channel keeps the version.
  virtual void handle_established(cvelchan &chan, uint8_t ofp_version) = 0;
  // The main connection closed (the auxiliary ones closed with it).
  virtual void handle_closed(cvelchan &chan) = 0;
  virtual void handle_established(cvelchan &chan, cvelconn &conn, uint8_t ofp_version) = 0;
  virtual void handle_connect_refused(cvelchan &chan, cvelconn &conn) = 0;
  virtual void handle_connect_failed(cvelchan &chan, cvelconn &conn) = 0;
  virtual void handle_accept_failed(cvelchan &chan, cvelconn &conn) = 0;
  virtual void handle_negotiation_failed(cvelchan &chan, cvelconn &conn) = 0;
  virtual void handle_closed(cvelchan &chan, cvelconn &conn) = 0;
  // The implementation owns msg from the call on.
  virtual void handle_recv(cvelchan &chan, cvelconn &conn, openflow::cofmsg *msg) = 0;
  virtual void congestion_occurred_indication(cvelchan &chan, cvelconn &conn) = 0;
  virtual void congestion_solved_indication(cvelchan &chan, cvelconn &conn) = 0;
  virtual void handle_transaction_timeout(cvelchan &chan, cvelconn &conn, uint32_t xid, uint8_t type,
                                          uint16_t multipart_type) {}

  // env itself while it is registered; throws eVelChanNotFound otherwise.
  static cvelchan_env &call_env(cvelchan_env *env);

  static std::set<cvelchan_env *> channel_envs;
  static crwlock channel_envs_lock;
};

} // namespace velt
