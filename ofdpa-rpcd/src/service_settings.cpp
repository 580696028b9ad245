// Source-MAC learning, mirroring, KNET interfaces and the CPU receive rate.
#include <glog/logging.h>

#include "ofdpa_rpc_service.h"
#include "service_answers.h"

namespace ofdpa_rpcd {

using grpc::Status;

namespace {
// ofdpa_rpc_service.cpp has its own copy for the learning it enables at startup. Change both
// together, or a later RPC would send learnt addresses to a different port.
constexpr uint32_t controller_port = 0xfffffffdu;
} // namespace

Status OfdpaRpcServiceImpl::ofdpaSourceMacLearningSet(Ctx*, const ofdpa::SrcMacLearning* rq,
                                                      ofdpa::OfdpaStatus*) {
  ofdpaSrcMacLearnModeCfg_t cfg{};
  // The destination is filled in for disabling too, so the library gets the same configuration
  // either way.
  cfg.destPortNum = controller_port;
  const OFDPA_CONTROL_t mode = rq->enable() ? OFDPA_ENABLE : OFDPA_DISABLE;
  // The lock is released once the library call returns, before its result is translated. The reply
  // message stays empty; the outcome is the call status alone.
  return learning_answer(locked([&] { return ::ofdpaSourceMacLearningSet(mode, &cfg); }));
}

Status OfdpaRpcServiceImpl::ofdpaSourceMacLearningGet(Ctx*, const ofdpa::Empty*,
                                                      ofdpa::SrcMacLearning* reply) {
  OFDPA_CONTROL_t mode = OFDPA_DISABLE;
  ofdpaSrcMacLearnModeCfg_t cfg{};
  const int rv = locked([&] { return ::ofdpaSourceMacLearningGet(&mode, &cfg); });
  // The mode is copied only after a successful query, since otherwise it still holds the initial
  // OFDPA_DISABLE and would pass for a real answer.
  if (rv == 0)
    reply->set_enable(mode == OFDPA_ENABLE);
  // 0 gives OK, OFDPA_E_PARAM gives INVALID_ARGUMENT, and anything else gives INTERNAL with an
  // empty message.
  return learning_answer(rv);
}

Status OfdpaRpcServiceImpl::ofdpaPortSourceMacLearningSet(Ctx*, const ofdpa::PortSrcMacLearning* rq,
                                                          ofdpa::OfdpaStatus*) {
  return learning_answer(locked([&] {
    // Port and mode go through unchecked, so whether they are acceptable is for the library's
    // result to say.
    return ::ofdpaPortSourceMacLearningSet(rq->port_num(), rq->l2_learn());
  }));
}

Status OfdpaRpcServiceImpl::ofdpaPortSourceMacLearningGet(Ctx*, const ofdpa::PortNum* rq,
                                                          ofdpa::PortSrcMacLearning* reply) {
  uint32_t mode = 0;
  const int rv = locked([&] { return ::ofdpaPortSourceMacLearningGet(rq->port_num(), &mode); });
  // As in the global query, a failed call must not report the initial 0 as the port's mode.
  if (rv == 0)
    reply->set_l2_learn(mode);
  return learning_answer(rv);
}

Status OfdpaRpcServiceImpl::ofdpaPortSourceMacMoveLearningSet(Ctx*, const ofdpa::PortSrcMacLearning* rq,
                                                              ofdpa::OfdpaStatus*) {
  return learning_answer(locked([&] {
    // Uses the same request message as ofdpaPortSourceMacLearningSet but changes a separate
    // setting, so setting one does not go through the other's library call.
    return ::ofdpaPortSourceMacMoveLearningSet(rq->port_num(), rq->l2_learn());
  }));
}

Status OfdpaRpcServiceImpl::ofdpaPortSourceMacMoveLearningGet(Ctx*, const ofdpa::PortNum* rq,
                                                              ofdpa::PortSrcMacLearning* reply) {
  uint32_t mode = 0;
  // The query has to match the setter above: it reads the move-learning mode, not the plain
  // learning mode, although both travel in l2_learn.
  const int rv = locked([&] { return ::ofdpaPortSourceMacMoveLearningGet(rq->port_num(), &mode); });
  if (rv == 0)
    reply->set_l2_learn(mode);
  return learning_answer(rv);
}

Status OfdpaRpcServiceImpl::ofdpaMirrorSourcePortAdd(Ctx*, const ofdpa::MirrorSourcePortAdd* rq,
                                                     ofdpa::OfdpaStatus* reply) {
  // Only a missing config is refused. One that is present but holds default values passes, and its
  // mirror type is left to the library to judge.
  if (!rq->has_config())
    return refuse_param(reply, OFDPA_E_PARAM, "config not specified");
  ofdpaMirrorPortConfig_t config{};
  config.mirrorType = static_cast<uint32_t>(rq->config().ofdpa_mirror_port_type());
  return status_answer(reply, locked([&] {
    // The destination port comes first and the source second. Both are plain port numbers, so
    // swapping them would still compile and mirror the wrong way round. A port message left out of
    // the request reads as 0.
    return ::ofdpaMirrorSourcePortAdd(rq->mirror_dst_port_num().port_num(),
                                    rq->mirror_src_port_num().port_num(), &config);
  }));
}

Status OfdpaRpcServiceImpl::ofdpaMirrorSourcePortDelete(Ctx*, const ofdpa::MirrorSourcePortDelete* rq,
                                                        ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] {
    // Same argument order as in the add, but no configuration is needed to remove a source.
    return ::ofdpaMirrorSourcePortDelete(rq->mirror_dst_port_num().port_num(),
                                       rq->mirror_src_port_num().port_num());
  }));
}

Status OfdpaRpcServiceImpl::ofdpaMirrorPortCreate(Ctx*, const ofdpa::PortNum* rq,
                                                  ofdpa::OfdpaStatus* reply) {
  // The library call is an argument of status_answer, so it has finished and the mutex is free
  // before the reply is written.
  return status_answer(reply, locked([&] { return ::ofdpaMirrorPortCreate(rq->port_num()); }));
}

Status OfdpaRpcServiceImpl::ofdpaMirrorPortDelete(Ctx*, const ofdpa::PortNum* rq,
                                                  ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] { return ::ofdpaMirrorPortDelete(rq->port_num()); }));
}

Status OfdpaRpcServiceImpl::ofdpaPortKnetCreate(Ctx*, const ofdpa::PortNum* rq,
                                                ofdpa::OfdpaStatus* reply) {
  // The call status is OK even when the library refuses the port; its result code travels in the
  // reply, in contrast to the learning calls.
  return status_answer(reply, locked([&] { return ::ofdpaPortKnetCreate(rq->port_num()); }));
}

Status OfdpaRpcServiceImpl::ofdpaPortKnetDelete(Ctx*, const ofdpa::PortNum* rq,
                                                ofdpa::OfdpaStatus* reply) {
  return status_answer(reply, locked([&] { return ::ofdpaPortKnetDelete(rq->port_num()); }));
}

Status OfdpaRpcServiceImpl::ofdpaRxRateSet(Ctx*, const ofdpa::Pps* rq, ofdpa::OfdpaStatus* reply) {
  LOG(INFO) << "ofdpaRxRateSet";
  // The result is kept in a variable so that it can be logged outside the lock. The rate is passed
  // as sent, including 0.
  const int rv = locked([&] { return ::ofdpaRxRateSet(rq->pps()); });
  LOG(INFO) << "rv: " << rv;
  return status_answer(reply, rv);
}

} // namespace ofdpa_rpcd
