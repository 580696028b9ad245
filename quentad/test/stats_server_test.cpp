// The statistics service in-process: NetworkStats behind a real gRPC server
// on loopback, with a switch and a port manager of our own, called through
// the generated C++ stub, a generic stub and the Python grpcio client.
#include <atomic>
#include <future>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <grpcpp/generic/generic_stub.h>

#include "quenta_grpc_statistics.h"
#include "stats_fakes.h"
#include "stats_test_client.h"

namespace {

using namespace stats_test;
using google::protobuf::util::MessageDifferencer;
using openconfig_interfaces::Interfaces;

// Counter id i of port p reads p * 1000 + i + 1, so that a counter that lands
// in the wrong field shows.
port_counters sample_counters(uint32_t port) {
  port_counters c;
  for (size_t i = 0; i < c.size(); ++i)
    c[i] = port * 1000 + i + 1;
  return c;
}

Interfaces from_text(const std::string &text) {
  Interfaces m;
  EXPECT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &m)) << text;
  return m;
}

class stats_server : public ::testing::Test {
protected:
  void SetUp() override {
    swi = std::make_shared<stats_switch>();
    ports = std::make_shared<stats_port_manager>();
    service = std::make_unique<quenta::NetworkStats>(swi, ports);
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(service.get());
    server = builder.BuildAndStart();
    ASSERT_NE(server, nullptr);
    ASSERT_GT(port, 0);
    target = "127.0.0.1:" + std::to_string(port);
    channel = channel_to(target);
  }

  void TearDown() override {
    if (server)
      server->Shutdown(in_seconds(5));
  }

  void add_port(uint32_t id, const std::string &name, bool with_counters = true) {
    no_callback cb;
    ASSERT_EQ(ports->create_portdev(id, name, velt::caddress_ll(), cb), 0);
    if (with_counters)
      swi->set_counters(id, sample_counters(id));
  }

  Interfaces call_ok() {
    answer a = get_statistics(channel);
    EXPECT_TRUE(a.status.ok()) << a.status.error_message();
    return a.reply;
  }

  std::shared_ptr<stats_switch> swi;
  std::shared_ptr<stats_port_manager> ports;
  std::unique_ptr<quenta::NetworkStats> service;
  std::unique_ptr<grpc::Server> server;
  int port = 0;
  std::string target;
  std::shared_ptr<grpc::Channel> channel;
};

// Port 10 and port 2 with counters, port 3 known to the port manager but not
// (yet) in the switch's statistics.
const char two_ports_text[] = R"(
  interface { state { name: "port10" counters {
    in_discards: 10005 in_errors: 20017 in_fcs_errors: 10009 in_octets: 10003
    in_unicast_pkts: 10001 out_discards: 10006 out_errors: 10012 out_octets: 10004
    out_unicast_pkts: 10002 } } }
  interface { state { name: "port2" counters {
    in_discards: 2005 in_errors: 4017 in_fcs_errors: 2009 in_octets: 2003
    in_unicast_pkts: 2001 out_discards: 2006 out_errors: 2012 out_octets: 2004
    out_unicast_pkts: 2002 } } }
)";

TEST_F(stats_server, lists_ports_by_name_with_their_counters) {
  add_port(2, "port2");
  add_port(10, "port10");
  add_port(3, "port3", false);

  const Interfaces reply = call_ok();
  EXPECT_TRUE(MessageDifferencer::Equals(reply, from_text(two_ports_text)))
      << reply.DebugString();
  for (const auto &entry : reply.interface()) {
    // Only the state carries the name; nothing else of the entry is set.
    EXPECT_TRUE(entry.name().empty());
    EXPECT_FALSE(entry.has_config() || entry.has_aggregation() || entry.has_ethernet() ||
                 entry.has_hold_time() || entry.has_routed_vlan() || entry.has_subinterfaces());
  }

  // Once the switch reports port 3 it is listed too; one that drops out of
  // the switch's reply goes.
  swi->set_counters(3, sample_counters(3));
  swi->forget(10);
  const Interfaces later = call_ok();
  ASSERT_EQ(later.interface_size(), 2);
  EXPECT_EQ(later.interface(0).state().name(), "port2");
  EXPECT_EQ(later.interface(1).state().name(), "port3");
}

