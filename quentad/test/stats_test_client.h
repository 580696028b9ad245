// Client side of the statistics tests: the generated C++ stub, the Python
// client and a few byte helpers.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <grpcpp/grpcpp.h>

#include "common/empty.pb.h"
#include "common/openconfig-interfaces.pb.h"
#include "statistics/statistics-service.grpc.pb.h"

namespace stats_test {

inline std::shared_ptr<grpc::Channel> channel_to(const std::string &target) {
  grpc::ChannelArguments args;
  args.SetInt(GRPC_ARG_ENABLE_HTTP_PROXY, 0);
  return grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
}

inline std::chrono::system_clock::time_point in_seconds(int s) {
  return std::chrono::system_clock::now() + std::chrono::seconds(s);
}

struct answer {
  grpc::Status status;
  openconfig_interfaces::Interfaces reply;
};

inline answer get_statistics(const std::shared_ptr<grpc::Channel> &channel) {
  auto stub = api::NetworkStatistics::NewStub(channel);
  grpc::ClientContext ctx;
  ctx.set_deadline(in_seconds(10));
  answer a;
  a.status = stub->GetStatistics(&ctx, empty::Empty(), &a.reply);
  return a;
}

inline std::string hex(const std::string &bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string unhex(const std::string &text) {
  std::string out;
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
  return out;
}

// The lines a shell command writes on its standard output.
inline std::vector<std::string> output_lines(const std::string &cmd) {
  std::vector<std::string> lines;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p)
    return lines;
  std::string line;
  for (int c; (c = std::fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty())
    lines.push_back(line);
  pclose(p);
  return lines;
}

// What the Python grpcio client printed for each of `clients` simultaneous
// calls: "OK <reply in hex>" or the status code name.
inline std::vector<std::string> python_calls(const std::string &target, int clients) {
  return output_lines(std::string("/usr/bin/python3 '") + STATS_CLIENT + "' '" +
                      STATS_PYTHON_STUBS + "' '" + target + "' " + std::to_string(clients));
}

} // namespace stats_test
