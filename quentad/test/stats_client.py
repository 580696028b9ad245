#!/usr/bin/python3
"""Calls api.NetworkStatistics/GetStatistics from several clients at once.

Usage: stats_client.py <stub dir> <target> [clients]

Each client has a channel of its own; all calls are released together. For
every call it prints one line: the status code name, and for OK the reply as
this decoder read it, serialised again, in hex.
"""
import sys
import threading

# The stubs of statistics/statistics-service.proto are imported from their
# own directory: a package named "statistics" would lose to Python's module.
sys.path.insert(0, sys.argv[1])
sys.path.insert(0, sys.argv[1] + "/statistics")

import grpc  # noqa: E402
import statistics_service_pb2_grpc  # noqa: E402

from common import empty_pb2  # noqa: E402


def call(target, start, results, index):
    options = [("grpc.enable_http_proxy", 0)]
    with grpc.insecure_channel(target, options=options) as channel:
        grpc.channel_ready_future(channel).result(timeout=10)
        stub = statistics_service_pb2_grpc.NetworkStatisticsStub(channel)
        start.wait()
        try:
            reply = stub.GetStatistics(empty_pb2.Empty(), timeout=10)
            results[index] = "OK " + reply.SerializeToString().hex()
        except grpc.RpcError as e:
            results[index] = e.code().name


def main():
    target = sys.argv[2]
    clients = int(sys.argv[3]) if len(sys.argv) > 3 else 1
    results = ["NO_ANSWER"] * clients
    start = threading.Barrier(clients)
    threads = [threading.Thread(target=call, args=(target, start, results, i))
               for i in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        print(r, flush=True)


if __name__ == "__main__":
    main()
