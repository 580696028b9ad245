/*
 * A line_socket owns one descriptor and a buffer of received bytes, from which read_line cuts
 * lines and which it refills from the socket when no full line is left. transact builds one
 * request and answer on write_all and read_line. A closed, released or moved-from object holds -1
 * and an empty buffer, so read_line on it returns false.
 */
#include "line_socket.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <system_error>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace ofdpa_sim {

line_socket::line_socket(line_socket &&other) noexcept
    : fd_(other.fd_), buffer_(std::move(other.buffer_)), start_(other.start_) {
  // Without this both destructors would close the same descriptor.
  other.fd_ = -1;
  other.buffer_.clear();
  other.start_ = 0;
}

line_socket &line_socket::operator=(line_socket &&other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    buffer_ = std::move(other.buffer_);
    start_ = other.start_;
    other.fd_ = -1;
    other.buffer_.clear();
    other.start_ = 0;
  }
  return *this;
}

line_socket::~line_socket() { close(); }

// Can be called repeatedly; the buffer goes too, so that old bytes never mix with a new
// connection's.
void line_socket::close() {
  if (fd_ >= 0)
    ::close(fd_);
  fd_ = -1;
  buffer_.clear();
  start_ = 0;
}

// Bytes received but not yet taken as lines are discarded, so the new owner does not see them.
int line_socket::release() {
  const int fd = fd_;
  fd_ = -1;
  buffer_.clear();
  start_ = 0;
  return fd;
}

line_socket line_socket::connect_unix(const std::string &path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its terminating zero, which the copy below includes.
  if (path.empty() || path.size() >= sizeof addr.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "socket path " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    throw std::system_error(errno, std::generic_category(), "socket");
  // Takes ownership before the connect, so the throw below also closes the descriptor.
  line_socket sock(fd);
  if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
    throw std::system_error(errno, std::generic_category(), "connect " + path);
  return sock;
}

void line_socket::set_timeout_ms(int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  // 1500 ms becomes 1 s and 500000 us.
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool line_socket::read_line(std::string *line) {
  for (;;) {
    const size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      line->assign(buffer_, start_, end - start_);
      start_ = end + 1;
      if (!line->empty() && line->back() == '\r')
        line->pop_back();
      return true;
    }
    // What was taken goes once the rest is all that is left: a large
    // answer read line by line is moved once a chunk, not once a line.
    buffer_.erase(0, start_);
    start_ = 0;
    if (fd_ < 0 || buffer_.size() > MAX_LINE)
      return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
      continue;
    // 0 is the end of the stream, where an unfinished last line is not returned; a negative result
    // includes the timeout.
    if (n <= 0)
      return false;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

bool line_socket::write_all(const std::string &data) {
  size_t done = 0;
  while (done < data.size()) {
    // send may take only part of the data, so the loop goes on from `done`.
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool transact(line_socket &sock, const std::string &request, reply *out) {
  *out = reply{};
  // An embedded newline would make two requests, and the second answer would be read as the next
  // call's.
  if (request.find('\n') != std::string::npos) {
    out->error = "a request is one line";
    return false;
  }
  if (!sock.write_all(request + "\n"))
    return false;
  std::string line;
  // True means that a complete answer came, even an "error: " one; callers tell them apart by
  // out->ok.
  while (sock.read_line(&line)) {
    if (line == "ok") {
      out->ok = true;
      return true;
    }
    if (line.compare(0, 7, "error: ") == 0) {
      out->error = line.substr(7);
      return true;
    }
    out->lines.push_back(line);
  }
  return false;
}

// An empty or blank line gives an empty vector.
std::vector<std::string> split_words(const std::string &line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  std::string w;
  while (in >> w)
    words.push_back(w);
  return words;
}

} // namespace ofdpa_sim
