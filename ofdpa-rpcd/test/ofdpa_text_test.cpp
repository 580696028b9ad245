// Text forms of the tunnel records.
#include <sstream>

#include <gtest/gtest.h>

#include "ofdpa_convert.h"
#include "ofdpa_text.h"

namespace ofdpa_rpcd {
namespace {

// Renders a record through its stream operator, so the tests below compare exactly what a log line
// would contain.
template <typename T> std::string text(const T& v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

TEST(ofdpa_rpcd_text, tunnel_records) {
  ofdpaTunnelPortConfig_t endpoint{};
  endpoint.type = 1;
  endpoint.proto = 1;
  // Addresses are numbers with the first octet most significant: 0xC0000201 splits into C0, 00,
  // 02, 01 and prints as 192.0.2.1. Fields left unset, such as ecmp, are still expected, as 0.
  endpoint.cfg.endpoint.remoteEndpoint = 0xC0000201;
  endpoint.cfg.endpoint.localEndpoint = 0x0A000001;
  endpoint.cfg.endpoint.ttl = 64;
  endpoint.cfg.endpoint.nextHopId = 3;
  endpoint.cfg.endpoint.protocolInfo.terminatorUdpDstPort = 4789;
  endpoint.cfg.endpoint.protocolInfo.useEntropy = 1;
  EXPECT_EQ(text(endpoint),
            "type(ENDPOINT),proto(VXLAN),config(remoteEndpoint(192.0.2.1),localEndpoint(10.0.0.1),"
            "ttl(64),ecmp(0),nextHopId(3),protocolInfo(terminatorUdpDstPort(4789),"
            "initiatorUdpDstPort(0),udpSrcPortIfNoEntropy(0),useEntropy(1)))");

  ofdpaTunnelPortConfig_t access{};
  access.type = 2;
  // An unknown proto changes only its own label; the type decides which config is printed, so the
  // access fields still appear.
  access.proto = 7;
  access.cfg.access.physicalPortNum = 5;
  access.cfg.access.vlanId = 10;
  EXPECT_EQ(text(access), "type(ACCSESS),proto(UNKNOWN),config(physicalPortNum(5),vlanId(10),"
                          "etag(0),untagged(0),useEtag(0))");

  ofdpaTunnelPortConfig_t other{};
  // An unknown type is printed with its number, and its config is not interpreted at all.
  other.type = 9;
  EXPECT_EQ(text(other), "type(unknown 9),proto(UNKNOWN),config(UNKNOWN)");

  // Positional initialisation relies on the field order proto, vni, mcastIp, mcastNextHopId.
  ofdpaTunnelTenantConfig_t tenant{1, 5000, 0xE0000001, 2};
  EXPECT_EQ(text(tenant), "proto(VXLAN),vni(5000),mcastIp(224.0.0.1),mcastNextHopId(2)");

  ofdpaTunnelNextHopConfig_t nh{};
  nh.proto = 1;
  set_ofdpa_mac(nh.srcAddr, 0x001122334455);
  set_ofdpa_mac(nh.dstAddr, 0xa1b2c3d4e5f6);
  nh.physicalPortNum = 3;
  nh.vlanId = 4095;
  EXPECT_EQ(text(nh), "proto(VXLAN),srcAddr(00:11:22:33:44:55),dstAddr(a1:b2:c3:d4:e5:f6),"
                      "physicalPortNum(3),vlanId(4095)");
}

} // namespace
} // namespace ofdpa_rpcd
