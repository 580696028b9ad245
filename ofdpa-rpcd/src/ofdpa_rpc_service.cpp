/*
 * Brings the service up and holds the helpers its handlers share. Construction retries the client
 * initialisation until it succeeds or the attempts run out, and only then, unless disabled, turns
 * on source MAC learning. These first library calls take no lock, since no handler can run before
 * the object is built and registered.
 */
#include "ofdpa_rpc_service.h"

#include <thread>

#include <glog/logging.h>

#include "service_answers.h"

namespace ofdpa_rpcd {

namespace {
// The reserved OpenFlow CONTROLLER port: learnt addresses go to the controller.
constexpr uint32_t controller_port = 0xfffffffdu;
} // namespace

// client_name_bytes_ is built from client_name_, which works because the class declares
// client_name_ first and members are initialised in declaration order.
OfdpaRpcServiceImpl::OfdpaRpcServiceImpl(const service_options& options)
    : state_names_{"disable", "block", "listen", "learn", "forward"},
      client_name_bytes_(client_name_.begin(), client_name_.end()) {
  client_name_bytes_.push_back('\0');
  initialize_client(options);
  if (!options.disable_srcmac_learning)
    enable_source_mac_learning();
}

OfdpaRpcServiceImpl::~OfdpaRpcServiceImpl() = default;

void OfdpaRpcServiceImpl::initialize_client(const service_options& options) {
  // With the defaults of 31 attempts and 1000 ms there are 30 pauses, so about 30 seconds plus the
  // calls themselves. A limit of 0 still makes one attempt.
  for (unsigned attempt = 1;; ++attempt) {
    const int rv = ::ofdpaClientInitialize(client_name_bytes_.data());
    VLOG(1) << "OfdpaRpcServiceImpl: ofdpaClientInitialize rv=" << rv;
    if (rv == 0)
      return;
    if (attempt >= options.init_attempts) {
      LOG(ERROR) << "Failed to init api. rv=" << rv;
      // A check, not assert(): it must end the process in release builds too.
      CHECK(rv == 0) << "api init failed";
    }
    std::this_thread::sleep_for(options.init_pause); // resumes after signals
  }
}

void OfdpaRpcServiceImpl::enable_source_mac_learning() {
  OFDPA_CONTROL_t mode = OFDPA_DISABLE;
  ofdpaSrcMacLearnModeCfg_t cfg{};
  int rv = ::ofdpaSourceMacLearningGet(&mode, &cfg);
  // Learning that is already on is left as it is, including its destination port.
  if (rv == 0 && mode == OFDPA_ENABLE)
    return;
  if (rv == 0) {
    cfg = ofdpaSrcMacLearnModeCfg_t{};
    cfg.destPortNum = controller_port;
    rv = ::ofdpaSourceMacLearningSet(OFDPA_ENABLE, &cfg);
  }
  // Reached when either the query or the change failed. The service carries on without learning.
  if (rv != 0)
    LOG(ERROR) << "OfdpaRpcServiceImpl: failed to enable source mac learning";
}

grpc::Status OfdpaRpcServiceImpl::sendOfdpaBcmCommand(const std::string& command) {
  std::vector<char> text(command.begin(), command.end());
  text.push_back('\0');
  ofdpa_buffdesc buffer{};
  // The size leaves out the terminator: a command of 3 characters gives size 3 over a buffer of 4
  // bytes.
  buffer.size = static_cast<uint32_t>(command.size());
  buffer.pstart = text.data();
  const int rv = ::ofdpaBcmCommand(buffer);
  if (rv == 0)
    return grpc::Status::OK;
  return grpc::Status(grpc::StatusCode::INTERNAL, std::to_string(rv));
}

std::vector<uint16_t> OfdpaRpcServiceImpl::stg_ids() const {
  // Returns a copy in ascending order, which the caller can walk without the lock. The mutex is
  // not recursive, so a thread already holding it must not call this.
  std::lock_guard<std::mutex> lock(api_mutex_);
  return {stg_ids_.begin(), stg_ids_.end()};
}

} // namespace ofdpa_rpcd
