#pragma once
// The flow tables of the simulated switch. An entry is found by its
// identity (priority and match) through a hash, so that an add or a strict
// modify or delete costs the same with a hundred thousand entries as with
// ten. The order the dump lists a table in (priority high to low, then the
// match as text) is kept lazily: entries added since the table was last
// read in that order wait unsorted, and are sorted and merged in when it is
// read next; an add never pays for the order, a dump of a large table that
// has not changed sorts nothing, and formats only the entries that changed
// since the last dump. Beside them: which tables hold entries
// that name a group, so that deleting a group need not read every entry,
// which entries can time out, and per exact match field the entries that
// hold it, so that a non-strict request reads only the entries it may
// cover.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "of13_wire.h"

namespace ofdpa_sim {

// Whether an entry's match lies within a request's: every field of the
// request is in the entry, at least as narrow, with the same bits.
bool covers(const oxm_fields &request, const oxm_fields &entry);

struct flow_entry {
  flow_mod fm;
  // The match as the controller's library encodes it (the OXM match
  // structure without its padding), for the flow-removed message; kept only
  // for an entry that asked for one.
  std::vector<uint8_t> wire_match;
  int64_t added_ms = 0;
  int64_t last_hit_ms = 0;
};

class flow_tables {
public:
  using visitor = std::function<void(uint8_t table_id, flow_entry &)>;
  using predicate = std::function<bool(const flow_entry &)>;

  flow_tables();
  ~flow_tables();
  flow_tables(const flow_tables &) = delete;
  flow_tables &operator=(const flow_tables &) = delete;

  // Adds the entry, or replaces the one of the same priority and match.
  void put(flow_entry entry);
  // The entry of that priority and match, or nullptr.
  flow_entry *find(uint8_t table_id, uint16_t priority, const oxm_fields &match);
  void set_instructions(flow_entry &e, const instructions &insts);
  // Every entry of a table, or of all with 0xff, in dump order; with a
  // request match, only those it may cover (below), in the same order.
  void for_each(uint8_t table_id, const visitor &f, const oxm_fields *request = nullptr);
  // Removes the entries of a table (all with 0xff) the predicate selects;
  // each goes to `gone` first. The request match narrows as for for_each.
  void remove_if(uint8_t table_id, const predicate &selected, const visitor &gone,
                 const oxm_fields *request = nullptr);
  // Removes the one entry (one of the tables'), which `gone` sees first.
  void remove(flow_entry &e, const visitor &gone);
  // Removes, of the entries with an idle or hard timeout, those selected,
  // table by table in dump order.
  void remove_timed_if(const predicate &selected, const visitor &gone);
  // The entries with an idle or hard timeout.
  size_t timed() const;
  // The lowest table with an entry naming the group.
  std::optional<uint8_t> table_naming(uint32_t group_id) const;
  // The tables that were ever written to, in ascending order.
  std::vector<uint8_t> table_ids() const;
  // The entries of a table, or of all with 0xff.
  size_t count(uint8_t table_id) const;
  // Writes an entry's dump line (with its end) onto `line`, given the
  // entry's match as text.
  using line_format =
      std::function<void(std::string &line, uint8_t table_id, const flow_entry &, const std::string &match)>;
  // Appends every entry's dump line, table by table in dump order. A line
  // is made once and kept until its entry changes, so that a dump repeated
  // while few entries change costs little more than a copy.
  void append_lines(std::string &out, const line_format &format);

private:
  struct node;
  struct table;
  // The entries a request may cover, in dump order: those holding each of
  // its exact fields with the same value, taken from the table's index of
  // its rarest one; every entry when it has none.
  std::vector<node *> visited(table &t, const oxm_fields *request);
  void erase(uint8_t table_id, table &t, node *n, const visitor &gone);
  void count_groups(uint8_t table_id, const instructions &insts, int delta);

  std::map<uint8_t, table> tables_;
  std::unordered_map<uint32_t, std::map<uint8_t, size_t>> naming_; // group -> table -> entries
  size_t timed_ = 0;
};

} // namespace ofdpa_sim
