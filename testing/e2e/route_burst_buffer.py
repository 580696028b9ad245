#!/usr/bin/env python3
"""Whether a netlink socket sized from a receive limit holds the kernel's
announcements of a burst of routes while nobody reads it, as quentad's
socket must while its thread is busy.

    route_burst_buffer.py <net.core.rmem_max> <routes>

Run as root in a network namespace of its own (unshare --net): it adds a
veth pair and the routes there. The socket gets the limit the way quentad's
does (asked for the limit, the kernel gives twice that), through
SO_RCVBUFFORCE, so the machine's own limit is neither needed nor changed.
Exit status 0 when every announcement was kept, 1 with the reason
otherwise.
"""
import os
import socket
import subprocess
import sys
import tempfile

SO_RCVBUFFORCE = 33
RTNLGRP_IPV4_ROUTE = 7


def netlink_row(inode):
    # sk Eth Pid Groups Rmem Wmem Dump Locks Drops Inode
    with open("/proc/net/netlink") as f:
        for line in f:
            fields = line.split()
            if fields[-1] == str(inode):
                return {"rmem": int(fields[4]), "drops": int(fields[8])}
    raise RuntimeError("socket %d is not in /proc/net/netlink" % inode)


def main():
    limit, routes = int(sys.argv[1]), int(sys.argv[2])
    sock = socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE)
    sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, limit)
    sock.bind((0, 1 << (RTNLGRP_IPV4_ROUTE - 1)))
    inode = os.fstat(sock.fileno()).st_ino

    subprocess.run("ip link add v0 type veth peer name v1 && ip link set v0 up && "
                   "ip link set v1 up && ip addr add 10.0.1.1/24 dev v0",
                   shell=True, check=True)
    # The connected route of the address is announced too: counted from here.
    before = netlink_row(inode)
    with tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
        for i in range(routes):
            batch.write("route add %d.%d.%d.0/24 via 10.0.1.2\n"
                        % (20 + i // 65536, i // 256 % 256, i % 256))
        batch.flush()
        subprocess.run(["ip", "-batch", batch.name], check=True)
    after = netlink_row(inode)

    dropped = after["drops"] - before["drops"]
    if dropped:
        print("%d of %d route announcements dropped; %d bytes held before the socket was full"
              % (dropped, routes, after["rmem"]))
        return 1
    print("%d route announcements held in %d bytes (%d per route) of %d"
          % (routes, after["rmem"] - before["rmem"], (after["rmem"] - before["rmem"]) // routes,
             sock.getsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
