// The statistics schemas as compiled: the layout of the interface records
// (names, numbers, types, order) and the encodings clients rely on.
#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/text_format.h>
#include <google/protobuf/util/message_differencer.h>

#include "common/empty.pb.h"
#include "common/openconfig-interfaces.pb.h"
#include "statistics/statistics-service.grpc.pb.h"
#include "statistics/statistics-service.pb.h"
#include "stats_test_client.h"

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorProto;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::Message;
using stats_test::hex;
using stats_test::unhex;

// Checks the compiled statistics schemas in two ways: by walking their protobuf descriptors and by
// comparing encoded bytes with fixed hex strings. The layout tests start at the file descriptor
// returned here, flatten its messages into text lines or visit them recursively, and compare the
// result with a layout file and a set of ordering rules. The encoding tests create messages by
// type name through the generated factory, fill them from text or bytes, and check both
// directions. The tests share no mutable state, so they can run in any order.
const FileDescriptor *interfaces_file() {
  return openconfig_interfaces::Interfaces::descriptor()->file();
}

// --- layout ----------------------------------------------------------------

std::string type_of(const FieldDescriptor *f) {
  // Messages and enums are named in full, so a field that moves to a type of the same short name
  // in another scope still changes the layout line. Scalars use the protobuf keyword, giving for
  // example "repeated string".
  std::string repeated = f->is_repeated() ? "repeated " : "";
  switch (f->type()) {
  case FieldDescriptor::TYPE_MESSAGE:
    return repeated + f->message_type()->full_name();
  case FieldDescriptor::TYPE_ENUM:
    return repeated + f->enum_type()->full_name();
  default:
    return repeated + f->type_name();
  }
}

// Appends one line for the message, then its enums, its fields and, recursively, its nested
// messages. The layout file has to follow the same order, because the lines are compared by
// position. The status field of Interface_State, for instance, becomes "  field oper_status 9
// openconfig_interfaces.Interface_State.OperStatus".
void describe(const Descriptor *m, std::vector<std::string> &out) {
  out.push_back("message " + m->full_name());
  for (int i = 0; i < m->enum_type_count(); ++i) {
    const EnumDescriptor *e = m->enum_type(i);
    std::string line = "  enum " + e->name();
    for (int v = 0; v < e->value_count(); ++v)
      line += " " + e->value(v)->name() + "=" + std::to_string(e->value(v)->number());
    out.push_back(line);
  }
  for (int i = 0; i < m->field_count(); ++i) {
    const FieldDescriptor *f = m->field(i);
    std::string line = "  field " + f->name() + " " + std::to_string(f->number()) + " " + type_of(f);
    // Null for a field outside a oneof and also for a proto3 optional field, whose one-member
    // oneof is synthetic, so only oneofs written in the schema reach the line.
    if (f->real_containing_oneof())
      line += " oneof " + f->real_containing_oneof()->name();
    out.push_back(line);
  }
  for (int i = 0; i < m->nested_type_count(); ++i)
    describe(m->nested_type(i), out);
}

// Blank lines and lines starting with '#' are dropped; the rest are kept exactly, leading spaces
// included. A file that cannot be opened gives an empty list, which the caller has to check for.
std::vector<std::string> read_layout(const char *path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#')
      lines.push_back(line);
  return lines;
}

TEST(stats_schema, interface_records_match_the_published_layout) {
  const std::vector<std::string> want = read_layout(STATS_LAYOUT);
  // Stops here with the path when the file is missing or holds only comments; otherwise that would
  // show up merely as a difference in size at the end.
  ASSERT_FALSE(want.empty()) << STATS_LAYOUT;
  std::vector<std::string> got;
  for (int i = 0; i < interfaces_file()->message_type_count(); ++i)
    describe(interfaces_file()->message_type(i), got);

  // Comparing the common prefix first makes the report point at the first line that differs, not
  // just at unequal lengths. The size check afterwards catches lines missing or added at the end.
  // The reported line number counts only the lines read_layout kept, not comments and blanks.
  const size_t n = std::min(want.size(), got.size());
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(got[i], want[i]) << "first difference at line " << i + 1 << " of the layout";
  EXPECT_EQ(got.size(), want.size());
}

