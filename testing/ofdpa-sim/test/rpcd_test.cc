// ofdpa-rpcd, the real program, over the OF-DPA client stand-in handing its
// calls to the simulated switch: what a gRPC call creates is in the switch's
// dump next to what OpenFlow programmed, and OpenFlow sees it (a trunk is a
// port, and a group may name it).
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <velt/ofdpa/velt_ofdpa_fm_driver.h>

#include "api/ofdpa.grpc.pb.h"
#include "line_socket.h"
#include "sim_fixture.h"

namespace {

using sim_test::eventually;

// One ofdpa-rpcd whose stand-in talks to the switch at `sim_socket`.
class rpcd_process {
public:
  // Starts the daemon in a child process with its own directory for socket and log. The strings
  // are built before the fork, so the child has only a few system calls to make before it becomes
  // the daemon.
  explicit rpcd_process(const std::string &sim_socket) {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/ofdpa-rpcd-sim-XXXXXX";
    dir_ = mkdtemp(tmpl);
    socket_ = dir_ + "/rpcd.sock";
    log_ = dir_ + "/stderr";
    const std::string listen = "--listen=unix:" + socket_;
    const std::string env = std::string("OFDPA_SIM_SOCKET=") + sim_socket;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The death signal covers only a parent that dies after prctl. One that died earlier has
      // already handed the child to another process, which the changed parent pid shows.
      if (getppid() != parent)
        _exit(1);
      const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      // Both output streams go to the one log file, since wait_serving and the failure messages
      // read it from there.
      if (log < 0 || dup2(log, 1) < 0 || dup2(log, 2) < 0)
        _exit(127);
      // putenv keeps the pointer and makes no copy, so env has to stay alive until execl has
      // passed the environment on.
      putenv(const_cast<char *>(env.c_str()));
      execl(OFDPA_RPCD_BINARY, "ofdpa-rpcd", listen.c_str(), "--logtostderr", static_cast<char *>(nullptr));
      _exit(127);
    }
  }
  ~rpcd_process() {
    // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      // Reaps the child before its files are removed, so that it can't create any afterwards;
      // rmdir works only on an empty directory.
      waitpid(pid_, nullptr, 0);
    }
    ::unlink(socket_.c_str());
    ::unlink(log_.c_str());
    ::rmdir(dir_.c_str());
  }
  // Polls the log text for up to 40 seconds, so it depends on the daemon's wording of that line
  // and on --logtostderr.
  bool wait_serving() {
    return eventually([&] { return log().find("Server listening on") != std::string::npos; },
                      std::chrono::seconds(40));
  }
  std::unique_ptr<ofdpa::OfdpaRpc::Stub> stub() {
    return ofdpa::OfdpaRpc::NewStub(grpc::CreateChannel("unix:" + socket_, grpc::InsecureChannelCredentials()));
  }
  // Reads the whole file afresh at each call. Before the child has created it the result is an
  // empty string, so polling may start at once.
  std::string log() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  std::string dir_, socket_, log_;
  pid_t pid_ = -1;
};

class rpcd_over_the_switch : public sim_test::sim_fixture {};

