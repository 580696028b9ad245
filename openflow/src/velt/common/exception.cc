/*
 * Builds the text of a thrown error from its message and a sorted map of keys, and keeps that text
 * inside the object so that what() can hand out a plain pointer. Constructors and setters write
 * through store_key(), and compose() reads the map back when what() runs. eSysCall appends the
 * errno number and its description, while eLibCall relies on the inherited text.
 */
#include <velt/common/exception.h>

#include <cstring>
#include <errno.h>

namespace velt {

namespace {

std::string errno_text(int errnum) {
  char buf[256];
  // The GNU variant returns a pointer that may or may not be buf.
  return std::string(strerror_r(errnum, buf, sizeof(buf)));
}

} // namespace

exception::exception(const std::string &msg) : std::runtime_error(msg) {}

exception::exception(const std::string &msg, const std::string &file,
                     const std::string &func, int line)
    : std::runtime_error(msg) {
  store_key("file", file);
  store_key("func", func);
  store_key("line", std::to_string(line));
}

exception::exception(const exception &other)
    : std::runtime_error(other), keys(other.keys) {}

exception &exception::operator=(const exception &other) {
  if (this != &other) {
    std::runtime_error::operator=(other);
    keys = other.keys;
    // Drops the text composed from the old keys, so a pointer from an earlier what() on this
    // object ends here.
    text.clear();
  }
  return *this;
}

exception::~exception() = default;

void exception::store_key(const std::string &key, const std::string &value) {
  // operator[] replaces an existing value, so the last write to a key wins.
  keys[key] = value;
}

void exception::record_class(const char *name) {
  if (name)
    store_key("exception", name);
}

std::string exception::compose() const {
  // The qualified call bypasses the virtual what(), which would come back here without end. The
  // message "bad " with the keys line=7 and file=a.cc gives "bad file:a.cc, line:7, ".
  std::string s(std::runtime_error::what());
  for (const auto &kv : keys) {
    s += kv.first;
    s += ":";
    s += kv.second;
    s += ", ";
  }
  return s;
}

const char *exception::what() const noexcept {
  try {
    // The returned pointer lasts until the next what() or assignment on this object, or until its
    // destruction.
    text = compose();
    return text.c_str();
  } catch (...) {
    // Without memory for the text, the bare message still says what failed.
    return std::runtime_error::what();
  }
}

exception &exception::set_key(const std::string &key, int value) {
  store_key(key, std::to_string(value));
  return *this;
}

exception &exception::set_key(const std::string &key, unsigned int value) {
  store_key(key, std::to_string(value));
  return *this;
}

exception &exception::set_key(const std::string &key,
                              const std::string &value) {
  store_key(key, value);
  return *this;
}

exception &exception::set_key(const std::string &key, int64_t value) {
  store_key(key, std::to_string(value));
  return *this;
}

exception &exception::set_key(const std::string &key, uint64_t value) {
  store_key(key, std::to_string(value));
  return *this;
}

exception &exception::set_func(const std::string &func) {
  return exception::set_key("func", func);
}

exception &exception::set_file(const std::string &file) {
  return exception::set_key("file", file);
}

exception &exception::set_line(int line) {
  return exception::set_key("line", std::to_string(line));
}

exception &exception::set_errnum(int errnum) {
  store_key("errno", std::to_string(errnum));
  store_key("errstr", errno_text(errnum));
  return *this;
}

bool exception::has_key(const std::string &key) const {
  return keys.count(key) > 0;
}

std::string exception::get_key(const std::string &key) const {
  auto it = keys.find(key);
  return it == keys.end() ? std::string() : it->second;
}

// errno is read as an argument of the delegated constructor, before the base class does string
// work that could change it.
eSysCall::eSysCall(const std::string &name, const std::string &msg,
                   const std::string &file, const std::string &func, int line)
    : eSysCall(errno, name, msg, file, func, line) {}

eSysCall::eSysCall(int saved_errno, const std::string &name,
                   const std::string &msg, const std::string &file,
                   const std::string &func, int line)
    : exception(msg, file, func, line), errnum(saved_errno) {
  store_key("exception", name);
  set_errnum(errnum);
}

eSysCall::~eSysCall() = default;

const char *eSysCall::what() const noexcept {
  try {
    // The keys already hold errno and errstr, in key order among the others; this tail repeats
    // them at a fixed place, as in " errno: 2 (No such file or directory)" on Linux.
    text = compose() + " errno: " + std::to_string(errnum) + " (" +
           errno_text(errnum) + ")";
    return text.c_str();
  } catch (...) {
    return std::runtime_error::what();
  }
}

eLibCall::eLibCall(const std::string &name, const std::string &msg,
                   const std::string &file, const std::string &func, int line)
    : exception(msg, file, func, line) {
  store_key("exception", name);
}

eLibCall::~eLibCall() = default;

} // namespace velt