// Walks every message of a file, nested ones included.
template <typename F> void each_message(const Descriptor *m, F &&f) {
  // The parent is handed over before its nested messages. The callable is passed down by reference
  // and never copied, so counters inside it would add up over the whole walk.
  f(m);
  for (int i = 0; i < m->nested_type_count(); ++i)
    each_message(m->nested_type(i), f);
}
template <typename F> void each_message(const FileDescriptor *file, F &&f) {
  for (int i = 0; i < file->message_type_count(); ++i)
    each_message(file->message_type(i), f);
}

TEST(stats_schema, interface_file_counts_and_plain_proto3) {
  const FileDescriptor *file = interfaces_file();
  EXPECT_EQ(file->name(), "common/openconfig-interfaces.proto");
  EXPECT_EQ(file->package(), "openconfig_interfaces");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(file->dependency_count(), 0);
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->enum_type_count(), 0); // every enum lives in its message
  EXPECT_EQ(file->extension_count(), 0);
  // Counts top-level messages only; the recursive walk below also reaches the nested ones, so its
  // total is higher by four (148 - 144).
  EXPECT_EQ(file->message_type_count(), 144);

  int messages = 0, enums = 0, oneofs = 0;
  each_message(file, [&](const Descriptor *m) {
    ++messages;
    enums += m->enum_type_count();
    oneofs += m->real_oneof_decl_count();
    // Protobuf models a proto3 optional field as a synthetic oneof, which the first count includes
    // and the second leaves out. Equal counts therefore mean that no field is optional.
    EXPECT_EQ(m->oneof_decl_count(), m->real_oneof_decl_count()) << m->full_name() << " has an optional field";
  });
  EXPECT_EQ(messages, 148);
  EXPECT_EQ(enums, 29);
  EXPECT_EQ(oneofs, 8);

  // No options, extensions, reserved ranges or explicit JSON names anywhere.
  google::protobuf::FileDescriptorProto proto;
  // The proto form shows what was written in the schema: json_name is set there only when given
  // explicitly, while a field descriptor also offers a derived name.
  file->CopyTo(&proto);
  EXPECT_FALSE(proto.has_options());
  // A stack of messages still to check. The pointers lead into `proto`, which must stay alive and
  // unchanged until the loop ends.
  std::vector<const DescriptorProto *> todo;
  for (const auto &m : proto.message_type())
    todo.push_back(&m);
  while (!todo.empty()) {
    const DescriptorProto *m = todo.back();
    todo.pop_back();
    SCOPED_TRACE(m->name());
    EXPECT_FALSE(m->has_options());
    // None of the sizes can be negative, so a sum of zero means each of them is zero.
    EXPECT_EQ(m->extension_range_size() + m->extension_size() + m->reserved_range_size() +
                  m->reserved_name_size(), 0);
    for (const auto &f : m->field()) {
      EXPECT_FALSE(f.has_options() || f.has_json_name() || f.proto3_optional()) << f.name();
      EXPECT_FALSE(f.has_default_value()) << f.name();
    }
    for (const auto &e : m->enum_type()) {
      EXPECT_FALSE(e.has_options()) << e.name();
      for (const auto &v : e.value())
        EXPECT_FALSE(v.has_options()) << v.name();
    }
    for (const auto &n : m->nested_type())
      todo.push_back(&n);
  }
}

