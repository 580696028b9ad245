// Role requests from an independent controller client: two controllers made
// with os-ken's message parser connect to a test application acting as a
// datapath, ask for roles with generation ids and watch the asynchronous
// messages the application broadcasts (role_controllers.py checks each step).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>
#include <thread>

#include <velt/common/cvelbase.h>
#include <velt/common/openflow/cofmatch.h>
#include <velt/common/openflow/cofport.h>
#include <velt/common/openflow/messages/cofmsg_barrier.h>

#include "../oftrans/sock_util.h"

namespace {
using namespace oftrans_test;
using velt::cauxid;
using velt::cvelctl;
namespace of = velt::openflow;

// Before it answers a barrier whose xid has 0xb0 as its top byte, it sends a
// packet-in, a flow-removed and a port-status to every controller, each
// tagged with the xid's low 24 bits (buffer id, cookie, port number).
class broadcasting_datapath : public velt::cvelbase {
public:
  broadcasting_datapath() { versionbitmap.add_ofp_version(4); }
  ~broadcasting_datapath() override { shutdown(); }
  void handle_barrier_request(cvelctl &ctl, const cauxid &auxid, of::cofmsg_barrier_request &m) override {
    if (m.get_xid() >> 24 == 0xb0) {
      const uint32_t tag = m.get_xid() & 0xffffff;
      const uint8_t frame[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02, 0, 0, 0, 0, 1, 0x88, 0xb5};
      send_packet_in_message(cauxid(0), tag, sizeof(frame), 0, 0, 0, 1, of::cofmatch(4), frame, sizeof(frame));
      send_flow_removed_message(cauxid(0), of::cofmatch(4), tag, 100, 0, 0, 5, 0, 10, 0, 7, 700);
      of::cofport port(4);
      port.set_port_no(tag);
      port.set_name("p1");
      send_port_status_message(cauxid(0), 0, port);
    }
    ctl.send_barrier_reply(auxid, m.get_xid());
  }
};

TEST(SwitchRoles, ControllersAreArbitratedAndFiltered) {
  if (std::system("/usr/bin/python3 -c 'import os_ken.ofproto.ofproto_v1_3_parser' 2>/dev/null") != 0)
    GTEST_SKIP() << "os-ken is not installed";
  broadcasting_datapath app;
  const uint16_t port = free_port();
  app.ctl_sock_listen(velt::csockaddr(AF_INET, "127.0.0.1", port));
  FILE *p = popen(("timeout 60 /usr/bin/python3 " ROLE_CONTROLLERS " " + std::to_string(port) + " 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  std::array<char, 512> buf;
  while (fgets(buf.data(), buf.size(), p))
    out += buf.data();
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("0 failures"), std::string::npos) << out;
}

} // namespace
