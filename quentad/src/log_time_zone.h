// The time zone of the log's time stamps, looked up once.
//
// glog stamps every line with the local time and works out the offset from
// UTC with mktime, and glibc's mktime looks the time zone up again on each
// call: with TZ unset it stats /etc/localtime for every log line (and reads
// it again when the file changed), a file-system look-up per line on paths
// that log once per route. With TZ naming the zone file glibc reads it once
// and from then on only compares TZ's text.
#pragma once

namespace quenta {

// Sets TZ to the system's zone file (":/etc/localtime") when it is unset, so
// that the time stamps keep showing the system's local time, and loads it; a
// change of the system's zone shows in them after a restart. A TZ that is
// set is kept as it is. To be called before any thread starts: changing the
// environment is not safe while other threads read it.
void pin_log_time_zone();

} // namespace quenta
