/*
 * Writes messages as text for logs and maps error type and code pairs to labels. An operator that
 * writes anything starts with the header line, adds its own fields, and leaves nested bodies,
 * ports, matches and packets to the operators of those types. Number base is state of the shared
 * stream, so code that switches to hex switches back to decimal before returning. The label lookup
 * rests on two tables that are built on first use and only read afterwards; the error message
 * operator prints raw numbers when the lookup gives null.
 */
#include <velt/common/openflow/messages/cofmsg_text.h>

#include <cstdint>
#include <vector>

#include <velt/common/cmemory.h>
#include <velt/common/cpacket.h>
#include <velt/common/openflow/cofdescstats.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/cofports.h>
#include <velt/common/openflow/cofportstats.h>

namespace velt {
namespace openflow {

namespace {

// OpenFlow 1.3 error labels: per type, the prefix and its codes from 0 on.
struct error_type {
  const char *prefix;
  // The position in this list is the error code, so a new label may only be appended, unless the
  // codes after it are meant to shift.
  std::vector<const char *> codes;
};

// The position of an entry is the error type. Type 5 is the FLOW-MOD- entry and its code 1 is
// TABLE-FULL, so the pair (5, 1) becomes FLOW-MOD-TABLE-FULL.
const std::vector<error_type> &error_types() {
  static const std::vector<error_type> types = {
      {"HELLO-FAILED-", {"INCOMPATIBLE", "EPERM"}},
      {"BAD-REQUEST-",
       {"BAD-VERSION", "BAD-TYPE", "BAD-STAT", "BAD-EXPERIMENTER", "BAD-EXP-TYPE", "EPERM", "BAD-LEN",
        "BUFFER-EMPTY", "BUFFER-UNKNOWN", "BAD-TABLE-ID", "IS-SLAVE", "BAD-PORT", "BAD-PACKET",
        "MULTIPART-BUFFER-OVERFLOW"}},
      {"BAD-ACTION-",
       {"BAD-TYPE", "BAD-LEN", "BAD-EXPERIMENTER", "BAD-EXP-TYPE", "BAD-OUT-PORT", "BAD-ARGUMENT", "EPERM",
        "TOO-MANY", "BAD-QUEUE", "BAD-OUT-GROUP", "MATCH-INCONSISTENT", "UNSUPPORTED-ORDER", "BAD-TAG",
        "BAD-SET-TYPE", "BAD-SET-LEN", "BAD-SET-ARGUMENT"}},
      {"BAD-INSTRUCTION-",
       {"UNKNOWN-INST", "UNSUP-INST", "BAD-TABLE-ID", "UNSUP-METADATA", "UNSUP-METADATA-MASK",
        "BAD-EXPERIMENTER", "BAD-EXP-TYPE", "BAD-LEN", "EPERM"}},
      {"BAD-MATCH-",
       {"BAD-TYPE", "BAD-LEN", "BAD-TAG", "BAD-DL-ADDR-MASK", "BAD-NW-ADDR-MASK", "BAD-WILDCARDS", "BAD-FIELD",
        "BAD-VALUE", "BAD-MASK", "BAD-PREREQ", "DUP-FIELD", "EPERM"}},
      {"FLOW-MOD-",
       {"UNKNOWN", "TABLE-FULL", "BAD-TABLE-ID", "OVERLAP", "EPERM", "BAD-TIMEOUT", "BAD-COMMAND", "BAD-FLAGS"}},
      {"GROUP-MOD-",
       {"GROUP-EXISTS", "INVALID-GROUP", "WEIGHT-UNSUPPORTED", "OUT-OF-GROUPS", "OUT-OF-BUCKETS",
        "CHAINING-UNSUPPORTED", "WATCH-UNSUPPORTED", "LOOP", "UNKNOWN-GROUP", "CHAINED-GROUP", "BAD-TYPE",
        "BAD-COMMAND", "BAD-BUCKET", "BAD-WATCH", "EPERM"}},
      {"PORT-MOD-", {"BAD-PORT", "BAD-HW-ADDR", "BAD-CONFIG", "BAD-ADVERTISE", "EPERM"}},
      {"TABLE-MOD-", {"BAD-TABLE", "BAD-CONFIG", "EPERM"}},
      {"QUEUE-OP-", {"BAD-PORT", "BAD-QUEUE", "EPERM"}},
      {"SWITCH-CONFIG-", {"BAD-FLAGS", "BAD-LEN", "EPERM"}},
      {"ROLE-REQUEST-", {"STALE", "UNSUP", "BAD-ROLE"}},
      {"METER-MOD-",
       {"UNKNOWN", "METER-EXISTS", "INVALID-METER", "UNKNOWN-METER", "BAD-COMMAND", "BAD-FLAGS", "BAD-RATE",
        "BAD-BURST", "BAD-BAND", "BAD-BAND-VALUE", "OUT-OF-METERS", "OUT-OF-BANDS"}},
      {"TABLE-FEATURES-", {"BAD-TABLE", "BAD-METADATA", "BAD-TYPE", "BAD-LEN", "BAD-ARGUMENT", "EPERM"}},
  };
  return types;
}

// Labels joined once, so that error_label hands out stable pointers.
const std::vector<std::vector<std::string>> &joined_labels() {
  // The language runs this initializer once, even with several threads calling. The strings are
  // not changed afterwards, which keeps the c_str() pointers from error_label() valid until static
  // objects are destroyed at exit.
  static const std::vector<std::vector<std::string>> labels = [] {
    std::vector<std::vector<std::string>> all;
    for (const auto &t : error_types()) {
      std::vector<std::string> row;
      for (const char *code : t.codes)
        row.push_back(std::string(t.prefix) + code);
      all.push_back(row);
    }
    return all;
  }();
  return labels;
}

// Prints two lengths: the message's stored length field, and after "wire:" the size that length()
// computes now. The one-byte version and type are widened to unsigned, as a stream would otherwise
// print them as characters.
void header(std::ostream &os, const cofmsg &msg) {
  os << "<cofmsg version: " << static_cast<unsigned>(msg.get_version())
     << " type: " << static_cast<unsigned>(msg.get_type()) << " length: " << msg.get_length() << "(wire: ";
  try {
    // Computed before anything is written, so when length() throws for a version it does not
    // serve, the line continues with just "n.a.)".
    const size_t wire = msg.length();
    os << wire << ")";
  } catch (const eBadVersion &) {
    os << "n.a.)";
  }
  os << " xid: 0x" << std::hex << msg.get_xid() << std::dec << " >" << std::endl;
}

// One "<label value >" line.
template <class V>
void line(std::ostream &os, const char *label, const V &value) {
  os << label << value << " >" << std::endl;
}

// Hex stays set on a stream until changed, so it is reset here for the lines that follow.
void hex_line(std::ostream &os, const char *label, uint64_t value) {
  os << label << std::hex << value << std::dec << " >" << std::endl;
}

}  // namespace

// Type 0xffff lies far outside the table and is handled first; with a code other than 0 it falls
// through to the range check and gives nullptr.
const char *error_label(uint16_t type, uint16_t code) {
  if (type == 0xffff && code == 0)
    return "EXPERIMENTER";
  const auto &labels = joined_labels();
  // The type must be tested first, because the second half indexes labels with it.
  if (type >= labels.size() || code >= labels[type].size())
    return nullptr;
  return labels[type][code].c_str();
}

// A derived message with no closer overload lands here by conversion to the base, so only its
// header is printed.
std::ostream &operator<<(std::ostream &os, const cofmsg &msg) {
  header(os, msg);
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_stats_reply &msg) {
  header(os, msg);
  // Bit 0 of the flags adds the word MORE; the other bits show up only in the hex value.
  os << "<cofmsg_stats_reply type:" << msg.get_stats_type() << " flags: 0x" << std::hex << msg.get_stats_flags()
     << std::dec << " " << ((msg.get_stats_flags() & 1) ? "MORE " : "") << " >" << std::endl;
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_error &msg) {
  header(os, msg);
  os << "<cofmsg_error >" << std::endl;
  const uint16_t type = msg.get_err_type(), code = msg.get_err_code();
  if (const char *label = error_label(type, code)) {
    // Type in the upper 16 bits, code in the lower: type 5 with code 1 prints as 0x50001.
    const uint32_t id = (uint32_t{type} << 16) | code;
    os << "<error-id: 0x" << std::hex << id << std::dec << " " << label << " >" << std::endl;
  } else {
    hex_line(os, "<err-type:", type);
    hex_line(os, "<err-code:", code);
  }
  os << std::dec << msg.get_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_experimenter &msg) {
  header(os, msg);
  os << "<cofmsg_experimenter >" << std::endl;
  // The cast shows the id as signed, so 0xffffffff prints as -1.
  line(os, "<exp-id:", static_cast<int32_t>(msg.get_exp_id()));
  if (msg.get_version() != 1)
    line(os, "<exp-type:", msg.get_exp_type());
  os << msg.get_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_features_reply &msg) {
  header(os, msg);
  os << "<cofmsg_features_reply " << "dpid:" << msg.get_dpid() << " #buffers:" << msg.get_n_buffers()
     << " #tables:" << static_cast<unsigned>(msg.get_n_tables()) << " capabilities:0x" << std::hex
     << msg.get_capabilities() << std::dec;
  if (msg.get_version() == 4)
    os << " auxid:" << static_cast<unsigned>(msg.get_auxid());
  if (msg.get_version() == 1)
    os << " actions:" << msg.get_actions();
  os << " >" << std::endl;
  // Ports are printed for versions 1 and 3 only; a version 4 reply gets the auxid above instead.
  if (msg.get_version() == 1 || msg.get_version() == 3)
    os << msg.get_ports();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_desc_stats_reply &msg) {
  header(os, msg);
  os << "<cofmsg_desc_stats_reply >" << std::endl << msg.get_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_port_desc_stats_reply &msg) {
  // The cast picks the cofmsg_stats_reply overload, which writes the header, type and flags.
  // Without it this operator would call itself without end.
  os << static_cast<const cofmsg_stats_reply &>(msg) << "<cofmsg_port_desc_stats_reply >" << std::endl
     << msg.get_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_port_status &msg) {
  static const char *const reasons[] = {"-ADD-", "-DELETE-", "-MODIFY-"};
  header(os, msg);
  os << "<cofmsg_port_status >" << std::endl;
  // The range test guards the array index: reasons 0 to 2 have names, and 3 or more prints
  // -UNKNOWN-.
  os << "<reason: " << (msg.get_reason() < 3 ? reasons[msg.get_reason()] : "-UNKNOWN-") << " >" << std::endl;
  os << msg.get_port();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_port_stats_reply &msg) {
  header(os, msg);
  os << "<cofmsg_port_stats_reply >" << std::endl << msg.get_body();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_packet_in &msg) {
  header(os, msg);
  os << "<cofmsg_packet_in >" << std::endl;
  const uint8_t v = msg.get_version();
  if (v == 1 || v == 3 || v == 4) {
    // Signed on purpose of display: a buffer id of 0xffffffff reads as -1.
    line(os, "<buffer-id:", static_cast<int32_t>(msg.get_buffer_id()));
    line(os, "<total-len:", msg.get_total_len());
    line(os, "<reason:", msg.s_reason());
    if (v == 1)
      line(os, "<in-port:", msg.get_in_port());
    if (v == 3)
      line(os, "<table-id:", static_cast<unsigned>(msg.get_table_id()));
    if (v == 4) {
      // This label has a space after its colon and the version 3 label does not, so merging the
      // two branches would change the output.
      line(os, "<table-id: ", static_cast<unsigned>(msg.get_table_id()));
      hex_line(os, "<cookie: 0x", msg.get_cookie());
    }
  } else {
    line(os, "<unsupported OF version: ", static_cast<unsigned>(v));
  }
  // Runs for an unsupported version as well, after the line that reports it.
  os << msg.get_match() << msg.get_packet();
  return os;
}

std::ostream &operator<<(std::ostream &os, const cofmsg_flow_removed &msg) {
  const uint8_t v = msg.get_version();
  // Returns before the header, so a flow removed message of another version leaves no trace in the
  // output.
  if (v != 1 && v != 3 && v != 4)
    return os;
  const bool of12 = v != 1;
  header(os, msg);
  os << "<cofmsg_flow_removed >" << std::endl;
  hex_line(os, "<cookie:0x", msg.get_cookie());
  hex_line(os, "<priority:0x", msg.get_priority());
  static const char *const reasons[] = {"-IDLE-TIMEOUT-", "-HARD-TIMEOUT-", "-DELETE-", "-GROUP-DELETE-"};
  const uint8_t r = msg.get_reason();
  // Reason 3 is named for versions 3 and 4 only; a version 1 message with reason 3 prints
  // -UNKNOWN-. The test also keeps r within the four array entries.
  const bool known = r < 3 || (r == 3 && of12);
  os << "<reason: " << (known ? reasons[r] : "-UNKNOWN-") << " >" << std::endl;
  if (of12)
    line(os, "<table-id:", static_cast<unsigned>(msg.get_table_id()));
  line(os, "<duration-sec:", msg.get_duration_sec());
  line(os, "<duration-nsec:", msg.get_duration_nsec());
  line(os, "<idle-timeout:", msg.get_idle_timeout());
  // Version 1 output has neither this line nor the table id.
  if (of12)
    line(os, "<hard-timeout:", msg.get_hard_timeout());
  line(os, "<packet-count:", msg.get_packet_count());
  line(os, "<byte-count:", msg.get_byte_count());
  os << "<matches: >" << std::endl << msg.get_match();
  return os;
}

}  // namespace openflow
}  // namespace velt
