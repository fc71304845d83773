#!/usr/bin/env python3
"""A raw UDP peer for the datagram transport tests, on 127.0.0.1 only.

Arguments are actions run in order; the first output line is the peer's port. Actions:
  to:PORT           send to 127.0.0.1:PORT from now on
  accept            wait for a connect request, answer a 12-byte accept with this port
  raw:HEX           send the bytes
  recv:N            print the next N datagrams: "got SECONDS HEX" (seconds since the last recv)
  connect:HEX       send the request every half second until an accept comes back (a server that
                    is still starting): "accepted", or "timeout" after 60 seconds
  await:HEX         print the first datagram that begins with these bytes, passing over others:
                    "got SECONDS HEX", or "timeout" after 20 seconds
  silent:S          print "silent" when nothing arrives for S seconds, else "got 0 HEX"
  ack               take reliable chunks until the last one, acking each: "chunk FLAGS LEN SEQ"
  noack             take one reliable chunk without acking it: "chunk FLAGS LEN SEQ"
  rogue:HEX         send the bytes from another socket
  big:FLAGS:SEQ:N   send a transport datagram of N data bytes
  lossy:N:SEED      act as a server over a link losing 1 in 5 datagrams both ways: deliver
                    reliable messages in order ("message HEX") and send N reliable messages
                    "peer-K"; ends when the engine sends the message "end"
"""
import random
import socket
import struct
import sys
import time

RELIABLE, ACK, LAST, UNRELIABLE, CONTROL = 0x10000, 0x20000, 0x80000, 0x100000, 0x80000000


def header(flags, length, sequence):
    return struct.pack(">II", flags | length, sequence)


class Peer:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]
        self.target = None
        self.last = time.monotonic()

    def read(self, timeout=10.0):
        self.sock.settimeout(timeout)
        try:
            data, sender = self.sock.recvfrom(70000)
        except socket.timeout:
            return None
        self.target = self.target or sender
        return data

    def send(self, data):
        self.sock.sendto(data, self.target)

    def accept(self):
        while True:
            data, sender = self.sock.recvfrom(70000)
            if len(data) >= 5 and data[4] == 0x01:
                self.target = sender
                reply = struct.pack("<B", 0x81) + struct.pack("<i", self.port) + bytes([1, 33, 0])
                self.send(struct.pack(">I", CONTROL | (len(reply) + 4)) + reply)
                print("connect", len(data), flush=True)
                return

    def chunk(self, acked):
        while True:
            data = self.read()
            if data is None:
                print("timeout", flush=True)
                return None
            word, sequence = struct.unpack(">II", data[:8])
            if word & RELIABLE:
                print("chunk", hex(word & 0xFFFF0000), (word & 0xFFFF) - 8, sequence, flush=True)
                if acked:
                    self.send(header(ACK, 8, sequence))
                return word

    def lossy(self, count, seed):
        rng = random.Random(seed)
        lose = lambda: rng.random() < 0.2
        receive_sequence = 0
        held = b""
        send_sequence = 0
        outgoing = [("peer-%d" % i).encode() for i in range(count)]
        in_flight = None
        last_send = 0.0
        done = False
        deadline = time.monotonic() + 90
        while time.monotonic() < deadline and (not done or outgoing or in_flight):
            if in_flight is None and outgoing:
                in_flight = outgoing.pop(0)
                send_sequence += 1
                last_send = 0.0
            if in_flight is not None and time.monotonic() - last_send > 1.0:
                last_send = time.monotonic()
                if not lose():
                    self.send(header(RELIABLE | LAST, 8 + len(in_flight), send_sequence - 1) + in_flight)
            data = self.read(0.05)
            if data is None or len(data) < 8 or lose():
                continue
            word, sequence = struct.unpack(">II", data[:8])
            if word & ACK and in_flight is not None and sequence == send_sequence - 1:
                in_flight = None
            elif word & RELIABLE:
                if not lose():
                    self.send(header(ACK, 8, sequence))
                if sequence != receive_sequence:
                    continue
                receive_sequence += 1
                held += data[8:(word & 0xFFFF)]
                if word & LAST:
                    print("message", held.hex(), flush=True)
                    done = done or held == b"end"
                    held = b""
        print("lossy-end", flush=True)


def main():
    peer = Peer()
    print(peer.port, flush=True)
    for action in sys.argv[1:]:
        name, _, rest = action.partition(":")
        if name == "to":
            peer.target = ("127.0.0.1", int(rest))
        elif name == "accept":
            peer.accept()
        elif name == "raw":
            peer.send(bytes.fromhex(rest))
        elif name == "recv":
            for _ in range(int(rest)):
                data = peer.read()
                now = time.monotonic()
                print("got %.3f %s" % (now - peer.last, data.hex() if data is not None else "none"), flush=True)
                peer.last = now
        elif name == "connect":
            request = bytes.fromhex(rest)
            deadline = time.monotonic() + 60
            while True:
                if time.monotonic() > deadline:
                    print("timeout", flush=True)
                    break
                peer.send(request)
                data = peer.read(0.5)
                if data is not None and len(data) >= 5 and data[4] == 0x81:
                    print("accepted", flush=True)
                    break
        elif name == "await":
            prefix = bytes.fromhex(rest)
            deadline = time.monotonic() + 20
            data = None
            while time.monotonic() < deadline:
                data = peer.read(max(0.01, deadline - time.monotonic()))
                if data is not None and data.startswith(prefix):
                    break
                data = None
            now = time.monotonic()
            print("got %.3f %s" % (now - peer.last, data.hex()) if data is not None else "timeout", flush=True)
            peer.last = now
        elif name == "silent":
            data = peer.read(float(rest))
            print("silent" if data is None else "got 0 " + data.hex(), flush=True)
        elif name == "ack":
            while True:
                word = peer.chunk(True)
                if word is None or word & LAST:
                    break
        elif name == "noack":
            peer.chunk(False)
            peer.last = time.monotonic()
        elif name == "big":
            flags, sequence, size = (int(x, 0) for x in rest.split(":"))
            peer.send(header(flags, 8 + size, sequence) + b"p" * size)
        elif name == "rogue":
            other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            other.bind(("127.0.0.1", 0))
            other.sendto(bytes.fromhex(rest), peer.target)
            other.close()
        elif name == "sleep":
            time.sleep(float(rest))
        elif name == "lossy":
            count, seed = rest.split(":")
            peer.lossy(int(count), int(seed))
    print("end", flush=True)


if __name__ == "__main__":
    main()