// The rules that make the layout predictable for a reader of the file.
TEST(stats_schema, interface_file_layout_rules) {
  const FileDescriptor *file = interfaces_file();

  // A tree: every message but the reply is the type of exactly one field.
  std::map<const Descriptor *, int> uses;
  each_message(file, [&](const Descriptor *m) {
    // Creates the entry with a count of 0 even when no field refers to the message. Without it an
    // unused message would be absent from the map and escape the check below.
    uses[m];
    for (int i = 0; i < m->field_count(); ++i)
      if (m->field(i)->message_type())
        ++uses[m->field(i)->message_type()];
  });
  for (const auto &[m, n] : uses)
    EXPECT_EQ(n, m == openconfig_interfaces::Interfaces::descriptor() ? 0 : 1) << m->full_name();

  // Top-level messages in depth-first pre-order from the reply.
  std::vector<const Descriptor *> order;
  // Follows field types from the reply downwards, with no record of messages already seen. It ends
  // because the types form a tree; a message type that contained itself would recurse forever. It
  // is a std::function because the lambda has to call itself.
  std::function<void(const Descriptor *)> visit = [&](const Descriptor *m) {
    // Nested messages are left out of the order, since the file lists only top-level ones, but
    // their fields are still followed.
    if (!m->containing_type())
      order.push_back(m);
    for (int i = 0; i < m->field_count(); ++i)
      if (const Descriptor *t = m->field(i)->message_type())
        visit(t);
  };
  visit(openconfig_interfaces::Interfaces::descriptor());
  // Must stop on a mismatch, because the loop below indexes `order` by the file's message count.
  ASSERT_EQ(order.size(), static_cast<size_t>(file->message_type_count()));
  for (int i = 0; i < file->message_type_count(); ++i)
    EXPECT_EQ(order[i], file->message_type(i)) << "position " << i;

  each_message(file, [&](const Descriptor *m) {
    SCOPED_TRACE(m->full_name());
    // The four TrunkVlans lists are the only nested messages.
    if (m->containing_type()) {
      EXPECT_EQ(m->name(), "TrunkVlans");
    }
    // field(i) goes by declaration order, so fields have to be declared in strictly ascending byte
    // order of their names, whatever their numbers are. This also fixes the order in which the
    // walk above meets the messages.
    for (int i = 1; i < m->field_count(); ++i)
      EXPECT_LT(m->field(i - 1)->name(), m->field(i)->name());
    for (int i = 0; i < m->enum_type_count(); ++i) {
      const EnumDescriptor *e = m->enum_type(i);
      for (int v = 0; v < e->value_count(); ++v) {
        // Values are numbered 0, 1, 2 and so on in declaration order and, by the check below,
        // sorted by name: DuplexMode_FULL comes before DuplexMode_HALF, which is 1. A new value
        // that sorts between existing ones would therefore shift the numbers after it, and with
        // them the encoding.
        EXPECT_EQ(e->value(v)->number(), v) << e->value(v)->name();
        // rfind with position 0 can match only at the start, so this tests for a prefix, as in
        // AdminStatus_DOWN.
        EXPECT_EQ(e->value(v)->name().rfind(e->name() + "_", 0), 0u) << e->value(v)->name();
        if (v > 0) {
          EXPECT_LT(e->value(v - 1)->name(), e->value(v)->name());
        }
      }
    }
    for (int i = 0; i < m->real_oneof_decl_count(); ++i) {
      // Real oneofs come before synthetic ones in the declaration list, so an index below the real
      // count always reaches a real one.
      const auto *o = m->oneof_decl(i);
      // Guards the field(0) and field(1) accesses below. For the oneof VlanId the two members are
      // VlanId_string and VlanId_uint32, in that order.
      ASSERT_EQ(o->field_count(), 2);
      EXPECT_EQ(o->field(0)->name(), o->name() + "_string");
      EXPECT_EQ(o->field(0)->type(), FieldDescriptor::TYPE_STRING);
      EXPECT_EQ(o->field(1)->name(), o->name() + "_uint32");
      EXPECT_EQ(o->field(1)->type(), FieldDescriptor::TYPE_UINT32);
    }
  });
}

