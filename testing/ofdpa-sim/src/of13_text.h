#pragma once
// The text forms of the switch dump: fixed field order, fixed number
// formats, nothing that changes between two equal states.
//
//   ports      decimal below 0x10000, else 0x%x; reserved ports by name
//   group ids  0x%08x        cookies  0x%016x
//   fields     name=value or name=value/mask; MAC and IP addresses in their
//              usual text, VLAN ids and Ethertypes 0x%04x, others decimal
//
// Each form is written onto the end of a string (append_*), so that a dump
// of many lines builds no string per piece; the functions returning a
// string give the same text.
#include <cstdint>
#include <string>
#include <vector>

#include "of13_wire.h"

namespace ofdpa_sim {

void append_decimal(std::string &out, uint64_t v);
void append_port(std::string &out, uint32_t port);
void append_group(std::string &out, uint32_t group_id);
void append_cookie(std::string &out, uint64_t cookie);
void append_mac(std::string &out, const uint8_t *six);
void append_hex(std::string &out, const uint8_t *bytes, size_t n);
void append_field(std::string &out, const oxm_field &f);
void append_match(std::string &out, const oxm_fields &fields);
void append_action(std::string &out, const action &a);
void append_actions(std::string &out, const actions &list);
void append_instructions(std::string &out, const instructions &list);

std::string port_text(uint32_t port);
std::string group_text(uint32_t group_id);
std::string cookie_text(uint64_t cookie);
std::string mac_text(const uint8_t *six);
std::string hex_text(const std::vector<uint8_t> &bytes);

// The name of a field ("vlan_vid", "vrf", ...).
std::string field_name(const oxm_field &f);
std::string field_text(const oxm_field &f);
// Fields joined by ",", or "any" for an empty match.
std::string match_text(const oxm_fields &fields);
std::string action_text(const action &a);
std::string actions_text(const actions &list);
// In the order in which OpenFlow runs them: meter, apply, clear, write,
// metadata, goto.
std::string instructions_text(const instructions &list);

// The OF-DPA group type of an identifier by name ("l2_interface", ...).
const char *ofdpa_group_kind_name(uint32_t group_id);
std::string ofdpa_group_kind(uint32_t group_id);

} // namespace ofdpa_sim