// The reply's bytes, and what an independent decoder makes of them.
TEST_F(stats_server, reply_bytes_and_protoc_decoding) {
  add_port(2, "port2");
  add_port(10, "port10");
  const std::string bytes = call_ok().SerializeAsString();

  const std::string dir = ::testing::TempDir();
  const std::string file = dir + "/stats_reply_" + std::to_string(getpid()) + ".bin";
  FILE *f = std::fopen(file.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::vector<std::string> text =
      output_lines(std::string(STATS_PROTOC) + " -I '" + STATS_SCHEMA_ROOT +
                   "' --decode=openconfig_interfaces.Interfaces common/openconfig-interfaces.proto < '" +
                   file + "'");
  std::remove(file.c_str());

  const std::vector<std::string> want = {
      "interface {",
      "  state {",
      "    name: \"port10\"",
      "    counters {",
      "      in_discards: 10005",
      "      in_errors: 20017",
      "      in_fcs_errors: 10009",
      "      in_octets: 10003",
      "      in_unicast_pkts: 10001",
      "      out_discards: 10006",
      "      out_errors: 10012",
      "      out_octets: 10004",
      "      out_unicast_pkts: 10002",
      "    }",
      "  }",
      "}",
      "interface {",
      "  state {",
      "    name: \"port2\"",
      "    counters {",
      "      in_discards: 2005",
      "      in_errors: 4017",
      "      in_fcs_errors: 2009",
      "      in_octets: 2003",
      "      in_unicast_pkts: 2001",
      "      out_discards: 2006",
      "      out_errors: 2012",
      "      out_octets: 2004",
      "      out_unicast_pkts: 2002",
      "    }",
      "  }",
      "}",
  };
  EXPECT_EQ(text, want);

  // Each entry: interface (2) { state (14) { name (8), counters (12) {...} } };
  // inside the counters the fields go out by number, 16 with a two-byte tag.
  EXPECT_EQ(hex(bytes.substr(0, 16)), "122972274206706f72743130621d1895");
  EXPECT_NE(hex(bytes).find("8001d20f"), std::string::npos); // out_unicast_pkts 2002
}

TEST_F(stats_server, empty_answers) {
  // no port devices
  EXPECT_EQ(call_ok().interface_size(), 0);
  // port devices, but no statistics reply from the switch yet
  add_port(1, "port1", false);
  add_port(2, "port2", false);
  const answer a = get_statistics(channel);
  EXPECT_TRUE(a.status.ok());
  EXPECT_EQ(a.reply.interface_size(), 0);
  EXPECT_EQ(a.reply.ByteSizeLong(), 0u);
}

TEST_F(stats_server, counter_mapping_edges) {
  struct counter_case {
    const char *what;
    port_counters counters; // by switch id 0..11
    const char *text;       // the port's counters record
  };
  const uint64_t max = ~uint64_t(0);
  const counter_case cases[] = {
      {"all zero: the record is still there", {}, ""},
      {"rx_errors + rx_over_err", {0, 0, 0, 0, 0, 0, 5, 0, 0, 7, 0, 0}, "in_errors: 12"},
      {"the error sum wraps at 2^64", {0, 0, 0, 0, 0, 0, max - 2, 0, 0, 5, 0, 0}, "in_errors: 2"},
      {"the error sum at 2^64 is 0", {0, 0, 0, 0, 0, 0, max, 0, 0, 1, 0, 0}, ""},
      {"rx_crc_err and tx_errors feed nothing", {0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 9, 0}, ""},
      {"rx_frame_err is the FCS count, collisions the output errors",
       {0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 4}, "in_fcs_errors: 3 out_errors: 4"},
      {"largest values", {max, max, max, max, max, max, 0, 0, max, 0, 0, max},
       "in_discards: 18446744073709551615 in_fcs_errors: 18446744073709551615 "
       "in_octets: 18446744073709551615 in_unicast_pkts: 18446744073709551615 "
       "out_discards: 18446744073709551615 out_errors: 18446744073709551615 "
       "out_octets: 18446744073709551615 out_unicast_pkts: 18446744073709551615"},
  };
  add_port(7, "swp7", false);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    swi->set_counters(7, c.counters);
    const Interfaces reply = call_ok();
    ASSERT_EQ(reply.interface_size(), 1);
    const auto &state = reply.interface(0).state();
    EXPECT_EQ(state.name(), "swp7");
    ASSERT_TRUE(state.has_counters());
    openconfig_interfaces::Interface_State_Counters want;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, &want));
    EXPECT_TRUE(MessageDifferencer::Equals(state.counters(), want)) << state.counters().DebugString();
  }
}

