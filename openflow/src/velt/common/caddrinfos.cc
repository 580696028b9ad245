/*
 * Converts between the system's addrinfo records and caddrinfo objects, and resolves a node and
 * service into an indexed list of them. resolve() passes the hints to getaddrinfo, unpacks each
 * result into a new map and swaps that in once all have succeeded. Entries can also be added,
 * edited or looked up by index.
 */
#include <velt/common/caddrinfos.h>

#include <cstring>

namespace velt {

caddrinfo::caddrinfo(int flags, int family, int socktype, int protocol,
                     const csockaddr &addr)
    : ai_flags(flags), ai_family(family), ai_socktype(socktype),
      ai_protocol(protocol), ai_addr(addr) {}

void caddrinfo::pack(struct addrinfo *ai, size_t ailen) {
  if (!ai || ailen == 0)
    return;
  if (ailen < length())
    throw eInvalid("caddrinfo::pack() buflen too short", "", "", 0);
  ai->ai_flags = ai_flags;
  ai->ai_family = ai_family;
  ai->ai_socktype = ai_socktype;
  ai->ai_protocol = ai_protocol;
  // The caller's record gets a pointer to this object's address, not a copy, so it is usable only
  // while this object lives. ai_next and ai_canonname are not written.
  ai->ai_addr = ai_addr.saddr;
  ai->ai_addrlen = static_cast<socklen_t>(ai_addr.length());
}

void caddrinfo::unpack(struct addrinfo *ai, size_t ailen) {
  if (!ai || ailen == 0)
    return;
  if (ailen < length())
    throw eInvalid("caddrinfo::unpack() buflen too short", "", "", 0);
  ai_flags = ai->ai_flags;
  ai_family = ai->ai_family;
  ai_socktype = ai->ai_socktype;
  ai_protocol = ai->ai_protocol;
  // The family has to be set before length() is asked, because the size required of ai_addr
  // depends on it.
  ai_addr.set_family(ai->ai_family & 0xffff);
  size_t needed = ai_addr.length(); // throws for families we do not serve
  if (!ai->ai_addr || ai->ai_addrlen < needed)
    throw eInvalid("caddrinfo::unpack() ai_addr_len too short", "", "", 0);
  ai_addr.unpack(reinterpret_cast<uint8_t *>(ai->ai_addr), ai->ai_addrlen);
  ai_addr.salen = ai->ai_addrlen;
}

void caddrinfos::resolve() {
  struct addrinfo hint;
  // getaddrinfo expects the hint fields not set below to be zero or null.
  memset(&hint, 0, sizeof(hint));
  hint.ai_flags = hints.get_ai_flags();
  hint.ai_family = hints.get_ai_family();
  hint.ai_socktype = hints.get_ai_socktype();
  hint.ai_protocol = hints.get_ai_protocol();

  struct addrinfo *result = nullptr;
  // An empty node or service is passed as null, meaning not given. getaddrinfo fails if both are
  // null, which ends in the throw below.
  int rc = getaddrinfo(node.empty() ? nullptr : node.c_str(),
                       service.empty() ? nullptr : service.c_str(), &hint,
                       &result);
  if (rc != 0)
    throw eSysCall(std::string("getaddrinfo() ") + gai_strerror(rc));

  // Build the new list aside, so that a failure keeps the previous one.
  std::map<uint32_t, caddrinfo> fresh;
  try {
    uint32_t index = 0;
    for (struct addrinfo *ai = result; ai; ai = ai->ai_next)
      fresh[index++].unpack(ai, sizeof(struct addrinfo));
  } catch (...) {
    // The result list belongs to this function and is freed on both the failing and the normal
    // path.
    freeaddrinfo(result);
    throw;
  }
  freeaddrinfo(result);
  // The previous entries end up in fresh and are destroyed on return, so references obtained
  // earlier from this object become invalid.
  addrinfos.swap(fresh);
}

caddrinfo &caddrinfos::add_addr_info(uint32_t index) {
  // An existing entry at this index is reset to defaults, whereas set_addr_info() keeps it and
  // creates one only if there is none.
  addrinfos[index] = caddrinfo();
  return addrinfos[index];
}

caddrinfo &caddrinfos::set_addr_info(uint32_t index) {
  return addrinfos[index];
}

const caddrinfo &caddrinfos::get_addr_info(uint32_t index) const {
  // Uses find because operator[] would insert a missing entry and is not available on a const map.
  auto it = addrinfos.find(index);
  if (it == addrinfos.end())
    throw eAddrInfoNotFound("caddrinfos::get_addr_info()");
  return it->second;
}

} // namespace velt
