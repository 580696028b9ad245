#!/usr/bin/python3
"""ofdpa-rpcd against the OF-DPA client stand-in, through the Python stubs.

Usage: ofdpa_rpcd_client_test.py <ofdpa-rpcd> <stub dir> [unittest args]

The stand-in writes every library call as a JSON line to $OFDPA_STANDIN_LOG
and takes scripted results from $OFDPA_STANDIN_SCRIPT ("<function> <result>
[<times>]" lines, 0 times = always).
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

DAEMON = sys.argv[1]
sys.path.insert(0, sys.argv[2])
del sys.argv[1:3]

import grpc  # noqa: E402

import ofdpa_pb2 as pb  # noqa: E402
import ofdpa_pb2_grpc  # noqa: E402

OK = grpc.StatusCode.OK
INVALID = grpc.StatusCode.INVALID_ARGUMENT
INTERNAL = grpc.StatusCode.INTERNAL
UNIMPLEMENTED = grpc.StatusCode.UNIMPLEMENTED
WALKS = {"ofdpaPortTypeSet", "ofdpaTunnelPortNextGet", "ofdpaTunnelPortTenantNextGet",
         "ofdpaTunnelTenantNextGet", "ofdpaTunnelNextHopNextGet"}


def s2s(rv):
    return rv if rv == 0 or -33 <= rv <= -20 else -30


class Daemon:
    """One ofdpa-rpcd process with its own stand-in log and script."""

    def __init__(self, args=(), script=None, listen=None):
        self.dir = tempfile.mkdtemp(prefix="ofdpa-rpcd-")
        self.log = os.path.join(self.dir, "calls.jsonl")
        self.script_path = os.path.join(self.dir, "script")
        self.sock = os.path.join(self.dir, "rpc.sock")
        self.listen = listen or "unix:" + self.sock
        self.seen = 0
        if script:
            self.script(script)
        env = dict(os.environ, OFDPA_STANDIN_LOG=self.log, OFDPA_STANDIN_SCRIPT=self.script_path)
        self.stderr_path = os.path.join(self.dir, "stderr")
        self.stderr_file = open(self.stderr_path, "w")
        self.proc = subprocess.Popen(
            [DAEMON, "--listen", self.listen, "--logtostderr", "-v=1"] + list(args),
            stdout=subprocess.DEVNULL, stderr=self.stderr_file, env=env)
        self.channel = None

    def wait_serving(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if "Server listening on" in self.stderr():
                self.channel = grpc.insecure_channel(
                    self.listen, options=[("grpc.enable_http_proxy", 0)])
                return ofdpa_pb2_grpc.OfdpaRpcStub(self.channel)
            if self.proc.poll() is not None:
                raise AssertionError("ofdpa-rpcd ended:\n" + self.stderr())
            time.sleep(0.05)
        raise AssertionError("ofdpa-rpcd did not start:\n" + self.stderr())

    def script(self, lines):
        tmp = self.script_path + ".new"
        with open(tmp, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.rename(tmp, self.script_path)

    def all_calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [json.loads(line) for line in f if line.strip()]

    def new_calls(self):
        calls = self.all_calls()
        fresh = calls[self.seen:]
        self.seen = len(calls)
        return fresh

    def stderr(self):
        with open(self.stderr_path) as f:
            return f.read()

    def stop(self):
        if self.channel:
            self.channel.close()
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(timeout=20)
        self.stderr_file.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def call(stub, method, request):
    """(status code, details, reply or None)."""
    try:
        reply = getattr(stub, method)(request, timeout=10)
        return OK, "", reply
    except grpc.RpcError as e:
        return e.code(), e.details() or "", None


class ServedTest(unittest.TestCase):
    def setUp(self):
        self.d = Daemon()
        self.stub = self.d.wait_serving()
        self.d.new_calls()  # start-up calls

    def tearDown(self):
        self.d.stop()

    def check_call(self, method, request, want_calls):
        code, details, reply = call(self.stub, method, request)
        self.assertEqual(code, OK, "%s: %s" % (method, details))
        got = self.d.new_calls()
        self.assertEqual([c["fn"] for c in got], [fn for fn, _ in want_calls], method)
        for c, (fn, args) in zip(got, want_calls):
            for k, v in args.items():
                self.assertEqual(c["args"].get(k), str(v), "%s: %s.%s" % (method, fn, k))
        if isinstance(reply, pb.OfdpaStatus) and got:
            self.assertEqual(reply.status, s2s(got[-1]["rv"]), method)
        return reply, got


def mac(v):
    return ":".join("%02x" % ((v >> (8 * (5 - i))) & 0xFF) for i in range(6))


def vxlan_endpoint(nh):
    return pb.OfdpaTunnelPortConfig(
        type=pb.OFDPA_TUNNEL_PORT_TYPE_ENDPOINT, tunnel_proto=pb.OFDPA_TUNNEL_PROTO_VXLAN,
        config=pb.OfdpaTunnelPortConfigData(endpoint_config=pb.OfdpaEndpointConfig(
            remote_endpoint=0xC0000201, local_endpoint=0xC0000202, ttl=64, ecmp=0, next_hop_id=nh,
            info=pb.OfdpaProtoInfo(vxlan_info=pb.OfdpaVxlanProtoInfo(
                terminator_udp_dst_port=4789, initiator_udp_dst_port=4790,
                udp_src_port_if_no_entropy=0, use_entropy=True)))))


def access_port(phys, vlan, untagged=False, use_etag=False):
    return pb.OfdpaTunnelPortConfig(
        type=pb.OFDPA_TUNNEL_PORT_TYPE_ACCESS, tunnel_proto=pb.OFDPA_TUNNEL_PROTO_VXLAN,
        config=pb.OfdpaTunnelPortConfigData(access_port_config=pb.OfdpaAccessPortConfig(
            pysical_port_num=phys, vlan_id=vlan, etag=0, untagged=untagged, use_etag=use_etag)))


def next_hop(nh, vlan=10, src=0x001122334455, dst=0xA1B2C3D4E5F6):
    return pb.TunnelNextHopCreate(next_hop_id=nh, config=pb.OfdpaTunnelNextHopConfig(
        protocol=pb.OFDPA_TUNNEL_PROTO_VXLAN, src_mac_addr=src, dst_mac_addr=dst,
        physical_port_num=3, vlan_id=vlan))


class EveryMethod(ServedTest):
    """Each of the 40 methods with a valid request, in an order that builds
    the objects the later ones use; each request reaches the library with
    its fields converted."""

    def test_every_method(self):
        S = pb.StgId
        steps = [
            ("ofdpaTunnelTenantCreate",
             pb.TunnelTenantCreate(tunnel_id=10, config=pb.OfdpaTunnelTenantConfig(
                 proto=pb.OFDPA_TUNNEL_PROTO_VXLAN, virtual_network_id=5000,
                 mcast_ipv4=0xE0000001, mcast_next_hop_id=7)),
             [("ofdpaTunnelTenantCreate", dict(tunnelId=10, proto=1, vni=5000,
                                               mcastIp=0xE0000001, mcastNextHopId=7))]),
            ("ofdpaTunnelNextHopCreate", next_hop(1),
             [("ofdpaTunnelNextHopCreate", dict(nextHopId=1, proto=1, srcAddr="00:11:22:33:44:55",
                                                dstAddr="a1:b2:c3:d4:e5:f6", physicalPortNum=3,
                                                vlanId=10))]),
            ("ofdpaTunnelNextHopModify", next_hop(1, vlan=4095, src=0xFFFFFFFFFFFF),
             [("ofdpaTunnelNextHopModify", dict(nextHopId=1, srcAddr="ff:ff:ff:ff:ff:ff",
                                                vlanId=4095))]),
            ("ofdpaTunnelPortCreate",
             pb.TunnelPortCreate(port_num=0x10001, name="vxlan-acc", config=access_port(5, 100)),
             [("ofdpaTunnelPortCreate", dict(portNum=0x10001, name="vxlan-acc", nameSize=9,
                                             type=2, proto=1, physicalPortNum=5, vlanId=100,
                                             etag=0, untagged=0, useEtag=0))]),
            ("ofdpaTunnelPortCreate",
             pb.TunnelPortCreate(port_num=0x10002, name="", config=vxlan_endpoint(1)),
             [("ofdpaTunnelPortCreate", dict(portNum=0x10002, name="", nameSize=0, type=1,
                                             remoteEndpoint=0xC0000201, localEndpoint=0xC0000202,
                                             ttl=64, ecmp=0, nextHopId=1,
                                             terminatorUdpDstPort=4789, initiatorUdpDstPort=4790,
                                             udpSrcPortIfNoEntropy=0, useEntropy=1))]),
            ("ofdpaTunnelPortTenantAdd", pb.TunnelPortTenantAdd(port_num=0x10001, tunnel_id=10),
             [("ofdpaTunnelPortTenantAdd", dict(portNum=0x10001, tunnelId=10))]),
            ("ofdpaTunnelPortTenantDelete", pb.TunnelPortTenantAdd(port_num=0x10001, tunnel_id=10),
             [("ofdpaTunnelPortTenantDelete", dict(portNum=0x10001, tunnelId=10))]),
            ("ofdpaTunnelPortDelete", pb.PortNum(port_num=0x10001),
             [("ofdpaTunnelPortDelete", dict(portNum=0x10001))]),
            ("ofdpaTunnelPortDelete", pb.PortNum(port_num=0x10002),
             [("ofdpaTunnelPortDelete", dict(portNum=0x10002))]),
            ("ofdpaTunnelTenantDelete", pb.TunnelId(tunnel_id=10),
             [("ofdpaTunnelTenantDelete", dict(tunnelId=10))]),
            ("ofdpaTunnelNextHopDelete", pb.NextHopId(next_hop_id=1),
             [("ofdpaTunnelNextHopDelete", dict(nextHopId=1))]),
            ("ofdpaTunnelReset", pb.Empty(), None),  # order checked in TunnelReset
            ("ofdpaSourceMacLearningSet", pb.SrcMacLearning(enable=False),
             [("ofdpaSourceMacLearningSet", dict(mode=0, destPortNum=0xFFFFFFFD))]),
            ("ofdpaSourceMacLearningGet", pb.Empty(), [("ofdpaSourceMacLearningGet", {})]),
            ("ofdpaPortSourceMacLearningSet", pb.PortSrcMacLearning(port_num=3, l2_learn=11),
             [("ofdpaPortSourceMacLearningSet", dict(portNum=3, mode=11))]),
            ("ofdpaPortSourceMacLearningGet", pb.PortNum(port_num=3),
             [("ofdpaPortSourceMacLearningGet", dict(portNum=3))]),
            ("ofdpaPortSourceMacMoveLearningSet", pb.PortSrcMacLearning(port_num=4, l2_learn=2),
             [("ofdpaPortSourceMacMoveLearningSet", dict(portNum=4, mode=2))]),
            ("ofdpaPortSourceMacMoveLearningGet", pb.PortNum(port_num=4),
             [("ofdpaPortSourceMacMoveLearningGet", dict(portNum=4))]),
            ("ofdpaMirrorPortCreate", pb.PortNum(port_num=9),
             [("ofdpaMirrorPortCreate", dict(portNum=9))]),
            ("ofdpaMirrorSourcePortAdd", pb.MirrorSourcePortAdd(
                config=pb.OfdpaMirrorSourcePortConfig(
                    ofdpa_mirror_port_type=pb.OfdpaMirrorSourcePortConfig.OFDPA_MIRROR_PORT_TYPE_INGRESS_EGRESS),
                mirror_dst_port_num=pb.PortNum(port_num=9), mirror_src_port_num=pb.PortNum(port_num=2)),
             [("ofdpaMirrorSourcePortAdd", dict(mirrorPort=9, srcPort=2, mirrorType=2))]),
            ("ofdpaMirrorSourcePortDelete", pb.MirrorSourcePortDelete(
                mirror_dst_port_num=pb.PortNum(port_num=9), mirror_src_port_num=pb.PortNum(port_num=2)),
             [("ofdpaMirrorSourcePortDelete", dict(mirrorPort=9, srcPort=2))]),
            ("ofdpaMirrorPortDelete", pb.PortNum(port_num=9),
             [("ofdpaMirrorPortDelete", dict(portNum=9))]),
            ("ofdpaFlowAdd", pb.FlowEntry(
                table_id=10, priority=7, cookie=(1 << 64) - 1, hard_time=30, idle_time=10,
                flow_data=pb.FlowData(flow_entry_vlan=pb.FlowEntryVlan(
                    match_criteria=pb.ofdpaVlanFlowMatch(in_port=5, vlan_id=0x1064, vlan_id_mask=0x1FFF),
                    goto_table_id=99, set_vlan_id_action=1, new_vlan_id=100, pop_vlan_action=1))),
             [("ofdpaFlowAdd", dict(tableId=10, priority=7, inPort=5, vlanId=0x1064,
                                    vlanIdMask=0x1FFF, gotoTableId=20, setVlanIdAction=1,
                                    newVlanId=0x1064, hard_time=0, idle_time=0,
                                    cookie=(1 << 64) - 1))]),
            ("ofdpaFlowDelete", pb.FlowEntry(table_id=10), UNIMPLEMENTED),
            ("ofdpaGroupAdd", pb.GroupEntry(group_id=0x0B000001),
             [("ofdpaGroupAdd", dict(groupId=0x0B000001))]),
            ("ofdpaGroupDelete", pb.GroupEntry(group_id=0x0B000001), UNIMPLEMENTED),
            ("ofdpaGroupBucketEntryAdd", pb.GroupBucketEntry(
                group_id=0x0B000001, bucket_index=2, reference_group_id=0x20001, type=2,
                bucket_data=pb.GroupBucketData(l3_unicast=pb.L3UnicastGroupBucketData(
                    src_mac=0x001122334455, dst_mac=0x665544332211, vlan_id=5))),
             [("ofdpaGroupBucketEntryAdd", {"groupId": 0x0B000001, "bucketIndex": 2,
                                            "referenceGroupId": 0x20001,
                                            "l3Unicast.srcMac": "00:11:22:33:44:55",
                                            "l3Unicast.dstMac": "66:55:44:33:22:11",
                                            "l3Unicast.vlanId": 0x1005})]),
            ("ofdpaGroupBucketEntryDelete", pb.GroupBucketEntry(group_id=1), UNIMPLEMENTED),
            ("ofdpaStgCreate", S(id=5),
             [("ofdpaBcmCommand", dict(command="stg create 5", size=12)),
              ("ofdpaBcmCommand", dict(command="stg stp 5 all forward"))]),
            ("ofdpaStgVlanAdd", pb.StgVlan(stg_id=S(id=5), vlan_id=pb.VlanId(id=100)),
             [("ofdpaBcmCommand", dict(command="stg add 5 100"))]),
            ("ofdpaStgStatePortSet", pb.StpInterfaceState(
                name="ignored", port_num=7, port_state="block", stg_id=S(id=5)),
             [("ofdpaBcmCommand", dict(command="stg stp 5 7 block"))]),
            ("ofdpaStgVlanRemove", pb.StgVlan(stg_id=S(id=5), vlan_id=pb.VlanId(id=100)),
             [("ofdpaBcmCommand", dict(command="stg remove 5 100"))]),
            ("ofdpaStgDestroy", S(id=5), [("ofdpaBcmCommand", dict(command="stg destroy 5"))]),
            ("ofdpaStgReset", pb.Empty(), [("ofdpaBcmCommand", dict(command="stg stp 1 all forward"))]),
            ("ofdpaTrunkCreate", pb.TrunkCreate(lag_id=0x20001, port_num=99, name="bond0",
                                                lag_type=pb.LagType_8023AD),
             [("ofdpaTrunkPortCreate", dict(lagId=0x20001, name="bond0", nameSize=5, psc=3))]),
            ("ofdpaTrunkPortPSCSet", pb.PSC(lag_id=0x20001, lag_type=pb.LagType_ROUNDROBIN),
             [("ofdpaTrunkPortPSCSet", dict(lagId=0x20001, psc=14))]),
            ("ofdpaPortTrunkGroupSet", pb.TrunkGroupSet(lag_id=0x20001, member=5),
             [("ofdpaPortTrunkGroupSet", dict(portNum=5, lagId=0x20001))]),
            ("ofdpaTrunkPortMemberActiveSet",
             pb.PortMemberActiveSet(lag_id=0x20001, member=5, active=True),
             [("ofdpaTrunkPortMemberActiveSet", dict(lagId=0x20001, portNum=5, active=1))]),
            ("ofdpaTrunkDelete", pb.PortNum(port_num=0x20001),
             [("ofdpaTrunkPortDelete", dict(lagId=0x20001))]),
            ("ofdpaPortKnetCreate", pb.PortNum(port_num=6), [("ofdpaPortKnetCreate", dict(portNum=6))]),
            ("ofdpaPortKnetDelete", pb.PortNum(port_num=6), [("ofdpaPortKnetDelete", dict(portNum=6))]),
            ("ofdpaRxRateSet", pb.Pps(pps=-1), [("ofdpaRxRateSet", dict(pps=-1))]),
        ]
        service = pb.DESCRIPTOR.services_by_name["OfdpaRpc"]
        self.assertEqual({s[0] for s in steps}, {m.name for m in service.methods})
        for method, request, want in steps:
            with self.subTest(method=method):
                if want is UNIMPLEMENTED:
                    code, details, _ = call(self.stub, method, request)
                    self.assertEqual((code, details), (UNIMPLEMENTED, ""))
                    self.assertEqual(self.d.new_calls(), [])
                elif want is None:
                    code, _, reply = call(self.stub, method, request)
                    self.assertEqual((code, reply.status), (OK, 0))
                    self.d.new_calls()
                else:
                    reply, got = self.check_call(method, request, want)
                    for c in got:
                        self.assertEqual(c["rv"], 0, "%s: the stand-in refused %s" % (method, c))
        err = self.d.stderr()
        for line in ("ofdpaTrunkCreate: creating trunk port with 131073 name bond0 mode 4",
                     "ofdpaTrunkPortMemberActiveSet: activating trunk 131073 port 5 active 1",
                     "ofdpaStgCreate with stg_id: 5", "ofdpaStgDestroy with stg_id: 5",
                     "ofdpaStgVlanAdd with stg_id: 5, vlan_id: 100",
                     "ofdpaStgVlanRemove with stg_id: 5, vlan_id: 100",
                     "ofdpaStgStatePortSet with port_state: block, port_num: 7, stg_id: 5",
                     "ofdpaFlowAdd received", "table-id: OFDPA_FLOW_TABLE_ID_VLAN", "Status:0",
                     "ofdpaGroupAdd received", "ofdpaGroupBucketEntryAdd received",
                     "ofdpaRxRateSet", "rv: 0"):
            self.assertIn("] " + line, err)
        # The getters answer what was set.
        _, _, reply = call(self.stub, "ofdpaPortSourceMacLearningGet", pb.PortNum(port_num=3))
        self.assertEqual((reply.l2_learn, reply.port_num), (11, 0))
        _, _, reply = call(self.stub, "ofdpaSourceMacLearningGet", pb.Empty())
        self.assertFalse(reply.enable)

    def test_flow_tables(self):
        """The flow data of each table, with the fixed next tables."""
        FD, M = pb.FlowData, 0xFFFFFFFF
        cases = [
            (pb.FlowEntry(table_id=0, priority=1, flow_data=FD(flow_entry_ingress_port=pb.FlowEntryIngressPort(
                match_criteria=pb.ofdpaIngressPortFlowMatch(tunnel_id=77), goto_table_id=10))),
             dict(tunnelId=77, tunnelIdMask=M, inPort=0, inPortMask=0, endMask=M, gotoTableId=50)),
            # A table-0 entry carrying VLAN data matches tunnel 0.
            (pb.FlowEntry(table_id=0, flow_data=FD(flow_entry_vlan=pb.FlowEntryVlan(new_vlan_id=3))),
             dict(tunnelId=0, tunnelIdMask=M, gotoTableId=50)),
            (pb.FlowEntry(table_id=20, flow_data=FD(flow_entry_termination_mac=pb.FlowEntryTerminationMac(
                match_criteria=pb.ofdpaTerminationMacFlowMatch(
                    in_port=4, in_port_mask=0xF, eth_type=0x0800, dst_mac=0x0A0B0C0D0E0F,
                    dst_mac_mask=0xFFFFFFFFFFFF, vlan_id=10, vlan_id_mask=0),
                goto_table_id=1, output_port=9))),
             dict(inPort=4, inPortMask=M, etherType=0x0800, destMac="0a:0b:0c:0d:0e:0f",
                  destMacMask="ff:ff:ff:ff:ff:ff", vlanId=0x100A, vlanIdMask=0x1FFF,
                  gotoTableId=30, outputPort=0)),
            (pb.FlowEntry(table_id=30, flow_data=FD(flow_entry_unicast_routing=pb.FlowEntryUnicastRouting(
                match_criteria=pb.ofdpaUnicastRoutingFlowMatch(
                    eth_type=0x0800, dst_ip=0xC0000200, dst_ip_mask=0xFFFFFF00),
                group_id=0x20000003, output_port=4))),
             dict(etherType=0x0800, dstIp4=0xC0000200, dstIp4Mask=0xFFFFFF00, gotoTableId=60,
                  groupID=0x20000003)),
            # An unset prefix mask keeps the host route.
            (pb.FlowEntry(table_id=30, flow_data=FD(flow_entry_unicast_routing=pb.FlowEntryUnicastRouting(
                match_criteria=pb.ofdpaUnicastRoutingFlowMatch(eth_type=0x0800, dst_ip=0xC0000201)))),
             dict(dstIp4=0xC0000201, dstIp4Mask=M)),
            (pb.FlowEntry(table_id=50, hard_time=30, idle_time=10, cookie=0x1234,
                          flow_data=FD(flow_entry_bridging=pb.FlowEntryBridging(
                              match_criteria=pb.ofdpaBridgingFlowMatch(
                                  vlan_id=10, vlan_id_mask=0xFFF, tunnel_id=5, tunnel_id_mask=1,
                                  dst_mac=0x001122334455, dst_mac_mask=0xFFFFFFFFFFFF),
                              group_id=0x0B000001, tunnel_logical_port=0x10002, output_port=3))),
             dict(vlanId=0, vlanIdMask=0, tunnelId=5, tunnelIdMask=M, destMac="00:11:22:33:44:55",
                  gotoTableId=60, groupID=0x0B000001, tunnelLogicalPort=0x10002, outputPort=0,
                  hard_time=0, idle_time=0, cookie=0x1234)),
        ]
        for request, args in cases:
            with self.subTest(request=str(request)):
                self.check_call("ofdpaFlowAdd", request, [("ofdpaFlowAdd", args)])
        code, _, reply = call(self.stub, "ofdpaFlowAdd", pb.FlowEntry(table_id=60))
        self.assertEqual((code, reply.status), (OK, -33))
        self.assertEqual(self.d.new_calls(), [])
        self.assertIn("not implemented table-id: 60", self.d.stderr())

    def test_buckets(self):
        call(self.stub, "ofdpaGroupAdd", pb.GroupEntry(group_id=1))
        self.d.new_calls()
        BD = pb.GroupBucketData
        cases = [
            (pb.GroupBucketEntry(group_id=1, bucket_index=0, reference_group_id=9, type=1,
                                 bucket_data=BD(l2_interface=pb.L2InterfaceGroupBucketData(
                                     output_port=4, pop_vlan_tag=1, allow_vlan_translation=1))),
             {"referenceGroupId": 0, "l2Interface.outputPort": 4, "l2Interface.popVlanTag": 1}),
            (pb.GroupBucketEntry(group_id=1, bucket_index=1, type=3,
                                 bucket_data=BD(l2_overlay=pb.L2OverlayGroupBucketData(output_port=0x10002))),
             {"l2Interface.outputPort": 0x10002}),  # the overlay port shares the first member
            (pb.GroupBucketEntry(group_id=1, bucket_index=2, reference_group_id=9, type=4,
                                 bucket_data=BD(l2_overlay=pb.L2OverlayGroupBucketData(output_port=5))),
             {"bucketIndex": 2, "referenceGroupId": 0, "l2Interface.outputPort": 0}),
            # type names a member other than the one sent: zeros.
            (pb.GroupBucketEntry(group_id=1, bucket_index=3, type=2,
                                 bucket_data=BD(l2_overlay=pb.L2OverlayGroupBucketData(output_port=5))),
             {"l3Unicast.vlanId": 0x1000, "l3Unicast.srcMac": "00:00:00:00:00:00"}),
        ]
        for request, args in cases:
            with self.subTest(request=str(request)):
                self.check_call("ofdpaGroupBucketEntryAdd", request, [("ofdpaGroupBucketEntryAdd", args)])


class InvalidRequests(ServedTest):
    def test_refusals(self):
        nh_bad = "invalid tunnel next hop config"
        port_bad = "invalid tunnel port config"
        no_cfg = "config not specified"
        stg = "Not allowed to alter default STGs(0 and 1)"
        endpoint_no_info = vxlan_endpoint(1)
        endpoint_no_info.config.endpoint_config.ClearField("info")
        term0 = vxlan_endpoint(1)
        term0.config.endpoint_config.info.vxlan_info.terminator_udp_dst_port = 0
        init0 = vxlan_endpoint(1)
        init0.config.endpoint_config.info.vxlan_info.initiator_udp_dst_port = 0
        no_entropy = vxlan_endpoint(1)
        no_entropy.config.endpoint_config.info.vxlan_info.use_entropy = False
        mixed = access_port(1, 10)
        mixed.type = pb.OFDPA_TUNNEL_PORT_TYPE_ENDPOINT
        unknown = access_port(1, 10)
        unknown.type = pb.OFDPA_TUNNEL_PORT_TYPE_UNKNOWN
        cases = [
            ("ofdpaTunnelTenantCreate", pb.TunnelTenantCreate(tunnel_id=1), INVALID, no_cfg),
            ("ofdpaTunnelNextHopCreate", pb.TunnelNextHopCreate(next_hop_id=1), INVALID, no_cfg),
            ("ofdpaTunnelNextHopModify", pb.TunnelNextHopCreate(next_hop_id=1), INVALID, no_cfg),
            ("ofdpaTunnelNextHopCreate", next_hop(1, vlan=0), INVALID, nh_bad),
            ("ofdpaTunnelNextHopCreate", next_hop(1, vlan=4096), INVALID, nh_bad),
            ("ofdpaTunnelNextHopCreate", next_hop(1, src=1 << 48), INVALID, nh_bad),
            ("ofdpaTunnelNextHopModify", next_hop(1, dst=1 << 48), INVALID, nh_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(port_num=0x10001), INVALID, no_cfg),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=access_port(1, 0)), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=access_port(1, 10, use_etag=True)),
             INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=endpoint_no_info), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=term0), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=init0), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=no_entropy), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=mixed), INVALID, port_bad),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(config=unknown), INVALID, port_bad),
            ("ofdpaMirrorSourcePortAdd", pb.MirrorSourcePortAdd(), INVALID, no_cfg),
            ("ofdpaStgCreate", pb.StgId(id=0), INVALID, stg),
            ("ofdpaStgCreate", pb.StgId(id=1), INVALID, stg),
            ("ofdpaStgDestroy", pb.StgId(), INVALID, stg),
            ("ofdpaStgDestroy", pb.StgId(id=1), INVALID, stg),
            ("ofdpaStgStatePortSet", pb.StpInterfaceState(port_state="Forward"), INVALID,
             "Invalid port state"),
            ("ofdpaStgStatePortSet", pb.StpInterfaceState(port_state="forward; reboot"), INVALID,
             "Invalid port state"),
            ("ofdpaStgStatePortSet", pb.StpInterfaceState(port_state=""), INVALID, "Invalid port state"),
            ("ofdpaFlowDelete", pb.FlowEntry(), UNIMPLEMENTED, ""),
            ("ofdpaGroupDelete", pb.GroupEntry(), UNIMPLEMENTED, ""),
            ("ofdpaGroupBucketEntryDelete", pb.GroupBucketEntry(), UNIMPLEMENTED, ""),
        ]
        for lag_type in (2, 3, 5, 6, 7):
            cases.append(("ofdpaTrunkCreate", pb.TrunkCreate(lag_id=0x20001, lag_type=lag_type),
                          INVALID, "lag type not supported"))
            cases.append(("ofdpaTrunkPortPSCSet", pb.PSC(lag_id=0x20001, lag_type=lag_type),
                          INVALID, "lag type not supported"))
        for method, request, code, text in cases:
            with self.subTest(method=method, request=str(request)):
                self.assertEqual(call(self.stub, method, request)[:2], (code, text))
                self.assertEqual(self.d.new_calls(), [], "no library call for a refusal")
        self.assertIn("ofdpaTrunkCreate: lag type not supported=7", self.d.stderr())

    def test_boundary_values_accepted(self):
        accepted = [
            ("ofdpaTunnelNextHopCreate", next_hop(1, vlan=4095, src=0xFFFFFFFFFFFF), "ofdpaTunnelNextHopCreate"),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(port_num=0x10001, config=access_port(1, 0, untagged=True)),
             "ofdpaTunnelPortCreate"),
            ("ofdpaTunnelPortCreate", pb.TunnelPortCreate(port_num=0x10002, config=vxlan_endpoint(1)),
             "ofdpaTunnelPortCreate"),
            ("ofdpaTrunkCreate", pb.TrunkCreate(lag_id=0x20001, lag_type=pb.LagType_ACTIVEBACKUP),
             "ofdpaTrunkPortCreate"),
            ("ofdpaMirrorSourcePortAdd", pb.MirrorSourcePortAdd(config=pb.OfdpaMirrorSourcePortConfig()),
             "ofdpaMirrorSourcePortAdd"),
            ("ofdpaStgStatePortSet", pb.StpInterfaceState(port_num=7, port_state="block"), "ofdpaBcmCommand"),
        ]
        for method, request, fn in accepted:
            with self.subTest(method=method):
                code, details, _ = call(self.stub, method, request)
                self.assertEqual(code, OK, details)
                self.assertEqual([c["fn"] for c in self.d.new_calls()], [fn])
        # STG 0 means the default group 1; absent ports mean port 0.
        self.assertIn("ofdpaStgStatePortSet with port_state: block, port_num: 7, stg_id: 0",
                      self.d.stderr())
        calls = self.d.all_calls()
        self.assertEqual(calls[-1]["args"]["command"], "stg stp 1 7 block")
        mirror = [c for c in calls if c["fn"] == "ofdpaMirrorSourcePortAdd"][0]
        self.assertEqual((mirror["args"]["mirrorPort"], mirror["args"]["srcPort"]), ("0", "0"))
        access = [c for c in calls if c["fn"] == "ofdpaTunnelPortCreate"][0]
        self.assertEqual((access["args"]["vlanId"], access["args"]["untagged"]), ("0", "1"))


class Resets(ServedTest):
    def build_tunnels(self):
        for req in (pb.TunnelTenantCreate(tunnel_id=10, config=pb.OfdpaTunnelTenantConfig(virtual_network_id=1)),
                    pb.TunnelTenantCreate(tunnel_id=20, config=pb.OfdpaTunnelTenantConfig(virtual_network_id=2))):
            self.assertEqual(call(self.stub, "ofdpaTunnelTenantCreate", req)[2].status, 0)
        for nh in (1, 2):
            self.assertEqual(call(self.stub, "ofdpaTunnelNextHopCreate", next_hop(nh))[2].status, 0)
        for req in (pb.TunnelPortCreate(port_num=0x10001, config=access_port(5, 10)),
                    pb.TunnelPortCreate(port_num=0x10002, config=vxlan_endpoint(1))):
            self.assertEqual(call(self.stub, "ofdpaTunnelPortCreate", req)[2].status, 0)
        for port, tid in ((0x10001, 10), (0x10001, 20), (0x10002, 20)):
            req = pb.TunnelPortTenantAdd(port_num=port, tunnel_id=tid)
            self.assertEqual(call(self.stub, "ofdpaTunnelPortTenantAdd", req)[2].status, 0)
        self.d.new_calls()

    def deletes(self, calls):
        return [(c["fn"], tuple(int(v) for v in c["args"].values()), c["rv"])
                for c in calls if c["fn"] not in WALKS]

    def test_tunnel_reset_deletes_dependants_first(self):
        self.build_tunnels()
        code, _, reply = call(self.stub, "ofdpaTunnelReset", pb.Empty())
        self.assertEqual((code, reply.status), (OK, 0))
        calls = self.d.new_calls()
        self.assertEqual(calls[0]["fn"], "ofdpaPortTypeSet")
        self.assertEqual(calls[0]["args"]["portNum"], str(0x10000))
        self.assertEqual(self.deletes(calls), [
            ("ofdpaTunnelPortTenantDelete", (0x10001, 10), 0),
            ("ofdpaTunnelPortTenantDelete", (0x10001, 20), 0),
            ("ofdpaTunnelPortTenantDelete", (0x10002, 20), 0),
            ("ofdpaTunnelPortDelete", (0x10001,), 0),
            ("ofdpaTunnelPortDelete", (0x10002,), 0),
            ("ofdpaTunnelTenantDelete", (10,), 0),
            ("ofdpaTunnelTenantDelete", (20,), 0),
            ("ofdpaTunnelNextHopDelete", (1,), 0),
            ("ofdpaTunnelNextHopDelete", (2,), 0),
        ])
        # Nothing left: only the walks.
        call(self.stub, "ofdpaTunnelReset", pb.Empty())
        self.assertEqual([c["fn"] for c in self.d.new_calls()],
                         ["ofdpaPortTypeSet", "ofdpaTunnelPortNextGet", "ofdpaTunnelPortNextGet",
                          "ofdpaTunnelTenantNextGet", "ofdpaTunnelNextHopNextGet"])

    def test_tunnel_reset_goes_on_after_failures(self):
        self.build_tunnels()
        self.d.script(["ofdpaTunnelPortTenantDelete -27 1", "ofdpaTunnelTenantDelete -30 1"])
        code, _, reply = call(self.stub, "ofdpaTunnelReset", pb.Empty())
        self.assertEqual((code, reply.status), (OK, 0))
        got = self.deletes(self.d.new_calls())
        self.assertIn(("ofdpaTunnelPortTenantDelete", (0x10001, 20), 0), got)
        self.assertIn(("ofdpaTunnelTenantDelete", (20,), 0), got)
        err = self.d.stderr()
        self.assertIn("ofdpaTunnelReset: ofdpaTunnelPortTenantDelete(65537, 10) failed with rv=-27", err)
        self.assertIn("ofdpaTunnelReset: ofdpaTunnelTenantDelete(10) failed with rv=-30", err)
        # The port still bound to tenant 10 could not be deleted either.
        self.assertIn("ofdpaTunnelReset: ofdpaTunnelPortDelete(65537) failed with rv=-27", err)

    def test_stg_reset_destroys_created_groups_in_order(self):
        for stg in (7, 3):
            self.assertEqual(call(self.stub, "ofdpaStgCreate", pb.StgId(id=stg))[0], OK)
        self.d.new_calls()
        self.d.script(["ofdpaBcmCommand -4 1"])  # the first destroy fails
        code, details, _ = call(self.stub, "ofdpaStgReset", pb.Empty())
        self.assertEqual((code, details), (OK, ""))
        self.assertEqual([(c["args"]["command"], c["rv"]) for c in self.d.new_calls()],
                         [("stg destroy 3", -4), ("stg destroy 7", 0), ("stg stp 1 all forward", 0)])
        # Forgotten after the reset.
        call(self.stub, "ofdpaStgReset", pb.Empty())
        self.assertEqual([c["args"]["command"] for c in self.d.new_calls()], ["stg stp 1 all forward"])
        self.d.script(["ofdpaBcmCommand -30 1"])
        self.assertEqual(call(self.stub, "ofdpaStgReset", pb.Empty())[:2], (INTERNAL, "-30"))

    def test_stg_create_failures(self):
        self.d.script(["ofdpaBcmCommand -4 1"])
        self.assertEqual(call(self.stub, "ofdpaStgCreate", pb.StgId(id=5))[:2], (INTERNAL, "-4"))
        self.assertEqual([c["args"]["command"] for c in self.d.new_calls()], ["stg create 5"])
        # Created, but the state command fails: remembered anyway.
        self.d.script(["clear", "ofdpaBcmCommand 0 1", "ofdpaBcmCommand -7 1"])
        self.assertEqual(call(self.stub, "ofdpaStgCreate", pb.StgId(id=6))[:2], (INTERNAL, "-7"))
        self.d.new_calls()
        call(self.stub, "ofdpaStgReset", pb.Empty())
        self.assertEqual([c["args"]["command"] for c in self.d.new_calls()],
                         ["stg destroy 6", "stg stp 1 all forward"])
        # Destroying a group never created still sends the command.
        self.assertEqual(call(self.stub, "ofdpaStgDestroy", pb.StgId(id=9))[:2], (INTERNAL, "-7"))


class StatusMapping(ServedTest):
    def test_s2s_table(self):
        table = [(0, 0), (1, -30), (5, -30), (-1, -30), (-19, -30), (-34, -30), (-100, -30)]
        table += [(rv, rv) for rv in range(-33, -19)]
        for rv, status in table:
            with self.subTest(rv=rv):
                self.d.script(["ofdpaRxRateSet %d 1" % rv])
                code, _, reply = call(self.stub, "ofdpaRxRateSet", pb.Pps(pps=1024))
                self.assertEqual((code, reply.status), (OK, status))

    def test_status_answers_carry_library_failures(self):
        self.d.script(["ofdpaPortKnetCreate -25 1", "ofdpaTunnelTenantCreate -25 1"])
        self.assertEqual(call(self.stub, "ofdpaPortKnetCreate", pb.PortNum(port_num=1))[2].status, -25)
        req = pb.TunnelTenantCreate(tunnel_id=1, config=pb.OfdpaTunnelTenantConfig())
        self.assertEqual(call(self.stub, "ofdpaTunnelTenantCreate", req)[2].status, -25)

    def test_learning_answers(self):
        cases = [(0, OK), (-22, INVALID), (-30, INTERNAL), (-21, INTERNAL), (3, INTERNAL)]
        for rv, code in cases:
            for method, request in (
                    ("ofdpaPortSourceMacLearningSet", pb.PortSrcMacLearning(port_num=1, l2_learn=1)),
                    ("ofdpaPortSourceMacMoveLearningGet", pb.PortNum(port_num=1)),
                    ("ofdpaSourceMacLearningGet", pb.Empty()),
                    ("ofdpaSourceMacLearningSet", pb.SrcMacLearning(enable=True))):
                with self.subTest(rv=rv, method=method):
                    self.d.script(["%s %d 1" % (method, rv)])
                    got = call(self.stub, method, request)
                    self.assertEqual(got[:2], (code, ""))
                    if code == OK and isinstance(got[2], pb.OfdpaStatus):
                        self.assertEqual(got[2].status, 0)


class StartUp(unittest.TestCase):
    def run_daemon(self, **kwargs):
        d = Daemon(**kwargs)
        self.addCleanup(d.stop)
        return d

    def test_learning_switched_on_towards_controller(self):
        d = self.run_daemon()
        d.wait_serving()
        self.assertEqual([(c["fn"], c["args"]) for c in d.all_calls()], [
            ("ofdpaClientInitialize", {"clientName": "ofdpa-rpcd"}),
            ("ofdpaSourceMacLearningGet", {}),
            ("ofdpaSourceMacLearningSet", {"mode": "1", "destPortNum": str(0xFFFFFFFD)})])
        self.assertEqual(os.stat(d.sock).st_mode & 0o777, 0o600)

    def test_learning_left_alone_when_disabled(self):
        d = self.run_daemon(args=["--disable_srcmac_learning"])
        d.wait_serving()
        self.assertEqual([c["fn"] for c in d.all_calls()], ["ofdpaClientInitialize"])

    def test_learning_failure_is_logged(self):
        d = self.run_daemon(script=["ofdpaSourceMacLearningGet -21 1"])
        d.wait_serving()
        self.assertIn("OfdpaRpcServiceImpl: failed to enable source mac learning", d.stderr())

    def test_initialisation_retries(self):
        d = self.run_daemon(script=["ofdpaClientInitialize -20 4"])
        start = time.time()
        d.wait_serving()
        self.assertGreaterEqual(time.time() - start, 3.5)
        err = d.stderr()
        self.assertEqual(err.count("OfdpaRpcServiceImpl: ofdpaClientInitialize rv=-20"), 4)
        self.assertEqual(err.count("OfdpaRpcServiceImpl: ofdpaClientInitialize rv=0"), 1)

    def test_initialisation_never_succeeds(self):
        d = self.run_daemon(script=["ofdpaClientInitialize -29 0"])
        rc = d.proc.wait(timeout=90)
        self.assertNotEqual(rc, 0)
        err = d.stderr()
        self.assertEqual(err.count("OfdpaRpcServiceImpl: ofdpaClientInitialize rv=-29"), 31)
        self.assertIn("Failed to init api. rv=-29", err)
        self.assertIn("api init failed", err)
        self.assertFalse(os.path.exists(d.sock))

    def test_unusable_socket_path_ends_the_server(self):
        d = self.run_daemon(listen="unix:/nonexistent-ofdpa-rpcd-dir/rpc.sock")
        rc = d.proc.wait(timeout=30)
        self.assertNotEqual(rc, 0)
        self.assertIn("Failed to start the gRPC server on unix:/nonexistent-ofdpa-rpcd-dir/rpc.sock",
                      d.stderr())

    def test_tcp_listen_and_port_in_use(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen()
        self.addCleanup(busy.close)
        d = self.run_daemon(listen="127.0.0.1:%d" % busy.getsockname()[1])
        self.assertNotEqual(d.proc.wait(timeout=30), 0)
        self.assertIn("Failed to start the gRPC server", d.stderr())

        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
        d = self.run_daemon(listen="127.0.0.1:%d" % port)
        stub = d.wait_serving()
        code, _, reply = call(stub, "ofdpaRxRateSet", pb.Pps(pps=0))
        self.assertEqual((code, reply.status), (OK, 0))

    def test_help_names_the_unauthenticated_tcp_interface(self):
        out = subprocess.run([DAEMON, "--help"], capture_output=True, text=True, timeout=30)
        self.assertIn("WITHOUT authentication", out.stdout + out.stderr)
        self.assertIn('default: "unix:/run/ofdpa-rpcd.sock"', out.stdout + out.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