TEST(stats_schema, service_and_empty_request) {
  const FileDescriptor *empty_file = empty::Empty::descriptor()->file();
  EXPECT_EQ(empty_file->name(), "common/empty.proto");
  EXPECT_EQ(empty_file->package(), "empty");
  EXPECT_EQ(empty_file->message_type_count(), 1);
  EXPECT_EQ(empty::Empty::descriptor()->field_count(), 0);

  // The service file holds no messages, so nothing but this reference pulls
  // its descriptor out of the static library.
  const void *volatile service_table = &descriptor_table_statistics_2fstatistics_2dservice_2eproto;
  ASSERT_NE(service_table, nullptr);
  // Looks in the pool that also holds the empty file, by the path the schema was compiled under.
  // The result is null when the service's descriptor was not linked in.
  const FileDescriptor *service_file = empty_file->pool()->FindFileByName(
      "statistics/statistics-service.proto");
  ASSERT_NE(service_file, nullptr);
  EXPECT_EQ(service_file->package(), "api");
  EXPECT_EQ(service_file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  EXPECT_EQ(service_file->message_type_count() + service_file->enum_type_count(), 0);
  ASSERT_EQ(service_file->dependency_count(), 2);
  // Within one pool each file and message has a single descriptor, so comparing pointers is enough
  // to prove identity here and for the method's types below.
  EXPECT_EQ(service_file->dependency(0), empty_file);
  EXPECT_EQ(service_file->dependency(1), interfaces_file());
  ASSERT_EQ(service_file->service_count(), 1);
  const auto *service = service_file->service(0);
  EXPECT_EQ(service->full_name(), "api.NetworkStatistics");
  ASSERT_EQ(service->method_count(), 1);
  const auto *method = service->method(0);
  EXPECT_EQ(method->name(), "GetStatistics");
  EXPECT_EQ(method->input_type(), empty::Empty::descriptor());
  EXPECT_EQ(method->output_type(), openconfig_interfaces::Interfaces::descriptor());
  EXPECT_FALSE(method->client_streaming() || method->server_streaming());

  // The generated base answers UNIMPLEMENTED until a service overrides it.
  api::NetworkStatistics::Service base;
  openconfig_interfaces::Interfaces reply;
  // A null context works because the generated default body ignores its arguments and just returns
  // the status.
  EXPECT_EQ(base.GetStatistics(nullptr, &empty::Empty::default_instance(), &reply).error_code(),
            grpc::StatusCode::UNIMPLEMENTED);
}

// --- encodings -------------------------------------------------------------

std::unique_ptr<Message> new_message(const std::string &type) {
  // This lookup takes the short name of a top-level message. The second one asks the pool for the
  // full name, which also reaches nested messages through a dotted name. An unknown name gives
  // null, so callers assert before using the result.
  const Descriptor *d = interfaces_file()->FindMessageTypeByName(type);
  if (!d)
    d = interfaces_file()->pool()->FindMessageTypeByName("openconfig_interfaces." + type);
  if (!d)
    return nullptr;
  // The factory keeps the prototype; New() makes a separate empty message of the same type that
  // the caller owns.
  return std::unique_ptr<Message>(
      google::protobuf::MessageFactory::generated_factory()->GetPrototype(d)->New());
}

// A record built from text encodes to these bytes, which read back equal.
struct encoding_case {
  const char *type;
  const char *text;
  // Compared as text with what hex() returns, so the digits must be in the same case and without
  // separators.
  const char *hex;
};

TEST(stats_schema, golden_encodings) {
  // A tag is the field number times 8 plus the wire type. In "8001ac02" field 16 gives 128,
  // written as 80 01, and 300 is written as ac 02, seven bits per byte with the low ones first. In
  // "7200" field 14 of wire type 2 gives 0x72, followed by length 0.
  const encoding_case cases[] = {
      // an answer without ports is empty
      {"Interfaces", "", ""},
      // defaults are not written, enums at 0 included
      {"Interface_State_Counters", "in_octets: 0 out_unicast_pkts: 0", ""},
      {"Interface_State", "admin_status: AdminStatus_DOWN oper_status: OperStatus_DORMANT", ""},
      {"Interface_Subinterface_State", "admin_status: AdminStatus_DOWN", ""},
      {"Interface_Ethernet_Config",
       "auto_negotiate: false enable_flow_control: false duplex_mode: DuplexMode_FULL", ""},
      {"Interface_Ethernet_Config", "duplex_mode: DuplexMode_HALF", "1801"},
      // present sub-records are written even when empty
      {"Interfaces_Interface", "state {}", "7200"},
      {"Interfaces_Interface", "routed_vlan {}", "6a00"},
      {"Interfaces_Interface", "subinterfaces {}", "7a00"},
      {"Interface_HoldTime", "config { down: 0 up: 0 }", "1a00"},
      // field 16 takes a two-byte tag; 2^64-1 takes ten bytes
      {"Interface_State_Counters", "out_unicast_pkts: 1", "800101"},
      {"Interface_State_Counters", "in_octets: 18446744073709551615", "38ffffffffffffffffff01"},
      {"Interface_Subinterface_State_Counters", "out_unicast_pkts: 300", "8001ac02"},
      // open enums keep numbers they do not declare
      {"Interface_State", "oper_status: 9", "4809"},
      {"Interface_Subinterface_State", "oper_status: 9", "4809"},
      {"Interface_RoutedVlan_Ipv4_Addresses_Address_State", "origin: -1",
       "10ffffffffffffffffff01"},
      // fields go out by number, not in declaration order
      {"Interface_Subinterfaces_Subinterface",
       "config { index: 0 } index: \"0\" ipv6 {} state {} vlan {} ipv4 {}",
       "1201302a0032003a0052005a00"},
      {"Interfaces_Interface", "name: \"p\" state { name: \"p\" counters {} }",
       "2a017072054201706200"},
      // list order is kept
      {"Interfaces", "interface { state { name: \"b\" } } interface { state { name: \"a\" } }",
       "1205720342016212057203420161"},
      {"Interface_Aggregation_State", "member: \"a\" member: \"\" member: \"a\"", "1a01611a001a0161"},
      // a oneof member that is set is written, even at 0 or empty
      {"Interface_Subinterface_Vlan_Config", "VlanId_uint32: 0", "1000"},
      {"Interface_Subinterface_Vlan_Config", "VlanId_string: \"\"", "0a00"},
      {"Interface_Subinterface_Vlan_Config", "", ""},
      {"Interface_RoutedVlan_Config", "Vlan_uint32: 0", "1000"},
      {"Interface_RoutedVlan_State", "Vlan_string: \"\"", "0a00"},
      {"Interface_Ethernet_SwitchedVlan_Config",
       "trunk_vlans { TrunkVlans_uint32: 0 } trunk_vlans {} trunk_vlans { TrunkVlans_string: \"10-20\" }",
       "3202280032003207220531302d3230"},
      {"Interface_Aggregation_SwitchedVlan_State", "trunk_vlans { TrunkVlans_string: \"\" }",
       "32022200"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " {" + c.text + "}");
    std::unique_ptr<Message> m = new_message(c.type);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(c.text, m.get()));
    EXPECT_EQ(hex(m->SerializeAsString()), c.hex);
    std::unique_ptr<Message> back(m->New());
    // Reads the expected bytes rather than freshly written ones, so reading is tested against
    // fixed data independently of writing.
    ASSERT_TRUE(back->ParseFromString(unhex(c.hex)));
    // Equality here includes presence: an empty sub-record that is set differs from one that is
    // missing, and a oneof member set to 0 differs from an unset oneof.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*back, *m))
        << back->ShortDebugString();
  }
}

