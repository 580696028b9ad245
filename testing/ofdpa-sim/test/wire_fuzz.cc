// Any bytes as a flow-mod, group-mod or packet-out: decoded and written as
// dump text, or refused with wire_error; never read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "of13_text.h"
#include "of13_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  // The first byte picks the message; the rest is the message, whose
  // header gets the right version, type and length so that the body is
  // what the fuzzer explores.
  std::vector<uint8_t> msg(data + 1, data + size);
  if (msg.size() < 8 || msg.size() > 0xffff)
    return 0;
  static const uint8_t types[] = {14, 15, 13};
  msg[0] = 4;
  msg[1] = types[data[0] % 3];
  msg[2] = static_cast<uint8_t>(msg.size() >> 8);
  msg[3] = static_cast<uint8_t>(msg.size());
  try {
    switch (data[0] % 3) {
    case 0: {
      const auto fm = ofdpa_sim::decode_flow_mod(msg);
      (void)ofdpa_sim::match_text(fm.match);
      (void)ofdpa_sim::instructions_text(fm.insts);
      break;
    }
    case 1:
      for (const auto &b : ofdpa_sim::decode_group_mod(msg).buckets)
        (void)ofdpa_sim::actions_text(b.acts);
      break;
    default:
      (void)ofdpa_sim::actions_text(ofdpa_sim::decode_packet_out(msg).acts);
      break;
    }
  } catch (const ofdpa_sim::wire_error &) {
  }
  return 0;
}
