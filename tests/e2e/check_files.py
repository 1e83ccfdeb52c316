#!/usr/bin/env python3
"""Checks that the files a client left are whole, for the fault scripts.

  check_files.py history FILE [REGEX [OFFSET]]
                                        every line "H:mm:ss dd.MM.yyyy text" CR LF, the file
                                        ending with its last CR LF; with REGEX every text matches
                                        it (Windows-1251 decoded); with OFFSET only the bytes from
                                        there on (a line start) are checked. Prints the line count.
  check_files.py settings FILE          VelSetup.ini: 58 lines, each ending in CR LF, the comment
                                        lines in place, the launch count a number. Prints the
                                        launch count.
  check_files.py launchlog FILE         MesStart.log: every line " <n> H:mm:ss dd.MM.yyyy" or
                                        "Closed H:mm:ss dd.MM.yyyy", CR LF. Prints the line count.
  check_files.py lines FILE N=TEXT...   fails unless line N (1-based) of FILE is TEXT (UTF-8 on
                                        the command line, Windows-1251 in the file).

A missing file counts as empty. Exits 1 on the first defect, with the reason on standard error.
"""
import re
import sys

STAMP = rb"\d{1,2}:\d\d:\d\d \d\d\.\d\d\.\d{4}"


def fail(why):
    print("FAILED: " + why, file=sys.stderr)
    sys.exit(1)


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def crlf_lines(path, data):
    if not data:
        return []
    if not data.endswith(b"\r\n"):
        fail(f"{path} does not end with a whole line: {data[-80:]!r}")
    lines = data[:-2].split(b"\r\n")
    for n, line in enumerate(lines, 1):
        if b"\r" in line or b"\n" in line:
            fail(f"{path} line {n} has a bare CR or LF: {line[:120]!r}")
    return lines


def history(path, pattern=None, offset=0):
    lines = crlf_lines(path, read(path)[offset:])
    form = re.compile(rb"^" + STAMP + rb" (.*)$", re.S)
    text_re = re.compile(pattern) if pattern else None
    for n, line in enumerate(lines, 1):
        m = form.match(line)
        if not m:
            fail(f"{path} line {n} is not a history entry: {line[:120]!r}")
        if text_re and not text_re.fullmatch(m.group(1).decode("cp1251")):
            fail(f"{path} line {n} holds a text that was never sent: {line[:120]!r}")
    print(len(lines))


def settings(path):
    data = read(path)
    lines = crlf_lines(path, data)
    if len(lines) != 58:
        fail(f"{path} has {len(lines)} lines, not 58")
    header = "[Не изменяйте этот файл, он используется программой]".encode("cp1251")
    if lines[0] != header or not lines[1].startswith(b"-==***["):
        fail(f"{path} lost its header")
    for n in range(3, 58, 2):
        if not lines[n - 1].startswith(b"[") or not lines[n - 1].endswith(b"]"):
            fail(f"{path} line {n} is not a comment: {lines[n - 1]!r}")
    if not re.fullmatch(rb" ?-?\d+ ", lines[3]):
        fail(f"{path} launch count line is {lines[3]!r}")
    print(int(lines[3]))


def launchlog(path):
    lines = crlf_lines(path, read(path))
    form = re.compile(rb"^( \d+ |Closed )" + STAMP + rb"$")
    for n, line in enumerate(lines, 1):
        if not form.match(line):
            fail(f"{path} line {n} is not a launch log line: {line!r}")
    print(len(lines))


def lines_are(path, fields):
    lines = crlf_lines(path, read(path))
    for field in fields:
        number, text = field.split("=", 1)
        number = int(number)
        got = lines[number - 1].decode("cp1251") if number <= len(lines) else None
        if got != text:
            fail(f"{path} line {number} is {got!r}, not {text!r}")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    if mode == "history":
        history(path, sys.argv[3] if len(sys.argv) > 3 else None,
                int(sys.argv[4]) if len(sys.argv) > 4 else 0)
    elif mode == "settings":
        settings(path)
    elif mode == "launchlog":
        launchlog(path)
    elif mode == "lines":
        lines_are(path, sys.argv[3:])
    else:
        fail("unknown check " + mode)


if __name__ == "__main__":
    main()
