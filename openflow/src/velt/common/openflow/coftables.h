/*
 * Holds the features of a switch's flow tables and converts them to and from the older statistics
 * form. coftables owns the entries by value, hands out references to them and passes its protocol
 * version to those it creates. An entry in turn passes the version on to its property list, so
 * changes should go through set_version at the outermost level in use.
 */
#pragma once
// The table-features body of OpenFlow 1.3: each table's id, name, metadata
// masks, configuration, size and feature properties, keyed by table id.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include <velt/common/crwlock.h>
#include <velt/common/openflow/coftablefeatureprops.h>
#include <velt/common/openflow/coftablestats.h>

namespace velt {
namespace openflow {

class coftable_features {
 public:
  explicit coftable_features(uint8_t ofp_version = 0) : ofp_version(ofp_version), properties(ofp_version) {}
  virtual ~coftable_features() = default;
  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  uint8_t get_version() const { return ofp_version; }
  // The property list keeps a version of its own, so both are changed together.
  void set_version(uint8_t v) {
    ofp_version = v;
    properties.set_version(v);
  }
  uint8_t get_table_id() const { return table_id; }
  // Changes the id that pack writes, not the key under which coftables holds the entry. add_table
  // sets both to the same value.
  void set_table_id(uint8_t v) { table_id = v; }
  const std::string &get_name() const { return name; }
  void set_name(const std::string &v) { name = v; }
  uint64_t get_metadata_match() const { return metadata_match; }
  void set_metadata_match(uint64_t v) { metadata_match = v; }
  uint64_t get_metadata_write() const { return metadata_write; }
  void set_metadata_write(uint64_t v) { metadata_write = v; }
  uint32_t get_config() const { return config; }
  void set_config(uint32_t v) { config = v; }
  uint32_t get_max_entries() const { return max_entries; }
  void set_max_entries(uint32_t v) { max_entries = v; }
  const coftable_feature_props &get_properties() const { return properties; }
  // Despite its name this replaces nothing: it gives write access to the list the entry already
  // has.
  coftable_feature_props &set_properties() { return properties; }

 private:
  uint8_t ofp_version;
  uint8_t table_id = 0;
  // Kept at full length here; pack copies at most 31 characters of it.
  std::string name;
  uint64_t metadata_match = 0;
  uint64_t metadata_write = 0;
  uint32_t config = 0;
  uint32_t max_entries = 0;
  coftable_feature_props properties;
};

class coftables {
 public:
  explicit coftables(uint8_t ofp_version = 0) : ofp_version(ofp_version) {}
  coftables(const coftables &other) : ofp_version(other.ofp_version), tables(other.tables) {}
  coftables &operator=(const coftables &other);
  virtual ~coftables() = default;
  virtual void clear();

  uint8_t get_version() const { return ofp_version; }
  void set_version(uint8_t v);
  std::list<uint8_t> keys() const;
  size_t size() const;
  // The reference points into the map. It stays valid while other tables come and go, but not once
  // this table is added again, cleared or replaced by unpack.
  coftable_features &add_table(uint8_t table_id);
  coftable_features &set_table(uint8_t table_id);
  const coftable_features &get_table(uint8_t table_id) const;
  bool has_table(uint8_t table_id) const;

  size_t length() const;
  void pack(uint8_t *buf, size_t buflen);
  void unpack(uint8_t *buf, size_t buflen);

  // OpenFlow 1.2 carries a table's capabilities as bitmaps in its table
  // statistics; 1.3 as table feature properties. These convert between both.
  static void map_match_to_prop_oxm(uint64_t match, coftable_feature_prop_oxm &prop);
  static void map_prop_oxm_to_match(const coftable_feature_prop_oxm &prop, uint64_t &match);
  static void map_actions_to_prop_actions(uint32_t actions, coftable_feature_prop_actions &prop);
  static void map_prop_actions_to_actions(const coftable_feature_prop_actions &prop, uint32_t &actions);
  static void map_instructions_to_prop_instructions(uint32_t instructions, coftable_feature_prop_instructions &prop);
  static void map_prop_instructions_to_instructions(const coftable_feature_prop_instructions &prop,
                                                    uint32_t &instructions);
  // The target's previous content is dropped in both conversions. This one sets the statistics to
  // version 3, the other sets the tables to version 4.
  static void map_tables_to_tablestatsarray(coftables &tables, coftablestatsarray &stats);
  static void map_tablestatsarray_to_tables(coftablestatsarray &stats, coftables &tables);

 private:
  // Given to entries made by add_table and unpack. It has to be 4 before unpack can accept an
  // entry.
  uint8_t ofp_version;
  // Ordered by id, so keys() and pack go through the tables in ascending order whatever order they
  // were added in.
  std::map<uint8_t, coftable_features> tables;
  // Held within a method only, so it does not cover later use of a reference that add_table,
  // set_table or get_table returned.
  crwlock rwlock;
};

}  // namespace openflow
}  // namespace velt
