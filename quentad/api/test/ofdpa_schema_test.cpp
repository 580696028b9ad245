// The OF-DPA RPC schema end to end: a recording ofdpa.OfdpaRpc server on a
// unix socket and on loopback TCP, called for every method by the Python
// grpcio stubs and by the generated C++ stub.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>
#include <unistd.h>

#include "api/ofdpa.grpc.pb.h"
#include "message_filler.h"
#include "ofdpa_methods.h"

namespace {

using google::protobuf::Message;
using google::protobuf::MethodDescriptor;

// Reaches the service through the file descriptor of one of its messages; null when the schema has
// no service of that name, which the first test checks.
const google::protobuf::ServiceDescriptor* service_desc() {
  return ofdpa::OfdpaStatus::descriptor()->file()->FindServiceByName("OfdpaRpc");
}

// The reply every test server gives, so that clients can check what came back.
void fill_reply(int index, Message* reply) {
  if (auto* s = dynamic_cast<ofdpa::OfdpaStatus*>(reply)) {
    // Runs from -20 to -33 and is never 0, so a status lost on the way shows up; index 39 gives
    // -20 - 11 = -31.
    s->set_status(static_cast<ofdpa::OfdpaStatus_OfdpaStatusCode>(-20 - index % 14));
  } else if (auto* l = dynamic_cast<ofdpa::SrcMacLearning*>(reply)) {
    l->set_enable(true);
  } else if (auto* p = dynamic_cast<ofdpa::PortSrcMacLearning*>(reply)) {
    // Derived from the method's index so that the two getters with this reply type differ: index
    // 13 answers port 1013, index 15 port 1015.
    p->set_port_num(1000 + index);
    p->set_l2_learn(index);
  }
}

// Holds one call as the server saw it, and in the Python test also one call as the client reported
// it.
struct recorded_call {
  std::string method;
  std::string request; // serialised as it arrived
};

// Answers the listed methods alike: notes the name and request, then gives the reply that
// fill_reply derives from the method's index. gRPC may run handlers on several threads, so calls_
// is touched only under mutex_.
class recording_service final : public ofdpa::OfdpaRpc::Service {
public:
// Since each expansion is an override, a list entry whose name or message types differ from the
// generated service does not compile.
#define X(m, req, rep)                                                         \
  grpc::Status m(grpc::ServerContext*, const ofdpa::req* rq, ofdpa::rep* rp)   \
      override {                                                               \
    return record(#m, *rq, rp);                                                \
  }
  OFDPA_RPC_METHODS(X)
#undef X

  std::vector<recorded_call> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Leaves the list empty, so the next take() returns only calls made after this one; the tests
    // rely on that between targets and between calls.
    return std::exchange(calls_, {});
  }

private:
  grpc::Status record(const char* method, const Message& rq, Message* rp) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The bytes come from serialising the parsed request again, before the reply is sent, so a
      // client that has its answer finds its call recorded.
      calls_.push_back({method, rq.SerializeAsString()});
    }
    // The lookup finds the method because the name is that of a generated method overridden above.
    // The index is the position in the service declaration.
    fill_reply(service_desc()->FindMethodByName(method)->index(), rp);
    return grpc::Status::OK;
  }

  std::mutex mutex_;
  std::vector<recorded_call> calls_;
};

// One entry per method: calls it through the generated blocking stub call.
struct stub_method {
  const char* name;
  const Message* request_prototype;
  const Message* reply_prototype;
  // The lambdas cast both messages statically, so the caller must pass objects made from this
  // entry's two prototypes. Each call builds its own ClientContext, which gRPC does not allow to
  // be reused, with a deadline of 10 seconds so that a hung server fails the test.
  std::function<grpc::Status(ofdpa::OfdpaRpc::Stub&, const Message&, Message*)> call;
};

