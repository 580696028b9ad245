// The copy-field experimenter action body.
#include <gtest/gtest.h>

#include <velt/common/openflow/cofaction.h>
#include <velt/ofdpa/cofaction_copy_field.h>

#include "ofdpa_test_util.h"

using namespace velt;
using namespace velt::openflow;
using namespace velt::openflow::experimental::ext320;
using namespace ofdpatest;

namespace {
// Copies the body's raw block, memlen() bytes from somem(), so the tests see padding and unused
// tail bytes as well as the fields.
bytes body_bytes(const cofaction_body_copy_field &b) { return bytes(b.somem(), b.somem() + b.memlen()); }
}  // namespace

// Traces the whole layout: 3200 is 0x0c80 in bytes 0-1, 16 bits is 0x0010 in bytes 4-5, the
// offsets fill bytes 6-9 and the ids start at byte 12. Two plain ids take 8 bytes, so the last
// four of the 24 stay zero.
TEST(CopyField, BodyOfTheTpidEntry) {
  cofaction_body_copy_field body(24);
  body.set_exp_type(3200);
  body.set_n_bits(16);
  body.set_src_offset(0);
  body.set_dst_offset(0);
  body.set_oxm_ids(0x80000c00, 0, 0x80010200, 0);
  EXPECT_EQ(to_hex(body_bytes(body)),
            to_hex(hex("0c 80 00 00 00 10 00 00 00 00 00 00 80 00 0c 00 80 01 02 00 00 00 00 00")));

  // Packed, the action puts an 8-byte header before the body: type ffff, length 0x0020 = 8 + 24,
  // then the experimenter id.
  cofaction_experimenter action(4, ONF_EXPERIMENTER_ID, body);
  EXPECT_EQ(to_hex(packed(action)),
            to_hex(hex("ff ff 00 20 4f 4e 46 00 0c 80 00 00 00 10 00 00 00 00 00 00"
                       " 80 00 0c 00 80 01 02 00 00 00 00 00")));
}

// The eight bytes written all differ, so a swapped field or byte order would show. Bytes 2-3 and
// 10-11 are padding that the four setters leave at zero.
TEST(CopyField, ScalarSettersWriteTheirOwnBytes) {
  cofaction_body_copy_field body(12);
  body.set_exp_type(0x0102);
  body.set_n_bits(0x0304);
  body.set_src_offset(0x0506);
  body.set_dst_offset(0x0708);
  EXPECT_EQ(to_hex(body_bytes(body)), to_hex(hex("01 02 00 00 03 04 05 06 07 08 00 00")));
}

// An id takes 4 bytes, or 8 with its experimenter id, after the 12 fixed bytes. So the lengths are
// 12+4+4 = 20, 12+8+4 = 24 and 12+8+8 = 28, and the destination starts at byte 16 or 20 depending
// on the source.
TEST(CopyField, OxmIdsWithAndWithoutExperimenterIds) {
  struct {
    const char *name;
    size_t len;
    uint32_t src, src_exp, dst, dst_exp;
    const char *ids;  // bytes from 12 on
  } cases[] = {
      {"both plain, exact room", 20, 0x80000c00, 0, 0x80010200, 0, "80 00 0c 00 80 01 02 00"},
      {"source with experimenter", 24, 0xffff5608, 0x4f4e4600, 0x80000c00, 0, "ff ff 56 08 4f 4e 46 00 80 00 0c 00"},
      {"destination with experimenter", 24, 0x80000c00, 0, 0xffff0206, 0x1018, "80 00 0c 00 ff ff 02 06 00 00 10 18"},
      {"both with experimenter", 28, 0xffff5608, 0x4f4e4600, 0xffff0206, 0x1018,
       "ff ff 56 08 4f 4e 46 00 ff ff 02 06 00 00 10 18"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    cofaction_body_copy_field body(c.len);
    body.set_oxm_ids(c.src, c.src_exp, c.dst, c.dst_exp);
    bytes b = body_bytes(body);
    EXPECT_EQ(to_hex(bytes(b.begin() + 12, b.end())), to_hex(hex(c.ids)));
  }
}

// A setter called on too short a block must throw. set_oxm_ids stores the source before it refuses
// the destination: with 20 bytes, a plain source fills bytes 12-15 and an 8-byte destination would
// need 24 in all, so the call throws but the source stays written.
TEST(CopyField, ShortBlocksAreRefused) {
  using setter = void (*)(cofaction_body_copy_field &);
  struct {
    const char *name;
    size_t len;
    setter call;
    const char *func;
    const char *message;  // nullptr: only the class is checked
    const char *after;    // expected bytes afterwards
  } cases[] = {
      {"exp_type on empty", 0, [](cofaction_body_copy_field &b) { b.set_exp_type(1); }, "set_exp_type",
       "cofaction_body_copy_field::set_exp_type()", ""},
      {"n_bits on 11 bytes", 11, [](cofaction_body_copy_field &b) { b.set_n_bits(1); }, "set_n_bits",
       "cofaction_body_copy_field::set_n_bits()", "00 00 00 00 00 00 00 00 00 00 00"},
      {"src_offset on empty", 0, [](cofaction_body_copy_field &b) { b.set_src_offset(1); }, "set_src_offset",
       "cofaction_body_copy_field::set_src_offset()", ""},
      {"dst_offset on empty", 0, [](cofaction_body_copy_field &b) { b.set_dst_offset(1); }, "set_dst_offset",
       "cofaction_body_copy_field::set_dst_offset()", ""},
      {"ids on 11 bytes", 11, [](cofaction_body_copy_field &b) { b.set_oxm_ids(1, 0, 2, 0); }, "set_oxm_ids",
       nullptr, "00 00 00 00 00 00 00 00 00 00 00"},
      {"32-bit source on 12 bytes", 12, [](cofaction_body_copy_field &b) { b.set_oxm_ids(0x80000c00, 0, 2, 0); },
       "set_oxm_ids", "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 32bit src_oxm_id",
       "00 00 00 00 00 00 00 00 00 00 00 00"},
      {"64-bit source on 19 bytes", 19,
       [](cofaction_body_copy_field &b) { b.set_oxm_ids(0xffff5608, 0x4f4e4600, 2, 0); }, "set_oxm_ids",
       "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 64bit src_oxm_id",
       "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"64-bit destination on 20 bytes", 20,
       [](cofaction_body_copy_field &b) { b.set_oxm_ids(0x80000c00, 0, 0xffff0206, 0x1018); }, "set_oxm_ids",
       "cofaction_body_copy_field::set_oxm_id() too short, not enough space for storing 64bit dst_oxm_id",
       "00 00 00 00 00 00 00 00 00 00 00 00 80 00 0c 00 00 00 00 00"},
      {"32-bit destination after 64-bit source on 20 bytes", 20,
       [](cofaction_body_copy_field &b) { b.set_oxm_ids(0xffff5608, 0x4f4e4600, 0x80000c00, 0); }, "set_oxm_ids",
       nullptr, "00 00 00 00 00 00 00 00 00 00 00 00 ff ff 56 08 4f 4e 46 00"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    cofaction_body_copy_field body(c.len);
    try {
      c.call(body);
      ADD_FAILURE() << "no exception";
    } catch (const eInvalid &e) {
      EXPECT_EQ(e.get_key("func"), c.func);
      if (c.message) {
        EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
      }
    }
    // Compared after the catch, so the block is examined even though the call threw.
    EXPECT_EQ(to_hex(body_bytes(body)), to_hex(hex(c.after)));
  }
}
