/*
 * Stand-in for the OF-DPA client library: the C calls and records that
 * ofdpa-rpcd makes and fills, written from what the server expects of the
 * library. It keeps the objects it is given in process memory (see
 * ofdpa_client_standin_state.h) instead of talking to a switch.
 */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares a plain C interface, with C linkage when a C++ file includes it, for programming flow
   tables, groups, tunnels, trunks, mirroring and MAC learning. A caller fills a record and passes
   its address along with the numeric ID or port it belongs to; results come back through pointer
   parameters. Success or failure travels in the return value, where zero is success and each
   failure code is negative; only ofdpaPortTypeSet returns nothing. Flow, tunnel port and bucket
   records hold unions, so writer and reader must agree on the active member. */
typedef enum {
  OFDPA_E_NONE = 0,
  OFDPA_E_RPC = -20,
  OFDPA_E_INTERNAL = -21,
  OFDPA_E_PARAM = -22,
  OFDPA_E_ERROR = -23,
  OFDPA_E_FULL = -24,
  OFDPA_E_EXISTS = -25,
  OFDPA_E_TIMEOUT = -26,
  OFDPA_E_FAIL = -27,
  OFDPA_E_DISABLED = -28,
  OFDPA_E_UNAVAIL = -29,
  OFDPA_E_NOT_FOUND = -30,
  OFDPA_E_EMPTY = -31,
  OFDPA_E_REQUEST_DENIED = -32,
  OFDPA_NOT_IMPLEMENTED_YET = -33,
} OFDPA_ERROR_t;

/* Length without the NUL, and NUL-terminated characters. */
typedef struct {
  /* The descriptor is passed by value, which copies the pointer but not the characters, so the
     caller's buffer must stay valid during the call. For "lag1", size is 4 while the buffer holds
     5 bytes. */
  uint32_t size;
  char *pstart;
} ofdpa_buffdesc;

typedef struct ofdpaMacAddr_s {
  uint8_t addr[6];
} ofdpaMacAddr_t;

typedef enum {
  OFDPA_DISABLE = 0,
  OFDPA_ENABLE = 1,
} OFDPA_CONTROL_t;

/* Port number types kept in bits 16-31 of a port number. */
enum { OFDPA_PORT_TYPE_PHYSICAL = 0, OFDPA_PORT_TYPE_LOGICAL_TUNNEL = 1 };

/* Values start at 1, so a zero-filled ofdpaTunnelPortConfig_t names neither kind of port and type
   must be set explicitly. */
typedef enum {
  OFDPA_TUNNEL_PORT_TYPE_ENDPOINT = 1,
  OFDPA_TUNNEL_PORT_TYPE_ACCESS = 2,
} OFDPA_TUNNEL_PORT_TYPE_t;

typedef enum {
  OFDPA_TUNNEL_PROTO_VXLAN = 1,
} OFDPA_TUNNEL_PROTO_t;

typedef struct {
  uint32_t proto;
  uint32_t vni;
  uint32_t mcastIp; /* IPv4, host order */
  uint32_t mcastNextHopId;
} ofdpaTunnelTenantConfig_t;

typedef struct {
  uint32_t proto;
  ofdpaMacAddr_t srcAddr;
  ofdpaMacAddr_t dstAddr;
  uint32_t physicalPortNum;
  uint16_t vlanId;
} ofdpaTunnelNextHopConfig_t;

typedef struct {
  uint32_t physicalPortNum;
  uint16_t vlanId;
  uint16_t etag;
  uint16_t untagged;
  uint16_t useEtag;
} ofdpaAccessPortConfig_t;

typedef struct {
  uint16_t terminatorUdpDstPort;
  uint16_t initiatorUdpDstPort;
  uint16_t udpSrcPortIfNoEntropy;
  uint16_t useEntropy;
} ofdpaVxlanProtoInfo_t;

typedef struct {
  uint32_t remoteEndpoint; /* IPv4, host order */
  uint32_t localEndpoint;
  uint32_t ttl;
  uint32_t ecmp;
  uint32_t nextHopId;
  ofdpaVxlanProtoInfo_t protocolInfo;
} ofdpaEndpointConfig_t;

/* type tells which member of cfg is in use. The two share storage: access.physicalPortNum occupies
   the same bytes as endpoint.remoteEndpoint, so filling one overwrites the other. */
typedef struct {
  uint32_t type;  /* OFDPA_TUNNEL_PORT_TYPE_t */
  uint32_t proto; /* OFDPA_TUNNEL_PROTO_t */
  union {
    ofdpaAccessPortConfig_t access;
    ofdpaEndpointConfig_t endpoint;
  } cfg;
} ofdpaTunnelPortConfig_t;