// Built once, on first use, in the order of the method list. An entry's position therefore serves
// as the method's index, which the first test checks against the schema.
const std::vector<stub_method>& stub_methods() {
  static const std::vector<stub_method> methods = {
#define X(m, req, rep)                                                         \
  {#m, &ofdpa::req::default_instance(), &ofdpa::rep::default_instance(),       \
   [](ofdpa::OfdpaRpc::Stub& stub, const Message& rq, Message* rp) {           \
     grpc::ClientContext ctx;                                                  \
     ctx.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10)); \
     return stub.m(&ctx, static_cast<const ofdpa::req&>(rq),                   \
                   static_cast<ofdpa::rep*>(rp));                              \
   }},
      OFDPA_RPC_METHODS(X)
#undef X
  };
  return methods;
}

// Turns recorded bytes back into a message of the method's request type, so that differences can
// be printed field by field. Returns null for an unknown method or bytes that do not parse.
std::unique_ptr<Message> parse_request(const std::string& method, const std::string& bytes) {
  const MethodDescriptor* md = service_desc()->FindMethodByName(method);
  if (!md)
    return nullptr;
  std::unique_ptr<Message> msg(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(md->input_type())->New());
  if (!msg->ParseFromString(bytes))
    return nullptr;
  return msg;
}

std::shared_ptr<grpc::Channel> make_channel(const std::string& target) {
  grpc::ChannelArguments args;
  // Keeps a proxy set in the environment from catching the calls to the loopback address.
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

// Gives each test a socket directory of its own and one server listening on both transports. A
// test calls start() before targets(), because the TCP port is known only once the server runs.
class ofdpa_schema_server : public ::testing::Test {
protected:
  void SetUp() override {
    // A writable array, since mkdtemp replaces the X's in place with the name it made.
    char dir[] = "/tmp/ofdpa-schema-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    unix_target_ = "unix:" + dir_ + "/rpc.sock";
  }

  void start(grpc::Service* service) {
    grpc::ServerBuilder builder;
    builder.AddListeningPort(unix_target_, grpc::InsecureServerCredentials());
    // Port 0 lets the system choose a free port, which BuildAndStart stores in tcp_port_.
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &tcp_port_);
    builder.RegisterService(service);
    server_ = builder.BuildAndStart();
    ASSERT_NE(server_, nullptr);
    ASSERT_GT(tcp_port_, 0);
  }

  // The server goes first, as it still listens on the socket; the file goes before the directory,
  // as rmdir removes only an empty one.
  void TearDown() override {
    if (server_)
      server_->Shutdown();
    server_.reset();
    unlink((dir_ + "/rpc.sock").c_str());
    rmdir(dir_.c_str());
  }

  std::vector<std::string> targets() const {
    return {unix_target_, "127.0.0.1:" + std::to_string(tcp_port_)};
  }

  std::string dir_, unix_target_;
  int tcp_port_ = 0;
  std::unique_ptr<grpc::Server> server_;
};

// Ties the method list to the compiled schema by order, name and message types. The other tests
// build on this when they use a list position as a method index.
TEST(ofdpa_schema, service_lists_the_methods_in_declaration_order) {
  const auto* svc = service_desc();
  ASSERT_NE(svc, nullptr);
  EXPECT_EQ(svc->full_name(), "ofdpa.OfdpaRpc");
  const auto& methods = stub_methods();
  // Fixed numbers, so a method added to the schema or to the list alone fails here.
  ASSERT_EQ(svc->method_count(), 40);
  ASSERT_EQ(methods.size(), 40u);
  for (int i = 0; i < svc->method_count(); ++i) {
    const auto* md = svc->method(i);
    SCOPED_TRACE(md->name());
    EXPECT_EQ(md->name(), methods[i].name);
    // Comparing pointers is enough: generated types share one descriptor pool, which holds a
    // single descriptor per type.
    EXPECT_EQ(md->input_type(), methods[i].request_prototype->GetDescriptor());
    EXPECT_EQ(md->output_type(), methods[i].reply_prototype->GetDescriptor());
    EXPECT_FALSE(md->client_streaming() || md->server_streaming());
  }
  const auto* file = svc->file();
  EXPECT_EQ(file->package(), "ofdpa");
  EXPECT_EQ(file->message_type_count(), 55);
  EXPECT_EQ(file->enum_type_count(), 3);
  EXPECT_EQ(file->dependency_count(), 0);
}

