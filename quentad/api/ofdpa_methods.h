#pragma once

// The methods of ofdpa.OfdpaRpc in declaration order, with their request and
// reply messages: X(method, request, reply). Code that treats every method
// alike (test servers, recorders, dispatch tables) expands this list instead
// of repeating forty entries.
#define OFDPA_RPC_METHODS(X)                                           \
  X(ofdpaTunnelReset, Empty, OfdpaStatus)                              \
  X(ofdpaTunnelTenantCreate, TunnelTenantCreate, OfdpaStatus)          \
  X(ofdpaTunnelTenantDelete, TunnelId, OfdpaStatus)                    \
  X(ofdpaTunnelPortCreate, TunnelPortCreate, OfdpaStatus)              \
  X(ofdpaTunnelPortDelete, PortNum, OfdpaStatus)                       \
  X(ofdpaTunnelNextHopCreate, TunnelNextHopCreate, OfdpaStatus)        \
  X(ofdpaTunnelNextHopDelete, NextHopId, OfdpaStatus)                  \
  X(ofdpaTunnelNextHopModify, TunnelNextHopCreate, OfdpaStatus)        \
  X(ofdpaTunnelPortTenantAdd, TunnelPortTenantAdd, OfdpaStatus)        \
  X(ofdpaTunnelPortTenantDelete, TunnelPortTenantAdd, OfdpaStatus)     \
  X(ofdpaSourceMacLearningSet, SrcMacLearning, OfdpaStatus)            \
  X(ofdpaSourceMacLearningGet, Empty, SrcMacLearning)                  \
  X(ofdpaPortSourceMacLearningSet, PortSrcMacLearning, OfdpaStatus)    \
  X(ofdpaPortSourceMacLearningGet, PortNum, PortSrcMacLearning)        \
  X(ofdpaPortSourceMacMoveLearningSet, PortSrcMacLearning, OfdpaStatus) \
  X(ofdpaPortSourceMacMoveLearningGet, PortNum, PortSrcMacLearning)    \
  X(ofdpaMirrorSourcePortAdd, MirrorSourcePortAdd, OfdpaStatus)        \
  X(ofdpaMirrorSourcePortDelete, MirrorSourcePortDelete, OfdpaStatus)  \
  X(ofdpaMirrorPortCreate, PortNum, OfdpaStatus)                       \
  X(ofdpaMirrorPortDelete, PortNum, OfdpaStatus)                       \
  X(ofdpaFlowAdd, FlowEntry, OfdpaStatus)                              \
  X(ofdpaFlowDelete, FlowEntry, OfdpaStatus)                           \
  X(ofdpaGroupAdd, GroupEntry, OfdpaStatus)                            \
  X(ofdpaGroupDelete, GroupEntry, OfdpaStatus)                         \
  X(ofdpaGroupBucketEntryAdd, GroupBucketEntry, OfdpaStatus)           \
  X(ofdpaGroupBucketEntryDelete, GroupBucketEntry, OfdpaStatus)        \
  X(ofdpaStgReset, Empty, OfdpaStatus)                                 \
  X(ofdpaStgCreate, StgId, OfdpaStatus)                                \
  X(ofdpaStgDestroy, StgId, OfdpaStatus)                               \
  X(ofdpaStgVlanAdd, StgVlan, OfdpaStatus)                             \
  X(ofdpaStgVlanRemove, StgVlan, OfdpaStatus)                          \
  X(ofdpaStgStatePortSet, StpInterfaceState, OfdpaStatus)              \
  X(ofdpaTrunkCreate, TrunkCreate, OfdpaStatus)                        \
  X(ofdpaTrunkDelete, PortNum, OfdpaStatus)                            \
  X(ofdpaTrunkPortPSCSet, PSC, OfdpaStatus)                            \
  X(ofdpaPortTrunkGroupSet, TrunkGroupSet, OfdpaStatus)                \
  X(ofdpaTrunkPortMemberActiveSet, PortMemberActiveSet, OfdpaStatus)   \
  X(ofdpaPortKnetCreate, PortNum, OfdpaStatus)                         \
  X(ofdpaPortKnetDelete, PortNum, OfdpaStatus)                         \
  X(ofdpaRxRateSet, Pps, OfdpaStatus)