/* The values have gaps, with no 40 for instance, so they are identifiers and not array indexes. */
typedef enum {
  OFDPA_FLOW_TABLE_ID_INGRESS_PORT = 0,
  OFDPA_FLOW_TABLE_ID_VLAN = 10,
  OFDPA_FLOW_TABLE_ID_TERMINATION_MAC = 20,
  OFDPA_FLOW_TABLE_ID_UNICAST_ROUTING = 30,
  OFDPA_FLOW_TABLE_ID_BRIDGING = 50,
  OFDPA_FLOW_TABLE_ID_ACL_POLICY = 60,
} OFDPA_FLOW_TABLE_ID_t;

typedef struct {
  struct {
    uint32_t inPort;
    uint32_t inPortMask;
    uint32_t tunnelId;
    uint32_t tunnelIdMask;
    uint32_t endMask; /* last member of the match */
  } match_criteria;
  uint32_t gotoTableId;
} ofdpaIngressPortFlowEntry_t;

/* Unlike the ingress port match, inPort has no mask here, so an entry cannot express a partial
   port match. */
typedef struct {
  struct {
    uint32_t inPort;
    uint16_t vlanId;
    uint16_t vlanIdMask;
  } match_criteria;
  uint32_t gotoTableId;
  uint16_t setVlanIdAction;
  uint16_t newVlanId;
} ofdpaVlanFlowEntry_t;

typedef struct {
  struct {
    uint32_t inPort;
    uint32_t inPortMask;
    uint16_t etherType;
    ofdpaMacAddr_t destMac;
    ofdpaMacAddr_t destMacMask;
    uint16_t vlanId;
    uint16_t vlanIdMask;
  } match_criteria;
  uint32_t gotoTableId;
  uint32_t outputPort;
} ofdpaTerminationMacFlowEntry_t;

typedef struct {
  struct {
    uint16_t etherType;
    uint32_t dstIp4; /* host order */
    uint32_t dstIp4Mask;
  } match_criteria;
  uint32_t gotoTableId;
  uint32_t groupID;
} ofdpaUnicastRoutingFlowEntry_t;

typedef struct {
  struct {
    uint16_t vlanId;
    uint16_t vlanIdMask;
    uint32_t tunnelId;
    uint32_t tunnelIdMask;
    ofdpaMacAddr_t destMac;
    ofdpaMacAddr_t destMacMask;
  } match_criteria;
  uint32_t gotoTableId;
  uint32_t groupID;
  uint32_t tunnelLogicalPort;
  uint32_t outputPort;
} ofdpaBridgingFlowEntry_t;

/* tableId selects the member of flowData: 0 ingress port, 10 VLAN, 20 termination MAC, 30 unicast
   routing, 50 bridging. The ACL policy table has no member here. Clear the whole record before
   filling it, because fields left unset would otherwise hold leftover bytes. */
typedef struct {
  uint32_t tableId; /* OFDPA_FLOW_TABLE_ID_t */
  uint32_t priority;
  union {
    ofdpaIngressPortFlowEntry_t ingressPortFlowEntry;
    ofdpaVlanFlowEntry_t vlanFlowEntry;
    ofdpaTerminationMacFlowEntry_t terminationMacFlowEntry;
    ofdpaUnicastRoutingFlowEntry_t unicastRoutingFlowEntry;
    ofdpaBridgingFlowEntry_t bridgingFlowEntry;
  } flowData;
  uint32_t hard_time;
  uint32_t idle_time;
  uint64_t cookie;
} ofdpaFlowEntry_t;

typedef struct {
  uint32_t groupId;
} ofdpaGroupEntry_t;

/* No field names the active member of bucketData, so it has to follow from the group that groupId
   refers to. Buckets are added one at a time, separately from ofdpaGroupAdd, and bucketIndex tells
   apart those of one group. */
typedef struct {
  uint32_t groupId;
  uint32_t bucketIndex;
  uint32_t referenceGroupId;
  union {
    struct {
      uint32_t outputPort;
      uint32_t popVlanTag;
    } l2Interface;
    struct {
      ofdpaMacAddr_t srcMac;
      ofdpaMacAddr_t dstMac;
      uint32_t vlanId;
    } l3Unicast;
    struct {
      uint32_t outputPort;
    } l2Overlay;
  } bucketData;
} ofdpaGroupBucketEntry_t;

typedef struct {
  uint32_t psc; /* port-selection criterion */
} ofdpaTrunkPortSelection_t;

typedef struct {
  uint32_t destPortNum;
} ofdpaSrcMacLearnModeCfg_t;

typedef struct {
  uint32_t mirrorType; /* 0 ingress, 1 egress, 2 both */
} ofdpaMirrorPortConfig_t;

OFDPA_ERROR_t ofdpaClientInitialize(char *clientName);
OFDPA_ERROR_t ofdpaBcmCommand(ofdpa_buffdesc buffer);

/* The record pointer is not const, so the signature does not promise that the caller's record
   stays unchanged. */
OFDPA_ERROR_t ofdpaFlowAdd(ofdpaFlowEntry_t *flow);
OFDPA_ERROR_t ofdpaGroupAdd(ofdpaGroupEntry_t *group);
OFDPA_ERROR_t ofdpaGroupBucketEntryAdd(ofdpaGroupBucketEntry_t *bucket);

