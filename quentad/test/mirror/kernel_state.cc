// The kernel's network state of the current namespace in the canonical line
// form of mirror_state.h, read with iproute2 (ip -j, bridge -j): a reader
// independent of libnl.
#include <arpa/inet.h>

#include <algorithm>
#include <cjson/cJSON.h>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mirror_state.h"
#include "netns.h"

namespace quenta::test {

namespace {

using json_ptr = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// A command that fails and output that doesn't parse both give an empty array, so the callers'
// loops then run zero times and add no lines. The result owns the whole document: pointers to its
// items hold only while it lives.
json_ptr read_json(const std::string &command) {
  command_result r = sh(command);
  cJSON *doc = r.status == 0 ? cJSON_Parse(r.out.c_str()) : nullptr;
  return json_ptr(doc ? doc : cJSON_CreateArray(), cJSON_Delete);
}

// A missing key and a value that is no string both give the default. The text is copied, so it may
// outlive the document.
std::string str(const cJSON *o, const char *key, const char *dflt = "") {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  return cJSON_IsString(v) ? v->valuestring : dflt;
}

// Takes a number also where it is printed as a string; std::stol throws if such a string doesn't
// start with one. The double is read because cJSON's valueint saturates at INT_MAX, which an
// unsigned 32-bit metric can exceed.
long num(const cJSON *o, const char *key, long dflt = 0) {
  const cJSON *v = cJSON_GetObjectItemCaseSensitive(o, key);
  if (cJSON_IsNumber(v))
    return static_cast<long>(v->valuedouble);
  if (cJSON_IsString(v))
    return std::stol(v->valuestring);
  return dflt;
}

// Tests the key alone: one whose value is JSON null counts as present, as a bare flag needs.
bool has(const cJSON *o, const char *key) {
  return cJSON_GetObjectItemCaseSensitive(o, key) != nullptr;
}

// The address in the canonical text of inet_ntop.
std::string canonical_ip(const std::string &text) {
  // Sixteen bytes hold an address of either family.
  unsigned char buf[16];
  char out[INET6_ADDRSTRLEN];
  int fam = text.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  // Text that is no address comes back unchanged. A MAC address has colons, is tried as IPv6,
  // fails and passes through; "2001:DB8:0:0::1" becomes "2001:db8::1".
  if (inet_pton(fam, text.c_str(), buf) != 1)
    return text;
  inet_ntop(fam, buf, out, sizeof(out));
  return out;
}

bool is_multicast(const std::string &text) {
  unsigned char buf[16];
  if (inet_pton(AF_INET6, text.c_str(), buf) == 1)
    return buf[0] == 0xff;
  if (inet_pton(AF_INET, text.c_str(), buf) == 1)
    return (buf[0] & 0xf0) == 0xe0;
  return false;
}

// Collects the lines of all kinds asked for. The name map must be filled before any method that
// calls index() runs; kernel_lines does that first and sorts the lines at the end.
struct reader {
  std::map<std::string, int> ifindex;
  std::vector<std::string> lines;

  // Turns the interface name under a key into its index. 0 stands for none: the key is missing, or
  // the name wasn't in the link list read at the start.
  int index(const cJSON *o, const char *key) {
    auto it = ifindex.find(str(o, key));
    return it == ifindex.end() ? 0 : it->second;
  }

  // A line is cut at 511 characters. Arguments go through printf-style varargs, so their types
  // must match the format: %ld for num(), %d for index(), c_str() for strings.
  template <typename... A> void add(const char *fmt, A... args) {
    char buf[512];
    std::snprintf(buf, sizeof(buf), fmt, args...);
    lines.push_back(buf);
  }

  // Gets the document that also filled the name map, so that the links and the map come from one
  // reading.
  void links(const cJSON *all) {
    const cJSON *l;
    cJSON_ArrayForEach(l, all) {
      bool up = false;
      const cJSON *f;
      // Compares whole flags, so LOWER_UP alone doesn't count: this is the administrative state,
      // not the carrier.
      cJSON_ArrayForEach(f, cJSON_GetObjectItemCaseSensitive(l, "flags")) up |=
          cJSON_IsString(f) && std::string(f->valuestring) == "UP";
      add("link %ld %s mtu=%ld up=%d master=%d", num(l, "ifindex"),
          str(l, "ifname").c_str(), num(l, "mtu"), up ? 1 : 0,
          index(l, "master"));
    }
  }

