// Cut and corrupted messages: the classes refuse them with the library's
// exceptions and never read beyond the bytes they are given.
#include <gtest/gtest.h>

#include "msg_util.h"

using namespace msgtest;

namespace {

// Feeds bytes to the class they select, in an exact-size heap block so that
// the address sanitizer sees any read past the end.
void feed(const bytes &in) {
  if (in.size() < 8)
    return;
  auto m = make_for(in);
  if (!m)
    return;
  bytes exact(in);
  try {
    m->unpack(exact.data(), exact.size());
    // what was accepted packs and prints again
    bytes out(m->length());
    m->pack(out.data(), out.size());
    (void)m->str();
  } catch (const velt::exception &) {
  }
}

}  // namespace

// Every sample cut at every length, with the length field left as it was or
// set to the cut length.
TEST(Malformed, TruncatedAtEveryLength) {
  for (const auto &s : samples()) {
    for (uint8_t v : {1, 3, 4}) {
      if (!(s.versions & (1u << v)))
        continue;
      SCOPED_TRACE(s.name + " version " + std::to_string(v));
      bytes full = packed(*s.build(v));
      for (size_t n = 0; n < full.size(); n++) {
        bytes cut(full.begin(), full.begin() + n);
        feed(cut);
        if (n >= 4) {
          wire::put16(&cut[2], static_cast<uint16_t>(n));
          feed(cut);
        }
      }
    }
  }
}

// Every byte of every sample set to 0x00, 0xff and 0x80 in turn.
TEST(Malformed, CorruptedBytes) {
  for (const auto &s : samples()) {
    for (uint8_t v : {1, 3, 4}) {
      if (!(s.versions & (1u << v)))
        continue;
      SCOPED_TRACE(s.name + " version " + std::to_string(v));
      bytes full = packed(*s.build(v));
      for (size_t i = 1; i < full.size(); i++) {
        for (uint8_t val : {0x00, 0xff, 0x80}) {
          bytes b(full);
          b[i] = val;
          feed(b);
        }
      }
    }
  }
}

// Cut messages whose length field still covers the cut part must be refused.
TEST(Malformed, CutFixedPartsAreRefused) {
  for (const auto &s : samples()) {
    for (uint8_t v : {1, 3, 4}) {
      if (!(s.versions & (1u << v)))
        continue;
      bytes full = packed(*s.build(v));
      for (size_t n = 8; n < full.size(); n++) {
        bytes cut(full.begin(), full.begin() + n);
        auto m = make_for(full);
        EXPECT_THROW(m->unpack(cut.data(), cut.size()), velt::exception)
            << s.name << " version " << unsigned(v) << " cut at " << n;
      }
    }
  }
}
