/*
 * Holds queue descriptions and converts them to and from wire form. The list owns its queues by
 * value and hands out references to them, through which callers fill in properties before pack().
 * Its version is passed to each queue it creates.
 */
#pragma once
// The packet queues of the queue configuration reply: one description per
// (port, queue id) with its properties.
#include <cstdint>
#include <map>
#include <utility>

#include <velt/common/openflow/cofqueueprops.h>

namespace velt {
namespace openflow {

class cofpacket_queue {
 public:
  explicit cofpacket_queue(uint8_t ofp_version = 0, uint32_t port_no = 0, uint32_t queue_id = 0,
                           const cofqueue_props &props = cofqueue_props());
  virtual ~cofpacket_queue() = default;
  virtual size_t length() const;
  virtual void pack(uint8_t *buf, size_t buflen);
  virtual void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  uint32_t get_port_no() const { return port_no; }
  void set_port_no(uint32_t v) { port_no = v; }
  uint32_t get_queue_id() const { return queue_id; }
  void set_queue_id(uint32_t v) { queue_id = v; }
  const cofqueue_props &get_queue_props() const { return props; }
  cofqueue_props &set_queue_props() { return props; }

 private:
  // Selects the record layout; length() throws eBadVersion for values other than 1, 3 and 4, the
  // default 0 among them.
  uint8_t ofp_version;
  uint32_t port_no;
  uint32_t queue_id;
  cofqueue_props props;
};

class cofpacket_queues {
 public:
  explicit cofpacket_queues(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  cofpacket_queues(const cofpacket_queues &other) = default;
  cofpacket_queues &operator=(const cofpacket_queues &other);
  virtual ~cofpacket_queues() = default;
  virtual size_t length() const;
  virtual void unpack(uint8_t *buf, size_t buflen);
  virtual void pack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v) { ofp_version = v; }
  void clear() { queues.clear(); }
  size_t size() const { return queues.size(); }
  // Replaces an entry under the same key, which ends references to the old one. set_pqueue()
  // returns the existing entry and creates one only if there is none.
  cofpacket_queue &add_pqueue(uint32_t port_no, uint32_t queue_id);
  cofpacket_queue &set_pqueue(uint32_t port_no, uint32_t queue_id);
  const cofpacket_queue &get_pqueue(uint32_t port_no, uint32_t queue_id) const;
  bool has_pqueue(uint32_t port_no, uint32_t queue_id) const { return queues.count({port_no, queue_id}) > 0; }
  void drop_pqueue(uint32_t port_no, uint32_t queue_id) { queues.erase({port_no, queue_id}); }

 private:
  uint8_t ofp_version;
  // Keyed by port, then queue id, which is also the order pack() writes them in. The key is a
  // copy: changing a queue's own numbers does not move its entry.
  std::map<std::pair<uint32_t, uint32_t>, cofpacket_queue> queues;
};

}  // namespace openflow
}  // namespace velt
