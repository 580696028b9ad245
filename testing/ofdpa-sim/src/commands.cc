// The commands of the control interface, one table entry each.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <optional>

#include "control.h"
#include "line_socket.h"
#include "of13_text.h"
#include "ofdpa_client_standin_forward.h"
#include "ofdpa_client_standin_state.h"

namespace ofdpa_sim {
namespace {

using words = std::vector<std::string>;
using lines = std::vector<std::string>;

// Decimal, or hexadecimal after "0x"; no sign, nothing after the number.
bool parse_uint(const std::string &w, uint64_t max, uint64_t *out) {
  // strtoull skips leading spaces and accepts a sign, turning "-1" into the largest number, so
  // these are refused before it runs.
  if (w.empty() || w[0] == '-' || w[0] == '+' || std::isspace(static_cast<unsigned char>(w[0])))
    return false;
  // A leading zero alone does not mean octal: "010" is 10. A bare "0x" is read as decimal, stops
  // at the "x" and is refused.
  const bool hex = w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X');
  char *end = nullptr;
  // strtoull sets errno on overflow but does not reset it on success, so an old value would look
  // like an error.
  errno = 0;
  const unsigned long long v = std::strtoull(w.c_str(), &end, hex ? 16 : 10);
  if (*end != '\0' || errno != 0 || v > max)
    return false;
  *out = v;
  return true;
}

// The largest value of T is the limit, so "256" for a uint8_t is refused, not cut to 0. On failure
// *out keeps its value, which lets callers preset a default.
template <typename T>
bool parse_num(const std::string &w, T *out) {
  uint64_t v = 0;
  if (!parse_uint(w, std::numeric_limits<T>::max(), &v))
    return false;
  *out = static_cast<T>(v);
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  // The cast matters for bytes above 0x7f: tolower is undefined for a negative char.
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool parse_hex(const std::string &w, std::vector<uint8_t> *out) {
  // Whole bytes only, and at least one: "0aF5" gives {0x0a, 0xf5}, while "0af" is refused.
  if (w.empty() || w.size() % 2 != 0)
    return false;
  out->clear();
  for (size_t i = 0; i < w.size(); i += 2) {
    const int hi = hex_digit(w[i]), lo = hex_digit(w[i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    // After a bad digit *out still holds the bytes before it, so use it only when the result is
    // true.
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool parse_mac(const std::string &w, mac *out) {
  // Six pairs of digits and five colons. Byte i starts at 3 * i, so byte 5 is at 15 and 16, with
  // no colon after it.
  if (w.size() != 17)
    return false;
  for (size_t i = 0; i < 6; ++i) {
    const int hi = hex_digit(w[3 * i]), lo = hex_digit(w[3 * i + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && w[3 * i + 2] != ':'))
      return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// "key=value" words after the positional ones.
bool options_of(const words &args, size_t first, std::map<std::string, std::string> *out, std::string *bad) {
  for (size_t i = first; i < args.size(); ++i) {
    const size_t eq = args[i].find('=');
    // A word with no key or no "=" is handed back in *bad for the error text. An empty value such
    // as "name=" passes here and is left to the caller to judge. A repeated key keeps its last
    // value.
    if (eq == 0 || eq == std::string::npos) {
      *bad = args[i];
      return false;
    }
    (*out)[args[i].substr(0, eq)] = args[i].substr(eq + 1);
  }
  return true;
}

std::string bad_option(const std::string &what) { return "bad " + what; }

// Adding leaves early through add_port(), which sends its own event. The other actions fill in
// event and share the sending at the end.
std::string port_cmd(sim_parts &p, const words &args, lines *) {
  uint32_t no = 0;
  if (args.size() < 2 || !parse_num(args[1], &no))
    return "usage: port add|del|up|down <number> ...";
  port_event event;
  std::string error;
  if (args[0] == "add") {
    sim_port port;
    port.no = no;
    port.name = "port" + std::to_string(no);
    // Built from the low 16 bits of the port number: port 258 (0x0102) gets 02:00:00:00:01:02. The
    // 0x02 marks a locally administered address.
    port.hwaddr = {0x02, 0, 0, 0, static_cast<uint8_t>(no >> 8), static_cast<uint8_t>(no)};
    std::map<std::string, std::string> opts;
    std::string bad;
    if (!options_of(args, 2, &opts, &bad))
      return bad_option("option " + bad);
    for (const auto &o : opts) {
      // Each condition also checks the value, so a known name with a bad value ends in the last
      // branch like an unknown name. For hwaddr and speed the parser in the condition has already
      // stored the value, hence their empty bodies.
      if (o.first == "name" && !o.second.empty() && o.second.size() < 16)
        port.name = o.second;
      else if (o.first == "hwaddr" && parse_mac(o.second, &port.hwaddr))
        ;
      else if (o.first == "speed" && parse_num(o.second, &port.speed_kbps))
        ;
      else if (o.first == "backing" && !o.second.empty())
        port.backing = o.second;
      else if (o.first == "link" && (o.second == "up" || o.second == "down"))
        port.link_up = o.second == "up";
      else
        return bad_option(o.first + "=" + o.second);
    }
    return add_port(p, port);
  }
  if (args[0] == "del") {
    // The wiring goes before the port, the reverse of the order in add_port().
    p.wiring.detach(no);
    error = p.sw.del_port(no, &event);
  } else if (args[0] == "up" || args[0] == "down") {
    error = p.sw.set_link(no, args[0] == "up", &event);
  } else {
    return "usage: port add|del|up|down <number> ...";
  }
  // A refused change sends nothing, since event is only meaningful when the switch accepted it.
  if (error.empty())
    p.dp.send_port_events({event});
  return error;
}

std::string counters_cmd(sim_parts &p, const words &args, lines *out) {
  if (!args.empty() && args[0] == "set") {
    uint32_t no = 0;
    if (args.size() < 3 || !parse_num(args[1], &no))
      return "usage: counters set <port> <counter>=<value>...";
    std::map<std::string, std::string> values;
    std::string bad;
    if (!options_of(args, 2, &values, &bad))
      return bad_option("counter " + bad);
    // Applied one at a time in the order of their names, as the map sorts them. The first error
    // ends the command, and the counters before it stay set.
    for (const auto &v : values) {
      uint64_t n = 0;
      if (!parse_uint(v.second, ~uint64_t{0}, &n))
        return bad_option("value " + v.second);
      const std::string error = p.sw.set_counter(no, v.first, n);
      if (!error.empty())
        return error;
    }
    return "";
  }
  // Optional, because 0 is a number that can be asked for and must differ from "no port given".
  std::optional<uint32_t> only;
  uint32_t no = 0;
  if (args.size() > 1 || (args.size() == 1 && !parse_num(args[0], &no)))
    return "usage: counters [<port>] | counters set <port> <counter>=<value>...";
  if (args.size() == 1)
    only = no;
  *out = p.sw.counter_lines(only);
  // No lines is a proper answer when all ports were asked for, but for a single port it means
  // there is none with that number.
  if (only && out->empty())
    return "no port " + args[0];
  return "";
}

std::string inject_cmd(sim_parts &p, const words &args, lines *) {
  uint32_t no = 0;
  std::vector<uint8_t> frame;
  if (args.size() < 2 || !parse_num(args[0], &no) || !parse_hex(args[1], &frame))
    return "usage: inject <port> <frame in hex> [reason=<n>] [table=<n>] [cookie=<n>]";
  // The length of an Ethernet header: two addresses of 6 bytes and a type of 2.
  if (frame.size() < 14)
    return "a frame has at least 14 bytes";
  std::map<std::string, std::string> opts;
  std::string bad;
  if (!options_of(args, 2, &opts, &bad))
    return bad_option("option " + bad);
  // Used for options that are not given. Their types set the limits: reason and table go up to
  // 255, cookie uses all 64 bits.
  uint8_t reason = 1, table = 60;
  uint64_t cookie = 0;
  for (const auto &o : opts) {
    const bool ok = (o.first == "reason" && parse_num(o.second, &reason)) ||
                    (o.first == "table" && parse_num(o.second, &table)) ||
                    (o.first == "cookie" && parse_num(o.second, &cookie));
    if (!ok)
      return bad_option(o.first + "=" + o.second);
  }
  return p.dp.send_packet_in(no, frame, reason, table, cookie);
}

// "<command> [take]": lines kept by the switch, and with take forgotten.
std::string kept_lines(const words &args, const std::function<lines(bool)> &get, lines *out) {
  // The one word allowed is "take", and its presence becomes the argument of get. On a usage error
  // get is not called, so nothing is forgotten by mistake.
  if (args.size() > 1 || (args.size() == 1 && args[0] != "take"))
    return "usage: <command> [take]";
  *out = get(args.size() == 1);
  return "";
}

std::string advance_cmd(sim_parts &p, const words &args, lines *) {
  char *end = nullptr;
  // With a wrong number of words end stays null; the size test comes first in the next condition
  // so that it is not followed.
  const double seconds = args.size() == 1 ? std::strtod(args[0].c_str(), &end) : -1;
  // Written as !(seconds >= 0) to refuse "nan" too, which strtod accepts and which fails every
  // comparison. The upper limit also stops "inf" and keeps the milliseconds well inside an
  // int64_t.
  if (args.size() != 1 || *end != '\0' || !(seconds >= 0) || seconds > 1e9)
    return "usage: advance <seconds>";
  // Adding 0.5 rounds to the nearest millisecond: 0.0126 seconds is 12.6, then 13.1, cut to 13.
  p.clock.advance_ms(static_cast<int64_t>(seconds * 1000 + 0.5));
  // The clock has to move first, so that expire() works with the new time; what it returns goes on
  // to the controller side.
  p.dp.send_removed(p.sw.expire());
  return "";
}

std::string resend_cmd(sim_parts &p, const words &args, lines *out) {
  if (!args.empty())
    return "usage: resend";
  uint32_t xid = 0;
  const std::string error = p.dp.send_state_resend(&xid);
  if (error.empty())
    out->push_back("xid " + std::to_string(xid));
  return error;
}

std::string fail_cmd(sim_parts &, const words &args, lines *) {
  auto &st = ofdpa_standin::standin_state();
  // Clears only as a single word; with a second word, "clear" is taken as a function name.
  if (args.size() == 1 && args[0] == "clear") {
    st.clear_failures();
    return "";
  }
  int64_t rv = 0;
  unsigned times = 1;
  char *end = nullptr;
  if (args.size() >= 2)
    rv = std::strtoll(args[1].c_str(), &end, 10);
  // The size test comes before *end, which is null with fewer than two words. The range is checked
  // on 64 bits, before the cast to int; a number too long for strtoll comes back as its limit and
  // is refused here as well.
  if (args.size() < 2 || args.size() > 3 || *end != '\0' || rv < -0x7fffffff || rv > 0x7fffffff ||
      (args.size() == 3 && !parse_num(args[2], &times)))
    return "usage: fail <function> <result> [<times>, 0 for always] | fail clear";
  st.fail(args[0], static_cast<int>(rv), times);
  return "";
}

std::string lib_calls_cmd(sim_parts &, const words &args, lines *out) {
  return kept_lines(
      args,
      [](bool take) {
        auto &st = ofdpa_standin::standin_state();
        lines json;
        for (const auto &c : take ? st.take_calls() : st.calls())
          json.push_back(c.to_json());
        return json;
      },
      out);
}

std::string call_cmd(sim_parts &p, const words &args, lines *out) {
  std::string error;
  // The function name is still the first of args. Failure shows in error, and then neither a
  // result line nor port events are sent.
  const std::string result = ofdpa_standin::serve_call(args, &error);
  if (!error.empty())
    return error;
  out->push_back(result);
  // A trunk or tunnel port made or changed is a port to the controller.
  p.dp.send_port_events(p.sw.logical_port_events());
  return "";
}

// "count flow [table=<n>]", "count group", "count port".
std::string count_cmd(sim_parts &p, const words &args, lines *out) {
  const char *usage = "usage: count flow [table=<n>] | count group | count port";
  std::optional<uint8_t> table;
  if (args.empty() || args.size() > 2)
    return usage;
  if (args.size() == 2) {
    uint8_t t = 0;
    // compare() copes with words shorter than six characters, and substr(6) runs only after the
    // prefix has matched. "table=60" gives 60, and "table=256" is refused because it does not fit
    // a uint8_t.
    if (args[1].compare(0, 6, "table=") != 0 || !parse_num(args[1].substr(6), &t))
      return usage;
    table = t;
  }
  uint64_t n = 0;
  // A table given with "group" or "port" is not refused above; count() receives it and decides.
  const std::string error = p.sw.count(args[0], table, &n);
  if (error.empty())
    out->push_back(std::to_string(n));
  return error;
}

// An entry sets either run or write. run_command() looks at write first, so an entry that has it
// can leave run null, as "dump" does.
struct command {
  const char *name;
  const char *usage;
  std::function<std::string(sim_parts &, const words &, lines *)> run;
  // For a command whose answer is large: writes its lines, each with its
  // end, onto the text directly.
  std::function<std::string(sim_parts &, const words &, std::string *)> write = nullptr;
};

// Declared ahead because help_cmd() reads the table and the table contains help_cmd().
const std::vector<command> &commands();

std::string help_cmd(sim_parts &, const words &, lines *out) {
  for (const auto &c : commands())
    out->push_back(c.usage);
  return "";
}

// Built on the first call and shared after that. A new command needs just an entry here:
// run_command() finds it by its exact name, and "help" lists the usage texts in this order.
const std::vector<command> &commands() {
  static const std::vector<command> table = {
      {"help", "help", help_cmd},
      {"dump", "dump [<first word of the lines to keep>...]", nullptr,
       [](sim_parts &p, const words &args, std::string *out) {
         p.sw.dump(args, out);
         return std::string();
       }},
      {"count", "count flow [table=<n>] | count group | count port", count_cmd},
      {"status", "status",
       [](sim_parts &p, const words &, lines *out) {
         *out = p.dp.status_lines();
         return std::string();
       }},
      {"port", "port add <n> [name=] [hwaddr=] [speed=<kb/s>] [backing=<interface>] [link=up|down] | "
               "port del|up|down <n>",
       port_cmd},
      {"counters", "counters [<port>] | counters set <port> <counter>=<value>...", counters_cmd},
      {"inject", "inject <port> <frame in hex> [reason=<n>] [table=<n>] [cookie=<n>]", inject_cmd},
      {"packet-outs", "packet-outs [take]",
       [](sim_parts &p, const words &args, lines *out) {
         return kept_lines(args, [&](bool take) { return p.sw.packet_out_lines(take); }, out);
       }},
      {"refusals", "refusals [take]",
       [](sim_parts &p, const words &args, lines *out) {
         return kept_lines(args, [&](bool take) { return p.sw.refusal_lines(take); }, out);
       }},
      {"advance", "advance <seconds>", advance_cmd},
      {"resend", "resend", resend_cmd},
      {"fail", "fail <function> <result> [<times>] | fail clear", fail_cmd},
      {"lib-calls", "lib-calls [take]", lib_calls_cmd},
      {"call", "call <function> <argument>...", call_cmd},
  };
  return table;
}

} // namespace

std::string add_port(sim_parts &p, sim_port port) {
  // Number and backing are copied out now because the port is moved away below.
  const uint32_t no = port.no;
  const std::string backing = port.backing;
  port_event event;
  std::string error = p.sw.add_port(std::move(port), &event);
  if (!error.empty())
    return error;
  if (!backing.empty()) {
    error = p.wiring.attach(no, backing);
    if (!error.empty()) {
      // A port that cannot be wired is taken out again, so a failed add leaves no port behind.
      // This event is dropped on purpose: the controller has not been told of the port yet.
      port_event gone;
      p.sw.del_port(no, &gone);
      return error;
    }
  }
  // Comes last, so the controller hears of the port only once it is in the switch and any backing
  // is attached.
  p.dp.send_port_events({event});
  return "";
}

std::string run_command(sim_parts &parts, const std::string &line, std::string *out) {
  const words all = split_words(line);
  // A line without words has no all[0] to compare, so it is answered before the search.
  if (all.empty())
    return "empty command";
  for (const auto &c : commands()) {
    if (all[0] != c.name)
      continue;
    // The command's own name is left out, so in the handlers args[0] is the first argument: "port
    // add 5" reaches port_cmd() as {"add", "5"}.
    const words args(all.begin() + 1, all.end());
    // Writes straight to *out, with no vector of lines in between.
    if (c.write)
      return c.write(parts, args, out);
    lines body;
    const std::string error = c.run(parts, args, &body);
    for (const auto &l : body)
      *out += l + "\n";
    return error;
  }
  return "unknown command " + all[0] + " (try help)";
}

} // namespace ofdpa_sim
