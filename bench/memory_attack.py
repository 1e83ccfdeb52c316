#!/usr/bin/env python3
"""The room's memory bound at scale, against a real velserver on loopback.

  bench/memory_attack.py --velserver build-bench/velserver --attack hoarders   # 4,000 connections
  bench/memory_attack.py --velserver build-bench/velserver --attack browsers   # 500 browsers

hoarders: 4,000 connections from 67 addresses (127.0.1.1-67, 60 each) name themselves and queue
private lines to themselves as fast as the server reads them, and never read.
browsers: 500 WebSockets from 67 addresses ask for the full text of a megabyte of conversation
and never read.
Meanwhile a talker sends 8 lines a second, and a desktop reader, a reader at 500 KB/s and a
browser read the room: each must get every line, in order. Prints the server's resident memory
(sampled, and VmHWM), the cuts of its log and what the readers got. Exit status 1 when a reader
lost, reordered or was cut.
"""

import argparse
import base64
import json
import os
import re
import resource
import select
import socket
import subprocess
import sys
import tempfile
import time

TERM = b"\x02\x01\x02"


def rss(pid):
    now = peak = 0.0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                now = int(line.split()[1]) / 1024
            if line.startswith("VmHWM:"):
                peak = int(line.split()[1]) / 1024
    return now, peak


def connect(port, source, rcvbuf=0):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def ws_connect(port, source, rcvbuf=0):
    s = connect(port, source, rcvbuf)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
               f"Origin: http://127.0.0.1:{port}\r\n\r\n").encode())
    s.settimeout(30)
    head = b""
    while b"\r\n\r\n" not in head:
        got = s.recv(1)
        if not got:
            raise RuntimeError("handshake refused")
        head += got
    if b" 101 " not in head.split(b"\r\n")[0]:
        raise RuntimeError("handshake: " + head.split(b"\r\n")[0].decode())
    return s


def ws_send(s, obj):
    data = json.dumps(obj, ensure_ascii=False).encode()
    mask = os.urandom(4)
    n = len(data)
    head = bytes([0x81])
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + n.to_bytes(2, "big")
    else:
        head += bytes([0x80 | 127]) + n.to_bytes(8, "big")
    s.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))


class WsReader:
    """Reads a browser's messages (unmasked server frames) and keeps the talker's lines."""

    def __init__(self, s):
        self.s, self.buf, self.lines, self.closed = s, b"", [], False
        s.setblocking(False)

    def pump(self):
        try:
            while True:
                got = self.s.recv(65536)
                if not got:
                    self.closed = True
                    break
                self.buf += got
        except BlockingIOError:
            pass
        while len(self.buf) >= 2:
            n = self.buf[1] & 0x7F
            at = 2
            if n == 126:
                n, at = int.from_bytes(self.buf[2:4], "big"), 4
            elif n == 127:
                n, at = int.from_bytes(self.buf[2:10], "big"), 10
            if len(self.buf) < at + n:
                break
            payload, self.buf = self.buf[at:at + n], self.buf[at + n:]
            for part in payload.split(b"\n"):
                if part:
                    m = json.loads(part)
                    if isinstance(m, str) and m.startswith("T: "):  # a public line
                        self.lines.append(m)


class TcpReader:
    def __init__(self, s, rate=0.0):
        self.s, self.rate, self.buf, self.lines, self.closed = s, rate, b"", [], False
        self.start, self.taken = time.monotonic(), 0
        s.setblocking(False)

    def pump(self):
        want = 1 << 20
        if self.rate:
            want = int(self.rate * (time.monotonic() - self.start)) - self.taken
            if want <= 0:
                return
        try:
            got = self.s.recv(min(want, 65536))
            if not got:
                self.closed = True
                return
        except BlockingIOError:
            return
        self.taken += len(got)
        self.buf += got
        *frames, self.buf = self.buf.split(TERM)
        self.lines += [f.decode("cp1251") for f in frames if f.startswith(b"T: ")]