  void addrs() {
    json_ptr all = read_json("ip -j addr show");
    const cJSON *l;
    cJSON_ArrayForEach(l, all.get()) {
      const cJSON *a;
      cJSON_ArrayForEach(a, cJSON_GetObjectItemCaseSensitive(l, "addr_info")) {
        std::string fam = str(a, "family");
        if (fam != "inet" && fam != "inet6")
          continue;
        add("addr %d %ld %s/%ld", fam == "inet" ? 4 : 6, num(l, "ifindex"),
            canonical_ip(str(a, "local")).c_str(), num(a, "prefixlen"));
      }
    }
  }

  static std::string prefix(std::string dst, int fam) {
    if (dst == "default")
      return fam == 4 ? "0.0.0.0/0" : "::/0";
    size_t slash = dst.find('/');
    std::string len = slash == std::string::npos ? (fam == 4 ? "32" : "128")
                                                 : dst.substr(slash + 1);
    // Without a slash the position is npos, and substr takes the whole text.
    return canonical_ip(dst.substr(0, slash)) + "/" + len;
  }

  std::string hop(const cJSON *o) {
    std::string gw = str(o, "gateway");
    return (gw.empty() ? "-" : canonical_ip(gw)) + "@" +
           std::to_string(index(o, "dev"));
  }

  void routes() {
    static const std::map<std::string, int> tables = {
        {"main", 254}, {"local", 255}, {"default", 253}, {"unspec", 0}};
    for (int fam : {4, 6}) {
      json_ptr all = read_json("ip -" + std::to_string(fam) +
                               " -j route show table all");
      const cJSON *r;
      cJSON_ArrayForEach(r, all.get()) {
        std::string table = str(r, "table", "main");
        auto t = tables.find(table);
        // Tables without a name in the map are expected as numbers; std::stol throws on any other
        // name.
        long table_id = t != tables.end() ? t->second : std::stol(table);
        std::vector<std::string> hops;
        // A multipath route lists its hops, a plain one carries a single hop in itself. With
        // neither, as for an IPv4 blackhole route, nh= stays empty.
        if (has(r, "nexthops")) {
          const cJSON *n;
          cJSON_ArrayForEach(n, cJSON_GetObjectItemCaseSensitive(r, "nexthops"))
              hops.push_back(hop(n));
        } else if (has(r, "gateway") || has(r, "dev")) {
          hops.push_back(hop(r));
        }
        // Hops are a set here, so their order must not make two equal routes differ.
        std::sort(hops.begin(), hops.end());
        std::string nh;
        for (const auto &h : hops)
          nh += (nh.empty() ? "" : ";") + h;
        add("route %d table=%ld %s type=%s metric=%ld nh=%s nhid=%ld", fam,
            table_id, prefix(str(r, "dst"), fam).c_str(),
            str(r, "type", "unicast").c_str(), num(r, "metric"), nh.c_str(),
            num(r, "nhid"));
      }
    }
  }

  void neighs() {
    for (int fam : {4, 6}) {
      // Without "nud all", ip leaves out the entries in the states none and noarp.
      json_ptr all = read_json("ip -" + std::to_string(fam) +
                               " -j neigh show nud all");
      const cJSON *n;
      // Not the entries of multicast destinations: the kernel makes them
      // when it sends to a group and never announces them.
      cJSON_ArrayForEach(n, all.get()) if (!is_multicast(str(n, "dst")))
          add("neigh %d %d %s %s", fam, index(n, "dev"),
              canonical_ip(str(n, "dst")).c_str(),
              str(n, "lladdr", "-").c_str());
    }
  }

