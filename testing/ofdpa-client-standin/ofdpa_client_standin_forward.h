// Where the stand-in's calls go. By default they act on the objects of this
// process. When the environment variable OFDPA_SIM_SOCKET names the socket of
// a simulated switch, every call (except ofdpaPortTypeSet) is handed to that
// switch, as the real library hands its calls to the switch agent, and acts
// on the switch's objects there; a switch that cannot be reached makes the
// call fail with OFDPA_E_RPC. The call log and scripted failures are then
// the switch's (its control commands lib-calls and fail).
#pragma once

#include <string>
#include <vector>

namespace ofdpa_standin {

constexpr const char *SIM_SOCKET_ENV = "OFDPA_SIM_SOCKET";

// Replaces the choice the environment made: a socket path, or "" to keep the
// calls in this process. The simulated switch itself calls it with "".
void set_forwarding(const std::string &socket_path);

// The switch side: runs one forwarded call here. words are the request after
// its verb: the function name and one word per argument. Returns the result
// line ("<result> <argument>..."), or "" with *error set when the request is
// malformed; nothing is called then.
std::string serve_call(const std::vector<std::string> &words, std::string *error);

} // namespace ofdpa_standin
