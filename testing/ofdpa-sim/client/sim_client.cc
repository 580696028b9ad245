/*
 * Talks to a simulated switch over its unix control socket in lines of text, and starts and ends
 * the switch as a child process. A request becomes one command line, goes through command(), which
 * connects when needed and keeps the connection for the next call, and its answer lines are parsed
 * into numbers, maps or frames. The waiting methods repeat such requests until a condition holds
 * or the time is up. The process side keeps its socket and log in a temporary directory, and pid_
 * tells whether there is still a child to signal and reap.
 */
#include "sim_client.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace ofdpa_sim {
namespace {

// High digit first and two digits a byte, so {0x0a, 0xf5} gives "0af5"; bytes_of() turns it back.
std::string hex_of(const std::vector<uint8_t> &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xf];
  }
  return out;
}

std::vector<uint8_t> bytes_of(const std::string &hex) {
  std::vector<uint8_t> out;
  // The bound takes whole pairs only: "0af" gives the single byte 0x0a, and an empty text gives no
  // bytes.
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The number of a port as the dump writes it.
uint32_t port_number(const std::string &text) {
  static const std::map<std::string, uint32_t> reserved = {
      {"in_port", 0xfffffff8}, {"table", 0xfffffff9}, {"normal", 0xfffffffa}, {"flood", 0xfffffffb},
      {"all", 0xfffffffc},     {"controller", 0xfffffffd}, {"local", 0xfffffffe}, {"any", 0xffffffff}};
  auto it = reserved.find(text);
  if (it != reserved.end())
    return it->second;
  // Base 0 takes "16" and "0x10" alike. Text that is neither a reserved name nor a number, the
  // empty text included, makes stoul throw.
  return static_cast<uint32_t>(std::stoul(text, nullptr, 0));
}

// "key=value" words of a line after its first `skip` words.
std::map<std::string, std::string> fields_of(const std::string &line, size_t skip) {
  std::map<std::string, std::string> out;
  const auto words = split_words(line);
  for (size_t i = skip; i < words.size(); ++i) {
    // Splits at the first "=", so a value may contain more of them. Words without one are passed
    // over, and a repeated key keeps its last value.
    const size_t eq = words[i].find('=');
    if (eq != std::string::npos)
      out[words[i].substr(0, eq)] = words[i].substr(eq + 1);
  }
  return out;
}

// Tries done() before looking at the clock, so it runs at least once even with a timeout of 0. A
// call under way is not cut short, so the wait can last longer than the timeout.
template <typename F>
bool poll_until(std::chrono::milliseconds timeout, F &&done) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done())
      return true;
    if (std::chrono::steady_clock::now() >= end)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

} // namespace