  void nexthops() {
    json_ptr all = read_json("ip -j nexthop show");
    const cJSON *n;
    cJSON_ArrayForEach(n, all.get()) {
      std::vector<long> ids;
      const cJSON *g;
      // A nexthop that is no group has no such key; the loop over a null array then runs zero
      // times.
      cJSON_ArrayForEach(g, cJSON_GetObjectItemCaseSensitive(n, "group"))
          ids.push_back(num(g, "id"));
      // Sorted as numbers, before they become text: 10 and 9 give "9,10".
      std::sort(ids.begin(), ids.end());
      std::string group;
      for (long id : ids)
        group += (group.empty() ? "" : ",") + std::to_string(id);
      std::string gw = str(n, "gateway");
      // The temporaries behind the c_str() calls live until the end of this full expression, so
      // add() can still read them.
      add("nh %ld oif=%d gw=%s group=%s%s", num(n, "id"), index(n, "dev"),
          gw.empty() ? "-" : canonical_ip(gw).c_str(),
          group.empty() ? "-" : group.c_str(),
          has(n, "blackhole") ? " blackhole" : "");
    }
  }

  void mdb() {
    json_ptr all = read_json("bridge -j mdb show");
    const cJSON *b;
    cJSON_ArrayForEach(b, all.get()) {
      const cJSON *m;
      // "index" is a number and is taken as it is, while "port" is a name and goes through the
      // map. An entry without a VLAN gets vid=0.
      cJSON_ArrayForEach(m, cJSON_GetObjectItemCaseSensitive(b, "mdb"))
          add("mdb %ld %d %ld %s", num(m, "index"), index(m, "port"),
              num(m, "vid"), canonical_ip(str(m, "grp")).c_str());
    }
  }

  // The VLANs of bridges and their ports, one line per VLAN.
  void vlans() {
    json_ptr all = read_json("bridge -j vlan show");
    const cJSON *port;
    cJSON_ArrayForEach(port, all.get()) {
      const cJSON *v;
      cJSON_ArrayForEach(v, cJSON_GetObjectItemCaseSensitive(port, "vlans")) {
        bool pvid = false, untagged = false;
        const cJSON *f;
        // The flags belong to the whole range and are repeated on the line of each of its VLANs.
        cJSON_ArrayForEach(f, cJSON_GetObjectItemCaseSensitive(v, "flags")) {
          std::string flag = cJSON_IsString(f) ? f->valuestring : "";
          pvid |= flag == "PVID";
          untagged |= flag == "Egress Untagged";
        }
        long first = num(v, "vlan");
        // A range is spread out: vlan 10 with vlanEnd 12 gives lines for 10, 11 and 12. Without
        // vlanEnd the range is one VLAN. The loop ends before 4095 whatever the range says.
        for (long vid = first; vid <= num(v, "vlanEnd", first) && vid < 4095;
             ++vid)
          add("vlan %d %ld pvid=%d untagged=%d", index(port, "ifname"), vid,
              pvid ? 1 : 0, untagged ? 1 : 0);
      }
    }
  }

  void fdb() {
    json_ptr all = read_json("bridge -j fdb show");
    const cJSON *f;
    // Entries of a bridge (with a master): the kernel lists the address
    // filters of every device too, and never tells when those change.
    cJSON_ArrayForEach(f, all.get()) if (has(f, "master"))
        add("fdb %d master=%d vid=%ld %s", index(f, "ifname"),
            index(f, "master"), num(f, "vlan"), str(f, "mac").c_str());
  }
};

} // namespace

// Links are read whatever kinds are asked for, since the other readers need the name map. Each
// other kind runs its own command later, so the kinds are not one snapshot.
std::vector<std::string> kernel_lines(const std::vector<std::string> &kinds) {
  reader r;
  json_ptr links = read_json("ip -j link show");
  const cJSON *l;
  cJSON_ArrayForEach(l, links.get()) r.ifindex[str(l, "ifname")] =
      static_cast<int>(num(l, "ifindex"));
  const std::map<std::string, std::function<void()>> kind_readers = {
      {"link", [&] { r.links(links.get()); }},
      {"addr", [&] { r.addrs(); }},
      {"route", [&] { r.routes(); }},
      {"neigh", [&] { r.neighs(); }},
      {"nexthop", [&] { r.nexthops(); }},
      {"mdb", [&] { r.mdb(); }},
      {"fdb", [&] { r.fdb(); }},
      {"vlan", [&] { r.vlans(); }}};
  // An unknown kind throws from at(); a kind named twice gives its lines twice.
  for (const auto &kind : kinds)
    kind_readers.at(kind)();
  // Text order makes the result independent of the order in which the kernel lists things.
  std::sort(r.lines.begin(), r.lines.end());
  return r.lines;
}

} // namespace quenta::test
