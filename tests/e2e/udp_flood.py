#!/usr/bin/env python3
"""Sends direct-mode lines to 127.0.0.1:PORT at about RATE a second until STOP_FILE appears (or
SECONDS have passed). Each line is "flood:Флуд: строка <n> " and 200 letters "ж", in
Windows-1251, so a receiving client writes a long history line for every one.

  udp_flood.py PORT RATE STOP_FILE SECONDS
"""
import os
import socket
import sys
import time


def main():
    port, rate, stop_file, seconds = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], float(sys.argv[4])
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    end = time.monotonic() + seconds
    n = 0
    burst = max(1, rate // 50)
    while time.monotonic() < end and not os.path.exists(stop_file):
        for _ in range(burst):
            n += 1
            line = f"flood:Флуд: строка {n} " + "ж" * 200
            try:
                sock.sendto(line.encode("cp1251"), ("127.0.0.1", port))
            except OSError:
                pass  # nobody listens between two rounds
        time.sleep(0.02)


if __name__ == "__main__":
    main()
