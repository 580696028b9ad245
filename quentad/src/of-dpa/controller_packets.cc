// Frames between the switch and the Linux port devices: packet-ins handed
// to the Linux side, frames from Linux sent as packet-outs, and idled
// bridging entries passed on as forwarding-database timeouts.
#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <glog/logging.h>

#include <velt/common/cpacket.h>
#include <velt/common/cveldpt_text.h>
#include <velt/common/exception.h>
#include <velt/common/openflow/base.h>
#include <velt/common/openflow/cofactions.h>
#include <velt/common/openflow/messages/cofmsg_text.h>

#include "netlink/packet.h"
#include "of-dpa/controller.h"
#include "of-dpa/controller_frame.h"
#include "of-dpa/controller_guard.h"

namespace quenta {

namespace {

constexpr uint8_t TABLE_BRIDGING = 50;
// Reason 0 of an OpenFlow flow-removed message is the idle timeout; hard timeouts and deletions
// have other values.
constexpr uint8_t REMOVED_BY_IDLE_TIMEOUT = 0;
constexpr size_t ETH_ADDR_LEN = 6;

// The six bytes at off as upper-case hexadecimal, or "-" when the frame
// ends before them.
std::string mac_text(const packet &pkt, size_t off) {
  // The check keeps the reads below inside the frame. For a frame of 10 bytes the address at
  // offset 0 is printed, while the one at offset 6 would need 12 bytes and gives "-".
  if (pkt.len < off + ETH_ADDR_LEN)
    return "-";
  const uint8_t *b = pkt.data + off;
  // Six pairs of digits, five colons and the closing zero make 18.
  char buf[18];
  std::snprintf(buf, sizeof(buf), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3], b[4], b[5]);
  return buf;
}

// Copies the frame of a packet-in into a packet for the port device of its
// ingress port.
void send_packet_in_to_cpu(nbi &linux_side, velt::cveldpt &dpt, velt::openflow::cofmsg_packet_in &msg) {
  uint32_t port_id = 0;
  // The ingress port is settled before a packet is allocated, so the early returns here have
  // nothing to free.
  try {
    const uint32_t in_port = msg.get_match().get_matches().get_ofb_in_port().get_u32value();
    port_id = dpt.get_ports().get_port(in_port).get_port_no();
  } catch (const std::out_of_range &) {
    LOG(ERROR) << __func__ << ": invalid range";
    return;
  } catch (const std::exception &e) {
    LOG(ERROR) << __func__ << " exception: " << e.what();
    return;
  }
  const velt::cpacket &frame = msg.get_packet();
  const size_t len = frame.length();
  packet *pkt = packet_alloc(len);
  if (pkt == nullptr) {
    LOG(ERROR) << __func__ << ": no mem left";
    return;
  }
  pkt->len = len;
  // An empty frame skips the copy, since memcpy must not be given a null pointer even for zero
  // bytes.
  if (len)
    std::memcpy(pkt->data, frame.get_data(), len);
  // The packet is handed over with this call and is neither used nor freed here afterwards.
  linux_side.enqueue(port_id, pkt);
}

// A learned bridging entry idled out: the kernel bridge forgets the address
// as well.
void handle_bridging_table_rm(nbi &linux_side, velt::openflow::cofmsg_flow_removed &msg) {
  // Entries removed for another reason, such as a deletion, are passed over silently, so the
  // bridge is told of idled addresses only.
  if (msg.get_reason() != REMOVED_BY_IDLE_TIMEOUT)
    return;
  velt::caddress_ll mac;
  uint16_t vid = 0;
  try {
    const auto &matches = msg.get_match().get_matches();
    mac = matches.get_ofb_eth_dst().get_u48masked_value_as_lladdr();
    const auto &vlan = matches.get_ofb_vlan_vid();
    // The mask and 0xfff leave the 12 bits of the VLAN id and drop OpenFlow's "VLAN present" bit:
    // value 0x100a with mask 0x1fff gives 0x00a, VLAN 10.
    vid = vlan.get_u16value() & vlan.get_u16mask() & 0xfff;
  } catch (const std::exception &) {
    LOG(ERROR) << __func__ << ": failed to get eth_dst or vid";
    return;
  }
  // The port is read from the low 32 bits of the cookie, so whoever installs a bridging entry must
  // put the port number there. A cookie of 0x100000007 gives port 7.
  const uint32_t port_id = static_cast<uint32_t>(msg.get_cookie());
  linux_side.fdb_timeout(port_id, vid, mac);
}

} // namespace

