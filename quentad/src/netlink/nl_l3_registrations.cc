/*
 * Maps destination addresses to registration sequence numbers, so a route finds its registrations
 * without a scan of them all. Entries sit in slots by family and prefix length, each slot sorted
 * by address bytes and then sequence number. Removal rebuilds the same key from the address, so it
 * needs the address and number that were added.
 */
#include "netlink/nl_l3_registrations.h"

#include <netlink/addr.h>

namespace quenta {

int addr_order(const nl_addr *a, const nl_addr *b) {
  // Two nulls give 0, and a null against an address gives -1, so libnl compares only real
  // addresses.
  if (!a || !b)
    return (a != nullptr) - (b != nullptr);
  return nl_addr_cmp(a, b);
}

namespace {

std::vector<uint8_t> bytes_of(nl_addr *a) {
  const auto *b = static_cast<const uint8_t *>(nl_addr_get_binary_addr(a));
  return std::vector<uint8_t>(b, b + nl_addr_get_len(a));
}

// The first bits of the address, the rest cleared.
std::vector<uint8_t> masked(std::vector<uint8_t> bytes, unsigned bits) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    // With 20 bits, byte 2 keeps its top 4: 0xff00 >> 4 cuts down to 0xf0. Byte 3 becomes 0.
    if (i * 8 >= bits)
      bytes[i] = 0;
    else if (i * 8 + 8 > bits)
      bytes[i] &= static_cast<uint8_t>(0xff00 >> (bits - i * 8));
  }
  return bytes;
}

bool same_bits(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b,
               unsigned bits) {
  return masked(a, bits) == masked(b, bits);
}

} // namespace

void net_prefix_index::add(uint64_t seq, nl_addr *a) {
  by_prefix[slot_key{nl_addr_get_family(a), nl_addr_get_prefixlen(a)}].emplace(
      bytes_of(a), seq);
}

void net_prefix_index::erase(uint64_t seq, nl_addr *a) {
  auto slot =
      by_prefix.find(slot_key{nl_addr_get_family(a), nl_addr_get_prefixlen(a)});
  if (slot == by_prefix.end())
    return;
  slot->second.erase(bytes_key{bytes_of(a), seq});
  // Empty slots go, since matching() visits every slot of a family.
  if (slot->second.empty())
    by_prefix.erase(slot);
}

std::vector<uint64_t> net_prefix_index::matching(nl_addr *dst) const {
  std::vector<uint64_t> due;
  if (!dst)
    return due;
  int family = nl_addr_get_family(dst);
  unsigned len = nl_addr_get_prefixlen(dst);
  std::vector<uint8_t> route = bytes_of(dst);
  for (auto slot = by_prefix.lower_bound(slot_key{family, 0});
       slot != by_prefix.end() && slot->first.family == family; ++slot) {
    // Compared over the shorter prefix: the addresses sharing those first
    // bits with the route follow each other from the route's network
    // address on.
    unsigned bits = std::min(len, slot->first.prefixlen);
    std::vector<uint8_t> start = masked(route, bits);
    // Sequence 0 sorts first among equal bytes, so no registration at the start address is
    // skipped. A /16 route compares 16 bits in a /24 slot, but 8 in a /8 slot.
    for (auto it = slot->second.lower_bound(bytes_key{start, 0});
         it != slot->second.end() && it->first.size() == route.size() &&
         same_bits(it->first, route, bits);
         ++it)
      due.push_back(it->second);
  }
  // Slots are visited by prefix length, so sorting restores the order of registration.
  std::sort(due.begin(), due.end());
  return due;
}

std::vector<uint64_t> net_prefix_index::equal(nl_addr *a) const {
  std::vector<uint64_t> found;
  auto slot =
      by_prefix.find(slot_key{nl_addr_get_family(a), nl_addr_get_prefixlen(a)});
  if (slot == by_prefix.end())
    return found;
  std::vector<uint8_t> bytes = bytes_of(a);
  for (auto it = slot->second.lower_bound(bytes_key{bytes, 0});
       it != slot->second.end() && it->first == bytes; ++it)
    found.push_back(it->second);
  return found;
}

} // namespace quenta
