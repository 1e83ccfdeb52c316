#!/usr/bin/env python3
"""velserver.exe under Wine: the program's size, and the time from starting it to its first
accepted connection (a client connects, names itself and gets the participant list back).

  bench/windows_start.py [--exe build-windows/velserver.exe] [--runs 5]

Starts each run in the same Wine prefix (build-windows/wine-prefix, made first if missing: that
first start is timed and shown apart). Prints one results line in Markdown.
"""
import argparse
import os
import socket
import statistics
import subprocess
import tempfile
import time

WINE = "/usr/lib/wine/wine64"


def first_connection(exe: str, env: dict, deadline_s: float = 120.0) -> float:
    """Seconds from the start of `exe` to a served first connection."""
    with tempfile.TemporaryDirectory() as d:
        log = os.path.join(d, "velserver.out")  # velserver.log is the server's own file
        start = time.monotonic()
        with open(log, "wb") as out:
            proc = subprocess.Popen([WINE, exe, "--listen", "127.0.0.1", "--port", "0", "--web", "off",
                                     "--control", "off", "--history", os.path.join(d, "h.tlk")],
                                    stdout=out, stderr=subprocess.STDOUT, env=env)
        try:
            port = 0
            while time.monotonic() - start < deadline_s and not port:
                text = open(log, "rb").read().decode("utf-8", "replace")
                marker = "velserver слушает 127.0.0.1:"
                at = text.find(marker)
                if at >= 0:
                    port = int(text[at + len(marker):].split(",")[0])
                else:
                    time.sleep(0.01)
            if not port:
                raise RuntimeError("velserver.exe did not start: " + open(log, "rb").read().decode("utf-8", "replace"))
            with socket.create_connection(("127.0.0.1", port), timeout=deadline_s) as s:
                s.sendall(b"Send:MyNameBench\x02\x01\x02")
                got = b""
                while b"\x02\x01\x02" not in got:
                    chunk = s.recv(4096)
                    if not chunk:
                        raise RuntimeError("connection closed")
                    got += chunk
            return time.monotonic() - start
        finally:
            proc.send_signal(2)  # Ctrl+C
            try:
                proc.wait(timeout=60)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()


def main() -> None:
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", default=os.path.join(here, "..", "build-windows", "velserver.exe"))
    parser.add_argument("--runs", type=int, default=5)
    args = parser.parse_args()
    exe = os.path.abspath(args.exe)
    env = dict(os.environ, WINEDEBUG="-all")
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(exe), "wine-prefix"))
    cold = None
    if not os.path.isdir(env["WINEPREFIX"]):
        cold = first_connection(exe, env, 300.0)
    times = [first_connection(exe, env) for _ in range(args.runs)]
    size = os.path.getsize(exe)
    line = (f"| velserver.exe | {size / 1048576:.2f} MiB ({size} bytes) | "
            f"{statistics.median(times) * 1000:.0f} ms median, {max(times) * 1000:.0f} ms max "
            f"({args.runs} starts in a ready Wine prefix)")
    if cold is not None:
        line += f"; {cold:.1f} s the first start, which makes the prefix"
    print(line + " |")


if __name__ == "__main__":
    main()
