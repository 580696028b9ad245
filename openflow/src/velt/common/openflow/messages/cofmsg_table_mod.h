/*
 * Declares a message that carries a table id and a config word behind the common header, with the
 * type byte fixed at 17, the value unpack() insists on.
 */
#pragma once
// TABLE_MOD (OpenFlow 1.2 and 1.3): sets the configuration word of a table.
#include <velt/common/openflow/messages/cofmsg.h>

namespace velt {
namespace openflow {

class cofmsg_table_mod : public cofmsg {
 public:
  // The default version 0 is one that length() rejects, so set version 3 or 4 before asking for
  // the size or packing into a buffer.
  explicit cofmsg_table_mod(uint8_t version = 0, uint32_t xid = 0, uint8_t table_id = 0, uint32_t config = 0)
      : cofmsg(version, 17, xid), table_id(table_id), config(config) {}

  size_t length() const override;
  void pack(uint8_t *buf, size_t buflen) override;
  void unpack(uint8_t *buf, size_t buflen) override;
  std::string str() const override { return header_str() + "-Table-Mod- "; }

  uint8_t get_table_id() const { return table_id; }
  void set_table_id(uint8_t v) { table_id = v; }
  uint32_t get_config() const { return config; }
  void set_config(uint32_t v) { config = v; }

 private:
  uint8_t table_id;
  uint32_t config;
};

}  // namespace openflow
}  // namespace velt
