// The time stamps of quentad's log with the time zone pinned at start: in
// the system's local time, and from a zone file read once. Each case runs
// in a child process with a mount namespace of its own, where
// /etc/localtime holds a zone of the case's choosing; after the first line
// the file is rewritten with another zone. A C library that looks the zone
// up for every line notices and stamps the next lines in the new zone.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <glog/logging.h>
#include <gtest/gtest.h>

#include "log_time_zone.h"

namespace {

const char *const kolkata = "/usr/share/zoneinfo/Asia/Kolkata"; // +05:30, no DST
const char *const utc = "/usr/share/zoneinfo/Etc/UTC";

int minutes_of_day(time_t t, long offset_minutes) {
  return static_cast<int>(((t / 60 + offset_minutes) % 1440 + 1440) % 1440);
}

// Minutes past midnight of a glog line's stamp ("I20261219 06:10:28.370038 ...").
int stamp_minutes(const std::string &line) {
  const size_t blank = line.find(' ');
  if (blank == std::string::npos || line.size() < blank + 6)
    return -1;
  return std::stoi(line.substr(blank + 1, 2)) * 60 + std::stoi(line.substr(blank + 4, 2));
}

std::string file_text(const char *path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool write_file(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}

struct tz_case {
  const char *name;
  const char *tz;  // TZ before start-up, null for unset
  bool pinned;     // pin_log_time_zone at start-up
  long before_min; // the stamps' offset from UTC in minutes, first zone file
  long after_min;  // ... after the file was rewritten with UTC
};

// In the child: /etc/localtime holds Kolkata, the log writes one line, the
// file becomes UTC, the log writes two more (the first of them may still
// carry the old zone where the library loads the new one while stamping
// it). Exit status 0 when the first and the last line carry the expected
// offsets, with what the stamps showed on standard output otherwise.
[[noreturn]] void run_case(const tz_case &c, const std::string &dir) {
  const std::string zone = dir + "/zone", log = dir + "/log";
  auto give_up = [](const std::string &why) {
    std::printf("%s\n", why.c_str());
    std::fflush(stdout);
    _exit(2);
  };
  // Read first: /etc/localtime may be a link to one of them, which the
  // mount then covers.
  const std::string first_zone = file_text(kolkata), second_zone = file_text(utc);
  if (first_zone.empty() || second_zone.empty())
    give_up("cannot read the zone files");
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    give_up("no mount namespace");
  if (!write_file(zone, first_zone) || mount(zone.c_str(), "/etc/localtime", nullptr, MS_BIND, nullptr) != 0)
    give_up("cannot put a zone file on /etc/localtime");
  if (c.tz)
    setenv("TZ", c.tz, 1);
  else
    unsetenv("TZ");
  if (c.pinned)
    quenta::pin_log_time_zone();

  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || dup2(fd, STDERR_FILENO) < 0)
    give_up("cannot send the log to a file");
  FLAGS_logtostderr = true;
  google::InitGoogleLogging("log_time_zone_test");

  time_t first_from = time(nullptr);
  LOG(INFO) << "first line";
  time_t first_to = time(nullptr);

  // Another zone in the same file, with another modification time.
  if (!write_file(zone, second_zone))
    give_up("cannot rewrite the zone file");
  timespec old[2] = {{0, UTIME_OMIT}, {first_from - 3600, 0}};
  utimensat(AT_FDCWD, zone.c_str(), old, 0);

  LOG(INFO) << "second line";
  time_t last_from = time(nullptr);
  LOG(INFO) << "last line";
  time_t last_to = time(nullptr);

  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);)
    lines.push_back(l);
  if (lines.size() != 3)
    give_up("the log has " + std::to_string(lines.size()) + " lines");
  auto shows = [](const std::string &line, time_t from, time_t to, long offset) {
    const int m = stamp_minutes(line);
    return m == minutes_of_day(from, offset) || m == minutes_of_day(to, offset);
  };
  bool ok = shows(lines[0], first_from, first_to, c.before_min) && shows(lines[2], last_from, last_to, c.after_min);
  if (!ok)
    std::printf("UTC at the lines: %s, %s; log:\n%s\n%s\n%s\n", std::to_string(minutes_of_day(first_from, 0)).c_str(),
                std::to_string(minutes_of_day(last_from, 0)).c_str(), lines[0].c_str(), lines[1].c_str(),
                lines[2].c_str());
  std::fflush(stdout);
  _exit(ok ? 0 : 1);
}

TEST(log_time_zone, stamps_in_local_time_from_a_zone_file_read_once) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a mount namespace";
  for (const char *f : {kolkata, utc})
    if (access(f, R_OK) != 0)
      GTEST_SKIP() << "no " << f << " (tzdata)";

  const tz_case cases[] = {
      {"pinned", nullptr, true, 330, 330},
      // What pinning saves: without it every line looks at the file again.
      {"unset", nullptr, false, 330, 0},
      // A zone the environment names is the operator's: kept.
      {"given", ":/usr/share/zoneinfo/Asia/Tokyo", true, 540, 540},
  };
  for (const tz_case &c : cases) {
    SCOPED_TRACE(c.name);
    char tmpl[] = "/tmp/log_time_zone_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(tmpl));
    const std::string dir = tmpl;
    int out[2];
    ASSERT_EQ(0, pipe(out));
    const pid_t child = fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
      close(out[0]);
      dup2(out[1], STDOUT_FILENO);
      run_case(c, dir);
    }
    close(out[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = read(out[0], buf, sizeof(buf))) > 0;)
      said.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    unlink((dir + "/zone").c_str());
    unlink((dir + "/log").c_str());
    rmdir(dir.c_str());
  }
}

} // namespace
