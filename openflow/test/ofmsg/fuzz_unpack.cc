// libFuzzer entry: message unpacking by version and type. The first input
// byte picks the version, the rest is the frame, whose type byte picks the
// class the way the socket's parser does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "msg_util.h"

using namespace msgtest;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 9)
    return 0;
  static const uint8_t versions[] = {1, 3, 4};
  // An exact-size heap copy, so any read past the end is caught.
  std::vector<uint8_t> frame(data + 1, data + size);
  frame[0] = versions[data[0] % 3];
  auto m = make_for(frame);
  if (!m)
    return 0;
  try {
    m->unpack(frame.data(), frame.size());
    // A flow-mod or a reply of flow statistics read from exactly its own
    // length never measures longer: their decoders skip measuring on that
    // promise.
    bool flow_stats = dynamic_cast<velt::openflow::cofmsg_flow_stats_reply *>(m.get()) != nullptr;
    if ((m->get_type() == 14 || flow_stats) && m->get_length() == frame.size() && m->length() > frame.size())
      __builtin_trap();
    // what parses must also pack and print again
    std::vector<uint8_t> out(m->length());
    m->pack(out.data(), out.size());
    (void)m->str();
  } catch (const velt::exception &) {
  }
  return 0;
}