bool private_netns() {
  // The static runs the lambda once, and later calls return that first result, a failure too. Call
  // it before starting other threads: unshare moves the calling thread, and threads that already
  // exist stay in the old namespace.
  static const bool made = [] {
    if (::unshare(CLONE_NEWNET) != 0)
      return false;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strcpy(ifr.ifr_name, "lo");
    // A new namespace starts with loopback down. The flags are read first so that IFF_UP is added
    // to them instead of replacing them; the comma operator sets it between the two ioctls.
    const bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 &&
                    (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
    if (fd >= 0)
      ::close(fd);
    return up;
  }();
  return made;
}

std::vector<std::string> sim_client::command(const std::string &line) {
  for (int attempt = 0;; ++attempt) {
    // Noted before connecting, because it decides about a retry: a connection kept from an earlier
    // call gets a second attempt, a new one does not. The loop therefore runs at most twice.
    const bool fresh = !sock_.valid();
    if (fresh) {
      try {
        sock_ = line_socket::connect_unix(path_);
      } catch (const std::exception &e) {
        throw sim_error(std::string("no switch: ") + e.what());
      }
    }
    reply r;
    if (transact(sock_, line, &r)) {
      // A refusal is a complete answer, so it is thrown without a retry and the connection stays
      // open for the next command.
      if (!r.ok)
        throw sim_error(line + ": " + r.error);
      return r.lines;
    }
    sock_.close();
    // A connection to a switch that has since restarted fails at once; a
    // fresh one that fails means the switch is gone.
    if (fresh || attempt > 0)
      throw sim_error(line + ": the switch did not answer");
  }
}

std::vector<std::string> sim_client::dump_lines(const std::vector<std::string> &only) {
  std::string line = "dump";
  for (const auto &w : only)
    line += " " + w;
  return command(line);
}

std::string sim_client::dump(const std::vector<std::string> &only) {
  std::string text;
  for (const auto &l : dump_lines(only))
    text += l + "\n";
  return text;
}

uint64_t sim_client::count(const std::string &what) {
  const auto lines = command("count " + what);
  // Checked by hand because stoull would accept "12abc" as 12 and would take a minus sign.
  if (lines.size() != 1 || lines[0].empty() || lines[0].find_first_not_of("0123456789") != std::string::npos)
    throw sim_error("count " + what + ": not a number");
  return std::stoull(lines[0]);
}

void sim_client::port_add(uint32_t no, const std::string &options) {
  command("port add " + std::to_string(no) + (options.empty() ? "" : " " + options));
}

void sim_client::port_del(uint32_t no) { command("port del " + std::to_string(no)); }

void sim_client::port_link(uint32_t no, bool up) {
  command(std::string("port ") + (up ? "up " : "down ") + std::to_string(no));
}

std::map<std::string, uint64_t> sim_client::counters(uint32_t port) {
  std::map<std::string, uint64_t> out;
  const auto lines = command("counters " + std::to_string(port));
  if (!lines.empty())
    for (const auto &f : fields_of(lines[0], 2))
      out[f.first] = std::stoull(f.second);
  return out;
}

void sim_client::set_counter(uint32_t port, const std::string &name, uint64_t value) {
  command("counters set " + std::to_string(port) + " " + name + "=" + std::to_string(value));
}

void sim_client::inject(uint32_t port, const std::vector<uint8_t> &frame, const std::string &options) {
  command("inject " + std::to_string(port) + " " + hex_of(frame) + (options.empty() ? "" : " " + options));
}

std::vector<packet_out_record> sim_client::packet_outs(bool take) {
  std::vector<packet_out_record> out;
  for (const auto &line : command(take ? "packet-outs take" : "packet-outs")) {
    auto f = fields_of(line, 1);
    // A missing "data" gives an empty frame, while a missing port throws in port_number().
    out.push_back(packet_out_record{port_number(f["port"]), port_number(f["in_port"]), bytes_of(f["data"])});
  }
  return out;
}

std::vector<packet_out_record> sim_client::wait_packet_outs(size_t n, std::chrono::milliseconds timeout) {
  std::vector<packet_out_record> got;
  // Each round takes the frames out of the switch and adds them to those already here, so none is
  // counted twice. The result can hold more than n frames, or fewer after a timeout, so callers
  // check its size.
  poll_until(timeout, [&] {
    for (auto &p : packet_outs(true))
      got.push_back(std::move(p));
    return got.size() >= n;
  });
  return got;
}

std::vector<std::string> sim_client::refusals(bool take) { return command(take ? "refusals take" : "refusals"); }

void sim_client::advance(double seconds) {
  std::ostringstream s;
  s << "advance " << seconds;
  command(s.str());
}

uint32_t sim_client::send_state_resend() {
  const auto lines = command("resend");
  if (lines.empty())
    throw sim_error("resend: no xid");
  // The number is the last word: "xid 7" gives 7.
  return static_cast<uint32_t>(std::stoul(split_words(lines[0]).back()));
}

bool sim_client::resend_answered(uint32_t xid) {
  // Compared with the whole line, so that xid 1 does not match an answer for xid 12.
  const std::string wanted = "resend xid=" + std::to_string(xid) + " answered=yes";
  for (const auto &l : command("status"))
    if (l == wanted)
      return true;
  return false;
}

bool sim_client::connected() {
  const auto lines = command("status");
  // The state is in the first status line, after two words that are skipped. Without a "link"
  // field the lookup gives an empty text, which counts as not connected.
  return !lines.empty() && fields_of(lines[0], 2)["link"] == "up";
}

uint64_t sim_client::connections() {
  const auto lines = command("status");
  return lines.empty() ? 0 : std::stoull(fields_of(lines[0], 2)["connections"]);
}

bool sim_client::wait_connected(std::chrono::milliseconds timeout) {
  return poll_until(timeout, [&] { return connected(); });
}

bool sim_client::wait_connections(uint64_t n, std::chrono::milliseconds timeout) {
  // The count alone would also hold after the link has dropped again, so both are asked. To wait
  // for a reconnect, read connections() first and pass that number plus one.
  return poll_until(timeout, [&] { return connected() && connections() >= n; });
}

void sim_client::fail(const std::string &function, int result, unsigned times) {
  command("fail " + function + " " + std::to_string(result) + " " + std::to_string(times));
}

std::vector<std::string> sim_client::lib_calls(bool take) { return command(take ? "lib-calls take" : "lib-calls"); }

// ---------------------------------------------------------------- process

sim_process::sim_process(options o) : options_(std::move(o)) {
#ifdef OFDPA_SIM_BINARY
  if (options_.binary.empty())
    options_.binary = OFDPA_SIM_BINARY;
#endif
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X's.
  char tmpl[] = "/tmp/ofdpa-sim-XXXXXX";
  if (!mkdtemp(tmpl))
    throw sim_error(std::string("no temporary directory: ") + std::strerror(errno));
  dir_ = tmpl;
  socket_ = dir_ + "/control.sock";
  log_ = dir_ + "/stderr";
  // Stores just the path; the first command connects, so the client can exist before the switch
  // runs.
  client_ = std::make_unique<sim_client>(socket_);
  // The destructor does not run when a constructor throws, so the log and directory are removed
  // here.
  try {
    start();
  } catch (...) {
    ::unlink(log_.c_str());
    ::rmdir(dir_.c_str());
    throw;
  }
}

sim_process::~sim_process() {
  // The process goes first, then its files, then the directory, since rmdir removes only an empty
  // one.
  stop();
  ::unlink(socket_.c_str());
  ::unlink(log_.c_str());
  ::rmdir(dir_.c_str());
}

void sim_process::start() {
  exit_status_ = -1;
  // An IPv6 address needs brackets to keep its colons apart from the port's: "::1" and 6653 give
  // "[::1]:6653".
  const std::string host = options_.controller.find(':') != std::string::npos ? "[" + options_.controller + "]"
                                                                              : options_.controller;
  std::vector<std::string> args = {options_.binary,
                                   "--controller=" + host + ":" + std::to_string(options_.controller_port),
                                   "--control_socket=" + socket_, "--ports=" + std::to_string(options_.ports)};
  if (!options_.wire.empty())
    args.push_back("--wire=" + options_.wire);
  args.insert(args.end(), options_.args.begin(), options_.args.end());
  // Points into the strings of args, which must not change from here to execv. Built before the
  // fork, so the child has no memory to allocate.
  std::vector<char *> argv;
  for (auto &a : args)
    argv.push_back(&a[0]);
  argv.push_back(nullptr);

  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0)
    throw sim_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Ends with the test, even when the test dies without cleaning up.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect, and then no signal would come. Linux ties
    // that signal to the thread that forked, so start the switch from a thread that outlives it.
    if (getppid() != parent)
      _exit(1);
    // Appending keeps the output of earlier runs, so after restart() log() returns all of them.
    const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    if (log < 0 || null < 0 || dup2(null, 0) < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
      _exit(127);
    // Drops what the child inherited, such as the test's sockets, which it would otherwise hold
    // open, and also log and null, already copied to 0, 1 and 2.
    for (int fd = 3; fd < 1024; ++fd)
      ::close(fd);
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the test's exit handlers and buffered output,
    // which belong to the parent.
    _exit(127);
  }
  pid_ = pid;
  const bool up = poll_until(std::chrono::seconds(20), [&] {
    int status;
    // A child that has already ended also ends the wait with true, so the check below looks at
    // pid_ as well.
    if (waitpid(pid_, &status, WNOHANG) == pid_)
      return reaped(status);
    try {
      // The connection is dropped at once; it just proves that the switch is listening.
      line_socket::connect_unix(socket_);
      return true;
    } catch (const std::exception &) {
      return false;
    }
  });
  if (!up || pid_ < 0) {
    stop();
    // The log is read into the message now, because the constructor deletes the file when this
    // throws.
    throw sim_error("ofdpa-sim did not start:\n" + log());
  }
}

std::string sim_process::log() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool sim_process::reaped(int status) {
  exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Once reaped, the number may be given to another process, so it must not be signalled again.
  pid_ = -1;
  return true;
}

bool sim_process::kill_now() {
  if (pid_ < 0)
    return true;
  ::kill(pid_, SIGKILL);
  int status = 0;
  // Blocks without a time limit, which works because SIGKILL cannot be caught or ignored.
  if (waitpid(pid_, &status, 0) != pid_) {
    pid_ = -1;
    return false;
  }
  return reaped(status);
}

bool sim_process::stop() {
  if (pid_ < 0)
    return true;
  ::kill(pid_, SIGTERM);
  int status = 0;
  if (poll_until(std::chrono::seconds(20), [&] { return waitpid(pid_, &status, WNOHANG) == pid_; }))
    return reaped(status);
  kill_now();
  // False even though kill_now() has ended it: the caller learns that SIGTERM was not enough
  // within 20 seconds.
  return false;
}

void sim_process::restart() {
  // The client object stays valid: its old connection fails on the next command, which then
  // connects again to the same path.
  stop();
  start();
}

} // namespace ofdpa_sim
