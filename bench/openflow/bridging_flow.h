#pragma once
// The flow the codec benchmarks measure: an OpenFlow 1.3 bridging entry of
// table 50 with a five-field match, an apply-actions output and a goto-table.
#include <velt/common/openflow/cofflowmod.h>

namespace velt_bench {

inline void bridging_flow(velt::openflow::cofflowmod &fm, uint32_t n) {
  using namespace velt;
  fm.set_table_id(50);
  fm.set_priority(2);
  fm.set_cookie(n);
  auto &m = fm.set_match().set_matches();
  m.add_ofb_in_port(n % 48 + 1);
  m.add_ofb_vlan_vid(static_cast<uint16_t>(0x1000 | (n % 4094 + 1)));
  m.add_ofb_eth_dst(caddress_ll(0x020000000000ULL + n));
  m.add_ofb_eth_src(caddress_ll(0x020000100000ULL + n));
  m.add_ofb_eth_type(0x0800);
  auto &actions = fm.set_instructions().add_inst_apply_actions().set_actions();
  actions.add_action_output(cindex(0)).set_port_no(n % 48 + 1);
  fm.set_instructions().add_inst_goto_table().set_table_id(60);
}

inline velt::openflow::cofflowmod bridging_flow(uint32_t n) {
  velt::openflow::cofflowmod fm(4);
  bridging_flow(fm, n);
  return fm;
}

}  // namespace velt_bench
