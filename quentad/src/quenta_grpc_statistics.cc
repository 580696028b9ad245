#include "quenta_grpc_statistics.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include <glog/logging.h>

#include "netlink/port_manager.h"
#include "of-dpa/switch_interface.h"

namespace quenta {
namespace {

using stat_id = switch_interface::sai_port_stat_t;
using counters_record = openconfig_interfaces::Interface_State_Counters;

// Every counter the controller keeps, so that slot i of a result holds id i.
constexpr std::array<stat_id, 12> requested_counters = {
    switch_interface::SAI_PORT_STAT_RX_PACKETS,
    switch_interface::SAI_PORT_STAT_TX_PACKETS,
    switch_interface::SAI_PORT_STAT_RX_BYTES,
    switch_interface::SAI_PORT_STAT_TX_BYTES,
    switch_interface::SAI_PORT_STAT_RX_DROPPED,
    switch_interface::SAI_PORT_STAT_TX_DROPPED,
    switch_interface::SAI_PORT_STAT_RX_ERRORS,
    switch_interface::SAI_PORT_STAT_TX_ERRORS,
    switch_interface::SAI_PORT_STAT_RX_FRAME_ERR,
    switch_interface::SAI_PORT_STAT_RX_OVER_ERR,
    switch_interface::SAI_PORT_STAT_RX_CRC_ERR,
    switch_interface::SAI_PORT_STAT_COLLISIONS,
};
using counter_values = std::array<uint64_t, requested_counters.size()>;

// The fields of a port's counters record and the switch counters behind
// them. tx_errors (always 0 from the controller) and rx_crc_err feed no
// field; the other seven fields of the record stay unset.
struct counter_field {
  void (counters_record::*set)(uint64_t);
  stat_id id;
  std::optional<stat_id> plus; // added modulo 2^64
};
const counter_field counter_fields[] = {
    {&counters_record::set_in_discards, switch_interface::SAI_PORT_STAT_RX_DROPPED, {}},
    {&counters_record::set_in_errors, switch_interface::SAI_PORT_STAT_RX_ERRORS,
     switch_interface::SAI_PORT_STAT_RX_OVER_ERR},
    {&counters_record::set_in_fcs_errors, switch_interface::SAI_PORT_STAT_RX_FRAME_ERR, {}},
    {&counters_record::set_in_octets, switch_interface::SAI_PORT_STAT_RX_BYTES, {}},
    {&counters_record::set_in_unicast_pkts, switch_interface::SAI_PORT_STAT_RX_PACKETS, {}},
    {&counters_record::set_out_discards, switch_interface::SAI_PORT_STAT_TX_DROPPED, {}},
    {&counters_record::set_out_errors, switch_interface::SAI_PORT_STAT_COLLISIONS, {}},
    {&counters_record::set_out_octets, switch_interface::SAI_PORT_STAT_TX_BYTES, {}},
    {&counters_record::set_out_unicast_pkts, switch_interface::SAI_PORT_STAT_TX_PACKETS, {}},
};

// Well-formed UTF-8 sequences by their first byte: the range of the second
// byte narrows for the first bytes that would otherwise allow overlong
// forms, surrogates or code points above U+10FFFF; later bytes are 80..bf.
struct utf8_lead {
  unsigned char first_lo, first_hi;
  size_t length;
  unsigned char second_lo, second_hi;
};
constexpr utf8_lead utf8_leads[] = {
    {0x00, 0x7f, 1, 0, 0},       {0xc2, 0xdf, 2, 0x80, 0xbf},
    {0xe0, 0xe0, 3, 0xa0, 0xbf}, {0xe1, 0xec, 3, 0x80, 0xbf},
    {0xed, 0xed, 3, 0x80, 0x9f}, {0xee, 0xef, 3, 0x80, 0xbf},
    {0xf0, 0xf0, 4, 0x90, 0xbf}, {0xf1, 0xf3, 4, 0x80, 0xbf},
    {0xf4, 0xf4, 4, 0x80, 0x8f},
};

// Length of the well-formed sequence at `pos`, 0 when there is none.
size_t utf8_sequence(const std::string &s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  for (const utf8_lead &lead : utf8_leads) {
    if (byte(0) < lead.first_lo || byte(0) > lead.first_hi)
      continue;
    if (lead.length == 1)
      return 1;
    if (s.size() - pos < lead.length || byte(1) < lead.second_lo || byte(1) > lead.second_hi)
      return 0;
    for (size_t i = 2; i < lead.length; ++i)
      if (byte(i) < 0x80 || byte(i) > 0xbf)
        return 0;
    return lead.length;
  }
  return 0;
}

// Linux allows any bytes in an interface name, but a string field of the
// reply that is not UTF-8 makes the whole reply undecodable for clients.
// Bytes outside a well-formed sequence are therefore sent as "\xNN".
std::string utf8_name(const std::string &name) {
  std::string out;
  size_t pos = 0;
  while (pos < name.size()) {
    const size_t n = utf8_sequence(name, pos);
    if (n > 0) {
      out.append(name, pos, n);
      pos += n;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof(escaped), "\\x%02x", static_cast<unsigned char>(name[pos]));
    out += escaped;
    ++pos;
  }
  return out;
}

} // namespace

NetworkStats::NetworkStats(std::shared_ptr<switch_interface> swi,
                           std::shared_ptr<port_manager> port_man)
    : swi(std::move(swi)), port_man(std::move(port_man)) {}

NetworkStats::~NetworkStats() = default;

grpc::Status NetworkStats::GetStatistics(grpc::ServerContext *context,
                                         const empty::Empty *request,
                                         openconfig_interfaces::Interfaces *reply) {
  VLOG(2) << __FUNCTION__ << ": received grpc call";

  // A copy, so that the port manager's mutex, which the netlink thread and
  // the port devices need, is never held while the controller is asked.
  const std::map<std::string, uint32_t> ports = port_man->get_registered_ports();

  for (const auto &[name, port_id] : ports) {
    counter_values values{};
    if (swi->get_statistics(port_id, requested_counters.size(), requested_counters.data(),
                            values.data()) != 0)
      continue; // no statistics reply has listed the port (yet)

    auto *state = reply->add_interface()->mutable_state();
    const std::string sent_name = utf8_name(name);
    if (sent_name != name)
      VLOG(1) << __FUNCTION__ << ": port name is not UTF-8, sent as " << sent_name;
    state->set_name(sent_name);
    auto *counters = state->mutable_counters();
    for (const counter_field &f : counter_fields)
      (counters->*f.set)(values[f.id] + (f.plus ? values[*f.plus] : 0));
  }
  return grpc::Status::OK;
}

} // namespace quenta