// Encodings both sides rely on, from the field numbers and types of the schema.
TEST(ofdpa_schema, wire_encodings) {
  struct encoding_case {
    const char* type;
    const char* text;
    const char* hex;
  };
  // Expected bytes follow field numbers, not the order of the text: in GroupBucketEntry type comes
  // last, as 2802. Defaults take no bytes, so OFDPA_E_NONE is empty. A negative status is extended
  // to 64 bits and takes a ten-byte varint, while pps is zigzag coded: -1 becomes 1, and 1024
  // becomes 2048, bytes 80 10.
  const encoding_case cases[] = {
      {"OfdpaStatus", "status: OFDPA_E_NONE", ""},
      {"OfdpaStatus", "status: OFDPA_E_RPC", "08ecffffffffffffffff01"},
      {"OfdpaStatus", "status: OFDPA_NOT_IMPLEMENTED_YET", "08dfffffffffffffffff01"},
      {"Pps", "pps: -1", "0801"},
      {"Pps", "pps: 1024", "088010"},
      {"Pps", "pps: 0", ""},
      {"MirrorSourcePortDelete",
       "mirror_dst_port_num { port_num: 5 } mirror_src_port_num { port_num: 7 }",
       "0a02080512020807"},
      {"MirrorSourcePortAdd",
       "mirror_dst_port_num { port_num: 5 } mirror_src_port_num { port_num: 7 }",
       "120208051a020807"},
      {"OfdpaAccessPortConfig", "untagged: true vlan_id: 0", "2001"},
      {"FlowEntryTerminationMac",
       "match_criteria { in_port: 1 } goto_table_id: 30 output_port: 2",
       "0a020801101e2002"},
      {"FlowEntry", "cookie: 18446744073709551615", "30ffffffffffffffffff01"},
      {"OfdpaTunnelNextHopConfig", "src_mac_addr: 0x001122334455",
       "10d588cd919202"},
      {"StgVlan", "", ""},
      {"StgVlan", "stg_id { id: 3 } vlan_id { id: 10 }", "0a0208031202080a"},
      {"FlowData", "flow_entry_bridging { group_id: 1 }", "1a021801"},
      {"FlowData", "flow_entry_termination_mac { output_port: 1 }", "22022001"},
      {"GroupBucketEntry", "type: 2 bucket_data { l3_unicast { vlan_id: 5 } }",
       "2204120218052802"},
      {"TrunkCreate", "lag_id: 131073 name: \"bond0\" lag_type: LagType_8023AD",
       "088180081a05626f6e64302004"},
      {"PortSrcMacLearning", "port_num: 3 l2_learn: 11", "0803100b"},
      {"StpInterfaceState", "port_num: 7 port_state: \"block\" stg_id { id: 1 }",
       "10071a05626c6f636b22020801"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " { " + c.text + " }");
    const auto* desc = ofdpa::OfdpaStatus::descriptor()->file()->FindMessageTypeByName(c.type);
    ASSERT_NE(desc, nullptr);
    std::unique_ptr<Message> msg(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(desc)->New());
    // Parsing fails on a field or enum name the schema lacks, so the names are checked along with
    // the encoding.
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, msg.get()));
    std::string want;
    for (const char* p = c.hex; *p; ++p)
      if (*p != ' ')
        want += *p;
    std::string got;
    // Unsigned, because a signed 0xec would be widened and formatted as ffffffec.
    for (unsigned char b : msg->SerializeAsString()) {
      char buf[3];
      snprintf(buf, sizeof buf, "%02x", b);
      got += buf;
    }
    EXPECT_EQ(got, want);
  }
}

