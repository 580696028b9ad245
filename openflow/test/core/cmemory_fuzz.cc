// Drives a byte block through random edits and checks it against a plain
// vector after each one.

#include <velt/common/cmemory.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Hands out the fuzzer's input piece by piece. Past the end it yields zeros instead of failing, so
// an input that stops in the middle of an operation still runs.
struct reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (n == 0)
      return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() << 8 | byte()); }
};

// The sizes are compared first, so memcmp never reads past the shorter block. abort() is what
// makes the fuzzer record a failure.
void check(const velt::cmemory &mem, const std::vector<uint8_t> &model) {
  if (mem.memlen() != model.size())
    abort();
  if (!model.empty() && memcmp(mem.somem(), model.data(), model.size()) != 0)
    abort();
  if (model.empty() != mem.empty())
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader in{data, size};
  velt::cmemory mem;
  std::vector<uint8_t> model;
  while (in.n > 0) {
    uint8_t op = in.byte() % 7;
    // Both operands are read for every operation, needed or not, and lie between 0 and 4095.
    size_t a = in.u16() % 4096, b = in.u16() % 4096;
    switch (op) {
    case 0:
      mem.resize(a);
      model.resize(a, 0);
      break;
    case 1:
      try {
        uint8_t *gap = mem.insert(static_cast<uint32_t>(a), b);
        // insert must throw exactly when the offset lies beyond the end; an offset equal to the
        // size appends. The model changes only after insert has returned.
        if (a > model.size())
          abort();
        model.insert(model.begin() + a, b, 0);
        if (b > 0 && gap != mem.somem() + a)
          abort();
      } catch (const velt::eOutOfRange &) {
        if (a <= model.size())
          abort();
      }
      break;
    case 2:
      mem.remove(static_cast<uint32_t>(a), b);
      if (a < model.size())
        model.erase(model.begin() + a,
                    model.begin() + std::min(model.size(), a + b));
      break;
    case 3: {
      size_t len = std::min<size_t>(a % 64, in.n);
      velt::cmemory other(in.p, len);
      mem += other;
      model.insert(model.end(), in.p, in.p + len);
      in.p += len;
      in.n -= len;
      break;
    }
    case 4:
      // Self-append doubles the block, so the limit keeps repeated doublings from exhausting
      // memory.
      if (model.size() < 8192) {
        mem += mem;
        // A vector may not insert a range of itself, so the model needs a copy.
        std::vector<uint8_t> copy(model);
        model.insert(model.end(), copy.begin(), copy.end());
      }
      break;
    case 5:
      if (a < model.size()) {
        mem[a] = static_cast<uint8_t>(b);
        model[a] = static_cast<uint8_t>(b);
      }
      break;
    case 6: {
      velt::cmemory copy(mem);
      mem = copy;
      if (!(copy == mem))
        abort();
      break;
    }
    }
    check(mem, model);
  }
  return 0;
}
