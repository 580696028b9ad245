#include "flow_tables.h"

#include <tuple>
#include <vector>

#include "of13_text.h"

namespace ofdpa_sim {
namespace {

bool timed(const flow_entry &e) { return e.fm.idle_timeout || e.fm.hard_timeout; }

// The match only decides between entries of equal text, which a text that
// leaves something out could give.
bool field_less(const oxm_field &a, const oxm_field &b) {
  return std::tie(a.cls, a.experimenter, a.field, a.value, a.mask) <
         std::tie(b.cls, b.experimenter, b.field, b.value, b.mask);
}

} // namespace

flow_key::flow_key(uint16_t p, const oxm_fields &m) : priority(p), text(match_text(m)), match(m) {}

bool flow_key::operator<(const flow_key &o) const {
  if (priority != o.priority)
    return priority > o.priority;
  if (text != o.text)
    return text < o.text;
  return std::lexicographical_compare(match.begin(), match.end(), o.match.begin(), o.match.end(), field_less);
}

void flow_tables::count_groups(uint8_t table_id, const instructions &insts, int delta) {
  for (const auto &i : insts)
    for (const auto &a : i.acts) {
      if (a.type != ACT_GROUP)
        continue;
      auto &per_table = naming_[a.arg];
      if ((per_table[table_id] += delta) == 0)
        per_table.erase(table_id);
      if (per_table.empty())
        naming_.erase(a.arg);
    }
}

void flow_tables::put(flow_entry entry) {
  const uint8_t table_id = entry.fm.table;
  table &t = tables_[table_id];
  flow_key key(entry.fm.priority, entry.fm.match);
  auto it = t.find(key);
  if (it != t.end()) {
    count_groups(table_id, it->second.fm.insts, -1);
    timed_.erase({table_id, &it->first});
    it->second = std::move(entry);
  } else {
    it = t.emplace(std::move(key), std::move(entry)).first;
  }
  count_groups(table_id, it->second.fm.insts, +1);
  if (timed(it->second))
    timed_.insert({table_id, &it->first});
}

flow_entry *flow_tables::find(uint8_t table_id, uint16_t priority, const oxm_fields &match) {
  auto t = tables_.find(table_id);
  if (t == tables_.end())
    return nullptr;
  auto it = t->second.find(flow_key(priority, match));
  return it == t->second.end() ? nullptr : &it->second;
}

void flow_tables::set_instructions(flow_entry &e, const instructions &insts) {
  count_groups(e.fm.table, e.fm.insts, -1);
  e.fm.insts = insts;
  count_groups(e.fm.table, e.fm.insts, +1);
}

void flow_tables::for_each(uint8_t table_id, const visitor &f) {
  for (auto &t : tables_)
    if (table_id == 0xff || t.first == table_id)
      for (auto &e : t.second)
        f(t.first, e.second);
}

flow_tables::table::iterator flow_tables::erase(uint8_t table_id, table::iterator it, const visitor &gone) {
  gone(table_id, it->second);
  count_groups(table_id, it->second.fm.insts, -1);
  timed_.erase({table_id, &it->first});
  return tables_[table_id].erase(it);
}

void flow_tables::remove_if(uint8_t table_id, const predicate &selected, const visitor &gone) {
  for (auto &t : tables_) {
    if (table_id != 0xff && t.first != table_id)
      continue;
    for (auto it = t.second.begin(); it != t.second.end();)
      it = selected(it->second) ? erase(t.first, it, gone) : std::next(it);
  }
}

void flow_tables::remove(flow_entry &e, const visitor &gone) {
  table &t = tables_[e.fm.table];
  erase(e.fm.table, t.find(flow_key(e.fm.priority, e.fm.match)), gone);
}

void flow_tables::remove_timed_if(const predicate &selected, const visitor &gone) {
  std::vector<std::pair<uint8_t, flow_key>> doomed;
  for (const auto &k : timed_)
    if (selected(tables_[k.first].at(*k.second)))
      doomed.emplace_back(k.first, *k.second);
  for (const auto &d : doomed)
    erase(d.first, tables_[d.first].find(d.second), gone);
}

std::optional<uint8_t> flow_tables::table_naming(uint32_t group_id) const {
  auto it = naming_.find(group_id);
  if (it == naming_.end())
    return std::nullopt;
  return it->second.begin()->first;
}

} // namespace ofdpa_sim
