// Trunk (LAG) ports, their port-selection criterion and their members.
#include <glog/logging.h>

#include "ofdpa_rpc_service.h"
#include "service_answers.h"

namespace ofdpa_rpcd {

using grpc::Status;

// The lag type is translated into the selection criterion first, so an unsupported type is refused
// before the library is called.
Status OfdpaRpcServiceImpl::ofdpaTrunkCreate(Ctx*, const ofdpa::TrunkCreate* rq,
                                             ofdpa::OfdpaStatus* reply) {
  ofdpaTrunkPortSelection_t selection{};
  if (!lag_type_psc(rq->lag_type(), &selection.psc)) {
    LOG(ERROR) << "ofdpaTrunkCreate: lag type not supported=" << rq->lag_type();
    return refuse("lag type not supported");
  }
  LOG(INFO) << "ofdpaTrunkCreate: creating trunk port with " << rq->lag_id() << " name "
            << rq->name() << " mode " << rq->lag_type();
  // The descriptor needs a writable character pointer, which the const request string does not
  // give, hence the copy. The terminator is in the buffer but not in the size: "uplink" takes 7
  // bytes and is announced as 6. An empty name still yields a valid pointer to the zero byte, with
  // size 0.
  std::vector<char> name(rq->name().begin(), rq->name().end());
  name.push_back('\0');
  ofdpa_buffdesc desc{};
  desc.size = static_cast<uint32_t>(rq->name().size());
  // The descriptor only borrows the buffer, so name must stay alive and unchanged until the create
  // call has returned.
  desc.pstart = name.data();
  const int rv = locked([&] { return ::ofdpaTrunkPortCreate(rq->lag_id(), desc, &selection); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaTrunkDelete(Ctx*, const ofdpa::PortNum* rq,
                                             ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaTrunkDelete";
  const int rv = locked([&] { return ::ofdpaTrunkPortDelete(rq->port_num()); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaTrunkPortPSCSet(Ctx*, const ofdpa::PSC* rq,
                                                 ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaTrunkPortPSCSet";
  // The initial 0 never reaches the library, because the call below is made only after the
  // translation has succeeded.
  uint32_t psc = 0;
  if (!lag_type_psc(rq->lag_type(), &psc)) {
    LOG(ERROR) << "ofdpaTrunkPortPSCSet: lag type not supported=" << rq->lag_type();
    return refuse("lag type not supported");
  }
  const int rv = locked([&] { return ::ofdpaTrunkPortPSCSet(rq->lag_id(), psc); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaPortTrunkGroupSet(Ctx*, const ofdpa::TrunkGroupSet* rq,
                                                   ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaPortTrunkGroupSet";
  // The member port comes first here and the trunk second, the reverse of
  // ofdpaTrunkPortMemberActiveSet. Both are plain numbers, so the compiler would not notice a
  // swap.
  const int rv = locked([&] { return ::ofdpaPortTrunkGroupSet(rq->member(), rq->lag_id()); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

Status OfdpaRpcServiceImpl::ofdpaTrunkPortMemberActiveSet(Ctx*, const ofdpa::PortMemberActiveSet* rq,
                                                          ofdpa::OfdpaStatus* reply) {
  // One request type serves both directions: true is passed as 1 and false as 0, and the log text
  // below says "activating" in either case.
  const uint32_t active = rq->active() ? 1 : 0;
  LOG(INFO) << "ofdpaTrunkPortMemberActiveSet: activating trunk " << rq->lag_id() << " port "
            << rq->member() << " active " << active;
  const int rv = locked([&] {
    return ::ofdpaTrunkPortMemberActiveSet(rq->lag_id(), rq->member(), active);
  });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

} // namespace ofdpa_rpcd
