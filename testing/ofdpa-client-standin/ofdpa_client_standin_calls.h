// The C calls of the stand-in that a simulated switch can take over: name,
// parameter list and argument list. The C functions forward each one (see
// ofdpa_client_standin_forward.h); ofdpa_standin::local holds what they do
// when they stay in this process. ofdpaPortTypeSet is arithmetic on its
// argument and always stays here.
#pragma once

#include "ofdpa_client_standin.h"

// Keeps one list of calls from which matching code is generated, so that declarations and other
// expansions cannot drift apart. A user passes a macro taking three arguments as X and gets one
// expansion per entry; here that yields the prototypes in ofdpa_standin::local. The parameter and
// argument lists carry their own parentheses, which keeps their commas from splitting them and
// lets each be pasted straight after a function name. The argument list must repeat the parameter
// names in the same order. Entries have no separator between them, so X has to supply its own
// semicolon or body.
#define OFDPA_STANDIN_CALLS(X)                                                                                   \
  X(ofdpaClientInitialize, (char *clientName), (clientName))                                                      \
  X(ofdpaBcmCommand, (ofdpa_buffdesc buffer), (buffer))                                                           \
  X(ofdpaFlowAdd, (ofdpaFlowEntry_t * flow), (flow))                                                              \
  X(ofdpaGroupAdd, (ofdpaGroupEntry_t * group), (group))                                                          \
  X(ofdpaGroupBucketEntryAdd, (ofdpaGroupBucketEntry_t * bucket), (bucket))                                       \
  X(ofdpaTunnelTenantCreate, (uint32_t tunnelId, ofdpaTunnelTenantConfig_t * config), (tunnelId, config))         \
  X(ofdpaTunnelTenantDelete, (uint32_t tunnelId), (tunnelId))                                                     \
  X(ofdpaTunnelTenantNextGet, (uint32_t tunnelId, uint32_t * next), (tunnelId, next))                             \
  X(ofdpaTunnelNextHopCreate, (uint32_t nextHopId, ofdpaTunnelNextHopConfig_t * config), (nextHopId, config))     \
  X(ofdpaTunnelNextHopModify, (uint32_t nextHopId, ofdpaTunnelNextHopConfig_t * config), (nextHopId, config))     \
  X(ofdpaTunnelNextHopDelete, (uint32_t nextHopId), (nextHopId))                                                  \
  X(ofdpaTunnelNextHopNextGet, (uint32_t nextHopId, uint32_t * next), (nextHopId, next))                          \
  X(ofdpaTunnelPortCreate, (uint32_t portNum, ofdpa_buffdesc name, ofdpaTunnelPortConfig_t * config),             \
    (portNum, name, config))                                                                                      \
  X(ofdpaTunnelPortDelete, (uint32_t portNum), (portNum))                                                         \
  X(ofdpaTunnelPortNextGet, (uint32_t portNum, uint32_t * next), (portNum, next))                                 \
  X(ofdpaTunnelPortTenantAdd, (uint32_t portNum, uint32_t tunnelId), (portNum, tunnelId))                         \
  X(ofdpaTunnelPortTenantDelete, (uint32_t portNum, uint32_t tunnelId), (portNum, tunnelId))                      \
  X(ofdpaTunnelPortTenantNextGet, (uint32_t portNum, uint32_t tunnelId, uint32_t * next),                         \
    (portNum, tunnelId, next))                                                                                    \
  X(ofdpaTrunkPortCreate, (uint32_t lagId, ofdpa_buffdesc name, ofdpaTrunkPortSelection_t * selection),           \
    (lagId, name, selection))                                                                                     \
  X(ofdpaTrunkPortDelete, (uint32_t lagId), (lagId))                                                              \
  X(ofdpaTrunkPortPSCSet, (uint32_t lagId, uint32_t psc), (lagId, psc))                                           \
  X(ofdpaPortTrunkGroupSet, (uint32_t portNum, uint32_t lagId), (portNum, lagId))                                 \
  X(ofdpaTrunkPortMemberActiveSet, (uint32_t lagId, uint32_t portNum, uint32_t active), (lagId, portNum, active)) \
  X(ofdpaSourceMacLearningSet, (OFDPA_CONTROL_t mode, ofdpaSrcMacLearnModeCfg_t * cfg), (mode, cfg))              \
  X(ofdpaSourceMacLearningGet, (OFDPA_CONTROL_t * mode, ofdpaSrcMacLearnModeCfg_t * cfg), (mode, cfg))            \
  X(ofdpaPortSourceMacLearningSet, (uint32_t portNum, uint32_t mode), (portNum, mode))                            \
  X(ofdpaPortSourceMacLearningGet, (uint32_t portNum, uint32_t * mode), (portNum, mode))                          \
  X(ofdpaPortSourceMacMoveLearningSet, (uint32_t portNum, uint32_t mode), (portNum, mode))                        \
  X(ofdpaPortSourceMacMoveLearningGet, (uint32_t portNum, uint32_t * mode), (portNum, mode))                      \
  X(ofdpaMirrorPortCreate, (uint32_t portNum), (portNum))                                                         \
  X(ofdpaMirrorPortDelete, (uint32_t portNum), (portNum))                                                         \
  X(ofdpaMirrorSourcePortAdd, (uint32_t mirrorPort, uint32_t srcPort, ofdpaMirrorPortConfig_t * config),          \
    (mirrorPort, srcPort, config))                                                                                \
  X(ofdpaMirrorSourcePortDelete, (uint32_t mirrorPort, uint32_t srcPort), (mirrorPort, srcPort))                  \
  X(ofdpaPortKnetCreate, (uint32_t portNum), (portNum))                                                           \
  X(ofdpaPortKnetDelete, (uint32_t portNum), (portNum))                                                           \
  X(ofdpaRxRateSet, (int32_t pps), (pps))

namespace ofdpa_standin {
namespace local {
// For the trunk delete entry this gives OFDPA_ERROR_t ofdpaTrunkPortDelete(uint32_t lagId); and
// args goes unused, though it must be accepted because the list passes three arguments. The return
// type is fixed here, so a call returning anything else, such as the void ofdpaPortTypeSet, would
// not fit the list. There is no extern "C" around these prototypes: with C linkage, a local
// function and the global one of the same name and parameters would be the same function instead
// of two.
#define OFDPA_STANDIN_LOCAL_DECL(name, params, args) OFDPA_ERROR_t name params;
// Definitions must use exactly the parameter types in the list; inside the namespace, a differing
// one would be a new overload and leave the declared function undefined at link time. Qualify
// calls between these functions with local::. An unqualified ofdpaFlowAdd(flow) also finds the
// global function through its argument's type, which makes the call ambiguous, while one taking
// only integers, such as ofdpaTunnelPortDelete(portNum), picks the local version.
OFDPA_STANDIN_CALLS(OFDPA_STANDIN_LOCAL_DECL)
#undef OFDPA_STANDIN_LOCAL_DECL
} // namespace local
} // namespace ofdpa_standin