OFDPA_ERROR_t ofdpaTunnelTenantCreate(uint32_t tunnelId, ofdpaTunnelTenantConfig_t *config);
OFDPA_ERROR_t ofdpaTunnelTenantDelete(uint32_t tunnelId);
/* A walk passes each result back in as the next tunnelId and stops on any return other than
   OFDPA_E_NONE, since the output has no reserved end value. */
OFDPA_ERROR_t ofdpaTunnelTenantNextGet(uint32_t tunnelId, uint32_t *nextTunnelId);
OFDPA_ERROR_t ofdpaTunnelNextHopCreate(uint32_t nextHopId, ofdpaTunnelNextHopConfig_t *config);
OFDPA_ERROR_t ofdpaTunnelNextHopModify(uint32_t nextHopId, ofdpaTunnelNextHopConfig_t *config);
OFDPA_ERROR_t ofdpaTunnelNextHopDelete(uint32_t nextHopId);
OFDPA_ERROR_t ofdpaTunnelNextHopNextGet(uint32_t nextHopId, uint32_t *nextNextHopId);
OFDPA_ERROR_t ofdpaTunnelPortCreate(uint32_t portNum, ofdpa_buffdesc name,
                                    ofdpaTunnelPortConfig_t *config);
OFDPA_ERROR_t ofdpaTunnelPortDelete(uint32_t portNum);
OFDPA_ERROR_t ofdpaTunnelPortNextGet(uint32_t portNum, uint32_t *nextPortNum);
OFDPA_ERROR_t ofdpaTunnelPortTenantAdd(uint32_t portNum, uint32_t tunnelId);
OFDPA_ERROR_t ofdpaTunnelPortTenantDelete(uint32_t portNum, uint32_t tunnelId);
/* Only a tunnel ID is written back, so a walk stays on the given portNum while tunnelId advances. */
OFDPA_ERROR_t ofdpaTunnelPortTenantNextGet(uint32_t portNum, uint32_t tunnelId,
                                           uint32_t *nextTunnelId);
/* Changes the number in place. With the type kept in bits 16-31, port 5 as a logical tunnel port
   is 0x00010005, or 65541. */
void ofdpaPortTypeSet(uint32_t *portNum, uint32_t type);

OFDPA_ERROR_t ofdpaTrunkPortCreate(uint32_t lagId, ofdpa_buffdesc name,
                                   ofdpaTrunkPortSelection_t *selection);
OFDPA_ERROR_t ofdpaTrunkPortDelete(uint32_t lagId);
OFDPA_ERROR_t ofdpaTrunkPortPSCSet(uint32_t lagId, uint32_t psc);
/* The port comes first here, but ofdpaTrunkPortMemberActiveSet takes the trunk first. Both are
   uint32_t, so swapped arguments compile without complaint. */
OFDPA_ERROR_t ofdpaPortTrunkGroupSet(uint32_t portNum, uint32_t lagId);
OFDPA_ERROR_t ofdpaTrunkPortMemberActiveSet(uint32_t lagId, uint32_t portNum, uint32_t active);

OFDPA_ERROR_t ofdpaSourceMacLearningSet(OFDPA_CONTROL_t mode, ofdpaSrcMacLearnModeCfg_t *cfg);
OFDPA_ERROR_t ofdpaSourceMacLearningGet(OFDPA_CONTROL_t *mode, ofdpaSrcMacLearnModeCfg_t *cfg);
OFDPA_ERROR_t ofdpaPortSourceMacLearningSet(uint32_t portNum, uint32_t mode);
OFDPA_ERROR_t ofdpaPortSourceMacLearningGet(uint32_t portNum, uint32_t *mode);
OFDPA_ERROR_t ofdpaPortSourceMacMoveLearningSet(uint32_t portNum, uint32_t mode);
OFDPA_ERROR_t ofdpaPortSourceMacMoveLearningGet(uint32_t portNum, uint32_t *mode);

OFDPA_ERROR_t ofdpaMirrorPortCreate(uint32_t portNum);
OFDPA_ERROR_t ofdpaMirrorPortDelete(uint32_t portNum);
/* The mirror port precedes the source port; both are plain uint32_t, so the compiler cannot catch
   a swap. */
OFDPA_ERROR_t ofdpaMirrorSourcePortAdd(uint32_t mirrorPort, uint32_t srcPort,
                                       ofdpaMirrorPortConfig_t *config);
OFDPA_ERROR_t ofdpaMirrorSourcePortDelete(uint32_t mirrorPort, uint32_t srcPort);

OFDPA_ERROR_t ofdpaPortKnetCreate(uint32_t portNum);
OFDPA_ERROR_t ofdpaPortKnetDelete(uint32_t portNum);
OFDPA_ERROR_t ofdpaRxRateSet(int32_t pps);

#ifdef __cplusplus
}
#endif
