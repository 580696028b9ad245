// The one-shot reachability registrations of the L3 mirror: who waits for
// which next hop (or destination), in the order the registrations were made.
//
// A registration fires at most once, and only for the event that matches
// it; one may carry what its next hop holds meanwhile (egress_hold).
// Registrations are made and removed by the hundred thousand when a
// routing table comes and goes. The store keeps the order of a list (a
// sequence number per registration) but finds what an event matches, and
// what a route removes, through indexes: O(log n) per registration made,
// fired or removed, whatever the store holds.
//
// A walk fires the matching registrations that were there when it began,
// in the order they were made; each is taken out before its callback runs.
// A callback may register again (that one waits for the next event) and
// may remove registrations the walk has not reached (those do not fire).
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "netlink/nl_l3_interfaces.h"

extern "C" {
int nl_addr_cmp(const struct nl_addr *, const struct nl_addr *);
struct nl_addr *nl_addr_get(struct nl_addr *);
}

namespace quenta {

// libnl's total order of addresses (family, length, bytes, prefix length),
// with no address first.
int addr_order(const nl_addr *a, const nl_addr *b);

// What a next hop holds while it is registered for its neighbour's going:
// an egress object by its id (0 for none) and the VLAN reference that came
// with it, on the link of that ifindex.
struct egress_hold {
  uint32_t id = 0;
  int vlan_ifindex = 0;
  uint16_t vid = 0;
  bool tagged = false;
};

// A held libnl address as a key.
struct addr_key {
  addr_ptr a;
  explicit addr_key(nl_addr *addr) : a(addr ? nl_addr_get(addr) : nullptr) {}
  bool operator<(const addr_key &o) const {
    return addr_order(a.get(), o.a.get()) < 0;
  }
};

// Registrations of next hops (nh_reachable, nh_unreachable): they fire for
// a neighbour with the next hop's interface and address.
template <typename Cb> class nh_registrations {
public:
  void add(Cb *cb, const nh_params &p, const egress_hold &held = {}) {
    group &g = groups[hop_key{p.nh.ifindex, addr_key(p.nh.nh)}];
    g.emplace(cb, p.np.addr, p.np.ifindex, p.nh.nhid, next_seq++, held);
    ++count;
  }

  // Removes the first registration of cb for the destination and next hop
  // without firing it, giving what it held; false when there is none.
  bool remove_first(Cb *cb, nl_addr *dst, const nh_stub &nh,
                    egress_hold *held = nullptr) {
    auto g = find_group(nh.ifindex, nh.nh);
    if (g == groups.end())
      return false;
    auto it = first_of(g->second, cb, dst, nh.nhid);
    if (it == g->second.end())
      return false;
    if (held)
      *held = it->held;
    g->second.erase(it);
    --count;
    if (g->second.empty())
      groups.erase(g);
    return true;
  }

  // What the first registration of cb for the destination and next hop
  // holds; null when there is none.
  const egress_hold *find(Cb *cb, nl_addr *dst, const nh_stub &nh) {
    auto g = find_group(nh.ifindex, nh.nh);
    if (g == groups.end())
      return nullptr;
    auto it = first_of(g->second, cb, dst, nh.nhid);
    return it == g->second.end() ? nullptr : &it->held;
  }

  // Fires every registration of the next hop (ifindex, addr): fn(cb,
  // params, held) with what was stored, each taken out first. The number
  // fired.
  template <typename F> size_t fire(int ifindex, nl_addr *addr, F fn) {
    auto g = find_group(ifindex, addr);
    if (g == groups.end())
      return 0;
    std::vector<std::pair<uint64_t, probe_key>> due;
    due.reserve(g->second.size());
    for (const entry &e : g->second)
      due.emplace_back(e.seq, probe_key{e.cb, addr_key(e.dst.get()), e.nhid});
    std::sort(due.begin(), due.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    // The next hop's own address, held: the group may go while callbacks
    // run.
    addr_key hop(addr);
    size_t fired = 0;
    for (const auto &d : due) {
      g = find_group(ifindex, hop.a.get());
      if (g == groups.end())
        break;
      auto it = g->second.find(
          probe(d.second.cb, d.second.dst.a.get(), d.second.nhid, d.first));
      if (it == g->second.end())
        continue; // removed by an earlier callback of this walk
      nh_params p{net_params(it->dst.get(), it->np_ifindex),
                  nh_stub(hop.a.get(), ifindex, it->nhid)};
      Cb *cb = it->cb;
      egress_hold held = it->held;
      g->second.erase(it);
      --count;
      if (g->second.empty())
        groups.erase(g);
      ++fired;
      fn(cb, std::move(p), held);
    }
    return fired;
  }

  // The registrations of cb for the next hop (ifindex, addr) that hold the
  // egress object of this id.
  size_t count_holding(Cb *cb, int ifindex, nl_addr *addr, uint32_t id) const {
    auto g = groups.find(hop_key{ifindex, addr_key(addr)});
    if (g == groups.end())
      return 0;
    return static_cast<size_t>(std::count_if(
        g->second.begin(), g->second.end(),
        [&](const entry &e) { return e.cb == cb && e.held.id == id; }));
  }

  // Whether a callback other than cb waits for the next hop (ifindex,
  // addr).
  bool has_other_than(Cb *cb, int ifindex, nl_addr *addr) const {
    auto g = groups.find(hop_key{ifindex, addr_key(addr)});
    return g != groups.end() &&
           std::any_of(g->second.begin(), g->second.end(),
                       [&](const entry &e) { return e.cb != cb; });
  }

  // Removes every registration of cb without firing it; the number
  // removed.
  size_t remove_all(Cb *cb) {
    size_t removed = 0;
    for (auto g = groups.begin(); g != groups.end();) {
      for (auto it = g->second.begin(); it != g->second.end();) {
        if (it->cb == cb) {
          it = g->second.erase(it);
          ++removed;
        } else {
          ++it;
        }
      }
      g = g->second.empty() ? groups.erase(g) : std::next(g);
    }
    count -= removed;
    return removed;
  }

  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  void clear() {
    groups.clear();
    count = 0;
  }

private:
  struct hop_key {
    int ifindex;
    addr_key addr;
    bool operator<(const hop_key &o) const {
      if (ifindex != o.ifindex)
        return ifindex < o.ifindex;
      return addr < o.addr;
    }
  };

  // One registration, without its next hop (the group's key): the
  // destination it waits with, the interface given with it, the next-hop
  // object and its place in the order.
  struct entry {
    entry(Cb *cb, nl_addr *dst, int np_ifindex, uint32_t nhid, uint64_t seq,
          const egress_hold &held)
        : cb(cb), dst(dst ? nl_addr_get(dst) : nullptr),
          np_ifindex(np_ifindex), nhid(nhid), seq(seq), held(held) {}
    Cb *cb;
    addr_ptr dst;
    int np_ifindex;
    uint32_t nhid;
    uint64_t seq;
    egress_hold held;

    bool same(Cb *c, nl_addr *d, uint32_t id) const {
      return cb == c && nhid == id && addr_order(dst.get(), d) == 0;
    }
  };

  // Ordered by destination, callback, next-hop object and then the order
  // of making: the first of equals is the earliest.
  struct entry_less {
    using is_transparent = void;
    template <typename A, typename B>
    bool operator()(const A &a, const B &b) const {
      int c = addr_order(dst_of(a), dst_of(b));
      if (c != 0)
        return c < 0;
      if (a.cb != b.cb)
        return std::less<Cb *>()(a.cb, b.cb);
      if (a.nhid != b.nhid)
        return a.nhid < b.nhid;
      return a.seq < b.seq;
    }
  };

  // A look-up key shaped like an entry, the destination borrowed.
  struct probe_entry {
    Cb *cb;
    nl_addr *dst;
    uint32_t nhid;
    uint64_t seq;
  };
  struct probe_key {
    Cb *cb;
    addr_key dst;
    uint32_t nhid;
  };
  static nl_addr *dst_of(const entry &e) { return e.dst.get(); }
  static nl_addr *dst_of(const probe_entry &e) { return e.dst; }
  static probe_entry probe(Cb *cb, nl_addr *dst, uint32_t nhid,
                           uint64_t seq) {
    return probe_entry{cb, dst, nhid, seq};
  }

  using group = std::set<entry, entry_less>;

  typename std::map<hop_key, group>::iterator find_group(int ifindex,
                                                         nl_addr *addr) {
    return groups.find(hop_key{ifindex, addr_key(addr)});
  }

  // The earliest registration of cb for the destination and next-hop
  // object in the group (its end for none): those of one (destination,
  // callback, next-hop object) follow each other in the order they were
  // made.
  static typename group::const_iterator first_of(const group &g, Cb *cb,
                                                 nl_addr *dst, uint32_t nhid) {
    auto it = g.lower_bound(probe(cb, dst, nhid, 0));
    return it != g.end() && it->same(cb, dst, nhid) ? it : g.end();
  }

  std::map<hop_key, group> groups;
  uint64_t next_seq = 0;
  size_t count = 0;
};

// Where the registered destinations lie: by family and prefix length of
// the address, then by its bytes, so that the addresses within a prefix
// lie together. Each address is known by the sequence number of its
// registration.
class net_prefix_index {
public:
  void add(uint64_t seq, nl_addr *a);
  void erase(uint64_t seq, nl_addr *a);
  // Of the addresses that the route destination dst holds (compared over
  // the shorter of the two prefix lengths), in ascending order.
  std::vector<uint64_t> matching(nl_addr *dst) const;
  // Of the addresses equal to a, in ascending order.
  std::vector<uint64_t> equal(nl_addr *a) const;
  void clear() { by_prefix.clear(); }

private:
  struct slot_key {
    int family;
    unsigned prefixlen;
    bool operator<(const slot_key &o) const {
      return family != o.family ? family < o.family : prefixlen < o.prefixlen;
    }
  };
  using bytes_key = std::pair<std::vector<uint8_t>, uint64_t>;
  std::map<slot_key, std::set<bytes_key>> by_prefix;
};

// Registrations of destinations (net_reachable, net_rerouted): they fire
// for a route whose prefix holds the destination, compared over the
// shorter of the two prefix lengths.
template <typename Cb> class net_registrations {
public:
  void add(Cb *cb, const net_params &p) {
    uint64_t seq = next_seq++;
    by_seq.emplace(seq, entry{cb, p});
    if (p.addr) // one without an address matches no route
      index.add(seq, p.addr);
  }

  // Fires every registration that the route destination dst matches:
  // fn(cb, params), each taken out first. The number fired.
  template <typename F> size_t fire(nl_addr *dst, F fn) {
    if (!dst || by_seq.empty())
      return 0;
    std::vector<uint64_t> due = index.matching(dst);
    size_t fired = 0;
    for (uint64_t seq : due) {
      auto it = by_seq.find(seq);
      if (it == by_seq.end())
        continue;
      Cb *cb = it->second.cb;
      net_params p(it->second.params);
      erase(it);
      ++fired;
      fn(cb, std::move(p));
    }
    return fired;
  }

  // Removes the first registration of cb with the destination and
  // interface of p without firing it; false when there is none.
  bool remove_first(Cb *cb, const net_params &p) {
    if (!p.addr)
      return false;
    for (uint64_t seq : index.equal(p.addr)) {
      auto it = by_seq.find(seq);
      if (it != by_seq.end() && it->second.cb == cb &&
          it->second.params.ifindex == p.ifindex) {
        erase(it);
        return true;
      }
    }
    return false;
  }

  // Removes every registration of cb without firing it; the number
  // removed.
  size_t remove_all(Cb *cb) {
    size_t removed = 0;
    for (auto it = by_seq.begin(); it != by_seq.end();) {
      auto next = std::next(it);
      if (it->second.cb == cb) {
        erase(it);
        ++removed;
      }
      it = next;
    }
    return removed;
  }

  size_t size() const { return by_seq.size(); }
  bool empty() const { return by_seq.empty(); }
  void clear() {
    by_seq.clear();
    index.clear();
  }

private:
  struct entry {
    Cb *cb;
    net_params params;
  };

  void erase(typename std::map<uint64_t, entry>::iterator it) {
    if (it->second.params.addr)
      index.erase(it->first, it->second.params.addr);
    by_seq.erase(it);
  }

  std::map<uint64_t, entry> by_seq;
  net_prefix_index index;
  uint64_t next_seq = 0;
};

} // namespace quenta
