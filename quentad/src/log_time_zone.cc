/*
 * Gives TZ a default without overriding it, then loads it.
 */
#include "log_time_zone.h"

#include <cstdlib>
#include <ctime>

namespace quenta {

void pin_log_time_zone() {
  setenv("TZ", ":/etc/localtime", 0);
  tzset();
}

} // namespace quenta
