/*
 * Pins down the byte block and the two classes that add marks or margins to it. The block tests
 * build small contents, edit them and compare the whole result, including what happens to storage,
 * zero filling and out-of-range arguments. The buffer tests show that emptiness there depends on
 * fill and read marks, and the packet tests that a frame sits between spare room on both sides.
 * The helpers mem and content convert between blocks and vectors.
 */
#include <velt/common/cbuffer.h>
#include <velt/common/cmemory.h>
#include <velt/common/cpacket.h>

#include <sstream>
#include <vector>

#include <gtest/gtest.h>

namespace velt {
namespace {

using bytes = std::vector<uint8_t>;

cmemory mem(const bytes &b) { return cmemory(b.data(), b.size()); }

bytes content(const cmemory &m) {
  return bytes(m.somem(), m.somem() + m.memlen());
}

TEST(CMemory, EmptyBlocksHoldNoStorage) {
  // Zero length, a null source and the default constructor must all end in the same state: a null
  // pointer and length 0.
  for (const cmemory &m : {cmemory(0), cmemory(nullptr, 0), cmemory()}) {
    EXPECT_EQ(nullptr, m.somem());
    EXPECT_TRUE(m.empty());
    EXPECT_EQ("", m.toString());
  }
  cmemory m;
  uint8_t buf[1] = {0x55};
  // Packing an empty block is allowed even into a buffer of length 0 and writes nothing, so the
  // 0x55 survives.
  m.pack(buf, 0);
  m.pack(buf, 1);
  EXPECT_EQ(0x55, buf[0]);
  cmemory copy(m);
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(copy == m);
}

TEST(CMemory, ConstructionZeroesAndCopies) {
  cmemory z(5);
  EXPECT_EQ(bytes(5, 0), content(z));
  cmemory m = mem({1, 2, 3});
  cmemory c(m);
  EXPECT_EQ(content(m), content(c));
  EXPECT_NE(m.somem(), c.somem());
  cmemory &alias = c;
  // This is a self-assignment through a reference; the bytes must survive it.
  c = alias;
  EXPECT_EQ(bytes({1, 2, 3}), content(c));
  c = cmemory();
  EXPECT_TRUE(c.empty());
}

TEST(CMemory, Resize) {
  cmemory m = mem({1, 2});
  m.resize(4);
  EXPECT_EQ(bytes({1, 2, 0, 0}), content(m));
  m.resize(2);
  EXPECT_EQ(bytes({1, 2}), content(m));
  // Shrinking to zero gives the storage up, unlike remove, which keeps it even when no byte is
  // left.
  EXPECT_EQ(nullptr, m.resize(0));
  EXPECT_EQ(nullptr, m.somem());
}

TEST(CMemory, AssignPackUnpackToString) {
  cmemory m(10);
  uint8_t src[3] = {'a', 'b', 'c'};
  // assign also sets the length: the ten-byte block becomes three bytes long, and unpack below
  // shrinks it to two.
  m.assign(src, 3);
  EXPECT_EQ("abc", m.toString());
  uint8_t out[4] = {9, 9, 9, 9};
  m.pack(out, 4);
  EXPECT_EQ(bytes({'a', 'b', 'c', 9}), bytes(out, out + 4));
  EXPECT_THROW(m.pack(out, 2), eInvalid);
  try {
    m.pack(out, 2);
  } catch (const eInvalid &e) {
    EXPECT_STREQ("cmemory::pack()file:, func:, line:0, ", e.what());
  }
  uint8_t in[2] = {7, 8};
  m.unpack(in, 2);
  EXPECT_EQ(bytes({7, 8}), content(m));
  // clear zeroes the bytes but keeps the length.
  m.clear();
  EXPECT_EQ(bytes({0, 0}), content(m));
}

TEST(CMemory, Comparison) {
  struct cmp_case {
    bytes a, b;
    bool eq, lt, gt;
  };
  // Length decides before content: three 0xff bytes are less than four zeros. At equal length the
  // bytes compare as unsigned, so 0x80 is greater than 0x7f.
  const cmp_case cases[] = {
      {{1, 2}, {1, 2}, true, false, false},
      {{1, 2}, {1, 3}, false, true, false},
      {{0xff, 0xff, 0xff}, {0, 0, 0, 0}, false, true, false},
      {{0x80}, {0x7f}, false, false, true},
      {{}, {}, true, false, false},
      {{}, {0}, false, true, false},
  };
  for (const auto &c : cases) {
    cmemory a = mem(c.a), b = mem(c.b);
    EXPECT_EQ(c.eq, a == b);
    EXPECT_EQ(!c.eq, a != b);
    EXPECT_EQ(c.lt, a < b);
    EXPECT_EQ(c.gt, a > b);
  }
}

TEST(CMemory, Insert) {
  cmemory m = mem({0x0a, 0x0b, 0x0c, 0x0d});
  uint8_t *gap = m.insert(2u, 3);
  EXPECT_EQ(bytes({0x0a, 0x0b, 0, 0, 0, 0x0c, 0x0d}), content(m));
  EXPECT_EQ(m.somem() + 2, gap);

  cmemory n = mem({0x0a, 0x0b, 0x0c, 0x0d});
  // An offset equal to the length is still valid and appends; 6 lies beyond the five bytes now
  // held and throws.
  n.insert(4u, 1);
  EXPECT_EQ(bytes({0x0a, 0x0b, 0x0c, 0x0d, 0}), content(n));
  try {
    n.insert(6u, 1);
    FAIL();
  } catch (const eOutOfRange &e) {
    EXPECT_EQ("offset > data.second",
              std::string(e.std::runtime_error::what()));
    EXPECT_EQ("insert", e.get_key("func"));
  }

  cmemory empty;
  // The u suffix selects the offset overload; a plain 0 could equally convert to a null pointer
  // for the pointer overload.
  empty.insert(0u, 3);
  EXPECT_EQ(bytes({0, 0, 0}), content(empty));

  cmemory p = mem({1, 2, 3});
  p.insert(p.somem() + 1, 1);
  EXPECT_EQ(bytes({1, 0, 2, 3}), content(p));
  // The pointer form is stricter than the offset form: a pointer to the end is refused, whereas
  // the offset of the end appends.
  EXPECT_THROW(p.insert(p.somem() + p.memlen(), 1), eOutOfRange);
}

TEST(CMemory, Remove) {
  struct remove_case {
    uint32_t offset;
    size_t len;
    bytes expected;
  };
  const remove_case cases[] = {
      {1, 2, {0x0a, 0x0d}},
      {2, 10, {0x0a, 0x0b}},
      {0, 4, {}},
      {4, 1, {0x0a, 0x0b, 0x0c, 0x0d}},   // at the end: nothing to remove
      {9, 1, {0x0a, 0x0b, 0x0c, 0x0d}},   // beyond the end: nothing either
      {1, SIZE_MAX, {0x0a}},               // no wrap-around of offset + len
  };
  for (const auto &c : cases) {
    cmemory m = mem({0x0a, 0x0b, 0x0c, 0x0d});
    // The start is remembered because the loop below reads behind the new length, which works only
    // while remove keeps the storage in place.
    uint8_t *base = m.somem();
    m.remove(c.offset, c.len);
    EXPECT_EQ(c.expected, content(m)) << c.offset << "+" << c.len;
    // Storage is kept and the bytes behind the new end are zero.
    EXPECT_EQ(base, m.somem());
    for (size_t i = c.expected.size(); i < 4; ++i)
      EXPECT_EQ(0, base[i]);
  }
  cmemory m = mem({1, 2, 3, 4});
  m.remove(m.somem() + 1, 2);
  EXPECT_EQ(bytes({1, 4}), content(m));
  // Two bytes are left, so this pointer is the end and is refused. The next call asks for three
  // bytes of two and throws as well, where the offset form would have clamped the length.
  EXPECT_THROW(m.remove(m.somem() + 2, 1), eOutOfRange);
  EXPECT_THROW(m.remove(m.somem(), 3), eOutOfRange);
}

TEST(CMemory, FindFirstOf) {
  cmemory m = mem({0x0a, 0x0b, 0x0c, 0x0c});
  EXPECT_EQ(2u, m.find_first_of(0x0c, 0));
  EXPECT_EQ(3u, m.find_first_of(0x0c, 3));
  EXPECT_THROW(m.find_first_of(0x0e, 0), eMemNotFound);
  // Starting at the end counts as not found, not as a bad offset.
  EXPECT_THROW(m.find_first_of(0x0a, 4), eMemNotFound);
  try {
    m.find_first_of(0x0e, 0);
  } catch (const eMemNotFound &e) {
    EXPECT_EQ("find_first_of", e.get_key("func"));
    EXPECT_FALSE(e.has_key("file"));
  }
}

TEST(CMemory, IndexIsBoundsChecked) {
  cmemory m = mem({1, 2, 3});
  EXPECT_EQ(3, m[2]);
  m[2] = 9;
  EXPECT_EQ(9, m.somem()[2]);
  EXPECT_THROW(m[3], eOutOfRange);
  EXPECT_THROW(cmemory()[0], eOutOfRange);
}

TEST(CMemory, Combination) {
  cmemory a = mem({0xff, 0x0f}), b = mem({0x3c, 0x3c});
  EXPECT_EQ(bytes({0x3c, 0x0c}), content(a & b));
  // Masking needs blocks of equal length, since there is no rule for the bytes left over.
  EXPECT_THROW(a & mem({1, 2, 3}), eInvalid);
  EXPECT_EQ(bytes({0xff, 0x0f, 0x3c, 0x3c}), content(a + b));
  EXPECT_EQ(bytes({0xff, 0x0f}), content(a));
  a += cmemory();
  EXPECT_EQ(bytes({0xff, 0x0f}), content(a));
}

TEST(CMemory, AppendToItself) {
  cmemory m = mem({1, 2, 3});
  // Source and target are the same block, so growing it must not lose the bytes still to be
  // copied. In the larger case below, byte 4095 has to reappear at 4096 + 4095 = 8191.
  m += m;
  EXPECT_EQ(bytes({1, 2, 3, 1, 2, 3}), content(m));
  cmemory big(4096);
  big[4095] = 7;
  big += big;
  EXPECT_EQ(8192u, big.memlen());
  EXPECT_EQ(7, big[8191]);
}

TEST(CMemory, StreamOutput) {
  bytes b(40);
  for (size_t i = 0; i < b.size(); ++i)
    b[i] = static_cast<uint8_t>(i);
  cmemory m = mem(b);
  std::ostringstream os;
  os << m;
  std::ostringstream header;
  header << "<cmemory: data:" << static_cast<const void *>(m.somem())
         << " datalen:40>\n";
  // A row holds 32 bytes in groups of eight, with two extra blanks after each full group. The
  // number in front counts rows, not bytes: the second row is 0001 and starts with byte 0x20.
  std::string row0 = "0000: ";
  for (int g = 0; g < 4; ++g) {
    for (int i = 0; i < 8; ++i) {
      char hex[4];
      snprintf(hex, sizeof(hex), "%02x ", g * 8 + i);
      row0 += hex;
    }
    row0 += "  ";
  }
  row0 += "\n";
  std::string row1 = "0001: 20 21 22 23 24 25 26 27   ";
  EXPECT_EQ(header.str() + row0 + row1 + "\n", os.str());
  // The stream is left in decimal with blanks as fill.
  os.str("");
  // With hexadecimal or zero fill left over from the dump this would print "00a".
  os << std::setw(3) << 10;
  EXPECT_EQ(" 10", os.str());

  std::ostringstream es;
  es << cmemory();
  // How a null pointer prints depends on the library, so only the text around it is compared.
  EXPECT_EQ(0u, es.str().find("<cmemory: data:"));
  EXPECT_EQ(" datalen:0>\n", es.str().substr(es.str().find(" datalen")));
}

TEST(CBuffer, EmptyFollowsTheMarks) {
  cbuffer big(65536);
  // Empty means that nothing waits between consumed_len and fill_len. A new 65536-byte buffer is
  // therefore empty, and so is the ten-byte one once all ten are consumed.
  EXPECT_TRUE(big.empty());
  EXPECT_EQ(65536u, big.memlen());
  uint8_t ten[10] = {};
  cbuffer b(ten, 10);
  EXPECT_FALSE(b.empty());
  EXPECT_EQ(10u, b.fill_len);
  b.consumed_len = 10;
  EXPECT_TRUE(b.empty());
  cbuffer c(b);
  EXPECT_EQ(10u, c.fill_len);
  EXPECT_EQ(10u, c.consumed_len);
}

TEST(CPacket, RoomAroundTheFrame) {
  bytes data(100, 0xab);
  cpacket p(data.data(), data.size());
  // 64 bytes of head, 100 of frame and 256 of tail make 420; after the resize to 10 below it is 64
  // + 10 + 256 = 330.
  EXPECT_EQ(420u, p.memlen());
  EXPECT_EQ(100u, p.length());
  EXPECT_EQ(p.somem() + 64, p.get_data());
  EXPECT_EQ(0xab, p.get_data()[0]);
  EXPECT_EQ(0, p.somem()[63]);

  bytes out(200, 0);
  p.pack(out.data(), out.size());
  EXPECT_EQ(bytes(100, 0xab), bytes(out.begin(), out.begin() + 100));
  EXPECT_EQ(0, out[100]);
  try {
    // The size that counts is the frame's 100 bytes, not the whole block, so 99 is one too few.
    p.pack(out.data(), 99);
    FAIL();
  } catch (const ePacketInval &e) {
    EXPECT_STREQ("cpacket::pack() insufficient space", e.what());
  }

  p.resize(10);
  EXPECT_EQ(330u, p.memlen());
  EXPECT_EQ(10u, p.length());
}

TEST(CPacket, UnpackAndAssign) {
  cpacket p;
  EXPECT_TRUE(p.empty());
  bytes frame(1500, 0x11);
  p.unpack(frame.data(), frame.size());
  EXPECT_EQ(1500u, p.length());
  EXPECT_EQ(p.somem() + 64, p.get_data());
  EXPECT_EQ(0x11, p.get_data()[1499]);

  bytes small = {1, 2, 3};
  uint8_t *start = p.assign(small.data(), small.size());
  EXPECT_EQ(p.get_data(), start);
  EXPECT_EQ(3u, p.length());
  EXPECT_EQ(bytes({1, 2, 3}), bytes(p.get_data(), p.get_data() + 3));
  // The byte behind the short frame is zero: nothing of the earlier 1500-byte frame shows through.
  EXPECT_EQ(0, p.get_data()[3]);

  cpacket copy(p);
  EXPECT_EQ(3u, copy.length());
  EXPECT_TRUE(copy == p);

  copy.clear();
  EXPECT_EQ(3u, copy.length());
  EXPECT_EQ(0, copy.get_data()[0]);
}

TEST(CPacket, StreamOutput) {
  uint8_t two[2] = {0xde, 0xad};
  cpacket p(two, 2);
  std::ostringstream os;
  os << p;
  std::ostringstream header;
  header << "<cpacket data:" << static_cast<const void *>(p.get_data())
         << " datalen:2 head:64 tail:256>\n";
  // Only the frame is dumped, without head or tail, and the incomplete group of two bytes gets no
  // extra blanks.
  EXPECT_EQ(header.str() + "0000: de ad \n", os.str());
}

} // namespace
} // namespace velt
