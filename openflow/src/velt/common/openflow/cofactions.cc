/*
 * Holds the actions of one OpenFlow version under index keys and converts the whole list to and
 * from wire bytes. On input, unpack reads each type and length, add_by_type builds the class that
 * fits the number and version, and the new action parses its own bytes; pack runs the other way,
 * letting each action write its part. Copying rebuilds the entries through the same add_by_type.
 * The version therefore has to be set before actions are added or unpacked. Typed add, set, get,
 * has and drop methods are generated for each action kind by one macro.
 */
#include <velt/common/openflow/cofactions.h>

#include <velt/common/openflow/wire.h>

#include <iostream>
#include <typeinfo>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofactions";

// Tells whether a version may create a kind with this gate. Version 4 passes gates 0, 3 and the
// default, version 3 passes 0 and 3, version 1 passes 0 and 1, and version 2 passes gate 0 alone.
bool gate_ok(uint8_t version, int gate) {
  switch (gate) {
    case 0: return true;
    case 1: return version == 1;
    case 3: return version > 2;
    default: return version > 3;
  }
}
}  // namespace

// Delegates to the assignment, so the rules for rebuilding entries exist once. The new list starts
// empty, which makes the clear() there harmless.
cofactions::cofactions(const cofactions &other) : ofp_version(other.ofp_version) { *this = other; }