// Bytes a peer may send: what they read as, and what is written back.
struct decoding_case {
  const char *type;
  const char *hex;
  const char *text; // as printed by ShortDebugString
  // May differ from the input: known fields are written by number and unknown ones after them.
  // "0801120130" holds unknown field 1 and then the index, and comes back as "1201300801".
  const char *rewritten;
};

TEST(stats_schema, golden_decodings) {
  // The merge case traced: 72 02 28 01 sets ifindex in one state record and 72 02 30 01 sets
  // last_change in a second. Both land in the same record, which is written once with length 4 as
  // 72 04 28 01 30 01.
  const decoding_case cases[] = {
      // of two oneof members the last wins
      {"Interface_Subinterface_Vlan_Config", "0a01311005", "VlanId_uint32: 5", "1005"},
      {"Interface_RoutedVlan_Config", "10050a0131", "Vlan_string: \"1\"", "0a0131"},
      // unknown numbers are kept and written after the known fields
      {"Interface_Subinterfaces_Subinterface", "0801120130", "index: \"0\" 1: 1", "1201300801"},
      {"Interface_RoutedVlan", "08072200", "state { } 1: 7", "22000807"},
      // a known number with another wire type is unknown too
      {"Interface_RoutedVlan", "1803", "3: 3", "1803"},
      // an enum number nobody declared survives
      {"Interfaces_Interface", "72024809", "state { oper_status: 9 }", "72024809"},
      // a repeated scalar occurrence keeps the last value
      {"Interface_State", "28012802", "ifindex: 2", "2802"},
      // a sub-record that occurs twice is merged
      {"Interfaces_Interface", "7202280172023001", "state { ifindex: 1 last_change: 1 }",
       "720428013001"},
      // the request: any well-formed fields are kept as unknown
      {"", "0801120161", "1: 1 2: \"a\"", "0801120161"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hex);
    // A blank type stands for the request message, which lives in another package than the one
    // new_message searches.
    std::unique_ptr<Message> m =
        *c.type ? new_message(c.type) : std::unique_ptr<Message>(empty::Empty().New());
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->ParseFromString(unhex(c.hex)));
    // The match is exact, down to the space inside an empty "state { }". Unknown fields are
    // printed by number because they have no name.
    EXPECT_EQ(m->ShortDebugString(), c.text);
    EXPECT_EQ(hex(m->SerializeAsString()), c.rewritten);
  }

  openconfig_interfaces::Interface_State state;
  ASSERT_TRUE(state.ParseFromString(unhex("4809")));
  // Proto3 enums are open, so the accessor returns the undeclared 9 as it came. Code that switches
  // on the status has to allow for such values or ask IsValid first.
  EXPECT_EQ(state.oper_status(), 9);
  EXPECT_FALSE(openconfig_interfaces::Interface_State_OperStatus_IsValid(state.oper_status()));
  EXPECT_FALSE(openconfig_interfaces::Interface_Subinterface_State_OperStatus_IsValid(9));
  EXPECT_TRUE(openconfig_interfaces::Interface_State_OperStatus_IsValid(6));
  EXPECT_FALSE(openconfig_interfaces::Interface_State_AdminStatus_IsValid(-1));
  // With numbering from 0 and no gaps, 7 valid and 8 invalid pins this enum to exactly eight
  // values.
  EXPECT_TRUE(openconfig_interfaces::Interface_RoutedVlan_Ipv6_Addresses_Address_State_Status_IsValid(7));
  EXPECT_FALSE(openconfig_interfaces::Interface_RoutedVlan_Ipv6_Addresses_Address_State_Status_IsValid(8));
}

