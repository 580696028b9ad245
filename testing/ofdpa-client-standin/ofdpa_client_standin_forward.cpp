// The C functions of the stand-in and the hand-over of their calls to a
// simulated switch. A call travels as one line: "call <function>" and one
// word per argument; the answer carries the result and, for every pointer
// argument, the object as the call left it, which is copied back.
//
// Words: a scalar or a pointed-to record is the hex of its bytes ("-" for a
// null pointer); a C string is the hex of its characters and its NUL; a
// buffer descriptor is "<size>:" and the hex of size + 1 bytes (the NUL the
// callee checks), or "<size>:-". Both ends are built from the same header on
// the same machine, so records keep one layout.
#include "ofdpa_client_standin_forward.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "line_socket.h"
#include "ofdpa_client_standin_calls.h"

namespace ofdpa_standin {
namespace {

// Milliseconds a forwarded call may take before the switch counts as gone.
constexpr int call_timeout_ms = 10000;

std::string hex(const void *data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  const auto *p = static_cast<const unsigned char *>(data);
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 0xf];
  }
  return out;
}

int nibble(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool unhex(const std::string &word, std::vector<char> *out) {
  if (word.size() % 2 != 0)
    return false;
  out->assign(word.size() / 2, 0);
  for (size_t i = 0; i < out->size(); ++i) {
    const int hi = nibble(word[2 * i]), lo = nibble(word[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    (*out)[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

bool unhex_exact(const std::string &word, void *dst, size_t n) {
  std::vector<char> bytes;
  if (!unhex(word, &bytes) || bytes.size() != n)
    return false;
  std::memcpy(dst, bytes.data(), n);
  return true;
}

// How one argument type travels. holder keeps the decoded argument on the
// switch side for the length of the call.
template <typename T, typename = void>
struct codec;

template <typename T>
struct codec<T, std::enable_if_t<std::is_arithmetic<T>::value || std::is_enum<T>::value>> {
  static std::string encode(T v) { return hex(&v, sizeof v); }
  struct holder {
    T value{};
    bool decode(const std::string &w) { return unhex_exact(w, &value, sizeof value); }
    T get() { return value; }
    std::string result() const { return "="; }
  };
  static bool check_result(const std::string &, T) { return true; }
  static void take_result(const std::string &, T) {}
};

template <typename T>
struct codec<T *, std::enable_if_t<!std::is_same<T, char>::value>> {
  static_assert(std::is_trivially_copyable<T>::value, "records travel as bytes");
  static std::string encode(T *p) { return p ? hex(p, sizeof(T)) : "-"; }
  struct holder {
    bool null = true;
    T value{};
    bool decode(const std::string &w) {
      null = w == "-";
      return null || unhex_exact(w, &value, sizeof value);
    }
    T *get() { return null ? nullptr : &value; }
    std::string result() const { return null ? "-" : hex(&value, sizeof value); }
  };
  static bool check_result(const std::string &w, T *p) {
    if (!p)
      return w == "-";
    return w.size() == 2 * sizeof(T) && w.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
  }
  static void take_result(const std::string &w, T *p) {
    if (p)
      unhex_exact(w, p, sizeof(T));
  }
};

template <>
struct codec<char *> {
  static std::string encode(char *s) { return s ? hex(s, std::strlen(s) + 1) : "-"; }
  struct holder {
    bool null = true;
    std::vector<char> text;
    bool decode(const std::string &w) {
      null = w == "-";
      return null || (unhex(w, &text) && !text.empty() && text.back() == '\0');
    }
    char *get() { return null ? nullptr : text.data(); }
    std::string result() const { return "="; }
  };
  static bool check_result(const std::string &, char *) { return true; }
  static void take_result(const std::string &, char *) {}
};

template <>
struct codec<ofdpa_buffdesc> {
  static std::string encode(ofdpa_buffdesc b) {
    return std::to_string(b.size) + ":" + (b.pstart ? hex(b.pstart, size_t{b.size} + 1) : "-");
  }
  struct holder {
    uint32_t size = 0;
    bool null = true;
    std::vector<char> bytes;
    bool decode(const std::string &w) {
      const size_t colon = w.find(':');
      if (colon == 0 || colon == std::string::npos || colon > 10 ||
          w.find_first_not_of("0123456789") < colon)
        return false;
      const unsigned long long n = std::strtoull(w.c_str(), nullptr, 10);
      if (n > 0xffffffffull - 1)
        return false;
      size = static_cast<uint32_t>(n);
      const std::string data = w.substr(colon + 1);
      null = data == "-";
      return null || (unhex(data, &bytes) && bytes.size() == size_t{size} + 1);
    }
    ofdpa_buffdesc get() { return ofdpa_buffdesc{size, null ? nullptr : bytes.data()}; }
    std::string result() const { return "="; }
  };
  static bool check_result(const std::string &, ofdpa_buffdesc) { return true; }
  static void take_result(const std::string &, ofdpa_buffdesc) {}
};

// ------------------------------------------------------------ caller side

class sim_link {
public:
  sim_link() {
    const char *env = std::getenv(SIM_SOCKET_ENV);
    path_ = env ? env : "";
    forwarding_ = !path_.empty();
  }

  void set_path(const std::string &path) {
    std::lock_guard<std::mutex> lock(mutex_);
    path_ = path;
    sock_.close();
    forwarding_ = !path.empty();
  }
  bool forwarding() const { return forwarding_.load(); }

  // The answer's words (result first), or false when the switch did not
  // answer. A broken connection is made again on the next call; a call is
  // never repeated, since the switch may have carried it out.
  bool exchange(const std::string &request, std::vector<std::string> *words) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sock_.valid()) {
      try {
        sock_ = ofdpa_sim::line_socket::connect_unix(path_);
        sock_.set_timeout_ms(call_timeout_ms);
      } catch (const std::exception &) {
        return false;
      }
    }
    ofdpa_sim::reply r;
    if (!ofdpa_sim::transact(sock_, request, &r)) {
      sock_.close();
      return false;
    }
    if (!r.ok || r.lines.size() != 1)
      return false;
    *words = ofdpa_sim::split_words(r.lines[0]);
    return !words->empty();
  }

private:
  std::mutex mutex_;
  std::string path_;
  std::atomic<bool> forwarding_{false};
  ofdpa_sim::line_socket sock_;
};

sim_link &the_link() {
  static sim_link instance;
  return instance;
}

template <typename T>
struct no_deduce {
  using type = T;
};

template <typename... A, size_t... I>
bool results_fit(const std::vector<std::string> &words, std::index_sequence<I...>, A... a) {
  return (codec<A>::check_result(words[I + 1], a) && ...);
}

template <typename... A, size_t... I>
void take_results(const std::vector<std::string> &words, std::index_sequence<I...>, A... a) {
  (codec<A>::take_result(words[I + 1], a), ...);
}

bool parse_result(const std::string &w, int *rv) {
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(w.c_str(), &end, 10);
  if (w.empty() || *end != '\0' || errno != 0 || v < -0x7fffffffL || v > 0x7fffffffL)
    return false;
  *rv = static_cast<int>(v);
  return true;
}

template <typename... A>
OFDPA_ERROR_t forward(const char *name, OFDPA_ERROR_t (*here)(A...), typename no_deduce<A>::type... a) {
  sim_link &l = the_link();
  if (!l.forwarding())
    return here(a...);
  std::string request = std::string("call ") + name;
  ((request += ' ', request += codec<A>::encode(a)), ...);
  std::vector<std::string> words;
  int rv = 0;
  if (!l.exchange(request, &words) || words.size() != 1 + sizeof...(A) || !parse_result(words[0], &rv) ||
      !results_fit<A...>(words, std::index_sequence_for<A...>{}, a...))
    return OFDPA_E_RPC;
  take_results<A...>(words, std::index_sequence_for<A...>{}, a...);
  return static_cast<OFDPA_ERROR_t>(rv);
}

// ------------------------------------------------------------ switch side

using server = std::function<std::string(const std::vector<std::string> &, std::string *)>;

template <typename... A, size_t... I>
std::string serve(OFDPA_ERROR_t (*here)(A...), const std::vector<std::string> &args, std::string *error,
                  std::index_sequence<I...>) {
  if (args.size() != sizeof...(A)) {
    *error = "expected " + std::to_string(sizeof...(A)) + " arguments";
    return {};
  }
  std::tuple<typename codec<A>::holder...> held;
  const bool decoded = (std::get<I>(held).decode(args[I]) && ...);
  if (!decoded) {
    *error = "malformed argument";
    return {};
  }
  const int rv = here(std::get<I>(held).get()...);
  std::string line = std::to_string(rv);
  ((line += ' ', line += std::get<I>(held).result()), ...);
  return line;
}

template <typename... A>
server server_of(OFDPA_ERROR_t (*here)(A...)) {
  return [here](const std::vector<std::string> &args, std::string *error) {
    return serve(here, args, error, std::index_sequence_for<A...>{});
  };
}

const std::map<std::string, server> &servers() {
  static const std::map<std::string, server> table = {
#define OFDPA_STANDIN_SERVER(name, params, args) {#name, server_of(&local::name)},
      OFDPA_STANDIN_CALLS(OFDPA_STANDIN_SERVER)
#undef OFDPA_STANDIN_SERVER
  };
  return table;
}

} // namespace

void set_forwarding(const std::string &socket_path) { the_link().set_path(socket_path); }

std::string serve_call(const std::vector<std::string> &words, std::string *error) {
  if (words.empty()) {
    *error = "no function named";
    return {};
  }
  auto it = servers().find(words[0]);
  if (it == servers().end()) {
    *error = "unknown function " + words[0];
    return {};
  }
  return it->second(std::vector<std::string>(words.begin() + 1, words.end()), error);
}

} // namespace ofdpa_standin

#define OFDPA_STANDIN_ARGS(...) __VA_ARGS__
#define OFDPA_STANDIN_C_CALL(name, params, args)                                                                 \
  OFDPA_ERROR_t name params {                                                                                    \
    return ofdpa_standin::forward(#name, &ofdpa_standin::local::name, OFDPA_STANDIN_ARGS args);                  \
  }

extern "C" {
OFDPA_STANDIN_CALLS(OFDPA_STANDIN_C_CALL)
}
