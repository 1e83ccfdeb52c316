#!/usr/bin/env python3
"""velserver.exe under Wine holding many connections: how many it takes and whether the room still
talks, with the descriptors that Wine's processes hold.

  bench/wine_connections.py [--exe build-windows/velserver.exe] [--connections 1100] [--limit N]

Loopback only. Opens the connections one after another (each held open, never named); after every
hundred a named participant's line must come back to another within 10 s, else the run stops
there. --limit N starts Wine (and so wineserver: stop any running one of this prefix first) under
a descriptor limit of N, soft and hard. Prints a line per hundred.
"""
import argparse
import os
import resource
import socket
import subprocess
import tempfile
import time

WINE = "/usr/lib/wine/wine64"
END = b"\x02\x01\x02"


def descriptors(pid: int) -> int:
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def wineserver() -> int:
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if f.read().startswith(b"/usr/lib/wine/wineserver"):
                        return int(entry)
            except OSError:
                pass
    return 0


def main() -> None:
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(root, "build-windows", "velserver.exe"))
    ap.add_argument("--connections", type=int, default=1100)
    ap.add_argument("--limit", type=int, default=0)
    args = ap.parse_args()
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(args.exe)), "wine-prefix"))
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))  # this side's own sockets
    limit = (lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (args.limit, args.limit))) if args.limit else None
    with tempfile.TemporaryDirectory() as d:
        out_path = os.path.join(d, "velserver.out")
        with open(out_path, "wb") as out:
            proc = subprocess.Popen(
                [WINE, args.exe, "--listen", "127.0.0.1", "--port", "0", "--web", "off", "--control", "off",
                 "--per-address", "0", "--flood-lines", "0", "--flood-bytes", "0", "--name-deadline", "0",
                 "--history", os.path.join(d, "h.tlk")],
                stdout=out, stderr=subprocess.STDOUT, env=env, preexec_fn=limit)
        held = []
        try:
            port, end = 0, time.monotonic() + 120
            while not port and time.monotonic() < end:
                text = open(out_path, "rb").read().decode("utf-8", "replace")
                marker = "velserver слушает 127.0.0.1:"
                if marker in text:
                    port = int(text.split(marker)[1].split(",")[0])
                else:
                    time.sleep(0.05)
            if not port:
                raise SystemExit("velserver.exe did not start")
            writer = socket.create_connection(("127.0.0.1", port))
            writer.sendall(b"Send:MyNameW" + END)
            echo = socket.create_connection(("127.0.0.1", port))
            echo.settimeout(1)
            for i in range(args.connections):
                held.append(socket.create_connection(("127.0.0.1", port), timeout=10))
                if (i + 1) % 100 and i + 1 != args.connections:
                    continue
                line = b"W: at %d" % (i + 1)
                writer.sendall(line + END)
                got, start = b"", time.monotonic()
                while line not in got and time.monotonic() - start < 10:
                    try:
                        got += echo.recv(65536)
                    except socket.timeout:
                        pass
                accepted = open(out_path, "rb").read().count("подключился".encode())
                print(f"{i + 1} connected, {accepted} accepted by the server, line "
                      f"{'back in %.2f s' % (time.monotonic() - start) if line in got else 'NOT back in 10 s'}; "
                      f"descriptors: server {descriptors(proc.pid)}, wineserver {descriptors(wineserver())}",
                      flush=True)
                if line not in got:
                    break
        finally:
            for s in held:
                s.close()
            proc.send_signal(2)  # Ctrl+C
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()


if __name__ == "__main__":
    main()
