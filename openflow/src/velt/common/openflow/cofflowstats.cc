/*
 * Encodes and decodes the selecting requests, the flow entries of a reply and the aggregate
 * counters for versions 1, 3 and 4. The array's unpack walks the body by each entry's leading
 * length field and lets the entry decode its own slice. To save allocations the array recycles
 * entries: those from the previous reply are refilled in the tree, set aside as a whole tree by
 * clear(), or kept as loose nodes in the spares. Array methods that move entries between these
 * places rely on the write lock being held.
 */
#include <velt/common/openflow/cofflowstats.h>

#include <velt/common/openflow/wire.h>

namespace velt {
namespace openflow {

namespace {
const char *const reply_unit = "src/velt/common/openflow/cofflowstats";
const char *const array_unit = "src/velt/common/openflow/cofflowstatsarray";
const char *const aggr_unit = "src/velt/common/openflow/cofaggrstats";
// The smallest version 3 or 4 entry is the 48 fixed bytes plus an 8-byte match.
constexpr size_t of10_entry = 88, of13_fixed = 48, of13_min_entry = 56;
}  // namespace

size_t cofflow_selection::length() const {
  switch (ofp_version) {
  case 1:
    // 40 bytes of match, the table id, one unused byte and a 16-bit port.
    return 44;
  case 3:
  case 4:
    return 32 + match.length();
  default:
    throw eBadVersion("eBadVersion", unit, "length", __LINE__);
  }
}

void cofflow_selection::pack(uint8_t *buf, size_t buflen) {
  // Only a selection built with version0_silent may be packed under version 0, which writes
  // nothing. Otherwise length() below throws eBadVersion.
  if (ofp_version == 0 && version0_silent)
    return;
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", unit, "pack", __LINE__);
  if (ofp_version == 1) {
    match.pack(buf, 40);
    wire::put8(buf + 40, table_id);
    wire::put16(buf + 42, static_cast<uint16_t>(out_port));
    return;
  }
  wire::put8(buf, table_id);
  wire::put32(buf + 4, out_port);
  wire::put32(buf + 8, out_group);
  wire::put64(buf + 16, cookie);
  wire::put64(buf + 24, cookie_mask);
  match.pack(buf + 32, buflen - 32);
}

void cofflow_selection::unpack(uint8_t *buf, size_t buflen) {
  switch (ofp_version) {
  case 0:
    if (version0_silent)
      return;
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  case 1:
    if (buflen < 44 || !buf)
      throw eInvalid("eInvalid", unit, "unpack", __LINE__);
    match.unpack(buf, 40);
    table_id = wire::get8(buf + 40);
    out_port = wire::get16(buf + 42);
    return;
  case 3:
  case 4:
    // 32 fixed bytes plus the smallest padded match of 8.
    if (buflen < 40 || !buf)
      throw eInvalid("eInvalid", unit, "unpack", __LINE__);
    // The match is read first, so if it throws, the fixed fields still hold their old values.
    match.unpack(buf + 32, buflen - 32);
    table_id = wire::get8(buf);
    out_port = wire::get32(buf + 4);
    out_group = wire::get32(buf + 8);
    cookie = wire::get64(buf + 16);
    cookie_mask = wire::get64(buf + 24);
    return;
  default:
    throw eBadVersion("eBadVersion", unit, "unpack", __LINE__);
  }
}

bool cofflow_stats_reply::operator==(const cofflow_stats_reply &o) const {
  return ofp_version == o.ofp_version && table_id == o.table_id && duration_sec == o.duration_sec &&
         duration_nsec == o.duration_nsec && priority == o.priority && idle_timeout == o.idle_timeout &&
         hard_timeout == o.hard_timeout && flags == o.flags && cookie == o.cookie &&
         packet_count == o.packet_count && byte_count == o.byte_count && match == o.match &&
         instructions == o.instructions && actions.length() == o.actions.length();
}

void cofflow_stats_reply::set_version(uint8_t v) {
  ofp_version = v;
  match.set_version(v);
  actions.set_version(v);
  instructions.set_version(v);
}

size_t cofflow_stats_reply::length() const {
  switch (ofp_version) {
  case 1:
    return of10_entry + actions.length();
  case 3:
  case 4:
    return of13_fixed + match.length() + instructions.length();
  default:
    throw eBadVersion("eBadVersion", reply_unit, "length", __LINE__);
  }
}

void cofflow_stats_reply::pack(uint8_t *buf, size_t buflen) {
  // A version 0 entry writes nothing and raises nothing, although length() would throw for it.
  if (ofp_version == 0)
    return;
  size_t len = length();
  if (buflen < len || !buf)
    throw eInvalid("eInvalid", reply_unit, "pack", __LINE__);
  // The entry opens with its total length, by which the array's unpack finds the next entry.
  wire::put16(buf, static_cast<uint16_t>(len));
  wire::put8(buf + 2, table_id);
  if (ofp_version == 1) {
    match.pack(buf + 4, 40);
    wire::put32(buf + 44, duration_sec);
    wire::put32(buf + 48, duration_nsec);
    wire::put16(buf + 52, priority);
    wire::put16(buf + 54, idle_timeout);
    wire::put16(buf + 56, hard_timeout);
    wire::put64(buf + 64, cookie);
    wire::put64(buf + 72, packet_count);
    wire::put64(buf + 80, byte_count);
    actions.pack(buf + of10_entry, buflen - of10_entry);
    return;
  }
  wire::put32(buf + 4, duration_sec);
  wire::put32(buf + 8, duration_nsec);
  wire::put16(buf + 12, priority);
  wire::put16(buf + 14, idle_timeout);
  wire::put16(buf + 16, hard_timeout);
  // Version 3 has no flags in this place, so the field is neither sent nor read there.
  if (ofp_version == 4)
    wire::put16(buf + 18, flags);
  wire::put64(buf + 24, cookie);
  wire::put64(buf + 32, packet_count);
  wire::put64(buf + 40, byte_count);
  size_t mlen = match.length();
  match.pack(buf + of13_fixed, mlen);
  instructions.pack(buf + of13_fixed + mlen, instructions.length());
}

// The entry's own length field is not looked at here: buflen must be the size of this one entry,
// since everything behind the match is taken as instructions, or as actions in version 1.
void cofflow_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  switch (ofp_version) {
  case 0:
    return;
  case 1:
    if (buflen < of10_entry || !buf)
      throw eInvalid("eInvalid", reply_unit, "unpack", __LINE__);
    table_id = wire::get8(buf + 2);
    match.unpack(buf + 4, 40);
    duration_sec = wire::get32(buf + 44);
    duration_nsec = wire::get32(buf + 48);
    priority = wire::get16(buf + 52);
    idle_timeout = wire::get16(buf + 54);
    hard_timeout = wire::get16(buf + 56);
    cookie = wire::get64(buf + 64);
    packet_count = wire::get64(buf + 72);
    byte_count = wire::get64(buf + 80);
    actions.clear();
    actions.unpack(buf + of10_entry, buflen - of10_entry);
    return;
  case 3:
  case 4: {
    if (buflen < of13_min_entry || !buf)
      throw eInvalid("eInvalid", reply_unit, "unpack", __LINE__);
    table_id = wire::get8(buf + 2);
    duration_sec = wire::get32(buf + 4);
    duration_nsec = wire::get32(buf + 8);
    priority = wire::get16(buf + 12);
    idle_timeout = wire::get16(buf + 14);
    hard_timeout = wire::get16(buf + 16);
    if (ofp_version == 4)
      flags = wire::get16(buf + 18);
    cookie = wire::get64(buf + 24);
    packet_count = wire::get64(buf + 32);
    byte_count = wire::get64(buf + 40);
    // A match length of 10 at bytes 50 and 51 pads to 16, so instructions start at 48 + 16 = 64.
    // The minimum of 56 bytes checked above makes this read possible.
    size_t mlen = wire::pad8(wire::get16(buf + of13_fixed + 2));
    if (buflen < of13_fixed + mlen)
      throw eInvalid("eInvalid", reply_unit, "unpack", __LINE__);
    match.unpack(buf + of13_fixed, mlen);
    instructions.unpack(buf + of13_fixed + mlen, buflen - of13_fixed - mlen);
    return;
  }
  default:
    throw eBadVersion("eBadVersion", reply_unit, "unpack", __LINE__);
  }
}

// Needed before an old entry is decoded again, because unpack does not write every field: a
// version 3 decode would otherwise keep the flags of an earlier version 4 entry.
void cofflow_stats_reply::recycle(uint8_t v) {
  ofp_version = v;
  table_id = 0;
  duration_sec = duration_nsec = 0;
  priority = idle_timeout = hard_timeout = flags = 0;
  cookie = packet_count = byte_count = 0;
  match.set_version(v);
  match.set_type(OFPMT_OXM);
  match.set_matches().clear();
  actions.clear();
  actions.set_version(v);
  instructions.clear();
  instructions.set_version(v);
}

void cofflowstatsarray::retire_entries() {
  // Extracting a node unlinks it without destroying the entry, so its lists keep their storage for
  // reuse.
  while (!entries.empty())
    spare.push_back(entries.extract(entries.begin()));
}

namespace {
// Keys 0, 1, 2 ... without a gap, as a decoded body numbers its entries.
template <typename M>
bool numbered_from_zero(const M &m) {
  // Keys are unique and sorted, so the two ends suffice: 0, 1, 2 ends at 3 - 1, while 0, 1, 3 has
  // the same size but ends at 3.
  return m.empty() || (m.begin()->first == 0 && m.rbegin()->first == m.size() - 1);
}
}  // namespace

cofflow_stats_reply &cofflowstatsarray::next_entry(uint32_t index) {
  // With no spare, the entry is built directly in the tree. The end hint fits because unpack asks
  // for an index above all those present.
  if (spare.empty())
    return entries
        .emplace_hint(entries.end(), std::piecewise_construct, std::forward_as_tuple(index),
                      std::forward_as_tuple(ofp_version))
        ->second;
  map_type::node_type node = std::move(spare.back());
  spare.pop_back();
  // A key may change only while its node is outside a tree.
  node.key() = index;
  node.mapped().recycle(ofp_version);
  return entries.insert(entries.end(), std::move(node))->second;
}

// A reply is emptied before every decode: its whole tree is set aside at
// once, for the decode to take back and refill where it stands.
void cofflowstatsarray::clear() {
  AcquireReadWriteLock lock(rwlock);
  if (entries.empty())
    return;
  // There is room for one set-aside tree, and it must be numbered without gaps to be refilled in
  // place. Anything else is broken up into spares.
  if (!set_aside.empty() || !numbered_from_zero(entries)) {
    retire_entries();
    return;
  }
  // Swapping trees costs the same for any number of entries and leaves the array empty.
  set_aside.swap(entries);
}

void cofflowstatsarray::set_version(uint8_t v) {
  ofp_version = v;
  // Entries set aside or spare are not visited; recycle() gives them the current version when they
  // are used again.
  for (auto &kv : entries)
    kv.second.set_version(v);
}

cofflowstatsarray &cofflowstatsarray::operator+=(const cofflowstatsarray &other) {
  // Appending to itself would add to the tree being walked, so the array is left as it is.
  if (this == &other)
    return *this;
  // With 0 and 4 present, the other array's entries 2 and 7 are stored under 5 and 6.
  uint32_t next = entries.empty() ? 0 : entries.rbegin()->first + 1;
  for (const auto &kv : other.entries)
    entries.emplace(next++, kv.second);
  return *this;
}

void cofflowstatsarray::pack(uint8_t *buf, size_t buflen) {
  pack_entries(buf, buflen, ofp_version == 1 || ofp_version == 3 || ofp_version == 4, array_unit);
}

// Every entry is read within its own length field, and that field is
// bounded by the bytes left, so no entry reaches past the body.
void cofflowstatsarray::unpack(uint8_t *buf, size_t buflen) {
  // One write lock for the whole body. The entries held before are reused
  // for the ones read, instead of being destroyed and built anew.
  AcquireReadWriteLock lock(rwlock);
  size_t min;
  switch (ofp_version) {
  case 1:
    min = of10_entry;
    break;
  case 3:
  case 4:
    min = of13_min_entry;
    break;
  default:
    // Emptied before the throw, so no entries of an earlier reply remain visible.
    retire_entries();
    throw eBadRequestBadVersion("eBadRequestBadVersion", array_unit, "unpack", __LINE__);
  }
  // A decoded body is numbered 0, 1, 2 ... every time: entries already held
  // under those numbers are refilled where they stand, with no node taken
  // out of the tree and put back. Any other numbering goes to the spares.
  if (entries.empty())
    entries.swap(set_aside);
  // Runs only if the array still held entries of its own; after the swap above the set-aside tree
  // is empty.
  while (!set_aside.empty())
    spare.push_back(set_aside.extract(set_aside.begin()));
  if (!buf || !numbered_from_zero(entries))
    retire_entries();
  // Marks the first old entry not yet refilled. Until it reaches the end, its key equals the
  // running index, so no key has to be changed.
  auto held = entries.begin();
  auto retire_rest = [&] {
    // The iterator steps on before its node is extracted, because the old position no longer
    // belongs to the tree afterwards. Once at the end it stays there while new entries are added,
    // so those are not retired.
    while (held != entries.end())
      spare.push_back(entries.extract(held++));
  };
  if (!buf)
    return;
  // Entries beyond those held and spare get their nodes from one block.
  size_t count = 0;
  // A dry run with the same bounds as the loop below, ending quietly at the first bad length. For
  // entries of 56 and 72 bytes in a 130-byte version 4 body it counts 2 and stops with 2 bytes
  // left.
  for (size_t at = 0, len; buflen - at >= min && (len = wire::get16(buf + at)) >= min && len <= buflen - at;
       at += len)
    count++;
  size_t reusable = entries.size() + spare.size();
  // Five entries to read with three held and one spare ask for one new node.
  pool.expect(count > reusable ? count - reusable : 0);
  uint32_t index = 0;
  size_t left = buflen;
  try {
    // Fewer bytes than the smallest entry at the end are ignored without an error.
    while (left >= min) {
      size_t len = wire::get16(buf);
      // The lower bound also guarantees progress, as a zero length would keep the loop on the same
      // bytes.
      if (len < min || len > left)
        throw eInvalid("eInvalid", array_unit, "unpack", __LINE__);
      cofflow_stats_reply *e;
      if (held != entries.end()) {
        e = &held->second;
        e->recycle(ofp_version);
        ++held;
      } else {
        e = &next_entry(index);
      }
      ++index;
      e->unpack(buf, len);
      buf += len;
      left -= len;
    }
  } catch (...) {
    // After a failure the array holds the entries read so far, including one whose own decode
    // threw, but none left over from the previous reply.
    retire_rest();
    throw;
  }
  retire_rest();
}

size_t cofaggr_stats_reply::length() const {
  if (ofp_version != 1 && ofp_version != 3 && ofp_version != 4)
    throw eBadVersion("eBadVersion", aggr_unit, "length", __LINE__);
  // Two 8-byte counters, the 4-byte flow count and 4 bytes that carry no field.
  return 24;
}

void cofaggr_stats_reply::pack(uint8_t *buf, size_t buflen) const {
  // length() runs first, so an unsupported version is reported before a short or null buffer.
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", aggr_unit, "pack", __LINE__);
  wire::put64(buf, packet_count);
  wire::put64(buf + 8, byte_count);
  wire::put32(buf + 16, flow_count);
}

void cofaggr_stats_reply::unpack(uint8_t *buf, size_t buflen) {
  if (buflen < length() || !buf)
    throw eInvalid("eInvalid", aggr_unit, "unpack", __LINE__);
  packet_count = wire::get64(buf);
  byte_count = wire::get64(buf + 8);
  flow_count = wire::get32(buf + 16);
}

}  // namespace openflow
}  // namespace velt
