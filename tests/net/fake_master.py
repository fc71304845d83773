#!/usr/bin/env python3
"""A fake master server and fake game servers for the server-browser tests, on loopback only.

Arguments, each one word:
  server:NAME:MAP:PROTOCOL:HOST   a game server on HOST (a 127.x.y.z address) that answers server
                                  information requests with the name, map, 3/8 users and protocol
  list:EXTRA                      what the master's list holds besides every server, in order:
                                  a comma list of "dup" (the first server again), "eot" (the usual
                                  end marker, port 0), "six" (an IPv6 entry, [::1]:9), "cut" (an
                                  entry cut short), or "none"
  rogue                           a second socket (not the master) also sends a list, naming
                                  one more server that must never be asked
  beat                            expect heartbeats: print each one
The master and the servers bind port 0 on their hosts; the script prints "master PORT",
"server I PORT" (I from 0) and "rogue PORT", then "ready". Events follow, one a line:
"request TEXT" (a list request), "heartbeat HEX", "asked I" (server I got a request),
"asked rogue". It ends when its standard input closes, or after 60 seconds.
"""
import select
import socket
import struct
import sys
import time

CONTROL = 0x80000000


def control(code, body):
    rest = bytes([code]) + body
    return struct.pack(">I", CONTROL | (len(rest) + 4)) + rest


def cstr(text):
    return text.encode() + b"\0"


def entry4(host, port):
    return b"\\" + socket.inet_aton(host) + struct.pack(">H", port)


def main():
    servers, extra, rogue, beat = [], [], False, False
    for word in sys.argv[1:]:
        if word.startswith("server:"):
            _, name, level, protocol, host = word.split(":", 4)
            servers.append((name, level, int(protocol), host))
        elif word.startswith("list:"):
            extra = [e for e in word[5:].split(",") if e and e != "none"]
        elif word == "rogue":
            rogue = True
        elif word == "beat":
            beat = True

    def bound(host):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, 0))
        return s

    master = bound("127.0.0.1")
    print("master", master.getsockname()[1])
    game = []
    for i, (name, level, protocol, host) in enumerate(servers):
        s = bound(host)
        game.append(s)
        print("server", i, s.getsockname()[1])
    rogue_server = bound("127.0.0.60") if rogue else None
    rogue_sender = bound("127.0.0.61") if rogue else None
    if rogue:
        print("rogue", rogue_server.getsockname()[1])
    print("ready", flush=True)

    def listing():
        body = b"getserversResponse"
        for s in game:
            body += entry4(*s.getsockname())
        for e in extra:
            if e == "dup" and game:
                body += entry4(*game[0].getsockname())
            elif e == "eot":
                body += b"\\EOT\0\0\0"
            elif e == "six":
                body += b"/" + socket.inet_pton(socket.AF_INET6, "::1") + struct.pack(">H", 9)
            elif e == "cut":
                body += b"\\\x7f\0\0"
        return b"\xff\xff\xff\xff" + body

    sockets = [master] + game + ([rogue_server] if rogue else [])
    end = time.monotonic() + 60
    while time.monotonic() < end:
        ready, _, _ = select.select(sockets + [sys.stdin], [], [], 0.5)
        for s in ready:
            if s is sys.stdin:
                if not sys.stdin.buffer.read1(4096):
                    return
                continue
            data, sender = s.recvfrom(70000)
            if s is master:
                if data.startswith(b"\xff\xff\xff\xffgetservers"):
                    print("request", data[4:].decode(errors="replace"), flush=True)
                    master.sendto(listing(), sender)
                    if rogue:
                        fake = b"\xff\xff\xff\xffgetserversResponse" + entry4(*rogue_server.getsockname())
                        rogue_sender.sendto(fake, sender)
                elif beat:
                    print("heartbeat", data.hex(), flush=True)
            elif s is rogue_server:
                print("asked rogue", flush=True)
            else:
                i = game.index(s)
                if len(data) > 5 and data[4] == 0x02:
                    name, level, protocol, host = servers[i]
                    print("asked", i, flush=True)
                    body = cstr("%s:%d" % s.getsockname()) + cstr(name) + cstr(level) + bytes([3, 8, protocol])
                    s.sendto(control(0x83, body), sender)


if __name__ == "__main__":
    main()
