#!/usr/bin/python3
"""Start-up time and idle memory of a desktop program, measured from outside it.

    first_window.py [--runs 5] [--settle 3] [--copy-binary] [--fresh-home] [--netns] -- PROGRAM ARGS...

For each run the program starts in a fresh temporary directory (its working directory; with
--copy-binary the program is copied there first and started from there, for a program that keeps
its files beside itself; with --fresh-home the directory is also its HOME and XDG directories).
An X client of ours, connected to $DISPLAY before the start, listens for MapNotify on the root
window (SubstructureNotify) and takes the time the first top-level window that is not
override-redirect is mapped: from just before the fork to the arrival of that event, on the
monotonic clock (nanosecond resolution; the event reaches us through the X server's socket, well
under a millisecond after the map). --settle seconds after the start, RSS and PSS are read from
/proc/PID/smaps_rollup; then the program is ended (SIGTERM, SIGKILL after 5 s).

With --mappings N the N mapped files (and anonymous regions) with the most RSS are printed too.

With --netns the program runs in a network namespace of its own with only loopback up (unshare -n),
so that nothing it sends at start (announcements, broadcasts) leaves the machine.

Prints one line per run and a summary line "RESULT name median_ms all_ms rss_mib pss_mib", the
memory figures being the medians over the runs.
"""

import argparse
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display


def smaps_rollup(pid):
    rss = pss = None
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Rss:"):
                    rss = int(line.split()[1])
                elif line.startswith("Pss:"):
                    pss = int(line.split()[1])
    except OSError:
        pass
    return rss, pss


def rss_by_mapping(pid):
    """RSS and PSS in kB per mapped file (anonymous memory as [heap], [anon] ...), largest first."""
    rss, pss, cur = {}, {}, None
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                p = line.split()
                if len(p) >= 5 and "-" in p[0] and ":" in p[3]:
                    cur = os.path.basename(p[5]) if len(p) >= 6 and p[5].startswith("/") else (
                        p[5] if len(p) >= 6 else "[anon]")
                elif p[0] == "Rss:":
                    rss[cur] = rss.get(cur, 0) + int(p[1])
                elif p[0] == "Pss:":
                    pss[cur] = pss.get(cur, 0) + int(p[1])
    except OSError:
        pass
    return sorted(((v, pss.get(k, 0), k) for k, v in rss.items()), reverse=True)


def end(proc):
    if proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def one_run(args, d):
    work = tempfile.mkdtemp(prefix="first-window-")
    try:
        cmd = list(args.program)
        if args.copy_binary:
            target = os.path.join(work, os.path.basename(cmd[0]))
            shutil.copy2(cmd[0], target)
            cmd[0] = target
        env = dict(os.environ)
        if args.fresh_home:
            env["HOME"] = work
            for var, sub in (("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                             ("XDG_CACHE_HOME", ".cache")):
                env[var] = os.path.join(work, sub)
        if args.netns:
            # as root a plain new namespace; otherwise one of a user namespace of our own
            ns = ["unshare", "-n"] if os.geteuid() == 0 else ["unshare", "-r", "-n"]
            cmd = ns + ["sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + cmd

        root = d.screen().root
        root.change_attributes(event_mask=X.SubstructureNotifyMask)
        d.sync()
        while d.pending_events():
            d.next_event()

        start = time.monotonic()
        proc = subprocess.Popen(cmd, cwd=work, env=env, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        shown = None
        deadline = start + args.timeout
        while shown is None and time.monotonic() < deadline and proc.poll() is None:
            if not d.pending_events():
                select.select([d.fileno()], [], [], 0.05)
            while d.pending_events():
                ev = d.next_event()
                if ev.type == X.MapNotify and not ev.override and shown is None:
                    shown = time.monotonic() - start
        rest = args.settle - (time.monotonic() - start)
        if rest > 0:
            time.sleep(rest)
        rss, pss = smaps_rollup(proc.pid)
        if args.mappings:
            for r, p, name in rss_by_mapping(proc.pid)[:args.mappings]:
                print(f"MAPPING {args.name or os.path.basename(args.program[0])} {r / 1024:.1f} {p / 1024:.1f} {name}")
        end(proc)
        root.change_attributes(event_mask=0)
        d.sync()
        return shown, rss, pss
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=5)
    p.add_argument("--settle", type=float, default=3.0)
    p.add_argument("--timeout", type=float, default=30.0)
    p.add_argument("--name", default=None)
    p.add_argument("--copy-binary", action="store_true")
    p.add_argument("--fresh-home", action="store_true")
    p.add_argument("--netns", action="store_true")
    p.add_argument("--mappings", type=int, default=0,
                   help="also print the N mappings with the most RSS (MAPPING name rss_mib pss_mib file)")
    p.add_argument("program", nargs="+")
    args = p.parse_args()
    name = args.name or os.path.basename(args.program[0])
    d = display.Display()
    times, rsss, psss = [], [], []
    for i in range(args.runs):
        shown, rss, pss = one_run(args, d)
        print(f"{name} run {i + 1}: first window "
              f"{'none' if shown is None else f'{shown * 1000:.1f} ms'}, "
              f"RSS {rss} kB, PSS {pss} kB", file=sys.stderr, flush=True)
        if shown is not None:
            times.append(shown * 1000)
        if rss is not None:
            rsss.append(rss / 1024)
            psss.append(pss / 1024)
    if not times:
        print(f"RESULT {name} - - - -")
        return 1
    print(f"RESULT {name} {statistics.median(times):.1f} {','.join(f'{t:.1f}' for t in times)} "
          f"{statistics.median(rsss):.1f} {statistics.median(psss):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