TEST_F(rpcd_over_the_switch, grpc_calls_change_the_switch_dump) {
  rpcd_process rpcd(sim->socket_path());
  ASSERT_TRUE(rpcd.wait_serving()) << rpcd.log();
  auto stub = rpcd.stub();
  // ofdpa-rpcd switched learning on as it started.
  EXPECT_EQ(client().dump({"learning"}), "learning mode=enabled dest=controller\n");

  // A trunk group for the LAG is refused while the switch has no such trunk.
  velt::openflow::velt_ofdpa_fm_driver fm;
  // The xid is kept because an error is looked up by the message it answers, once sync has
  // returned.
  const uint32_t early = ctl->group_mod(fm.enable_group_l2_trunk_interface(4, 0x20001, 10, false, false));
  ASSERT_TRUE(ctl->sync());
  ASSERT_TRUE(ctl->error_for(early));

  // Runs any of the stub's calls by member pointer. Each call gets a fresh ClientContext, as gRPC
  // doesn't allow one to be reused. The transport's status is checked here, while the switch's own
  // status is returned to the caller.
  auto call = [&](auto method, const auto &request) {
    grpc::ClientContext ctx;
    ofdpa::OfdpaStatus reply;
    const grpc::Status s = ((*stub).*method)(&ctx, request, &reply);
    EXPECT_TRUE(s.ok()) << s.error_message();
    return reply.status();
  };
  ofdpa::TrunkCreate trunk;
  trunk.set_lag_id(0x20001);
  trunk.set_name("bond0");
  trunk.set_lag_type(ofdpa::LagType_8023AD);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaTrunkCreate, trunk), 0);
  ofdpa::TrunkGroupSet member;
  member.set_lag_id(0x20001);
  member.set_member(1);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaPortTrunkGroupSet, member), 0);
  ofdpa::PortMemberActiveSet active;
  active.set_lag_id(0x20001);
  active.set_member(1);
  active.set_active(true);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaTrunkPortMemberActiveSet, active), 0);
  ofdpa::StgId stg;
  stg.set_id(5);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaStgCreate, stg), 0);
  ofdpa::Pps pps;
  pps.set_pps(1024);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaRxRateSet, pps), 0);
  ofdpa::PortNum knet;
  knet.set_port_num(2);
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaPortKnetCreate, knet), 0);
  // The refusal travels inside the reply: the gRPC call itself still succeeds.
  EXPECT_EQ(call(&ofdpa::OfdpaRpc::Stub::ofdpaPortKnetCreate, knet), -25); // exists

  // Lines come in the dump's order, not that of the request: knet is printed before rx-rate. Group
  // stg 1 is there without a call from this test.
  EXPECT_EQ(client().dump({"trunk", "stg", "rx-rate", "knet"}),
            "trunk 0x20001 name=bond0 psc=3 members=1:active\n"
            "stg 1 vlans=none ports=none\n"
            "stg 5 vlans=none ports=all:forward\n"
            "knet 2\n"
            "rx-rate 1024\n");

  // The trunk is a port of the switch now, and groups may name it.
  ASSERT_TRUE(eventually([&] { return ctl->port_statuses().size() >= 2; }));
  const auto statuses = ctl->port_statuses();
  // Reason 0 is a port added and 2 a port modified. Only the first and last messages are checked,
  // so further changes in between do no harm.
  EXPECT_EQ(statuses[0].reason, 0);
  EXPECT_EQ(statuses[0].port, 0x20001u);
  EXPECT_EQ(statuses[0].name, "bond0");
  EXPECT_EQ(statuses[0].state & 1, 1u); // no active member yet
  EXPECT_EQ(statuses.back().reason, 2);
  EXPECT_EQ(statuses.back().state & 1, 0u);
  // The same message as the early one, accepted now that the trunk exists. Its group id 0xc00a0001
  // is type 12, VLAN 10 (0x00a) and the low 16 bits of 0x20001.
  const uint32_t late = ctl->group_mod(fm.enable_group_l2_trunk_interface(4, 0x20001, 10, false, false));
  ASSERT_TRUE(ctl->sync());
  EXPECT_FALSE(ctl->error_for(late));
  EXPECT_EQ(client().dump({"group"}),
            "group 0xc00a0001 l2_trunk_interface type=indirect "
            "buckets=[set_field(allow_vlan_translation=0),output(0x20001)]\n");
}

TEST_F(rpcd_over_the_switch, rpcd_waits_for_a_switch_that_is_not_there_yet) {
  sim->kill_now();
  rpcd_process rpcd(sim->socket_path());
  // Absence can't be polled for, so the test waits a fixed time and then checks that the daemon
  // has not announced itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(rpcd.log().find("Server listening on"), std::string::npos);
  sim->restart();
  ASSERT_TRUE(rpcd.wait_serving()) << rpcd.log();
  EXPECT_EQ(client().dump({"learning"}), "learning mode=enabled dest=controller\n");
}

} // namespace
