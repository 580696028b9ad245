#pragma once
// Line-oriented exchanges over a unix stream socket: the control protocol of
// the simulated switch and the calls the OF-DPA client stand-in hands to it.
// A request is one line; its answer is any number of body lines followed by
// a last line that is "ok" or begins with "error: ".
#include <cstddef>
#include <string>
#include <vector>

namespace ofdpa_sim {

// Longest line either side accepts; a longer one ends the connection.
constexpr size_t MAX_LINE = 1 << 20;

class line_socket {
public:
  explicit line_socket(int fd = -1) : fd_(fd) {}
  line_socket(line_socket &&other) noexcept;
  line_socket &operator=(line_socket &&other) noexcept;
  line_socket(const line_socket &) = delete;
  line_socket &operator=(const line_socket &) = delete;
  ~line_socket();

  // Connects to a unix socket path; throws std::system_error.
  static line_socket connect_unix(const std::string &path);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void close();
  // Gives up the descriptor without closing it.
  int release();
  // Every send and receive gives up after this long (0: wait for ever).
  void set_timeout_ms(int ms);

  // The next line without its end; false at the end of the stream, on an
  // error or a timeout, and for a line longer than MAX_LINE.
  bool read_line(std::string *line);
  bool write_all(const std::string &data);

private:
  int fd_;
  // Received bytes; those before start_ are taken.
  std::string buffer_;
  size_t start_ = 0;
};

struct reply {
  bool ok = false;
  std::string error; // the text after "error: "
  std::vector<std::string> lines;
};

// Sends one request line and reads its answer. False when the connection
// failed; the reply then holds what was read.
bool transact(line_socket &sock, const std::string &request, reply *out);

// Splits a line at runs of blanks.
std::vector<std::string> split_words(const std::string &line);

} // namespace ofdpa_sim
