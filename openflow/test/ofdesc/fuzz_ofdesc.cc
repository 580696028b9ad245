// libFuzzer entry for the description and statistics parsers; the target is
// chosen at build time. The first input byte picks the protocol version (and
// for the statistics target the array), the rest is the body.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/cofflowstats.h>
#include <velt/common/openflow/cofgroupdescstats.h>
#include <velt/common/openflow/cofgroupstats.h>
#include <velt/common/openflow/cofhelloelems.h>
#include <velt/common/openflow/cofmeterconfig.h>
#include <velt/common/openflow/cofmeterstats.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>
#include <velt/common/openflow/cofqueuestats.h>
#include <velt/common/openflow/coftablestats.h>
#if defined(FUZZ_TARGET_tables)
#include <velt/common/openflow/cofpacketqueue.h>
#include <velt/common/openflow/coftablemodprops.h>
#include <velt/common/openflow/coftables.h>
#endif

using namespace velt::openflow;

namespace {
const uint8_t versions[] = {1, 3, 4, 5};

// What parses must also pack back into its own length.
template <typename T>
void exercise(T &obj, std::vector<uint8_t> &buf) {
  obj.unpack(buf.data(), buf.size());
  std::vector<uint8_t> out(obj.length() + 1);
  obj.pack(out.data(), out.size() - 1);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint8_t version = versions[data[0] % 4];
  // An exact-size heap copy, so any read past the end is caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  try {
#if defined(FUZZ_TARGET_ports)
    if (data[0] & 0x80) {
      cofport p(5);
      exercise(p, buf);
      std::ostringstream os;
      os << p;
    } else {
      cofports ports(version == 5 ? 4 : version);
      exercise(ports, buf);
      std::ostringstream os;
      os << ports;
      cofports copy(ports);
    }
    cofhelloelems hello;
    exercise(hello, buf);
#elif defined(FUZZ_TARGET_statsarrays)
    switch ((data[0] >> 2) % 10) {
    case 0: {
      cofflowstatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 1: {
      cofportstatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 2: {
      cofqueuestatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 3: {
      coftablestatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 4: {
      cofgroupstatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 5: {
      cofgroupdescstatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 6: {
      cofflow_stats_request r(version);
      exercise(r, buf);
      cofdesc_stats_reply d(version);
      exercise(d, buf);
      break;
    }
    case 8: {
      cofmeterstatsarray a(version);
      exercise(a, buf);
      break;
    }
    case 9: {
      cofmeterconfigarray a(version);
      exercise(a, buf);
      break;
    }
    default: {
      cofaggr_stats_reply r(version);
      exercise(r, buf);
      cofgroup_features_stats_reply f(version);
      exercise(f, buf);
      break;
    }
    }
#elif defined(FUZZ_TARGET_tables)
    // The other property lists ride along: packet queues and table-mod properties.
    switch (data[0] >> 6) {
    case 0: {
      cofpacket_queues q(version == 5 ? 4 : version);
      exercise(q, buf);
      break;
    }
    case 1: {
      coftablemod_props p(5);
      exercise(p, buf);
      break;
    }
    default: {
      coftables t(4);
      exercise(t, buf);
      coftables copy(t);
      coftablestatsarray stats;
      coftables::map_tables_to_tablestatsarray(copy, stats);
    }
    }
#else
#error "no fuzz target"
#endif
  } catch (const velt::exception &) {
    // Refusing malformed input with the library's exceptions is the expected outcome.
  }
  return 0;
}
