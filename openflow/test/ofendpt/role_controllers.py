#!/usr/bin/python3
"""Two OpenFlow 1.3 controllers, built with os-ken's message parser over
plain sockets, ask a switch for roles and watch which asynchronous messages
each one gets.

Usage: role_controllers.py PORT

The switch under test broadcasts a packet-in, a flow-removed and a
port-status (each of reason 0) before it answers a barrier request whose
xid has 0xb0 as its top byte; each carries the xid's low 24 bits as its tag
(buffer id, cookie, port number). The switch sends the kinds on queues of
their own, so they may arrive in any order, also after the barrier reply:
a controller waits until every message it should get has come, and any
message it should not get is a failure whenever it arrives. Every step of
the table below is checked; each mismatch is printed and the exit status is
1 when there was any.
"""

import select
import socket
import struct
import sys
import time

from os_ken.ofproto import ofproto_parser, ofproto_protocol
from os_ken.ofproto import ofproto_v1_3 as ofp
from os_ken.ofproto import ofproto_v1_3_parser as parser

DP = ofproto_protocol.ProtocolDesc(version=ofp.OFP_VERSION)
TIMEOUT = 5.0
ROLES = {ofp.OFPCR_ROLE_NOCHANGE: 'NOCHANGE', ofp.OFPCR_ROLE_EQUAL: 'EQUAL',
         ofp.OFPCR_ROLE_MASTER: 'MASTER', ofp.OFPCR_ROLE_SLAVE: 'SLAVE', 4: 'BAD'}
ROLE_BY_NAME = {v: k for k, v in ROLES.items()}
ASYNC = {ofp.OFPT_PACKET_IN: 'packet_in', ofp.OFPT_FLOW_REMOVED: 'flow_removed',
         ofp.OFPT_PORT_STATUS: 'port_status'}
ALL = ('flow_removed', 'packet_in', 'port_status')


