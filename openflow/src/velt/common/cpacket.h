#pragma once

// The bytes of an Ethernet frame with room reserved before and after it, so
// that headers can be pushed or the frame grown without moving it.

#include <velt/common/cmemory.h>

namespace velt {

class cpacket : public cmemory {
public:
  static constexpr size_t default_head_room = 64;
  static constexpr size_t default_tail_room = 256;

  explicit cpacket(size_t len = 0);
  cpacket(const uint8_t *buf, size_t len);
  cpacket(const cpacket &other);
  cpacket &operator=(const cpacket &other);
  ~cpacket() override;

  // Restores the initial room, zero-fills and copies the frame in.
  uint8_t *assign(const uint8_t *buf, size_t buflen) override;
  // The frame length: the block less head and tail room.
  size_t length() const override;
  // Resizes the frame; returns its first byte.
  uint8_t *resize(size_t len) override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  bool empty() const override;
  // Zero-fills the block, keeps its size and restores the initial room.
  void clear();

  // First byte of the frame (somem() is the start of the block).
  uint8_t *get_data() const;
  size_t get_head_room() const { return head_room; }
  size_t get_tail_room() const { return tail_room; }

private:
  size_t head_room = default_head_room;
  size_t tail_room = default_tail_room;
  size_t initial_head_room = default_head_room;
  size_t initial_tail_room = default_tail_room;
};

std::ostream &operator<<(std::ostream &os, const cpacket &pkt);

} // namespace velt
