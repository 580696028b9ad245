#!/usr/bin/python3
"""Prints the answer of api.NetworkStatistics/GetStatistics, one port a line.

Usage: stats-show.py <stub dir> [<target>]   (target: 127.0.0.1:5000)

The stub directory is where the build writes the Python code of quentad's
statistics schemas (build/<preset>/quentad/statistics/python). Exit status 0
with an answer that lists at least one port, 1 with an empty answer, 2 when
the call failed.
"""
import sys

# statistics/ holds a module named like Python's own "statistics": import the
# stubs from their directories.
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[1] + "/statistics")

import grpc  # noqa: E402
import statistics_service_pb2_grpc  # noqa: E402

from common import empty_pb2  # noqa: E402

# The counters in the order of the OpenConfig record.
COUNTERS = ["in_octets", "in_unicast_pkts", "in_discards", "in_errors",
            "in_fcs_errors", "out_octets", "out_unicast_pkts", "out_discards",
            "out_errors"]


def main():
    target = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1:5000"
    options = [("grpc.enable_http_proxy", 0)]
    try:
        with grpc.insecure_channel(target, options=options) as channel:
            stub = statistics_service_pb2_grpc.NetworkStatisticsStub(channel)
            reply = stub.GetStatistics(empty_pb2.Empty(), timeout=10,
                                       wait_for_ready=True)
    except grpc.RpcError as e:
        print("GetStatistics on %s: %s" % (target, e.code().name), file=sys.stderr)
        return 2
    for entry in reply.interface:
        c = entry.state.counters
        print("%-8s %s" % (entry.state.name,
                           " ".join("%s=%d" % (f.replace("_", "-"), getattr(c, f))
                                    for f in COUNTERS)))
    return 0 if len(reply.interface) else 1


if __name__ == "__main__":
    sys.exit(main())
