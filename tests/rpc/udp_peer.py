#!/usr/bin/env python3
"""A scripted Sun RPC peer over UDP on the loopback, for the client tests.

Prints "port N" and answers each call by its procedure number:
  1  a reply with the right xid from another port, one from another host
     (127.0.0.2), one with a wrong xid, a too short datagram, then the
     right reply (result 42) from its own port
  2  ten replies with wrong xids; when the same call comes again, the
     right reply (result 7); "resent" is printed
  3  ten replies with wrong xids, never the right one
  4  the right reply (result 1), then 100 ms later another (result 2) from
     another port
  9  ends the peer
"""
import socket
import struct
import sys
import time


def reply(xid, result):
    # xid, REPLY, accepted, null verifier (flavour, length), success, result
    return struct.pack(">7I", xid, 1, 0, 0, 0, 0, result)


def main():
    own = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    own.bind(("127.0.0.1", 0))
    other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other.bind(("127.0.0.1", 0))
    elsewhere = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    elsewhere.bind(("127.0.0.2", 0))
    print("port %d" % own.getsockname()[1], flush=True)
    waiting = {}  # xid of a call answered with wrong xids only -> times seen
    while True:
        data, source = own.recvfrom(9000)
        if len(data) < 24:
            continue
        xid, _, _, _, _, procedure = struct.unpack(">6I", data[:24])
        if procedure == 9:
            return
        if procedure == 1:
            other.sendto(reply(xid, 1), source)
            elsewhere.sendto(reply(xid, 2), source)
            own.sendto(reply(xid + 1, 3), source)
            own.sendto(b"short", source)
            own.sendto(reply(xid, 42), source)
        elif procedure == 2:
            if xid in waiting:
                print("resent", flush=True)
                own.sendto(reply(xid, 7), source)
            else:
                waiting[xid] = 1
                for k in range(10):
                    own.sendto(reply(xid + 100 + k, 0), source)
        elif procedure == 3:
            for k in range(10):
                own.sendto(reply(xid + 100 + k, 0), source)
        elif procedure == 4:
            own.sendto(reply(xid, 1), source)
            time.sleep(0.1)
            other.sendto(reply(xid, 2), source)


if __name__ == "__main__":
    sys.exit(main())
