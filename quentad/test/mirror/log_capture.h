// Collects the daemon's log lines while it lives, for tests that check that
// something was logged (glog calls it on the logging thread).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <glog/logging.h>

namespace quenta::test {

class log_capture : public google::LogSink {
public:
  log_capture() { google::AddLogSink(this); }
  ~log_capture() override { google::RemoveLogSink(this); }

  void send(google::LogSeverity, const char *, const char *, int,
            const struct ::tm *, const char *message,
            size_t message_len) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.emplace_back(message, message_len);
  }

  // How many lines contain the text.
  int count(const std::string &text) const {
    std::lock_guard<std::mutex> lock(mutex);
    int n = 0;
    for (const auto &l : lines)
      n += l.find(text) != std::string::npos;
    return n;
  }

private:
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

} // namespace quenta::test
