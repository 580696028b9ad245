// A northbound interface for tests of the controller: it records every call
// into a log that the test holds in shared ownership (so the log outlives
// the controller that owns the interface) and can wait on. It subscribes the
// switch interface on registration, as the kernel mirror does.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "netlink/nbi.h"
#include "netlink/packet.h"
#include "of-dpa/switch_interface.h"
#include "watched.h"

namespace quenta_test {

struct nbi_events {
  struct frame {
    uint32_t port_id;
    std::vector<uint8_t> bytes;
  };
  struct fdb_timeout {
    uint32_t port_id;
    uint16_t vid;
    std::string mac;
  };

  quenta::switch_interface *registered = nullptr;
  int subscribe_result = 0;
  std::vector<quenta::nbi::switch_state> states;
  unsigned resends = 0;
  // One entry per port_notification call.
  std::vector<std::vector<quenta::nbi::port_notification_data>> port_calls;
  std::vector<frame> frames;
  std::vector<fdb_timeout> fdb_timeouts;

  // Every record of every port_notification call, in order.
  std::vector<quenta::nbi::port_notification_data> all_records() const {
    std::vector<quenta::nbi::port_notification_data> all;
    for (const auto &call : port_calls)
      all.insert(all.end(), call.begin(), call.end());
    return all;
  }
};

class nbi_log : public watched<nbi_events> {
public:
  // Called for every frame instead of recording it, on the caller's thread
  // (benchmarks count here). Set before the controller starts.
  std::function<void(uint32_t, const quenta::packet &)> on_frame;
};

class recording_nbi : public quenta::nbi {
public:
  explicit recording_nbi(std::shared_ptr<nbi_log> log) : log(std::move(log)) {}

  void register_switch(quenta::switch_interface *swi) override {
    log->change([&](nbi_events &l) { l.registered = swi; });
    const int rv = swi->subscribe_to(quenta::switch_interface::SWIF_ARP);
    log->change([&](nbi_events &l) { l.subscribe_result = rv; });
  }
  void switch_state_notification(switch_state state) override {
    log->change([&](nbi_events &l) { l.states.push_back(state); });
  }
  void resend_state() override {
    log->change([](nbi_events &l) { ++l.resends; });
  }
  void port_notification(std::deque<port_notification_data> &records) override {
    log->change([&](nbi_events &l) { l.port_calls.emplace_back(records.begin(), records.end()); });
  }
  int enqueue(uint32_t port_id, quenta::packet *pkt) override {
    if (log->on_frame)
      log->on_frame(port_id, *pkt);
    else
      log->change([&](nbi_events &l) { l.frames.push_back({port_id, {pkt->data, pkt->data + pkt->len}}); });
    quenta::packet_free(pkt);
    return 0;
  }
  int fdb_timeout(uint32_t port_id, uint16_t vid, const velt::caddress_ll &mac) override {
    log->change([&](nbi_events &l) { l.fdb_timeouts.push_back({port_id, vid, mac.addr2str()}); });
    return 0;
  }

private:
  std::shared_ptr<nbi_log> log;
};

} // namespace quenta_test
