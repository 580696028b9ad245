// Messages a real Open vSwitch sent (fixtures/, made by make-fixtures):
// each unpacks into its class, packs back byte for byte, and holds the values
// ovs-ofctl prints for the same bytes.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "msg_util.h"
#include "ofdecode.h"

using namespace msgtest;

namespace {

// Names come back without the ".bin" suffix and sorted, since readdir promises no order. A
// directory that cannot be opened gives an empty list, which the test reports as a failure instead
// of passing with nothing checked.
std::vector<std::string> fixture_names() {
  std::vector<std::string> names;
  if (DIR *d = opendir(OFMSG_FIXTURES)) {
    while (dirent *e = readdir(d)) {
      std::string n = e->d_name;
      // The size test comes first so that n.size() - 4 cannot wrap on short names such as "." and
      // "..". It also drops a file called just ".bin", whose stem would be empty.
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".bin") == 0)
        names.push_back(n.substr(0, n.size() - 4));
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty vector, not an error; the caller's check for at
// least 8 bytes catches it.
bytes load(const std::string &name) {
  std::ifstream f(std::string(OFMSG_FIXTURES) + "/" + name + ".bin", std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(f), {});
}

// Declared apart from its definition because GCC does not take the attribute on a definition in
// this position. With it the compiler checks the arguments against the format string.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
  // vsnprintf cuts longer results at 255 characters and still terminates them.
  char buf[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof(buf), f, ap);
  va_end(ap);
  return buf;
}

// compare() clamps the count to the length of s, so a string shorter than the prefix compares
// unequal and does not throw.
bool starts(const std::string &s, const char *p) { return s.compare(0, strlen(p), p) == 0; }

// What ovs-ofctl must print, computed from the values our class unpacked.
std::vector<std::string> printed_values(const std::string &name, cofmsg &m) {
  // The caller looks for every string on its own anywhere in the tool's output, so their order
  // here does not matter. A message that matches no branch below is checked for its xid alone.
  std::vector<std::string> v = {fmt("(xid=0x%x)", m.get_xid())};
  if (auto *h = dynamic_cast<cofmsg_hello *>(&m)) {
    std::string bitmap;
    // Versions 1 and 4 in the bitmap give "0x01, 0x04". A hello without the bitmap element still
    // expects the bare label.
    for (uint8_t ver : {1, 2, 3, 4, 5, 6})
      if (h->get_helloelems().has_hello_elem_versionbitmap() &&
          h->get_helloelems().get_hello_elem_versionbitmap().has_ofp_version(ver))
        bitmap += (bitmap.empty() ? "" : ", ") + fmt("0x%02x", ver);
    v.push_back("version bitmap: " + bitmap);
  } else if (auto *f = dynamic_cast<cofmsg_features_reply *>(&m)) {
    v.push_back(fmt("dpid:%016" PRIx64, f->get_dpid()));
    v.push_back(fmt("n_tables:%u", f->get_n_tables()));
    v.push_back(fmt("n_buffers:%u", f->get_n_buffers()));
    // A 1.3 features reply carries no port list, so ports 1 and 2 are expected just in the other
    // versions.
    for (uint32_t p : {1u, 2u})
      if (m.get_version() != 4)
        v.push_back(fmt(" %u(%s): addr:%s", p, f->get_ports().get_port(p).get_name().c_str(),
                        f->get_ports().get_port(p).get_hwaddr().str().c_str()));
  } else if (auto *c = dynamic_cast<cofmsg_get_config_reply *>(&m)) {
    v.push_back(fmt("miss_send_len=%u", c->get_miss_send_len()));
  } else if (auto *e = dynamic_cast<cofmsg_echo_reply *>(&m)) {
    v.push_back(fmt("%zu bytes of payload", e->get_body().length()));
  } else if (auto *err = dynamic_cast<cofmsg_error *>(&m)) {
    // The numbers are checked directly as well, because the strings below are chosen from the
    // fixture's name and not from the message. An error fixture whose name does not start with
    // "error_bad_type" must be a bad-stat error.
    EXPECT_EQ(err->get_err_type(), eBadRequestBase::ofp_type) << name;
    EXPECT_EQ(err->get_err_code(), starts(name, "error_bad_type") ? eBadRequestBadType::ofp_code
                                                                  : eBadRequestBadStat::ofp_code)
        << name;
    v.push_back(starts(name, "error_bad_type") ? "OFPBRC_BAD_TYPE" : "OFPBRC_BAD_STAT");
  } else if (auto *pi = dynamic_cast<cofmsg_packet_in *>(&m)) {
    // In 1.0 the port is a fixed field of the message; later versions carry it in the match.
    uint32_t in_port = m.get_version() == 1 ? pi->get_in_port()
                                            : pi->get_match().get_matches().get_ofb_in_port().get_u32value();
    v.push_back(fmt("total_len=%u", pi->get_total_len()));
    v.push_back(fmt("in_port=%u", in_port));
    v.push_back(fmt("data_len=%zu", pi->get_packet().length()));
    v.push_back("(via action)");
  } else if (auto *fr = dynamic_cast<cofmsg_flow_removed *>(&m)) {
    v.push_back(fmt("priority=%u", fr->get_priority()));
    v.push_back(fmt("cookie:0x%" PRIx64, fr->get_cookie()));
    v.push_back(fmt("pkts%" PRIu64, fr->get_packet_count()));
    v.push_back(fmt("bytes%" PRIu64, fr->get_byte_count()));
    // A fixed string, not derived from the message: a flow-removed fixture must come from a
    // deleted flow.
    v.push_back("reason=delete");
  } else if (auto *ps = dynamic_cast<cofmsg_port_status *>(&m)) {
    v.push_back(ps->get_reason() == 0 ? "ADD:" : "?");
    v.push_back(fmt(" %u(%s): addr:%s", ps->get_port().get_port_no(), ps->get_port().get_name().c_str(),
                    ps->get_port().get_hwaddr().str().c_str()));
  } else if (auto *rr = dynamic_cast<cofmsg_role_reply *>(&m)) {
    static const char *const roles[] = {"nochange", "equal", "primary", "secondary"};
    // The bound is tested before the lookup because the role is a 32-bit value from the wire and
    // the table has four names.
    v.push_back(std::string("role=") + (rr->get_role().get_role() < 4 ? roles[rr->get_role().get_role()] : "?"));
    if (rr->get_role().get_generation_id() != ~0ULL)  // all ones: none, and the tool says nothing
      v.push_back(fmt("generation_id=%" PRIu64, rr->get_role().get_generation_id()));
  } else if (auto *d = dynamic_cast<cofmsg_desc_stats_reply *>(&m)) {
    v.push_back("Manufacturer: " + d->get_body().get_mfr_desc());
    v.push_back("DP Description: " + d->get_body().get_dp_desc());
  } else if (auto *pd = dynamic_cast<cofmsg_port_desc_stats_reply *>(&m)) {
    for (uint32_t p : {1u, 2u})
      v.push_back(fmt(" %u(%s): addr:%s", p, pd->get_body().get_port(p).get_name().c_str(),
                      pd->get_body().get_port(p).get_hwaddr().str().c_str()));
  } else if (auto *st = dynamic_cast<cofmsg_port_stats_reply *>(&m)) {
    v.push_back(fmt("%zu ports", st->get_body().size()));
    v.push_back(fmt("port  1: rx pkts=%" PRIu64, st->get_body().get_port_stats(1).get_rx_packets()));
  }
  return v;
}

// Port lists and port counters are keyed by port number and go out in
// ascending order, while the switch sends them in its own order: for those
// the records are compared as sets, everything before them byte for byte.
bool same_with_records_in_any_order(const cofmsg &m, const bytes &a, const bytes &b) {
  // off is where the first record starts and rec the size of one record. rec stays 0 for messages
  // without reorderable records, which selects the plain comparison below.
  size_t off = 0, rec = 0;
  if (dynamic_cast<const cofmsg_features_reply *>(&m) && m.get_version() != 4) {
    off = 32;
    rec = m.get_version() == 1 ? 48 : 64;
  } else if (dynamic_cast<const cofmsg_port_desc_stats_reply *>(&m)) {
    off = 16;
    rec = 64;
  } else if (dynamic_cast<const cofmsg_port_stats_reply *>(&m)) {
    // The statistics header is 12 bytes in 1.0 and 16 later, with its padding. A port's counters
    // take 104 bytes, and 112 in 1.3, which adds the duration.
    off = m.get_version() == 1 ? 12 : 16;
    rec = m.get_version() == 4 ? 112 : 104;
  }
  // Splitting needs equal sizes and a whole number of records. A 1.3 port statistics reply of 240
  // bytes qualifies: (240 - 16) % 112 is 0, giving two records.
  if (!rec || a.size() != b.size() || (a.size() - off) % rec)
    return a == b;
  if (!std::equal(a.begin(), a.begin() + off, b.begin()))
    return false;
  auto records = [&](const bytes &x) {
    std::vector<bytes> r;
    for (size_t i = off; i < x.size(); i += rec)
      r.emplace_back(x.begin() + i, x.begin() + i + rec);
    // Sorting keeps duplicates, so a record repeated on one side and not on the other still counts
    // as a difference.
    std::sort(r.begin(), r.end());
    return r;
  };
  return records(a) == records(b);
}

}  // namespace

