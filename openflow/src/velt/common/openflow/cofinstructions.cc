/*
 * Keeps a flow entry's instructions in a store keyed by type code and converts that store to and
 * from its wire form. One list of kinds is expanded by macros into the typed add, set and get
 * methods and into the switch cases that copy, unpack and print, so a new kind is added to that
 * list. A type outside the list can be stored as a plain base object, but unpack() logs it and
 * steps over it. The set's version is given to an instruction when it is added and passed on again
 * by set_version().
 */
#include <velt/common/openflow/cofinstructions.h>

#include <typeinfo>

#include <velt/common/openflow/wire.h>

#include <iostream>

namespace velt {
namespace openflow {

namespace {
const char *const file_key = "src/velt/common/openflow/cofinstructions";
}

cofinstructions::cofinstructions(const cofinstructions &other) : ofp_version(other.ofp_version) {
  *this = other;
}

namespace {
// The element filed under an instruction type is of that type's class: a
// comparison of the classes settles it without a search of the hierarchy.
template <typename T>
const T &exact(const cofinstruction &i) {
  // The fallback still accepts a class derived from T and throws std::bad_cast for an unrelated
  // one, where a bare static_cast would be undefined behaviour.
  return typeid(i) == typeid(T) ? static_cast<const T &>(i) : dynamic_cast<const T &>(i);
}
}  // namespace

cofinstructions &cofinstructions::operator=(const cofinstructions &other) {
  // Without this test, clear() would destroy the source before it is read.
  if (this == &other)
    return *this;
  clear();
  ofp_version = other.ofp_version;
  for (const auto &kv : other.instructions) {
    // The key selects the concrete class: add_inst_ makes an empty object of that kind, and its
    // assignment brings over the payload along with the source instruction's own version.
    // Assigning through the base class would carry over just version and type.
    switch (kv.first) {
#define VELT_INSTRUCTION_COPY(kind, TYPE)                                               \
  case TYPE:                                                                            \
    add_inst_##kind() = exact<cofinstruction_##kind>(*kv.second);                        \
    break;
      VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_COPY)
#undef VELT_INSTRUCTION_COPY
      default:
        // A type without a class has no payload to copy, so version and type rebuild it fully.
        instructions.emplace<cofinstruction>(kv.first, 0, kv.second->get_version(), kv.second->get_type());
    }
  }
  return *this;
}

bool cofinstructions::operator==(const cofinstructions &other) const {
  // With equal sizes and one entry per type, finding every type of the other set here proves that
  // both hold the same types, so no reverse pass is needed.
  if (instructions.size() != other.instructions.size())
    return false;
  for (const auto &kv : other.instructions) {
    const cofinstruction *mine = instructions.get(kv.first);
    if (!mine || !(*mine == *kv.second))
      return false;
  }
  return true;
}

void cofinstructions::set_version(uint8_t v) {
  ofp_version = v;
  // Instructions keep their own copy of the version; without this loop they would go on being
  // measured and packed under the old one.
  for (auto &kv : instructions)
    kv.second->set_version(v);
}

size_t cofinstructions::length() const {
  size_t len = 0;
  for (const auto &kv : instructions)
    len += kv.second->length();
  return len;
}

void cofinstructions::pack(uint8_t *buf, size_t buflen) {
  // Tested before the null check, so a null buffer of size 0 is accepted for an empty set but
  // throws once the set has any length.
  if (buflen < length())
    throw eInstructionsInval("", file_key, "pack", __LINE__);
  if (!buf)
    return;
  for (auto &kv : instructions) {
    // Each instruction gets a window of exactly its own length. With goto-table (8 bytes) and
    // write-metadata (24 bytes) present, they start at offsets 0 and 8, and the next one at 32.
    size_t len = kv.second->length();
    kv.second->pack(buf, len);
    buf += len;
  }
}

void cofinstructions::unpack(uint8_t *buf, size_t buflen) {
  // Emptied first, so a null buffer leaves an empty set rather than the old contents.
  clear();
  if (!buf)
    return;
  // Four bytes are the type and length header; a shorter remainder cannot hold another instruction
  // and is ignored.
  while (buflen >= 4) {
    wire::tlv t = wire::get_tlv(buf);
    // A length below 4 does not cover its own header, and 0 would keep the loop on the same spot
    // for ever. Reading ends here and what was unpacked so far stays.
    if (t.length < 4)
      break;
    // Checked before the instruction reads its bytes. If 12 bytes arrive and the first instruction
    // takes 8, a second one claiming 8 exceeds the 4 left and throws; the first remains in the
    // set.
    if (t.length > buflen)
      throw eInstructionsBadLen("", file_key, "unpack", __LINE__);
    switch (t.type) {
#define VELT_INSTRUCTION_UNPACK(kind, TYPE) \
  case TYPE:                                \
    add_inst_##kind().unpack(buf, t.length); \
    break;
      VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_UNPACK)
#undef VELT_INSTRUCTION_UNPACK
      default:
        // Not stored, so packing the set again leaves this instruction out.
        std::cerr << "[velt][instructions] unknown instruction type:" << t.type << std::endl;
    }
    // Step by the length on the wire: it alone says where the next one starts.
    buf += t.length;
    buflen -= t.length;
  }
}

