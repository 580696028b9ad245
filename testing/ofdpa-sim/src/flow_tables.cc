#include "flow_tables.h"

#include <algorithm>
#include <string_view>
#include <tuple>
#include <unordered_set>

#include "of13_text.h"

namespace ofdpa_sim {
namespace {

bool has_timeout(const flow_entry &e) { return e.fm.idle_timeout || e.fm.hard_timeout; }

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

void put_bytes(std::string &out, uint64_t v, int n) {
  for (int shift = 8 * (n - 1); shift >= 0; shift -= 8)
    out.push_back(char(v >> shift));
}

// An entry's identity, priority and match, as bytes: equal for two entries
// exactly when their priorities and matches are (the fields are sorted).
void identity(uint16_t priority, const oxm_fields &match, std::string &out) {
  out.clear();
  put_bytes(out, priority, 2);
  for (const auto &f : match) {
    put_bytes(out, f.cls, 2);
    put_bytes(out, f.experimenter, 4);
    put_bytes(out, f.field, 1);
    put_bytes(out, f.value.size(), 1);
    out.append(f.value.begin(), f.value.end());
    put_bytes(out, f.mask.size(), 1);
    out.append(f.mask.begin(), f.mask.end());
  }
}

// An exact field's identity and value, hashed. Two fields that meet in a
// hash only make a request read an entry more; covers() decides.
uint64_t exact_hash(const oxm_field &f) {
  uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](uint8_t b) { h = (h ^ b) * 0x100000001b3ull; };
  mix(uint8_t(f.cls >> 8));
  mix(uint8_t(f.cls));
  for (int shift = 24; shift >= 0; shift -= 8)
    mix(uint8_t(f.experimenter >> shift));
  mix(f.field);
  for (uint8_t b : f.value)
    mix(b);
  return h;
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

struct flow_tables::node {
  flow_entry entry;
  std::string id; // identity()
  std::string text; // the match as the dump writes it, made when first needed
  std::string line; // the dump line, "" until made and after a change
  // In the table's sorted list, or (not yet sorted) in its fresh one, at pos.
  bool sorted = false;
  size_t pos = 0;
  // Its place in the table's index of each of its exact fields.
  struct slot {
    uint64_t field;
    size_t pos;
  };
  std::vector<slot> exact;

  const std::string &match_text() {
    if (text.empty())
      text = ofdpa_sim::match_text(entry.fm.match);
    return text;
  }

  // The dump's order within a table.
  static bool less(node *a, node *b) {
    const flow_mod &x = a->entry.fm, &y = b->entry.fm;
    if (x.priority != y.priority)
      return x.priority > y.priority;
    if (int c = a->match_text().compare(b->match_text()))
      return c < 0;
    return std::lexicographical_compare(x.match.begin(), x.match.end(), y.match.begin(), y.match.end(), field_less);
  }
};

struct flow_tables::table {
  std::unordered_map<std::string_view, std::unique_ptr<node>> by_id; // keys are the nodes' ids
  // The dump order of the entries as it was last read, with the places of
  // entries removed since then empty; and the entries added since.
  std::vector<node *> sorted;
  size_t holes = 0;
  std::vector<node *> fresh;
  std::unordered_map<uint64_t, std::vector<node *>> exact;
  std::unordered_set<node *> timed;

  node *find(const std::string &id) {
    auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second.get();
  }

  // Every entry in dump order: the fresh ones sorted and merged in.
  const std::vector<node *> &ordered() {
    if (fresh.empty() && holes == 0)
      return sorted;
    for (node *n : fresh)
      n->match_text();
    std::sort(fresh.begin(), fresh.end(), node::less);
    std::vector<node *> merged;
    merged.reserve(by_id.size());
    auto f = fresh.begin();
    for (node *n : sorted) {
      if (n == nullptr)
        continue;
      for (; f != fresh.end() && node::less(*f, n); ++f)
        merged.push_back(*f);
      merged.push_back(n);
    }
    merged.insert(merged.end(), f, fresh.end());
    for (size_t i = 0; i < merged.size(); ++i) {
      merged[i]->sorted = true;
      merged[i]->pos = i;
    }
    sorted.swap(merged);
    fresh.clear();
    holes = 0;
    return sorted;
  }

  void add(node *n) {
    n->sorted = false;
    n->pos = fresh.size();
    fresh.push_back(n);
    for (const auto &f : n->entry.fm.match) {
      if (!is_exact(f))
        continue;
      auto &holders = exact[exact_hash(f)];
      n->exact.push_back(node::slot{exact_hash(f), holders.size()});
      holders.push_back(n);
    }
  }

