// Writes the fuzzer's seed corpus: every sample message in every version it
// serves, preceded by the version-selector byte the fuzz target reads.
//   fuzz_ofmsg_seeds openflow/test/ofmsg/corpus/fuzz_ofmsg_unpack
#include <cstdio>

#include "msg_util.h"

using namespace msgtest;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  for (const auto &s : samples())
    for (uint8_t v : {1, 3, 4}) {
      if (!(s.versions & (1u << v)))
        continue;
      bytes b = packed(*s.build(v));
      std::string path = std::string(argv[1]) + "/" + s.name + "_v" + std::to_string(v);
      FILE *f = std::fopen(path.c_str(), "wb");
      if (!f)
        return 1;
      uint8_t selector = v == 1 ? 0 : v == 3 ? 1 : 2;
      std::fwrite(&selector, 1, 1, f);
      std::fwrite(b.data(), 1, b.size(), f);
      std::fclose(f);
    }
  return 0;
}
