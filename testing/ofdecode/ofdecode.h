#pragma once
// Test helper: what tools nobody here wrote make of OpenFlow bytes.
#include <cstdint>
#include <string>
#include <vector>

namespace ofdecode {

using bytes = std::vector<uint8_t>;

// Puts the 8-byte OpenFlow header (version, type, length, xid) in front of a body.
bytes wrap(uint8_t version, uint8_t type, const bytes &body, uint32_t xid = 1);

std::string to_hex(const bytes &b);
bytes from_hex(const std::string &hex);

struct result {
  bool ok = false;      // the tool ran and exited with 0
  std::string text;     // its standard output and standard error
};

// `ovs-ofctl ofp-print <hex>`: decodes OpenFlow 1.0, 1.2 and 1.3.
result ovs_print(const bytes &msg);

struct dissection {
  bool ok = false;         // tshark ran
  bool malformed = false;  // the dissector reported a malformed or errored packet
  std::string text;        // verbose dissection
};

// The message as the payload of one TCP segment to port 6653, dissected by
// tshark's OpenFlow dissector (1.0 and 1.3; it has none for 1.2).
dissection tshark_dissect(const bytes &msg);

// The same for many messages with one run of tshark (its start-up dominates
// a dissection); each message is a connection of its own, so one that the
// dissector finds short or long cannot run into the next. One result per
// message, in order.
std::vector<dissection> tshark_dissect_all(const std::vector<bytes> &msgs);

// Lets `ovs-ofctl -O <OpenFlow1x> <command> tcp:127.0.0.1:<port> <args...>`
// connect to a listener of our own that answers hello, echo and barrier, and
// returns every message the tool sent other than those (the flow-mods,
// group-mods ...). Bounded in time; an empty result means the tool failed.
struct captured {
  bool ok = false;
  std::string tool_output;
  std::vector<bytes> messages;
};
captured ovs_capture(uint8_t version, const std::string &command,
                     const std::vector<std::string> &args);

// True when both tools are on this machine.
bool tools_available();

}  // namespace ofdecode