// A record with every counter at its largest takes eleven bytes per counter.
TEST(stats_schema, counter_records_at_their_largest) {
  // 2^64-1 needs ten bytes at seven bits each, plus a one-byte tag for fields 1 to 15. Field 16
  // needs a two-byte tag, hence the extra 1: 15 * 11 + 12 = 177. The sizes 132 and 110 are twelve
  // and ten counters of eleven bytes.
  const struct {
    const Descriptor *type;
    size_t size;
  } cases[] = {
      {openconfig_interfaces::Interface_State_Counters::descriptor(), 16 * 11 + 1},
      {openconfig_interfaces::Interface_Subinterface_State_Counters::descriptor(), 16 * 11 + 1},
      {openconfig_interfaces::Interface_RoutedVlan_Ipv4_State_Counters::descriptor(), 132},
      {openconfig_interfaces::Interface_RoutedVlan_Ipv6_State_Counters::descriptor(), 132},
      {openconfig_interfaces::Interface_Subinterface_Ipv4_State_Counters::descriptor(), 132},
      {openconfig_interfaces::Interface_Ethernet_State_Counters::descriptor(), 110},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.type->full_name());
    std::unique_ptr<Message> m(
        google::protobuf::MessageFactory::generated_factory()->GetPrototype(c.type)->New());
    for (int i = 0; i < c.type->field_count(); ++i) {
      // Has to come before the reflection call, which aborts the whole test program when the field
      // is of another type.
      ASSERT_EQ(c.type->field(i)->type(), FieldDescriptor::TYPE_UINT64);
      m->GetReflection()->SetUInt64(m.get(), c.type->field(i), ~uint64_t(0));
    }
    EXPECT_EQ(m->SerializeAsString().size(), c.size);
  }
}

