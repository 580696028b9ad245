// The switch state behind the OF-DPA client stand-in, its call log and its
// scripted failures. One process-wide instance (standin_state()) is what the
// C calls act on; a simulated switch in the same process can read and change
// the same objects under the same lock (with_state), for example to show
// them on its OpenFlow side.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ofdpa_client_standin.h"

namespace ofdpa_standin {

struct tunnel_port {
  std::string name;
  ofdpaTunnelPortConfig_t config{};
  std::set<uint32_t> tenants;
};

struct trunk {
  std::string name;
  uint32_t psc = 0;
  std::map<uint32_t, bool> members; // port -> active
};

struct stg {
  std::set<uint32_t> vlans;
  std::map<uint32_t, std::string> port_states; // port -> state, "all" as 0xffffffff
};

struct switch_objects {
  bool initialized = false;
  std::map<uint32_t, ofdpaTunnelTenantConfig_t> tenants;
  std::map<uint32_t, ofdpaTunnelNextHopConfig_t> next_hops;
  std::map<uint32_t, tunnel_port> tunnel_ports;
  std::map<uint32_t, trunk> trunks;
  std::map<uint32_t, stg> stgs; // group 1 is the default group and always exists
  OFDPA_CONTROL_t learning = OFDPA_DISABLE;
  ofdpaSrcMacLearnModeCfg_t learning_cfg{};
  std::map<uint32_t, uint32_t> port_learning;
  std::map<uint32_t, uint32_t> port_move_learning;
  std::set<uint32_t> mirror_ports;
  std::map<std::pair<uint32_t, uint32_t>, uint32_t> mirror_sources; // (mirror, source) -> type
  std::set<uint32_t> knet_ports;
  int32_t rx_rate = 0;
  std::vector<ofdpaFlowEntry_t> flows;
  std::map<uint32_t, std::map<uint32_t, ofdpaGroupBucketEntry_t>> groups;
};

// One library call: its name, its arguments as (name, value text) pairs in
// the order given, and the result it returned.
struct call_record {
  std::string function;
  std::vector<std::pair<std::string, std::string>> args;
  int result = 0;

  std::string arg(const std::string& name) const;
  std::string to_json() const;
};

class state {
public:
  state();

  // Runs f with the objects under the state's lock.
  void with_state(const std::function<void(switch_objects&)>& f);

  // Scripted failures: the next `times` calls of `function` return `result`
  // without touching the objects (times 0: every call from now on).
  void fail(const std::string& function, int result, unsigned times = 1);
  void clear_failures();

  // Called after every library call with its record, under the state's lock
  // (so the objects are as the call left them); it must not call the C API.
  // A simulated switch uses it to follow changes made through the library.
  void observe(std::function<void(const call_record&, switch_objects&)> observer);

  std::vector<call_record> calls() const;
  std::vector<call_record> take_calls();

  // Back to a freshly started switch: no objects, no calls, no failures.
  void reset();

  // For the C calls: the scripted result of this call, if any (also reads the
  // script file named by OFDPA_STANDIN_SCRIPT), and the logging of a call.
  bool scripted_result(const std::string& function, int* result);
  void log_call(call_record record);

  std::mutex& mutex() { return mutex_; }
  switch_objects& objects() { return objects_; }

private:
  void read_script_file();

  mutable std::mutex mutex_;
  switch_objects objects_;
  std::map<std::string, std::vector<std::pair<int, unsigned>>> failures_;
  std::vector<call_record> calls_;
  std::function<void(const call_record&, switch_objects&)> observer_;
  std::string log_path_;
  std::string script_path_;
};

state& standin_state();

} // namespace ofdpa_standin
