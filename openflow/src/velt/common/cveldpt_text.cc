/*
 * Prints a header line for the channel, then visits its connections and writes each one's versions
 * and flags, its auxid and, where the state has a name, a state line. All of it goes straight into
 * the caller's stream.
 */
#include <velt/common/cveldpt_text.h>

#include <velt/common/cauxid.h>
#include <velt/common/cvelconn.h>

namespace velt {

namespace {

// The state names by connection state; states without a name print no line.
const char *state_text(int state) {
  switch (state) {
  case cvelconn::STATE_NEGOTIATION_FAILED: return "-NEGOTIATION-FAILED-";
  case cvelconn::STATE_CLOSING: return "-CLOSING-";
  case cvelconn::STATE_DISCONNECTED: return "-DISCONNECTED-";
  case cvelconn::STATE_CONNECT_PENDING: return "-CONNECT-PENDING-";
  case cvelconn::STATE_ACCEPT_PENDING: return "-ACCEPT-PENDING-";
  case cvelconn::STATE_NEGOTIATING: return "-NEGOTIATING-";
  case cvelconn::STATE_NEGOTIATING2: return "-NEGOTIATING2-";
  case cvelconn::STATE_ESTABLISHED: return "-ESTABLISHED-";
  // Null tells the caller to skip the state line; it must be tested first, because a null
  // character pointer may not be streamed.
  default: return nullptr;
  }
}

} // namespace

std::ostream &operator<<(std::ostream &os, const cveldpt &dpt) {
  const cvelchan &chan = dpt.get_channel();
  // The cast is needed for a version held in a uint8_t, which would stream as a character: 4 would
  // come out as a control code, not as a digit.
  os << "<cveldpt >" << dpt.get_dptid() << "<cvelchan established:" << chan.is_established()
     << " ofp-version: " << static_cast<unsigned>(dpt.get_version()) << " >" << std::endl;
  chan.for_each_conn([&os](const cvelconn &conn) {
    os << "<cvelconn ofp-version: " << static_cast<unsigned>(conn.get_version())
       << " openflow-connection-established: " << conn.is_established()
       << " transport-connection-established: " << conn.get_socket().is_established() << " >" << std::endl;
    os << conn.get_auxid();
    if (const char *state = state_text(conn.get_state()))
      os << "<state: " << state << " >" << std::endl;
  });
  return os;
}

} // namespace velt
