/*
 * Turns the switch's text dump into sorted lines that hold no ids of known L3 groups. The resolver
 * first indexes all group lines, then l3_view() walks the flows of table 30, reduces each match to
 * a prefix and has describe() spell out the group it points at. describe() also records each id it
 * visits, so unused() gives the right answer only after all flows have been described.
 */
#include "switch_view.h"

#include <arpa/inet.h>

#include <algorithm>
#include <bitset>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace l3_test {

namespace {

// The text between "<key>=" and the next delimiter.
std::string field(const std::string &line, const std::string &key,
                  const std::string &stops = " ,)") {
  size_t at = 0;
  while ((at = line.find(key + "=", at)) != std::string::npos) {
    // The key must start a word: looking for "dst" passes over "eth_dst=", where an underscore
    // comes before it.
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == ',' ||
        line[at - 1] == '(') {
      size_t from = at + key.size() + 1;
      // Without a delimiter the count is huge and substr() stops at the end of the line.
      return line.substr(from, line.find_first_of(stops, from) - from);
    }
    at += key.size();
  }
  return {};
}

std::vector<std::string> group_refs(const std::string &text) {
  static const std::regex ref(R"(group\((0x[0-9a-f]+)\))");
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), ref), end; it != end;
       ++it)
    out.push_back((*it)[1]);
  return out;
}

// The port of an "output(<port>)" action.
std::string output_of(const std::string &buckets) {
  static const std::regex out(R"(output\(([0-9a-z]+)\))");
  std::smatch m;
  // Only a plain port matches; "output(controller,max_len=65535)" gives "?".
  return std::regex_search(buckets, m, out) ? m[1].str() : "?";
}

struct group {
  std::string kind, buckets;
};

class resolver {
public:
  explicit resolver(const std::vector<std::string> &dump) {
    for (const std::string &line : dump) {
      if (line.rfind("group ", 0) != 0)
        continue;
      std::istringstream in(line);
      std::string word, id, kind;
      in >> word >> id >> kind;
      // The 8 is the length of "buckets=", so only the bucket list is kept.
      groups[id] = group{kind, line.substr(line.find("buckets=") + 8)};
    }
  }

  // What an L3 unicast or ECMP group does.
  std::string describe(const std::string &id) {
    // Marked before the lookup and again in each recursive call, so an ECMP group's members count
    // as used along with it.
    used.insert(id);
    auto g = groups.find(id);
    if (g == groups.end())
      return "missing(" + id + ")";
    if (g->second.kind == "l3_ecmp") {
      std::vector<std::string> members;
      for (const std::string &m : group_refs(g->second.buckets))
        members.push_back(describe(m));
      // Sorted so that the order of the buckets does not show in the text.
      std::sort(members.begin(), members.end());
      std::string out = "ecmp[";
      for (size_t i = 0; i < members.size(); ++i)
        out += (i ? "," : "") + members[i];
      return out + "]";
    }
    if (g->second.kind != "l3_unicast")
      return g->second.kind + "(" + id + ")";
    const std::string &b = g->second.buckets;
    std::string port = "?";
    auto refs = group_refs(b);
    // A unicast group names no port itself: the port comes from the output action of the first
    // group it refers to.
    if (!refs.empty()) {
      auto l2 = groups.find(refs.front());
      if (l2 != groups.end())
        port = output_of(l2->second.buckets);
    }
    unsigned vid = 0;
    std::string v = field(b, "vlan_vid");
    if (!v.empty())
      vid = std::stoul(v, nullptr, 16) & 0xfff;
    return "p" + port + "/v" + std::to_string(vid) + "/" + field(b, "eth_dst");
  }

  // Groups nothing points at, and what they do; an unused ECMP group's
  // members count as used by it.
  std::vector<std::string> unused() {
    std::vector<std::string> out;
    // ECMP groups come first, so that describing one marks its members before the unicast groups
    // are checked.
    for (const char *kind : {"l3_ecmp", "l3_unicast"})
      for (const auto &g : groups)
        if (g.second.kind == kind && !used.count(g.first))
          out.push_back("unused " + describe(g.first));
    return out;
  }

private:
  std::map<std::string, group> groups;
  std::set<std::string> used;
};

} // namespace

std::string prefix_of(const std::string &addr_mask) {
  size_t slash = addr_mask.find('/');
  std::string addr = addr_mask.substr(0, slash);
  int family = addr.find(':') == std::string::npos ? AF_INET : AF_INET6;
  unsigned char bytes[16];
  if (inet_pton(family, addr.c_str(), bytes) != 1)
    return {};
  size_t len = family == AF_INET ? 4 : 16;
  unsigned bits = static_cast<unsigned>(len * 8);
  if (slash != std::string::npos) {
    unsigned char mask[16];
    if (inet_pton(family, addr_mask.substr(slash + 1).c_str(), mask) != 1)
      return {};
    bits = 0;
    for (size_t i = 0; i < len; ++i)
      bits += static_cast<unsigned>(std::bitset<8>(mask[i]).count());
  }
  return addr + "/" + std::to_string(bits);
}

std::vector<std::string> l3_view(const std::vector<std::string> &dump) {
  resolver groups(dump);
  std::vector<std::string> out;
  for (const std::string &line : dump) {
    if (line.rfind("flow table=30 ", 0) != 0)
      continue;
    // Stops only at a space, because the match is itself a list separated by commas.
    std::string match = field(line, "match", " ");
    std::string dst = field(match, "ipv4_dst");
    if (dst.empty())
      dst = field(match, "ipv6_dst");
    std::string entry = prefix_of(dst);
    // A flow without an IPv4 or IPv6 destination ends up here too, as an empty address does not
    // parse.
    if (entry.empty())
      continue;
    std::string vrf = field(match, "vrf");
    if (!vrf.empty() && vrf != "0")
      entry += " vrf " + vrf;
    std::string instructions = line.substr(line.find("instructions="));
    auto refs = group_refs(instructions);
    if (!refs.empty())
      entry += " -> " + groups.describe(refs.front());
    else if (instructions.find("output(controller") != std::string::npos)
      entry += " -> controller";
    else
      entry += " -> drop";
    out.push_back(entry);
  }
  // Has to follow the loop, which marks the groups that flows use.
  for (std::string &o : groups.unused())
    out.push_back(std::move(o));
  std::sort(out.begin(), out.end());
  return out;
}

} // namespace l3_test
