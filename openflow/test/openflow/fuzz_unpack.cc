// libFuzzer entry for the top-level unpackers; the target is chosen at
// build time. The first input byte picks the protocol version.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <vector>

#include <velt/common/openflow/cofflowmod.h>
#include <velt/common/openflow/cofgroupmod.h>

using namespace velt::openflow;

namespace {
uint8_t version_of(uint8_t b) {
  static const uint8_t versions[] = {1, 3, 4};
  return versions[b % 3];
}

template <typename T>
void exercise(T &obj, std::vector<uint8_t> &buf) {
  obj.unpack(buf.data(), buf.size());
  // What parses must also pack back and print without failing.
  std::vector<uint8_t> out(obj.length());
  obj.pack(out.data(), out.size());
  std::ostringstream os;
  os << obj;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1)
    return 0;
  uint8_t version = version_of(data[0]);
  // An exact-size heap copy, so any read past the end is caught.
  std::vector<uint8_t> buf(data + 1, data + size);
  if (buf.empty())
    buf.reserve(1);
  try {
#if defined(FUZZ_TARGET_match)
    cofmatch m(version);
    exercise(m, buf);
    m.check_prerequisites();
#elif defined(FUZZ_TARGET_actions)
    cofactions a(version == 1 ? 1 : 4);
    exercise(a, buf);
#elif defined(FUZZ_TARGET_instructions)
    cofinstructions i(version == 1 ? 4 : version);
    exercise(i, buf);
#elif defined(FUZZ_TARGET_buckets)
    cofbuckets b(version == 1 ? 4 : version);
    exercise(b, buf);
#elif defined(FUZZ_TARGET_flowmod)
    cofflowmod f(version);
    f.unpack(buf.data(), buf.size());
    std::vector<uint8_t> out(f.length());
    f.pack(out.data(), out.size());
    (void)f.str();
#elif defined(FUZZ_TARGET_groupmod)
    cofgroupmod g(version == 1 ? 4 : version);
    exercise(g, buf);
#else
#error "no fuzz target"
#endif
  } catch (const velt::exception &) {
    // Refusing malformed input with the library's exceptions is the expected outcome.
  }
  return 0;
}
