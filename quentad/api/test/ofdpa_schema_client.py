#!/usr/bin/python3
"""Calls every method of ofdpa.OfdpaRpc with filled requests.

Usage: ofdpa_schema_client.py <stub dir> <target>

For every call it prints "<method> <request bytes in hex>" so that the server
side can check what arrived, and checks the reply itself against the reply
rule of the test server (see ofdpa_schema_test.cpp).
"""
import sys

sys.path.insert(0, sys.argv[1])

import grpc  # noqa: E402
from google.protobuf.descriptor import FieldDescriptor  # noqa: E402

import ofdpa_pb2  # noqa: E402
import ofdpa_pb2_grpc  # noqa: E402

SEEDS = [-1, 0, 1, 2, 3, 4]


def fill(msg, seed, counter):
    for f in msg.DESCRIPTOR.fields:
        if f.containing_oneof is not None:
            members = f.containing_oneof.fields
            if members[seed % len(members)] is not f:
                continue
        counter[0] += 1
        n = counter[0]
        if f.type == FieldDescriptor.TYPE_UINT32:
            setattr(msg, f.name, 0xFFFFFFFF - 3 * n if n % 2 else 31 * n)
        elif f.type == FieldDescriptor.TYPE_UINT64:
            setattr(msg, f.name, (1 << 64) - 1 - n if n % 2 else (n << 33) | n)
        elif f.type == FieldDescriptor.TYPE_SINT32:
            setattr(msg, f.name, -(1 << 31) + n if n % 2 else n * 977)
        elif f.type == FieldDescriptor.TYPE_BOOL:
            setattr(msg, f.name, True)
        elif f.type == FieldDescriptor.TYPE_STRING:
            setattr(msg, f.name, "py\u00e4-%d" % n)
        elif f.type == FieldDescriptor.TYPE_ENUM:
            values = f.enum_type.values
            setattr(msg, f.name, values[1 + n % (len(values) - 1)].number)
        elif f.type == FieldDescriptor.TYPE_MESSAGE:
            fill(getattr(msg, f.name), seed, counter)
        else:
            raise AssertionError("unexpected field type in " + f.full_name)


def expected_reply(index, reply_type):
    reply = reply_type()
    if reply_type is ofdpa_pb2.OfdpaStatus:
        reply.status = -20 - index % 14
    elif reply_type is ofdpa_pb2.SrcMacLearning:
        reply.enable = True
    elif reply_type is ofdpa_pb2.PortSrcMacLearning:
        reply.port_num = 1000 + index
        reply.l2_learn = index
    return reply


def main():
    target = sys.argv[2]
    service = ofdpa_pb2.DESCRIPTOR.services_by_name["OfdpaRpc"]
    assert len(service.methods) == 40, len(service.methods)
    options = [("grpc.enable_http_proxy", 0)]
    with grpc.insecure_channel(target, options=options) as channel:
        stub = ofdpa_pb2_grpc.OfdpaRpcStub(channel)
        for method in service.methods:
            request_type = getattr(ofdpa_pb2, method.input_type.name)
            reply_type = getattr(ofdpa_pb2, method.output_type.name)
            for seed in SEEDS:
                request = request_type()
                if seed >= 0:
                    fill(request, seed, [seed * 50])
                reply = getattr(stub, method.name)(request, timeout=10)
                want = expected_reply(method.index, reply_type)
                if reply != want:
                    sys.exit("%s: reply %r, expected %r" % (method.name, reply, want))
                print(method.name, request.SerializeToString().hex(), flush=True)


if __name__ == "__main__":
    main()
