#pragma once

// A byte block with a fill mark and a consumption mark: the receive and send
// buffer of an OpenFlow socket. The socket moves both marks itself.

#include <velt/common/cmemory.h>

namespace velt {

class cbuffer : public cmemory {
public:
  explicit cbuffer(size_t len = 0);
  cbuffer(const uint8_t *buf, size_t buflen);
  cbuffer(const cbuffer &other);
  cbuffer &operator=(const cbuffer &other);
  ~cbuffer() override;

  // Empty when everything filled in has been consumed.
  bool empty() const override;

  uint32_t fill_len = 0;     // bytes at the start that hold data
  uint32_t consumed_len = 0; // bytes of those already taken
};

} // namespace velt