void cofinstructions::check_prerequisites() const {
  for (const auto &kv : instructions)
    kv.second->check_prerequisites();
}

// For each kind, set_inst_ returns the stored instruction or adds an empty one, while get_inst_ is
// const and throws when there is none. The reference casts throw std::bad_cast if the object under
// the key is of another class.
#define VELT_INSTRUCTION_FAMILY(kind, TYPE)                                                      \
  cofinstruction_##kind &cofinstructions::add_inst_##kind() {                                    \
    return instructions.emplace<cofinstruction_##kind>(TYPE, 0, ofp_version);                   \
  }                                                                                              \
  cofinstruction_##kind &cofinstructions::set_inst_##kind() {                                    \
    cofinstruction *inst = instructions.get(TYPE);                                               \
    if (!inst)                                                                                   \
      return add_inst_##kind();                                                                  \
    return dynamic_cast<cofinstruction_##kind &>(*inst);                                         \
  }                                                                                              \
  const cofinstruction_##kind &cofinstructions::get_inst_##kind() const {                        \
    const cofinstruction *inst = instructions.get(TYPE);                                         \
    if (!inst)                                                                                   \
      throw eInstructionsNotFound("", file_key, "get_inst_" #kind, __LINE__);                    \
    return dynamic_cast<const cofinstruction_##kind &>(*inst);                                   \
  }
VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_FAMILY)
#undef VELT_INSTRUCTION_FAMILY

cofinstruction &cofinstructions::add_inst(uint16_t type) {
  switch (type) {
#define VELT_INSTRUCTION_ADD(kind, TYPE) \
  case TYPE:                             \
    return add_inst_##kind();
    VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_ADD)
#undef VELT_INSTRUCTION_ADD
    default:
      // The type is passed twice, once as the key and once for the object, since the base class
      // has no code of its own.
      return instructions.emplace<cofinstruction>(type, 0, ofp_version, type);
  }
}

cofinstruction &cofinstructions::set_inst(uint16_t type) {
  cofinstruction *inst = instructions.get(type);
  // Goes through add_inst(), so a newly made entry has the class that the typed getters expect.
  return inst ? *inst : add_inst(type);
}

const cofinstruction &cofinstructions::get_inst(uint16_t type) const {
  const cofinstruction *inst = instructions.get(type);
  if (!inst)
    throw eInstructionsNotFound("", file_key, "get_inst", __LINE__);
  return *inst;
}

std::ostream &operator<<(std::ostream &os, const cofinstructions &insts) {
  os << "<cofintructions ofp-version:" << static_cast<unsigned>(insts.get_version()) << " >" << std::endl;
  for (const auto &kv : insts.get_instructions()) {
    // The typed getter restores the concrete type, so overload resolution finds the printer of
    // that kind; streaming the base reference would print it as a plain instruction.
    switch (kv.first) {
#define VELT_INSTRUCTION_PRINT(kind, TYPE) \
  case TYPE:                               \
    os << insts.get_inst_##kind();         \
    break;
      VELT_INSTRUCTION_KINDS(VELT_INSTRUCTION_PRINT)
#undef VELT_INSTRUCTION_PRINT
      default:
        os << *kv.second;
    }
  }
  return os;
}

}  // namespace openflow
}  // namespace velt
