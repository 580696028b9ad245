// Handlers of OpenFlow events run on the library's threads: whatever one of
// them throws would end up in the connection's own code. Each handler body
// runs inside handler_guard, which logs a failure and swallows it. The body
// gets the handler's name for its log lines.
// Included only by the controller's own sources.
#pragma once

#include <exception>

#include <glog/logging.h>

namespace quenta {

template <typename Body> void handler_guard(const char *func, Body &&body) noexcept {
  try {
    body(func);
  } catch (const std::exception &e) {
    LOG(ERROR) << func << ": " << e.what();
  } catch (...) {
    LOG(ERROR) << func << ": unknown exception";
  }
}

} // namespace quenta
