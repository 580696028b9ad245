#pragma once
// The OpenFlow 1.3 bodies the simulated switch acts on, decoded from the
// bytes of the message as it travels: matches, instructions, actions,
// buckets, flow-mods, group-mods and packet-outs. The switch reads what the
// controller sent, not the library's view of it. Every length is checked
// against what remains; a malformed body throws wire_error.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace ofdpa_sim {

struct wire_error : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum : uint16_t { OXM_CLASS_BASIC = 0x8000, OXM_CLASS_EXPERIMENTER = 0xffff };
enum : uint32_t { EXP_OFDPA = 0x00001018, EXP_ONF = 0x4f4e4600 };

// One match field. Fields are ordered by (class, experimenter, field).
struct oxm_field {
  uint16_t cls = 0;
  uint8_t field = 0;
  uint32_t experimenter = 0; // class 0xffff only
  std::vector<uint8_t> value;
  std::vector<uint8_t> mask; // empty: exact
  bool same_field(const oxm_field &o) const {
    return cls == o.cls && field == o.field && experimenter == o.experimenter;
  }
  bool operator<(const oxm_field &o) const;
  bool operator==(const oxm_field &o) const;
  // The value as an unsigned number (values of up to 8 bytes).
  uint64_t number() const;
};
using oxm_fields = std::vector<oxm_field>;

enum action_type : uint16_t {
  ACT_OUTPUT = 0,
  ACT_COPY_TTL_OUT = 11,
  ACT_COPY_TTL_IN = 12,
  ACT_SET_MPLS_TTL = 15,
  ACT_DEC_MPLS_TTL = 16,
  ACT_PUSH_VLAN = 17,
  ACT_POP_VLAN = 18,
  ACT_PUSH_MPLS = 19,
  ACT_POP_MPLS = 20,
  ACT_SET_QUEUE = 21,
  ACT_GROUP = 22,
  ACT_SET_NW_TTL = 23,
  ACT_DEC_NW_TTL = 24,
  ACT_SET_FIELD = 25,
  ACT_PUSH_PBB = 26,
  ACT_POP_PBB = 27,
  ACT_EXPERIMENTER = 0xffff,
};

struct action {
  uint16_t type = 0;
  uint32_t arg = 0;      // output port, group id, queue id, ttl, ethertype
  uint16_t max_len = 0;  // output
  oxm_field field;       // set-field
  uint32_t experimenter = 0;
  std::vector<uint8_t> body; // experimenter body after the experimenter id
};
using actions = std::vector<action>;

enum instruction_type : uint16_t {
  INST_GOTO_TABLE = 1,
  INST_WRITE_METADATA = 2,
  INST_WRITE_ACTIONS = 3,
  INST_APPLY_ACTIONS = 4,
  INST_CLEAR_ACTIONS = 5,
  INST_METER = 6,
  INST_EXPERIMENTER = 0xffff,
};

struct instruction {
  uint16_t type = 0;
  uint8_t table = 0;     // goto
  uint32_t meter = 0;    // meter; experimenter id of an experimenter instruction
  uint64_t metadata = 0, metadata_mask = 0;
  ofdpa_sim::actions acts; // write and apply
};
using instructions = std::vector<instruction>;

enum flow_command : uint8_t { FC_ADD = 0, FC_MODIFY = 1, FC_MODIFY_STRICT = 2, FC_DELETE = 3, FC_DELETE_STRICT = 4 };
enum : uint16_t { FF_SEND_FLOW_REM = 1 };

struct flow_mod {
  uint64_t cookie = 0, cookie_mask = 0;
  uint8_t table = 0, command = 0;
  uint16_t idle_timeout = 0, hard_timeout = 0, priority = 0;
  uint32_t buffer_id = 0, out_port = 0, out_group = 0;
  uint16_t flags = 0;
  oxm_fields match; // sorted
  ofdpa_sim::instructions insts;
};

enum group_command : uint16_t { GC_ADD = 0, GC_MODIFY = 1, GC_DELETE = 2 };
enum group_kind : uint8_t { GT_ALL = 0, GT_SELECT = 1, GT_INDIRECT = 2, GT_FF = 3 };

struct bucket {
  uint16_t weight = 0;
  uint32_t watch_port = 0, watch_group = 0;
  ofdpa_sim::actions acts;
};

struct group_mod {
  uint16_t command = 0;
  uint8_t type = 0;
  uint32_t group_id = 0;
  std::vector<bucket> buckets;
};

struct packet_out {
  uint32_t buffer_id = 0, in_port = 0;
  ofdpa_sim::actions acts;
  std::vector<uint8_t> data;
};

constexpr uint32_t OFP_NO_BUFFER = 0xffffffff;
constexpr uint32_t OFPP_MAX = 0xffffff00;
constexpr uint32_t OFPP_IN_PORT = 0xfffffff8;
constexpr uint32_t OFPP_TABLE = 0xfffffff9;
constexpr uint32_t OFPP_FLOOD = 0xfffffffb;
constexpr uint32_t OFPP_ALL = 0xfffffffc;
constexpr uint32_t OFPP_CONTROLLER = 0xfffffffd;
constexpr uint32_t OFPP_ANY = 0xffffffff;
constexpr uint32_t OFPG_MAX = 0xffffff00;
constexpr uint32_t OFPG_ALL = 0xfffffffc;
constexpr uint32_t OFPG_ANY = 0xffffffff;

// Each takes the whole message, header included.
flow_mod decode_flow_mod(const std::vector<uint8_t> &msg);
group_mod decode_group_mod(const std::vector<uint8_t> &msg);
packet_out decode_packet_out(const std::vector<uint8_t> &msg);

// The parts, for a body that starts at p and ends at end.
oxm_fields decode_match(const uint8_t *p, const uint8_t *end);
actions decode_actions(const uint8_t *p, const uint8_t *end);

} // namespace ofdpa_sim