// The self check is essential, since clear() would otherwise destroy the entries about to be
// copied. The version is taken over before the loop because add_by_type uses it to pass the gates
// and to choose between the classes sharing 11 or 0xffff.
cofactions &cofactions::operator=(const cofactions &other) {
  if (this == &other)
    return *this;
  ofp_version = other.ofp_version;
  clear();
  for (const auto &kv : other.actions) {
    cofaction &copy = add_by_type(kv.first, static_cast<uint16_t>(kv.tag));
    // Source and copy are of one class: the type number and the version
    // chose both. Comparing the classes is cheaper than trying each cast.
    const cofaction &source = *kv.second;
    if (typeid(source) != typeid(copy))
      continue;
// Expands to one test for each kind. The static_cast is valid only because both objects were found
// to have this exact class. The assignment also copies the base fields, so the copy ends up with
// the version of its source action.
#define VELT_ACTION_COPY(kind, gate)                                                        \
  if (typeid(copy) == typeid(cofaction_##kind)) {                                           \
    static_cast<cofaction_##kind &>(copy) = static_cast<const cofaction_##kind &>(source);      \
    continue;                                                                               \
  }
    VELT_ACTION_KINDS(VELT_ACTION_COPY)
#undef VELT_ACTION_COPY
  }
  return *this;
}

// Passes the version on to the actions already held, keeping list and entries in step. It runs no
// gate and rebuilds nothing: an enqueue action stays an enqueue action under version 4.
void cofactions::set_version(uint8_t v) {
  ofp_version = v;
  for (auto &kv : actions)
    kv.second->set_version(v);
}

uint64_t cofactions::length() const {
  uint64_t len = 0;
  for (const auto &kv : actions)
    len += kv.second->length();
  return len;
}

// A null or empty buffer is ignored without an error. A buffer longer than needed is accepted, and
// the bytes after the last action are left untouched.
void cofactions::pack(uint8_t *buf, uint64_t buflen) {
  if (!buf || !buflen)
    return;
  // Compares against the full list before the first write, so a short buffer is refused without
  // being half filled.
  if (buflen < length())
    throw eInvalid("cofactions::pack() buflen too short", file_key, "pack", __LINE__);
  for (auto &kv : actions) {
    size_t len = kv.second->length();
    // Hands over exactly the length of this action, not the space remaining, so it sees no room
    // beyond its own part.
    kv.second->pack(buf, len);
    buf += len;
  }
}

// Creates a default action of the class for this number and returns it for the caller to fill. The
// add methods apply the version gate, so a known number can still be refused: 25 under version 1
// throws eBadVersion.
cofaction &cofactions::add_by_type(const cindex &index, uint16_t type) {
  switch (type) {
    case 0: return add_action_output(index);
    case 1: return add_action_set_vlan_vid(index);
    case 2: return add_action_set_vlan_pcp(index);
    case 3: return add_action_strip_vlan(index);
    case 4: return add_action_set_dl_src(index);
    case 5: return add_action_set_dl_dst(index);
    case 6: return add_action_set_nw_src(index);
    case 7: return add_action_set_nw_dst(index);
    case 8: return add_action_set_nw_tos(index);
    case 9: return add_action_set_tp_src(index);
    case 10: return add_action_set_tp_dst(index);
    // Number 11 means enqueue in version 1 and copy_ttl_out later. The cast gives both branches of
    // the conditional the common type cofaction.
    case 11: return ofp_version == 1 ? static_cast<cofaction &>(add_action_enqueue(index))
                                     : add_action_copy_ttl_out(index);
    case 12: return add_action_copy_ttl_in(index);
    case 15: return add_action_set_mpls_ttl(index);
    case 16: return add_action_dec_mpls_ttl(index);
    case 17: return add_action_push_vlan(index);
    case 18: return add_action_pop_vlan(index);
    case 19: return add_action_push_mpls(index);
    case 20: return add_action_pop_mpls(index);
    case 21: return add_action_set_queue(index);
    case 22: return add_action_group(index);
    case 23: return add_action_set_nw_ttl(index);
    case 24: return add_action_dec_nw_ttl(index);
    case 25: return add_action_set_field(index);
    case 26: return add_action_push_pbb(index);
    case 27: return add_action_pop_pbb(index);
    case 0xffff: return ofp_version == 1 ? static_cast<cofaction &>(add_action_vendor(index))
                                         : add_action_experimenter(index);
    default:
      throw eBadActionBadType("cofactions::unpack() unknown action type", file_key, "unpack", __LINE__);
  }
}

void cofactions::unpack(uint8_t *buf, uint64_t buflen) {
  if (!buf || !buflen)
    return;
  // Placed after the null and empty test, so such a call keeps the old actions, while any other
  // input drops them, even if parsing then fails.
  clear();
  if (buflen < 8)
    throw eInvalid("cofactions::unpack() buflen too short", file_key, "unpack", __LINE__);
  uint32_t n = 0;
  while (buflen > 0) {
    // Every action is a whole number of 8-byte units inside the list; a
    // shorter or ragged one means the list is malformed, not finished.
    if (buflen < 8)
      throw eBadActionBadLen("cofactions::unpack() trailing bytes after last action", file_key, "unpack",
                             __LINE__);
    wire::tlv t = wire::get_tlv(buf);
    // A length of 0 has to be refused here, because the loop would otherwise never advance. With
    // 24 bytes holding actions of 16 and 8, buflen goes 24, 8, 0 and the loop ends exactly.
    if (t.length < 8 || t.length % 8)
      throw eBadActionBadLen("cofactions::unpack() invalid length field in action", file_key, "unpack",
                             __LINE__);
    if (t.length > buflen)
      throw eBadActionBadLen("cofactions::unpack() invalid length field in action", file_key, "unpack",
                             __LINE__);
    // Lists the same numbers as the cases in add_by_type, leaving out 13 and 14. Keep the two in
    // step: a number added only here would reach the default case and throw instead of being
    // skipped.
    bool known = t.type <= 12 || (t.type >= 15 && t.type <= 27) || t.type == 0xffff;
    if (known) {
      cofaction &a = add_by_type(cindex(n), t.type);
      a.unpack(buf, t.length);
      // Advances only for stored actions, so indices stay contiguous across a skipped one: types
      // 0, 13, 22 end up as index 0 for the first and 1 for the last.
      n++;
    } else {
      std::cerr << "[velt][cofactions][unpack] unknown action type:" << t.type << std::endl;
    }
    buf += t.length;
    buflen -= t.length;
  }
}

void cofactions::check_prerequisites() const {
  for (const auto &kv : actions)
    kv.second->check_prerequisites();
}

void cofactions::drop_action(const cindex &index) { actions.erase(index); }

uint32_t cofactions::count_action_type(uint16_t type) const {
  uint32_t n = 0;
  for (const auto &kv : actions)
    n += kv.tag == type;
  return n;
}

// Port 0 works as a wildcard and counts every output action; another value counts only those
// sending to that port.
uint32_t cofactions::count_action_output(uint32_t port_no) const {
  uint32_t n = 0;
  for (const auto &kv : actions) {
    auto *o = dynamic_cast<const cofaction_output *>(kv.second.get());
    if (o && (port_no == 0 || o->get_port_no() == port_no))
      n++;
  }
  return n;
}

// Gives one port for each output action without merging, so a port used by two actions appears
// twice.
std::list<uint32_t> cofactions::actions_output_ports() const {
  std::list<uint32_t> ports;
  for (const auto &kv : actions)
    if (auto *o = dynamic_cast<const cofaction_output *>(kv.second.get()))
      ports.push_back(o->get_port_no());
  return ports;
}

// Generates the typed methods for one kind. Add and set test the version gate; get, has and drop
// look only at what is stored. Set returns the existing entry or creates one, and for an entry of
// another class the reference cast throws std::bad_cast, except for output, which checks the tag
// first and throws eInvalid. Get throws eActionNotFound for an absent entry or a different type
// number. Dropping output at an unused index returns quietly, whereas the other kinds throw
// eActionInvalType.
#define VELT_ACTION_FAMILY(kind, gate)                                                           \
  cofaction_##kind &cofactions::add_action_##kind(const cindex &index) {                         \
    if (!gate_ok(ofp_version, gate))                                                             \
      throw eBadVersion("cofactions::add_action_" #kind "() invalid version");                   \
    return actions.emplace<cofaction_##kind>(index, cofaction_##kind::action_type, ofp_version); \
  }                                                                                              \
  cofaction_##kind &cofactions::set_action_##kind(const cindex &index) {                         \
    if (!gate_ok(ofp_version, gate))                                                             \
      throw eBadVersion("cofactions::set_action_" #kind "() invalid version");                   \
    auto *e = actions.find(index);                                                               \
    if (!e)                                                                                      \
      return add_action_##kind(index);                                                           \
    if (cofaction_##kind::action_type == 0 && e->tag != 0)                                       \
      throw eInvalid("cofactions::set_action_output() invalid action type", file_key,            \
                     "set_action_output", __LINE__);                                             \
    return dynamic_cast<cofaction_##kind &>(*e->second);                                         \
  }                                                                                              \
  const cofaction_##kind &cofactions::get_action_##kind(const cindex &index) const {             \
    auto *e = actions.find(index);                                                               \
    if (!e || e->tag != cofaction_##kind::action_type)                                           \
      throw eActionNotFound();                                                                   \
    return dynamic_cast<const cofaction_##kind &>(*e->second);                                   \
  }                                                                                              \
  bool cofactions::has_action_##kind(const cindex &index) const {                                \
    return type_at(index) == cofaction_##kind::action_type;                                      \
  }                                                                                              \
  void cofactions::drop_action_##kind(const cindex &index) {                                     \
    if (!has_action_##kind(index)) {                                                             \
      if (cofaction_##kind::action_type == 0 && !has_action(index))                              \
        return;                                                                                  \
      throw eActionInvalType();                                                                  \
    }                                                                                            \
    drop_action(index);                                                                          \
  }
VELT_ACTION_KINDS(VELT_ACTION_FAMILY)
#undef VELT_ACTION_FAMILY

std::ostream &operator<<(std::ostream &os, const cofactions &actions) {
  // The version is a uint8_t, which a stream would print as a character, hence the cast to
  // unsigned.
  os << "<cofactions ofp-version:" << static_cast<unsigned>(actions.get_version())
     << " #actions:" << actions.size() << " >" << std::endl;
  for (const auto &kv : actions.get_actions())
    cofaction::dump(os, *kv.second);
  return os;
}

}  // namespace openflow
}  // namespace velt