void controller::handle_packet_in(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                  velt::openflow::cofmsg_packet_in &msg) {
  // The name is passed in from outside, because __func__ inside the lambda would name the lambda's
  // own operator.
  handler_guard(__func__, [&](const char *func) {
    VLOG(2) << func << ": dpt=" << dpt << " on auxid=" << auxid;
    VLOG(3) << func << ": dpid=" << dpt.get_dpid() << " received: " << std::endl << msg;
    send_packet_in_to_cpu(*nbi, dpt, msg);
  });
}

void controller::handle_flow_removed(velt::cveldpt &dpt, const velt::cauxid &auxid,
                                     velt::openflow::cofmsg_flow_removed &msg) {
  handler_guard(__func__, [&](const char *func) {
    VLOG(1) << func << ": dpt=" << dpt << " on auxid=" << auxid;
    VLOG(3) << func << ": dpid=" << dpt.get_dpid() << " pkt received: " << std::endl << msg;
    // Only bridging entries have a counterpart in the kernel's forwarding database; a removal in
    // another table is logged and goes no further.
    if (msg.get_table_id() == TABLE_BRIDGING)
      handle_bridging_table_rm(*nbi, msg);
    else
      LOG(WARNING) << func << ": unhandled flow removal in table_id=" << static_cast<unsigned>(msg.get_table_id());
  });
}

int controller::enqueue(uint32_t port_id, packet *pkt) {
  // Null is refused before the owner below is set up, so packet_free is not called for it.
  if (pkt == nullptr) {
    LOG(ERROR) << __func__ << ": invalid enque";
    return -EINVAL;
  }
  // The packet is ours now and goes on every path.
  std::unique_ptr<packet, void (*)(packet *)> owned(pkt, &packet_free);
  try {
    // A missing data path arrives as eVelDptNotFound and becomes -ENOTCONN below, the same answer
    // as for a channel that is not established.
    velt::cveldpt &dpt = set_dpt(dptid.load(), true);
    if (!dpt.get_channel().is_established()) {
      LOG(WARNING) << __func__ << " not connected, dropping packet";
      return -ENOTCONN;
    }
    if (!dpt.get_ports().has_port(port_id)) {
      LOG(ERROR) << __func__ << ": packet sent to invalid port_id " << std::showbase << std::hex << port_id;
      // The frame is dropped, yet the caller gets 0. If the port vanishes only after this check,
      // ePortsNotFound below gives -EINVAL instead.
      return 0;
    }
    VLOG(3) << __func__ << ": send packet out to port_id=" << port_id << " pkg.len=" << pkt->len
            << " eth.dst=" << mac_text(*pkt, 0) << " eth.src=" << mac_text(*pkt, ETH_ADDR_LEN)
            << " called from tid=" << static_cast<unsigned long>(pthread_self());
    const uint8_t version = dpt.get_version();
    velt::openflow::cofactions actions(version);
    actions.add_action_output(velt::cindex(0)).set_port_no(port_id);
    // With no switch buffer named, the message carries the frame itself, and the controller stands
    // as its ingress port. pkt is freed only after the send has returned.
    return send_result(dpt.send_packet_out_message(velt::cauxid(0), velt::openflow::base::get_ofp_no_buffer(version),
                                                   velt::openflow::base::get_ofpp_controller_port(version), actions,
                                                   pkt->data, pkt->len));
  } catch (const velt::eVelDptNotFound &) {
    LOG(ERROR) << __func__ << ": no data path attached, dropping outgoing packet";
    return -ENOTCONN;
  } catch (const velt::eVelBaseNotFound &e) {
    LOG(ERROR) << __func__ << ": " << e.what();
    return -EINVAL;
  } catch (const velt::openflow::ePortsNotFound &) {
    LOG(ERROR) << __func__ << ": invalid port for packet out";
    return -EINVAL;
  } catch (const velt::eVelConnNotConnected &e) {
    LOG(ERROR) << __func__ << ": not connected msg=" << e.what();
    return -ENOTCONN;
  } catch (const std::exception &e) {
    LOG(ERROR) << __func__ << ": caught unknown exception: " << e.what();
    return -EINVAL;
  } catch (...) {
    // This also stops exceptions not derived from std::exception, so none leaves the try block
    // towards the caller.
    LOG(ERROR) << __func__ << ": caught unknown exception";
    return -EINVAL;
  }
}

} // namespace quenta