// Runs the Python client as a child process against the server in this one. The client prints a
// line per call, the method name, a space and the request in hex, and these lines are compared
// with what the server recorded.
TEST_F(ofdpa_schema_server, python_client_reaches_every_method_intact) {
  recording_service service;
  start(&service);
  for (const auto& target : targets()) {
    SCOPED_TRACE(target);
    const std::string cmd = std::string("/usr/bin/python3 '") + OFDPA_SCHEMA_CLIENT + "' '" +
                            OFDPA_PYTHON_STUBS + "' '" + target + "'";
    FILE* out = popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::vector<recorded_call> sent;
    char line[65536];
    while (fgets(line, sizeof line, out)) {
      std::string s(line);
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
      // The space is required even for an empty request, whose hex part is then empty.
      const auto sp = s.find(' ');
      ASSERT_NE(sp, std::string::npos) << s;
      std::string bytes;
      // Takes two digits per byte: "0a02" gives the bytes 0x0a and 0x02.
      for (size_t i = sp + 1; i + 1 < s.size(); i += 2)
        bytes += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
      sent.push_back({s.substr(0, sp), bytes});
    }
    // Waits for the client to exit, so its calls are all in before take() below.
    ASSERT_EQ(pclose(out), 0) << "the Python client failed";
    const auto got = service.take();
    // Six requests for each of the 40 methods, 240 per target.
    ASSERT_EQ(sent.size(), 40u * 6);
    ASSERT_EQ(got.size(), sent.size());
    // Calls are paired by position, so the client has to print them in the order in which the
    // server gets them.
    for (size_t i = 0; i < sent.size(); ++i) {
      SCOPED_TRACE(sent[i].method + " call " + std::to_string(i));
      EXPECT_EQ(got[i].method, sent[i].method);
      auto want = parse_request(sent[i].method, sent[i].request);
      auto have = parse_request(got[i].method, got[i].request);
      ASSERT_TRUE(want && have);
      EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*want, *have))
          << "sent: " << want->ShortDebugString() << "\narrived: " << have->ShortDebugString();
      // Stricter than the comparison of fields: both sides must also have serialised the message
      // to the same bytes.
      EXPECT_EQ(got[i].request, sent[i].request);
    }
  }
}

TEST_F(ofdpa_schema_server, cxx_stub_reaches_every_method_intact) {
  recording_service service;
  start(&service);
  for (const auto& target : targets()) {
    SCOPED_TRACE(target);
    auto stub = ofdpa::OfdpaRpc::NewStub(make_channel(target));
    // Has to match the index the server looks up by name, since both sides derive the reply from
    // it.
    int index = 0;
    for (const auto& m : stub_methods()) {
      SCOPED_TRACE(m.name);
      // Seed -1 sends an empty request; seeds 0 to 4 reach each member of a oneof with up to five
      // members.
      for (int seed = -1; seed < 5; ++seed) {
        std::unique_ptr<Message> request(m.request_prototype->New());
        ofdpa_test::fill_message(*request, seed);
        std::unique_ptr<Message> reply(m.reply_prototype->New());
        const grpc::Status st = m.call(*stub, *request, reply.get());
        ASSERT_TRUE(st.ok()) << st.error_message();
        std::unique_ptr<Message> want_reply(m.reply_prototype->New());
        fill_reply(index, want_reply.get());
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*reply, *want_reply));
        const auto got = service.take();
        // One call must reach exactly one handler once; the list was emptied after the previous
        // call.
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].method, m.name);
        auto have = parse_request(got[0].method, got[0].request);
        ASSERT_TRUE(have);
        EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*request, *have))
            << "sent: " << request->ShortDebugString() << "\narrived: " << have->ShortDebugString();
      }
      ++index;
    }
  }
}

// The generated base class answers UNIMPLEMENTED by itself, with no message text. The request
// content does not matter here, so the default instance is sent.
TEST_F(ofdpa_schema_server, methods_not_overridden_answer_unimplemented) {
  ofdpa::OfdpaRpc::Service bare;
  start(&bare);
  for (const auto& target : targets()) {
    SCOPED_TRACE(target);
    auto stub = ofdpa::OfdpaRpc::NewStub(make_channel(target));
    for (const auto& m : stub_methods()) {
      SCOPED_TRACE(m.name);
      std::unique_ptr<Message> reply(m.reply_prototype->New());
      const grpc::Status st = m.call(*stub, *m.request_prototype, reply.get());
      EXPECT_EQ(st.error_code(), grpc::StatusCode::UNIMPLEMENTED);
      EXPECT_EQ(st.error_message(), "");
    }
  }
}

} // namespace
