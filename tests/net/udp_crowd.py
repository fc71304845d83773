#!/usr/bin/env python3
"""A crowd of minimal clients of a dedicated server on 127.0.0.1, for the level-change tests.

Usage: udp_crowd.py PORT COUNT PASSWORD COMMAND...

COUNT clients connect and stay live (they acknowledge every reliable chunk and send a no-op
every 50 ms); a client told to disconnect connects again, as a player's program does. Once all
have joined, each COMMAND is sent by remote console in turn; the moment the first client hears
of it (the reconnect text or the disconnect) a server-information query goes out from a socket of
its own. Per command the output is:
  command NAME SECONDS   the remote console's answer came that long after the request
  query NAME SECONDS     the query's answer came that long after the query ("none": no answer in 4 s)
  settled NAME SECONDS   every client had the new level's information that long after the request
Times are "none" when the thing never came. Then "end".
"""
import select
import socket
import struct
import sys
import time

RELIABLE, ACK, LAST, UNRELIABLE, CONTROL = 0x10000, 0x20000, 0x80000, 0x100000, 0x80000000
WAIT = 15.0  # seconds for each step at most


def control(code, body):
    return struct.pack(">I", CONTROL | (len(body) + 5)) + bytes([code]) + body


CONNECT = control(0x01, b"BRINT\0\x03")
SERVER_INFO = control(0x02, b"BRINT\0\x03")


class Client:
    def __init__(self, server):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 0))
        self.server = server
        self.reset()

    def reset(self):
        self.joined = False
        self.peer = self.server
        self.receive_sequence = 0
        self.held = b""
        self.unreliable_sequence = 0
        self.last_connect = 0.0
        self.messages = []

    def tick(self, now):
        if not self.joined and now - self.last_connect > 0.3:
            self.last_connect = now
            self.sock.sendto(CONNECT, self.server)
        elif self.joined:
            self.sock.sendto(struct.pack(">II", UNRELIABLE | 9, self.unreliable_sequence) + b"\x01", self.peer)
            self.unreliable_sequence += 1

    def take(self, data):
        if len(data) < 8:
            return
        word, sequence = struct.unpack(">II", data[:8])
        if word & CONTROL:
            if len(data) >= 9 and data[4] == 0x81 and not self.joined:
                port = struct.unpack("<i", data[5:9])[0]
                self.peer = (self.server[0], port or self.server[1])
                self.joined = True
            return
        if not word & RELIABLE:
            return
        self.sock.sendto(struct.pack(">II", ACK | 8, sequence), self.peer)
        if sequence != self.receive_sequence:
            return
        self.receive_sequence += 1
        self.held += data[8:(word & 0xFFFF)]
        if word & LAST:
            self.messages.append(self.held)
            self.held = b""


class Crowd:
    def __init__(self, port, count, password):
        self.server = ("127.0.0.1", port)
        self.clients = [Client(self.server) for _ in range(count)]
        self.asker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.asker.bind(("127.0.0.1", 0))
        self.password = password.encode()
        self.last_tick = 0.0

    def pump(self, timeout=0.01):
        now = time.monotonic()
        if now - self.last_tick > 0.05:
            self.last_tick = now
            for client in self.clients:
                client.tick(now)
        ready, _, _ = select.select([c.sock for c in self.clients] + [self.asker], [], [], timeout)
        answers = []
        for sock in ready:
            data = sock.recv(70000)
            if sock is self.asker:
                answers.append(data)
                continue
            client = next(c for c in self.clients if c.sock is sock)
            client.take(data)
        return answers

    def run(self, command):
        name = command.split()[0]
        level = command.split()[1] if len(command.split()) > 1 else ""
        for client in self.clients:
            client.messages = []
        start = time.monotonic()
        self.asker.sendto(control(0x05, self.password + b"\0" + command.encode() + b"\0"), self.server)
        answered = asked = queried = settled = None
        while time.monotonic() - start < WAIT:
            for data in self.pump():
                if len(data) > 4 and data[4] == 0x86 and answered is None:
                    answered = time.monotonic() - start
                elif len(data) > 4 and data[4] == 0x83 and asked is not None and queried is None:
                    queried = time.monotonic() - asked
            heard = any(b"reconnect\n" in m or m == b"\x02" for c in self.clients for m in c.messages)
            for client in self.clients:
                if b"\x02" in client.messages:  # told to go: connect again
                    client.reset()
            if heard and asked is None:
                asked = time.monotonic()
                self.asker.sendto(SERVER_INFO, self.server)
            wanted = ("maps/%s.bsp" % level).encode()
            if settled is None and all(any(wanted in m for m in c.messages) for c in self.clients):
                settled = time.monotonic() - start
            gave_up = asked is not None and time.monotonic() - asked > 4.0
            if answered is not None and settled is not None and (queried is not None or gave_up):
                break
        show = lambda value: "none" if value is None else "%.3f" % value
        print("command", name, show(answered), flush=True)
        print("query", name, show(queried), flush=True)
        print("settled", name, show(settled), flush=True)


def main():
    port, count, password = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    crowd = Crowd(port, count, password)
    start = time.monotonic()
    while not all(c.joined for c in crowd.clients) and time.monotonic() - start < 60:
        crowd.pump()
    print("joined", sum(c.joined for c in crowd.clients), flush=True)
    # The sign-on messages of the join come first.
    settle = time.monotonic()
    while time.monotonic() - settle < 0.5:
        crowd.pump()
    for command in sys.argv[4:]:
        crowd.run(command)
    # The server's farewell is acknowledged too.
    for client in crowd.clients:
        client.messages = []
    crowd.asker.sendto(control(0x05, crowd.password + b"\0quit\0"), crowd.server)
    start = time.monotonic()
    while time.monotonic() - start < WAIT and not all(b"\x02" in c.messages for c in crowd.clients):
        crowd.pump()
    print("end", flush=True)


if __name__ == "__main__":
    main()