class Controller:
    def __init__(self, name, port):
        self.name = name
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=TIMEOUT)
        self.buf = b''
        self.seen = set()  # (kind, tag)
        self.wanted = {}  # tag -> kinds this controller should get
        self.send(parser.OFPHello(DP), 1)
        self.wait(lambda m: m.msg_type == ofp.OFPT_HELLO)
        # Answered only once the switch has taken this connection up.
        if self.barrier(2) is None:
            raise RuntimeError('%s: no barrier reply after the hello' % name)

    def send(self, msg, xid):
        msg.set_xid(xid)
        msg.serialize()
        self.sock.sendall(msg.buf)

    def read(self, deadline):
        while True:
            if len(self.buf) >= 8:
                version, msg_type, length, xid = struct.unpack('!BBHI', self.buf[:8])
                if length < 8:
                    raise RuntimeError('%s: bad length %d' % (self.name, length))
                if len(self.buf) >= length:
                    raw, self.buf = self.buf[:length], self.buf[length:]
                    return ofproto_parser.msg(DP, version, msg_type, length, xid, raw)
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.sock], [], [], left)[0]:
                return None
            data = self.sock.recv(65536)
            if not data:
                raise RuntimeError('%s: the switch closed the connection' % self.name)
            self.buf += data

    def wait(self, match):
        """Reads until a message satisfies match; answers echoes and keeps
        the asynchronous messages that arrive meanwhile."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            m = self.read(deadline)
            if m is None:
                return None
            if m.msg_type == ofp.OFPT_ECHO_REQUEST:
                self.send(parser.OFPEchoReply(DP, data=m.data), m.xid)
                continue
            if m.msg_type in ASYNC:
                self.note(m)
            if match(m):
                return m

    def note(self, m):
        kind = ASYNC[m.msg_type]
        tag = {'packet_in': lambda: m.buffer_id, 'flow_removed': lambda: m.cookie,
               'port_status': lambda: m.desc.port_no}[kind]()
        if kind not in self.wanted.get(tag, ()):
            FAILURES.append('%s received %s of broadcast %d' % (self.name, kind, tag))
            print('FAIL ' + FAILURES[-1])
        self.seen.add((kind, tag))

    def has_all(self, tag):
        return all((k, tag) in self.seen for k in self.wanted[tag])

    def request(self, msg, xid):
        self.send(msg, xid)
        return self.wait(lambda m: m.xid == xid and m.msg_type in (ofp.OFPT_ROLE_REPLY, ofp.OFPT_ERROR))

    def barrier(self, xid):
        self.send(parser.OFPBarrierRequest(DP), xid)
        return self.wait(lambda m: m.xid == xid and m.msg_type == ofp.OFPT_BARRIER_REPLY)


FAILURES = []


def main():
    port = int(sys.argv[1])
    ctl = {'A': Controller('A', port), 'B': Controller('B', port)}
    failures = FAILURES
    xid = [0x100]

    def fail(text):
        failures.append(text)
        print('FAIL ' + text)

    def role(who, name, gen, expect):
        """expect: (role name, generation id) of the reply, or
        ('error', type, code)."""
        xid[0] += 1
        m = ctl[who].request(parser.OFPRoleRequest(DP, ROLE_BY_NAME[name], gen), xid[0])
        step = '%s asks %s gen %#x' % (who, name, gen)
        if m is None:
            fail('%s: no answer' % step)
            return
        if m.msg_type == ofp.OFPT_ROLE_REPLY:
            got = (ROLES.get(m.role, str(m.role)), m.generation_id)
        else:
            got = ('error', m.type, m.code)
        print('%s -> %s' % (step, got))
        if got != expect:
            fail('%s: got %s, want %s' % (step, got, expect))

    def broadcast(expect):
        """The switch broadcasts through A's barrier."""
        xid[0] += 1
        tag = xid[0]
        for who, want in expect.items():
            ctl[who].wanted[tag] = tuple(want)
        if ctl['A'].barrier(0xb0000000 | tag) is None:
            fail('no barrier reply on A')
        for who, c in ctl.items():
            if not c.has_all(tag):
                c.wait(lambda m: c.has_all(tag))
            got = tuple(sorted(k for k, t in c.seen if t == tag))
            print('%s received %s' % (who, got))
            if not c.has_all(tag):
                fail('%s received %s of broadcast %d, want %s' % (who, got, tag, tuple(sorted(expect[who]))))

    def set_async(who, packet_in_master):
        xid[0] += 1
        ctl[who].send(parser.OFPSetAsync(DP, [packet_in_master, 0], [7, 7], [0xf, 0]), xid[0])
        # The switch answers for the configuration in force, after the set.
        xid[0] += 1
        ctl[who].send(parser.OFPGetAsyncRequest(DP), xid[0])
        m = ctl[who].wait(lambda m: m.xid == xid[0] and m.msg_type == ofp.OFPT_GET_ASYNC_REPLY)
        got = None if m is None else (m.packet_in_mask, m.port_status_mask, m.flow_removed_mask)
        print('%s configuration %s' % (who, got))
        if got != ([packet_in_master, 0], [7, 7], [0xf, 0]):
            fail('%s configuration %s after the set' % (who, got))

    stale = ('error', ofp.OFPET_ROLE_REQUEST_FAILED, ofp.OFPRRFC_STALE)
    # Both start EQUAL: every message reaches both.
    broadcast({'A': ALL, 'B': ALL})
    role('A', 'MASTER', 10, ('MASTER', 10))
    role('B', 'SLAVE', 10, ('SLAVE', 10))
    broadcast({'A': ALL, 'B': ['port_status']})
    # B takes over; A is demoted, as its no-change request shows.
    role('B', 'MASTER', 11, ('MASTER', 11))
    role('A', 'NOCHANGE', 11, ('SLAVE', 11))
    broadcast({'A': ['port_status'], 'B': ALL})
    # Older generations: MASTER and SLAVE refused, EQUAL granted under the
    # newest generation id; 2^63 ahead counts as older.
    role('A', 'MASTER', 9, stale)
    role('A', 'SLAVE', 9, stale)
    role('A', 'MASTER', 11 + (1 << 63), stale)
    role('A', 'EQUAL', 9, ('EQUAL', 11))
    role('A', 'BAD', 12, ('error', ofp.OFPET_ROLE_REQUEST_FAILED, ofp.OFPRRFC_BAD_ROLE))
    broadcast({'A': ALL, 'B': ALL})
    # The master's own configuration filters; a new MASTER grant restores
    # the defaults.
    set_async('B', 0)
    broadcast({'A': ALL, 'B': ['flow_removed', 'port_status']})
    role('B', 'MASTER', 12, ('MASTER', 12))
    broadcast({'A': ALL, 'B': ALL})
    # A MASTER with the cached generation id is not stale.
    role('A', 'MASTER', 12, ('MASTER', 12))
    role('B', 'NOCHANGE', 12, ('SLAVE', 12))

    # Whatever is still on its way is checked too.
    for c in ctl.values():
        deadline = time.monotonic() + 0.5
        while True:
            m = c.read(deadline)
            if m is None:
                break
            if m.msg_type in ASYNC:
                c.note(m)
    print('%d failures' % len(failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