// A string that is not UTF-8 anywhere in a reply makes the whole reply
// unreadable; "@@" marks where the bad bytes go.
TEST(stats_schema, invalid_utf8_fails_the_whole_reply) {
  // One case puts a good string before the bad one in a repeated field, to show that later
  // elements are checked too; the others reach plain fields and oneof members at various depths.
  const char *cases[] = {
      "interface { state { name: \"@@\" } }",
      "interface { name: \"@@\" }",
      "interface { subinterfaces { subinterface { ipv4 { addresses { address { vrrp { vrrp_group "
      "{ interface_tracking { config { track_interface: \"ok\" track_interface: \"@@\" } } } } } "
      "} } } } }",
      "interface { routed_vlan { ipv4 { neighbors { neighbor { state { link_layer_address: \"@@\" "
      "} } } } } }",
      "interface { subinterfaces { subinterface { vlan { config { VlanId_string: \"@@\" } } } } }",
      "interface { ethernet { switched_vlan { config { trunk_vlans { TrunkVlans_string: \"@@\" } "
      "} } } }",
  };
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    openconfig_interfaces::Interfaces reply;
    ASSERT_TRUE(google::protobuf::TextFormat::ParseFromString(text, &reply));
    std::string bytes = reply.SerializeAsString();
    // Proves that the bytes parse while the placeholder is still in them, so the failure below can
    // come only from the two replaced bytes.
    ASSERT_TRUE(reply.ParseFromString(bytes));
    const size_t at = bytes.find("@@");
    ASSERT_NE(at, std::string::npos);
    // Two bytes replace two, so every enclosing length stays right. 0xc3 opens a two-byte UTF-8
    // sequence, but 0x28 is not a continuation byte.
    bytes.replace(at, 2, "\xc3\x28");
    EXPECT_FALSE(reply.ParseFromString(bytes));
  }

  // Malformed bytes fail as well: a length beyond the end, a bad tag.
  openconfig_interfaces::Interfaces reply;
  // 12 05 announces five bytes and only three follow.
  EXPECT_FALSE(reply.ParseFromString(unhex("1205720342")));
  // A zero tag would mean field number 0, which protobuf does not allow.
  EXPECT_FALSE(reply.ParseFromString(unhex("00")));
  // The input ends after the tag, before any length.
  EXPECT_FALSE(reply.ParseFromString(unhex("12")));
}

} // namespace
