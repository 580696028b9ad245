#include "flow_tables.h"

#include <algorithm>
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

// Exact: no mask, or one that keeps every bit.
bool is_exact(const oxm_field &f) {
  for (uint8_t m : f.mask)
    if (m != 0xff)
      return false;
  return true;
}

// An exact field's identity and value as one string.
std::string exact_id(const oxm_field &f) {
  std::string id;
  id.push_back(char(f.cls >> 8));
  id.push_back(char(f.cls));
  for (int shift = 24; shift >= 0; shift -= 8)
    id.push_back(char(f.experimenter >> shift));
  id.push_back(char(f.field));
  id.append(f.value.begin(), f.value.end());
  return id;
}

} // namespace

// Whether an entry's match lies within a request's: every field of the
// request is in the entry, at least as narrow, with the same bits.
bool covers(const oxm_fields &request, const oxm_fields &entry) {
  for (const auto &r : request) {
    const auto e = std::find_if(entry.begin(), entry.end(), [&](const oxm_field &f) { return f.same_field(r); });
    if (e == entry.end() || e->value.size() != r.value.size())
      return false;
    for (size_t i = 0; i < r.value.size(); ++i) {
      const uint8_t rm = r.mask.empty() ? 0xff : r.mask[i];
      const uint8_t em = e->mask.empty() ? 0xff : e->mask[i];
      if ((em & rm) != rm || (e->value[i] & rm) != (r.value[i] & rm))
        return false;
    }
  }
  return true;
}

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
    index_exact(table_id, it->first, true);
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

void flow_tables::index_exact(uint8_t table_id, const flow_key &key, bool add) {
  auto &per_field = exact_[table_id];
  for (const auto &f : key.match) {
    if (!is_exact(f))
      continue;
    const std::string id = exact_id(f);
    if (add) {
      per_field[id].insert(&key);
    } else if (auto it = per_field.find(id); it != per_field.end()) {
      it->second.erase(&key);
      if (it->second.empty())
        per_field.erase(it);
    }
  }
}

const flow_tables::key_set *flow_tables::sharing_exact_field(uint8_t table_id, const oxm_fields &request) const {
  static const key_set none;
  const key_set *rarest = nullptr;
  auto per_table = exact_.find(table_id);
  for (const auto &f : request) {
    if (!is_exact(f))
      continue;
    if (per_table == exact_.end())
      return &none;
    auto it = per_table->second.find(exact_id(f));
    if (it == per_table->second.end())
      return &none;
    if (rarest == nullptr || it->second.size() < rarest->size())
      rarest = &it->second;
  }
  return rarest;
}

std::vector<const flow_key *> flow_tables::visited(uint8_t table_id, const table &t,
                                                   const oxm_fields *request) const {
  std::vector<const flow_key *> keys;
  const key_set *sharing = request ? sharing_exact_field(table_id, *request) : nullptr;
  if (sharing) {
    keys.assign(sharing->begin(), sharing->end());
  } else {
    keys.reserve(t.size());
    for (const auto &e : t)
      keys.push_back(&e.first);
  }
  return keys;
}

void flow_tables::for_each(uint8_t table_id, const visitor &f, const oxm_fields *request) {
  for (auto &t : tables_)
    if (table_id == 0xff || t.first == table_id)
      for (const flow_key *k : visited(t.first, t.second, request))
        f(t.first, t.second.at(*k));
}

flow_tables::table::iterator flow_tables::erase(uint8_t table_id, table::iterator it, const visitor &gone) {
  gone(table_id, it->second);
  count_groups(table_id, it->second.fm.insts, -1);
  timed_.erase({table_id, &it->first});
  index_exact(table_id, it->first, false);
  return tables_[table_id].erase(it);
}

void flow_tables::remove_if(uint8_t table_id, const predicate &selected, const visitor &gone,
                            const oxm_fields *request) {
  for (auto &t : tables_) {
    if (table_id != 0xff && t.first != table_id)
      continue;
    for (const flow_key *k : visited(t.first, t.second, request)) {
      auto it = t.second.find(*k);
      if (selected(it->second))
        erase(t.first, it, gone);
    }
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
