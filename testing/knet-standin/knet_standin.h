// Stand-in of the KNET driver's control directory (/proc/bcm/knet/) for the
// KNET port manager's tests: a temporary directory with the control file
// "link", whose content is the last record written to it, as each record is
// written by an open, one write and a close. Nothing here ships.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace quenta::test {

class knet_standin {
public:
  knet_standin() {
    char tmpl[] = "/tmp/knet-standin.XXXXXX";
    const char *made = mkdtemp(tmpl);
    dir_ = made ? std::string(made) + "/" : std::string();
    std::ofstream(link_file()).flush();
  }
  ~knet_standin() {
    unlink(link_file().c_str());
    unlink(log_file().c_str());
    rmdir(dir_.c_str());
  }
  knet_standin(const knet_standin &) = delete;
  knet_standin &operator=(const knet_standin &) = delete;

  // The directory, with its trailing slash, as the manager takes it.
  const std::string &dir() const { return dir_; }
  std::string link_file() const { return dir_ + "link"; }
  // Where client_drivshell records its command lines (KNET_STANDIN_LOG).
  std::string log_file() const { return dir_ + "drivshell.log"; }
  static std::string drivshell() { return KNET_STANDIN_DIR "/client_drivshell"; }

  // The last record, byte for byte.
  std::string last_record() const { return read(link_file()); }
  std::string drivshell_log() const { return read(log_file()); }

private:
  static std::string read(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream os;
    os << f.rdbuf();
    return os.str();
  }

  std::string dir_;
};

} // namespace quenta::test
