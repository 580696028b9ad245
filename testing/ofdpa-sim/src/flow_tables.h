#pragma once
// The flow tables of the simulated switch. Each is kept in the order the
// dump lists it (priority high to low, then the match as text), so that an
// add or a strict modify or delete finds its entry without reading the
// whole table, and a dump of a large table needs no sort. Beside them: which
// tables hold entries that name a group, so that deleting a group need not
// read every entry, and which entries can time out.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <velt/common/openflow/cofmatch.h>

#include "of13_wire.h"

namespace ofdpa_sim {

// Whether an entry's match lies within a request's: every field of the
// request is in the entry, at least as narrow, with the same bits.
bool covers(const oxm_fields &request, const oxm_fields &entry);

struct flow_entry {
  flow_mod fm;
  velt::openflow::cofmatch lib_match{4}; // for the flow-removed message
  int64_t added_ms = 0;
  int64_t last_hit_ms = 0;
};

// Two entries of a table are the same entry when their priority and match
// are; the text orders the table as the dump lists it.
struct flow_key {
  uint16_t priority = 0;
  std::string text;
  oxm_fields match;
  flow_key(uint16_t priority, const oxm_fields &match);
  bool operator<(const flow_key &o) const;
};

class flow_tables {
public:
  using table = std::map<flow_key, flow_entry>;
  using visitor = std::function<void(uint8_t table_id, flow_entry &)>;
  using predicate = std::function<bool(const flow_entry &)>;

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
  // Removes the one entry, which `gone` sees first.
  void remove(flow_entry &e, const visitor &gone);
  // Removes, of the entries with an idle or hard timeout, those selected.
  void remove_timed_if(const predicate &selected, const visitor &gone);
  // The lowest table with an entry naming the group.
  std::optional<uint8_t> table_naming(uint32_t group_id) const;
  const std::map<uint8_t, table> &tables() const { return tables_; }

private:
  struct key_order {
    bool operator()(const flow_key *a, const flow_key *b) const { return *a < *b; }
  };
  using key_set = std::set<const flow_key *, key_order>;
  // A request covers only entries that hold each of its exact fields with
  // the same value: the entries of the table sharing its rarest one, or
  // null when it has none (every entry may be covered). A non-strict delete
  // of one route then reads one entry, not the whole table.
  const key_set *sharing_exact_field(uint8_t table_id, const oxm_fields &request) const;
  // The keys of a table the visit goes through, in dump order.
  std::vector<const flow_key *> visited(uint8_t table_id, const table &t, const oxm_fields *request) const;
  void index_exact(uint8_t table_id, const flow_key &key, bool add);

  table::iterator erase(uint8_t table_id, table::iterator it, const visitor &gone);
  void count_groups(uint8_t table_id, const instructions &insts, int delta);

  std::map<uint8_t, table> tables_;
  std::map<uint32_t, std::map<uint8_t, size_t>> naming_; // group -> table -> entries
  std::set<std::pair<uint8_t, const flow_key *>> timed_;
  // Per table: an exact field (its identity and value) -> the entries holding it.
  std::map<uint8_t, std::map<std::string, key_set>> exact_;
};

} // namespace ofdpa_sim
