// A private root directory for fixed absolute paths, removed at the end.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <vornp/vornplib.h>

class TestRoot {
  public:
    TestRoot()
    {
        char tmpl[] = "/tmp/vornp_root_XXXXXX";
        dir_ = mkdtemp(tmpl);
        vornp_path_root_set(dir_.c_str());
    }
    ~TestRoot()
    {
        vornp_path_root_set(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        if (system(cmd.c_str()) != 0)
            perror("rm");
    }
    const std::string &dir() const { return dir_; }
    // Writes a file at an absolute path inside the root, creating directories.
    void write(const std::string &path, const std::string &content) const
    {
        std::string full = dir_ + path;
        std::string cmd = "mkdir -p '" + full.substr(0, full.rfind('/')) + "'";
        if (system(cmd.c_str()) != 0)
            perror("mkdir");
        std::ofstream(full, std::ios::binary) << content;
    }
    std::string read(const std::string &path) const
    {
        std::ifstream in(dir_ + path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

  private:
    std::string dir_;
};