def in_order(lines, sent):
    return lines == [f"T: {i}" for i in range(sent)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--velserver", required=True)
    ap.add_argument("--attack", choices=["hoarders", "browsers"], required=True)
    ap.add_argument("--connections", type=int, default=0, help="4000 hoarders / 500 browsers")
    ap.add_argument("--seconds", type=float, default=40)
    ap.add_argument("--memory-limit", default="", help="passed on when given")
    a = ap.parse_args()
    count = a.connections or (4000 if a.attack == "hoarders" else 500)
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    load_before = os.getloadavg()[0]
    d = tempfile.mkdtemp(prefix="velmem")
    with open(d + "/VelServer.tlk", "w", encoding="cp1251") as f:
        for i in range(16000):
            f.write(f"9:05:07 01.02.2026 строка {i} " + "." * 50 + "\r\n")
    args = [a.velserver, "--listen", "127.0.0.1", "--port", "0", "--web", "0", "--history",
            d + "/VelServer.tlk", "--control", "off"]
    if a.memory_limit:
        args += ["--memory-limit", a.memory_limit]
    log = open(d + "/log", "w")
    server = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT)
    port = web = 0
    for _ in range(400):
        text = open(d + "/log", encoding="utf-8", errors="replace").read()
        m = re.search(r"слушает 127\.0\.0\.1:(\d+)", text)
        w = re.search(r"страница для браузеров: http://127\.0\.0\.1:(\d+)", text)
        if m and w:
            port, web = int(m.group(1)), int(w.group(1))
            break
        time.sleep(0.05)
    if not port:
        print(open(d + "/log").read())
        return 2
    try:
        talker = connect(port, "127.0.3.1")
        talker.sendall(b"Send:MyNameT" + TERM)
        reader = TcpReader(connect(port, "127.0.3.2"))
        slow = TcpReader(connect(port, "127.0.3.3", 16384), 500e3)
        browser = WsReader(ws_connect(web, "127.0.3.4"))
        for r, name in ((reader, "R"), (slow, "S")):
            r.s.sendall(f"Send:MyName{name}".encode() + TERM)
        ws_send(browser.s, {"type": "name", "name": "Б"})
        time.sleep(0.5)
        _, base_peak = rss(server.pid)

        attackers = []
        started = time.monotonic()
        for i in range(count):
            source = f"127.0.1.{1 + i % 67}"
            try:
                if a.attack == "hoarders":
                    s = connect(port, source, 4096)
                    s.sendall(f"Send:MyNameH{i}".encode() + TERM)
                else:
                    s = ws_connect(web, source, 4096)
                    ws_send(s, {"type": "fulltext"})
                s.setblocking(False)
                attackers.append([s, b"", None])
            except (OSError, RuntimeError) as e:
                print(f"attacker {i}: {e}", file=sys.stderr)
        joined = time.monotonic() - started
        sent, peak_sampled, samples = 0, 0.0, []
        next_line = time.monotonic()
        end = time.monotonic() + a.seconds
        last_sample = 0.0
        while time.monotonic() < end:
            now = time.monotonic()
            if now >= next_line:
                talker.sendall(f"T: {sent}".encode() + TERM)
                sent += 1
                next_line = now + 0.125  # within the talker's 10 lines a second
            for r in (reader, slow, browser):
                r.pump()
            try:
                talker.recv(1 << 20, socket.MSG_DONTWAIT)
            except BlockingIOError:
                pass
            if a.attack == "hoarders":
                # numbers are handed out in turn: the four readers and the talker hold 1-4, the
                # hoarders 5 on, so each keeps about a megabyte of private lines to itself (or,
                # were two of them swapped, to another hoarder) on their way
                for i, h in enumerate(attackers):
                    s = h[0]
                    try:
                        while True:
                            if not h[1]:
                                h[1] = b"".join(f"Send:PriVate{5 + i}\r\nH{i}: ".encode()
                                                + b"x" * 60000 + TERM for _ in range(4))
                            n = s.send(h[1])
                            h[1] = h[1][n:]
                    except OSError:
                        pass
            if now - last_sample >= 0.5:
                last_sample = now
                cur, _ = rss(server.pid)
                samples.append(cur)
                peak_sampled = max(peak_sampled, cur)
            time.sleep(0.002)
        # the readers take what is left
        settle = time.monotonic() + 30
        while time.monotonic() < settle and not all(
                len(r.lines) >= sent for r in (reader, slow, browser)):
            for r in (reader, slow, browser):
                r.pump()
            time.sleep(0.005)
        cur, peak = rss(server.pid)
    finally:
        server.terminate()
        server.wait(timeout=30)
    text = open(d + "/log", encoding="utf-8", errors="replace").read()
    memory_cuts = text.count("отключён сервером: память сервера на пределе")
    lag_cuts = text.count("не успевает читать")
    honest_cut = [n for n in ("«T»", "«R»", "«S»", "«Б»") if f"{n} отключ" in text]
    ok = all(in_order(r.lines, sent) for r in (reader, slow, browser)) and not honest_cut
    print(f"attack: {a.attack}, {len(attackers)} of {count} connected in {joined:.1f} s, "
          f"{a.seconds:.0f} s, memory limit {a.memory_limit or 'default'}")
    print(f"machine load (1 min): {load_before:.1f} at the start, {os.getloadavg()[0]:.1f} at the end")
    print(f"server resident: before the attack peak {base_peak:.1f} MiB; sampled peak "
          f"{peak_sampled:.1f} MiB, VmHWM {peak:.1f} MiB, at the end {cur:.1f} MiB")
    print(f"cuts: memory {memory_cuts}, slow reader {lag_cuts}; honest cut: {honest_cut or 'none'}")
    print(f"talker sent {sent}; desktop reader {len(reader.lines)}, 500 KB/s reader "
          f"{len(slow.lines)}, browser {len(browser.lines)}; all in order: {ok}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
