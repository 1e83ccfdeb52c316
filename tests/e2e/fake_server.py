#!/usr/bin/env python3
"""A stand-in for velserver that breaks at chosen moments, for the server fault scripts.

  fake_server.py cut PORT KIND END LOG
      Serves one connection on 127.0.0.1:PORT. After the client's name announcement it sends a
      public line "Сервер: до обрыва", a participant list of one ("7", "Алиса"), and then the
      first half of a big frame of KIND ("fulltext" or "list"), lets the client read it, and
      ends by END: "close" (an orderly close) or "rst" (a reset). Exits when done, so the port is
      free for the server that comes next.

  fake_server.py record PORT LOG
      Listens on 127.0.0.1:PORT and writes every frame a client sends to LOG, one per line
      (CR LF inside a frame shown as "|"). Sends nothing. Runs until it is stopped.

Everything on the wire is Windows-1251; LOG is UTF-8. Every wait is bounded.
"""
import socket
import struct
import sys
import time

TERMINATOR = b"\x02\x01\x02"


def encode(text):
    return text.encode("cp1251")


def frame(text):
    return encode(text) + TERMINATOR


def log_line(path, text):
    with open(path, "a", encoding="utf-8") as f:
        f.write(text + "\n")


def listen(port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    return server


def read_frames(conn, buffer, deadline):
    """Reads until at least one whole frame is in; returns (frames, rest)."""
    while TERMINATOR not in buffer:
        conn.settimeout(max(0.1, deadline - time.monotonic()))
        chunk = conn.recv(65536)
        if not chunk:
            raise EOFError("the client closed the connection")
        buffer += chunk
    *frames, rest = buffer.split(TERMINATOR)
    return frames, rest


def cut(port, kind, end, log):
    server = listen(port)
    server.settimeout(120)
    conn, _ = server.accept()
    server.close()  # the next server takes the port as soon as this one is done
    log_line(log, "accepted")
    deadline = time.monotonic() + 30
    buffer = b""
    while True:
        frames, buffer = read_frames(conn, buffer, deadline)
        if any(f.startswith(b"Send:MyName") for f in frames):
            break
    log_line(log, "name announced")
    conn.sendall(frame("Сервер: до обрыва"))
    conn.sendall(frame("UnSend:Names7\r\nАлиса\r\n"))
    time.sleep(0.5)
    if kind == "fulltext":
        body = "UnSend:AllText\r\n" + "".join(
            f"ОБРЫВ: строка полного текста {i}\r\n" for i in range(20000))
    else:
        body = "UnSend:Names" + "".join(f"{100 + i}\r\nЛожный{i}\r\n" for i in range(20000))
    data = encode(body)
    half = data[: len(data) // 2]
    conn.sendall(half)
    log_line(log, f"sent {len(half)} of {len(data)} bytes of the {kind} frame")
    time.sleep(1.0)  # the client reads what came
    if end == "rst":
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()
    log_line(log, f"ended by {end}")


def record(port, log):
    import selectors
    server = listen(port)
    selector = selectors.DefaultSelector()
    selector.register(server, selectors.EVENT_READ)
    buffers = {}
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        for key, _ in selector.select(timeout=1.0):
            if key.fileobj is server:
                conn, _ = server.accept()
                conn.setblocking(False)
                buffers[conn] = b""
                selector.register(conn, selectors.EVENT_READ)
                log_line(log, "accepted")
                continue
            conn = key.fileobj
            try:
                chunk = conn.recv(65536)
            except OSError:
                chunk = b""
            if not chunk:
                selector.unregister(conn)
                conn.close()
                del buffers[conn]
                log_line(log, "closed")
                continue
            buffers[conn] += chunk
            *frames, buffers[conn] = buffers[conn].split(TERMINATOR)
            for f in frames:
                log_line(log, "frame " + f.decode("cp1251").replace("\r\n", "|"))


def main():
    mode = sys.argv[1]
    if mode == "cut":
        cut(int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5])
    elif mode == "record":
        record(int(sys.argv[2]), sys.argv[3])
    else:
        sys.exit("usage: fake_server.py cut PORT KIND END LOG | record PORT LOG")


if __name__ == "__main__":
    main()