TEST(Fixtures, OpenVSwitchMessagesUnpackToWhatOvsPrintsAndRepackIdentically) {
  auto names = fixture_names();
  ASSERT_FALSE(names.empty()) << "no fixtures in " << OFMSG_FIXTURES;
  // Without the tools the byte comparison still runs for each fixture; the comparison with the
  // printed text is skipped.
  const bool tools = ofdecode::tools_available();
  std::vector<std::string> without_class;
  for (const auto &name : names) {
    SCOPED_TRACE(name);
    bytes frame = load(name);
    ASSERT_GE(frame.size(), 8u);
    auto m = make_for(frame);
    if (!m) {
      // Collected and reported after the loop, so that one type without a class does not keep the
      // remaining fixtures from being tested.
      without_class.push_back(name);
      continue;
    }
    m->unpack(frame.data(), frame.size());
    bytes again = packed(*m);
    // Used for the failure text alone. The four-iterator form stops at the end of the shorter
    // sequence, so when one is a prefix of the other the offset is the shorter length.
    auto diff = std::mismatch(again.begin(), again.end(), frame.begin(), frame.end());
    EXPECT_TRUE(same_with_records_in_any_order(*m, again, frame)) << "re-packed " << again.size() << " bytes of " << frame.size()
                                << ", first difference at offset " << (diff.first - again.begin());
    if (!tools)
      continue;
    auto r = ofdecode::ovs_print(frame);
    ASSERT_TRUE(r.ok) << r.text;
    for (const auto &want : printed_values(name, *m))
      EXPECT_NE(r.text.find(want), std::string::npos) << "missing \"" << want << "\" in:\n" << r.text;
  }
  for (const auto &n : without_class)
    ADD_FAILURE() << n << " has no class";
}