  void drop(node *n) {
    if (n->sorted) {
      sorted[n->pos] = nullptr;
      ++holes;
    } else {
      fresh[n->pos] = fresh.back();
      fresh[n->pos]->pos = n->pos;
      fresh.pop_back();
    }
    // Each slot's place is taken by the last holder of its field, whose
    // slot moves there; that holder may be the node itself, by a second
    // field of the same hash.
    for (size_t i = 0; i < n->exact.size(); ++i) {
      const node::slot s = n->exact[i];
      auto it = exact.find(s.field);
      auto &holders = it->second;
      node *last = holders.back();
      for (auto &ls : last->exact)
        if (ls.field == s.field && ls.pos == holders.size() - 1) {
          ls.pos = s.pos;
          break;
        }
      holders[s.pos] = last;
      holders.pop_back();
      if (holders.empty())
        exact.erase(it);
    }
    timed.erase(n);
  }
};

namespace {

thread_local std::string scratch_id;

} // namespace

flow_tables::flow_tables() = default;
flow_tables::~flow_tables() = default;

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
  identity(entry.fm.priority, entry.fm.match, scratch_id);
  node *n = t.find(scratch_id);
  if (n) {
    count_groups(table_id, n->entry.fm.insts, -1);
    if (has_timeout(n->entry))
      --timed_;
    t.timed.erase(n);
    n->entry = std::move(entry); // the same match: its place and index stay
    n->line.clear();
  } else {
    auto owned = std::make_unique<node>();
    n = owned.get();
    n->id = scratch_id;
    n->entry = std::move(entry);
    t.by_id.emplace(std::string_view(n->id), std::move(owned));
    t.add(n);
  }
  count_groups(table_id, n->entry.fm.insts, +1);
  if (has_timeout(n->entry)) {
    ++timed_;
    t.timed.insert(n);
  }
}

flow_entry *flow_tables::find(uint8_t table_id, uint16_t priority, const oxm_fields &match) {
  auto t = tables_.find(table_id);
  if (t == tables_.end())
    return nullptr;
  identity(priority, match, scratch_id);
  node *n = t->second.find(scratch_id);
  return n ? &n->entry : nullptr;
}

void flow_tables::set_instructions(flow_entry &e, const instructions &insts) {
  count_groups(e.fm.table, e.fm.insts, -1);
  e.fm.insts = insts;
  count_groups(e.fm.table, e.fm.insts, +1);
  if (auto t = tables_.find(e.fm.table); t != tables_.end()) {
    identity(e.fm.priority, e.fm.match, scratch_id);
    if (node *n = t->second.find(scratch_id))
      n->line.clear();
  }
}

std::vector<flow_tables::node *> flow_tables::visited(table &t, const oxm_fields *request) {
  const std::vector<node *> *rarest = nullptr;
  if (request) {
    for (const auto &f : *request) {
      if (!is_exact(f))
        continue;
      auto it = t.exact.find(exact_hash(f));
      if (it == t.exact.end())
        return {};
      if (rarest == nullptr || it->second.size() < rarest->size())
        rarest = &it->second;
    }
  }
  if (rarest == nullptr)
    return t.ordered();
  std::vector<node *> nodes(*rarest);
  std::sort(nodes.begin(), nodes.end(), node::less);
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
  return nodes;
}

void flow_tables::for_each(uint8_t table_id, const visitor &f, const oxm_fields *request) {
  for (auto &t : tables_)
    if (table_id == 0xff || t.first == table_id)
      for (node *n : visited(t.second, request))
        f(t.first, n->entry);
}

void flow_tables::erase(uint8_t table_id, table &t, node *n, const visitor &gone) {
  gone(table_id, n->entry);
  count_groups(table_id, n->entry.fm.insts, -1);
  if (has_timeout(n->entry))
    --timed_;
  t.drop(n);
  t.by_id.erase(std::string_view(n->id));
}

void flow_tables::remove_if(uint8_t table_id, const predicate &selected, const visitor &gone,
                            const oxm_fields *request) {
  for (auto &t : tables_) {
    if (table_id != 0xff && t.first != table_id)
      continue;
    for (node *n : visited(t.second, request))
      if (selected(n->entry))
        erase(t.first, t.second, n, gone);
  }
}

void flow_tables::remove(flow_entry &e, const visitor &gone) {
  auto t = tables_.find(e.fm.table);
  if (t == tables_.end())
    return;
  identity(e.fm.priority, e.fm.match, scratch_id);
  if (node *n = t->second.find(scratch_id))
    erase(t->first, t->second, n, gone);
}

void flow_tables::remove_timed_if(const predicate &selected, const visitor &gone) {
  for (auto &t : tables_) {
    std::vector<node *> doomed;
    for (node *n : t.second.timed)
      if (selected(n->entry))
        doomed.push_back(n);
    std::sort(doomed.begin(), doomed.end(), node::less);
    for (node *n : doomed)
      erase(t.first, t.second, n, gone);
  }
}

size_t flow_tables::timed() const { return timed_; }

std::optional<uint8_t> flow_tables::table_naming(uint32_t group_id) const {
  auto it = naming_.find(group_id);
  if (it == naming_.end())
    return std::nullopt;
  return it->second.begin()->first;
}

std::vector<uint8_t> flow_tables::table_ids() const {
  std::vector<uint8_t> ids;
  for (const auto &t : tables_)
    ids.push_back(t.first);
  return ids;
}

size_t flow_tables::count(uint8_t table_id) const {
  size_t n = 0;
  for (const auto &t : tables_)
    if (table_id == 0xff || t.first == table_id)
      n += t.second.by_id.size();
  return n;
}

void flow_tables::append_lines(std::string &out, const line_format &format) {
  for (auto &t : tables_)
    for (node *n : t.second.ordered()) {
      if (n->line.empty())
        format(n->line, t.first, n->entry, n->match_text());
      out += n->line;
    }
}

} // namespace ofdpa_sim