// Linux takes any bytes in an interface name; the reply must stay readable.
TEST_F(stats_server, names_that_are_not_utf8_are_escaped) {
  const struct {
    const char *name;
    const char *sent;
  } cases[] = {
      {"p\xc3\xb6rt", "p\xc3\xb6rt"},                          // valid two-byte
      {"p\xf0\x9f\x98\x80", "p\xf0\x9f\x98\x80"},              // valid four-byte
      {"p\xff", "p\\xff"},                                     // never valid
      {"p\xc3", "p\\xc3"},                                     // cut short
      {"p\xc3(x", "p\\xc3(x"},                                 // bad continuation
      {"p\xc0\xaf", "p\\xc0\\xaf"},                            // overlong
      {"p\xe0\x80\xaf", "p\\xe0\\x80\\xaf"},                   // overlong, three bytes
      {"p\xed\xa0\x80", "p\\xed\\xa0\\x80"},                   // surrogate
      {"p\xf4\x90\x80\x80", "p\\xf4\\x90\\x80\\x80"},          // above U+10FFFF
      {"p\xef\xbf\xbd", "p\xef\xbf\xbd"},                      // U+FFFD itself
  };
  uint32_t id = 1;
  std::map<std::string, std::string> expected; // by the name's byte order
  for (const auto &c : cases) {
    add_port(id++, c.name);
    expected[c.name] = c.sent;
  }
  const Interfaces reply = call_ok(); // the C++ stub parsed it: valid UTF-8
  ASSERT_EQ(reply.interface_size(), static_cast<int>(expected.size()));
  int i = 0;
  for (const auto &[name, sent] : expected)
    EXPECT_EQ(reply.interface(i++).state().name(), sent);

  const std::vector<std::string> py = python_calls(target, 1);
  ASSERT_EQ(py.size(), 1u);
  EXPECT_EQ(py[0], "OK " + hex(reply.SerializeAsString()));
}

// The port manager's mutex is free whenever the switch is asked, and a port
// device going away during a call does not disturb it.
TEST_F(stats_server, port_map_is_copied_before_the_switch_is_asked) {
  for (uint32_t id = 1; id <= 4; ++id)
    add_port(id, "port" + std::to_string(id));
  std::atomic<int> queries{0}, held{0};
  swi->on_query([&](uint64_t port_no) {
    ++queries;
    // another thread, as the netlink thread would be
    auto probe = std::async(std::launch::async, [&] {
      const bool free = ports->mutex_free();
      if (port_no == 1)
        ports->destroy_portdev(4, "port4");
      return free;
    });
    if (!probe.get())
      ++held;
  });
  const Interfaces reply = call_ok();
  EXPECT_EQ(queries, 4);
  EXPECT_EQ(held, 0);
  EXPECT_EQ(reply.interface_size(), 4); // from the copy taken before
  swi->on_query(nullptr);
  EXPECT_EQ(call_ok().interface_size(), 3);
}

// Whatever well-formed request arrives is answered the same; a request that
// does not parse is refused before the service runs.
TEST_F(stats_server, request_content) {
  add_port(5, "port5");
  std::atomic<int> queries{0};
  swi->on_query([&](uint64_t) { ++queries; });
  const std::string want = call_ok().SerializeAsString();
  ASSERT_EQ(queries, 1);

  grpc::GenericStub stub(channel);
  const struct {
    const char *hex;
    bool ok;
  } cases[] = {{"", true}, {"0801120161", true}, {"12", false}, {"0f", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.hex);
    const std::string raw = unhex(c.hex);
    grpc::Slice slice(raw);
    grpc::ByteBuffer request(&slice, 1), response;
    grpc::ClientContext ctx;
    ctx.set_deadline(in_seconds(10));
    std::promise<grpc::Status> done;
    stub.UnaryCall(&ctx, "/api.NetworkStatistics/GetStatistics", grpc::StubOptions(), &request,
                   &response, [&](grpc::Status s) { done.set_value(s); });
    const grpc::Status status = done.get_future().get();
    const int before = queries;
    if (c.ok) {
      ASSERT_TRUE(status.ok()) << status.error_message();
      std::vector<grpc::Slice> slices;
      ASSERT_TRUE(response.Dump(&slices).ok());
      std::string got;
      for (const auto &s : slices)
        got.append(reinterpret_cast<const char *>(s.begin()), s.size());
      EXPECT_EQ(hex(got), hex(want));
    } else {
      EXPECT_FALSE(status.ok());
      EXPECT_EQ(queries, before);
    }
  }
}

// Eight Python clients at once, each on its own connection.
TEST_F(stats_server, concurrent_python_clients) {
  for (uint32_t id = 1; id <= 16; ++id)
    add_port(id, "port" + std::to_string(id));
  const std::string want = "OK " + hex(call_ok().SerializeAsString());
  const std::vector<std::string> py = python_calls(target, 8);
  ASSERT_EQ(py.size(), 8u);
  for (const auto &line : py)
    EXPECT_EQ(line, want);
}

} // namespace
