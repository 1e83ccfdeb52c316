"""What the headless-Chromium tests share: the skip when Chromium, its driver, Selenium or
axe-core is missing (exit 77; in CI a missing axe-core fails), a velserver on loopback, a raw TCP
client speaking the clients' frames, a Chromium page and the axe-core check. The messages name the
test that imported it."""

import contextlib
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time

NAME = os.path.splitext(os.path.basename(sys.argv[0]))[0]

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
except ImportError:
    print(NAME + ": python3-selenium is not installed; skipped")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print(NAME + ": chromium or chromedriver is not installed; skipped")
    sys.exit(77)

AXE = os.environ.get("CHATWICK_AXE") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", ".deps", "npm", "node_modules", "axe-core",
    "axe.min.js")
if not os.path.isfile(AXE):
    print(NAME + ": axe-core is not installed (scripts/install-deps installs it)")
    sys.exit(1 if os.environ.get("CI") else 77)
with open(AXE, encoding="utf-8") as f:
    AXE_SOURCE = f.read()

TERM = b"\x02\x01\x02"
WAIT = 60  # seconds for anything to happen, however busy the machine


def until(what, check, timeout=WAIT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = check()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Server:
    """velserver on 127.0.0.1 with its history in `work`; its control socket there too when
    `control` is set, else none."""

    def __init__(self, binary, work, port=0, web=0, control=False):
        self.binary = binary
        self.control = os.path.join(work, "velserver.sock") if control else None
        self.log = os.path.join(work, "velserver.log")
        self.proc = subprocess.Popen(
            [binary, "--listen", "127.0.0.1", "--port", str(port), "--web", str(web),
             "--history", os.path.join(work, "VelServer.tlk"), "--control", self.control or "off"],
            stdout=open(self.log, "ab"), stderr=subprocess.STDOUT)
        self.port, self.web = until("the server's ports", self.ports, 20)

    def text(self):
        with open(self.log, encoding="utf-8", errors="replace") as f:
            return f.read()

    def ports(self):
        text = self.text()
        room = re.findall(r"слушает 127\.0\.0\.1:(\d+)", text)
        web = re.findall(r"браузеров: http://127\.0\.0\.1:(\d+)/", text)
        if self.proc.poll() is not None:
            raise AssertionError("velserver exited:\n" + text)
        ready = room and web and len(room) == len(web) and (not self.control or os.path.exists(self.control))
        return (int(room[-1]), int(web[-1])) if ready else None

    def ctl(self, *args):
        done = subprocess.run([self.binary, "ctl", "--control", self.control, *args],
                              capture_output=True, text=True, timeout=WAIT)
        assert done.returncode == 0, "velserver ctl %s: %s" % (" ".join(args), done.stderr)
        return done.stdout

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            self.proc.wait(30)


class Desktop:
    """A raw TCP client speaking the clients' frames in Windows-1251."""

    def __init__(self, port, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT, source_address=(source, 0))
        self.buffer = b""

    def send(self, text):
        self.sock.sendall(text.encode("cp1251") + TERM)

    def frame(self):
        """The next frame's bytes; None once the server has closed."""
        while TERM not in self.buffer:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.buffer += data
        frame, self.buffer = self.buffer.split(TERM, 1)
        return frame


def chromium(profile, size, *flags):
    """A headless Chromium of its own profile, its window `size` (width, height)."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--no-first-run",
                 "--disable-dev-shm-usage", "--user-data-dir=" + profile, *flags,
                 "--window-size=%d,%d" % size):
        options.add_argument(flag)
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def accessible(page, what):
    """axe-core over the page as it is now: no serious or critical violation. Injected from the
    test, past the page's Content-Security-Policy, which keeps any other script out."""
    if not page.execute_script("return typeof window.axe === 'object'"):
        page.execute_script(AXE_SOURCE)
    page.set_script_timeout(WAIT)
    found = page.execute_async_script("""
        const done = arguments[arguments.length - 1];
        axe.run(document, { resultTypes: ['violations'] }).then(
          (r) => done(r.violations.map((v) => [v.id, v.impact, v.help,
                                               v.nodes.slice(0, 3).map((n) => n.target.join(' '))])),
          (e) => done([['axe failed', 'critical', String(e), []]]));""")
    bad = [v for v in found if v[1] in ("serious", "critical")]
    assert not bad, "axe-core, %s: %r" % (what, bad)


def clean_up(pages, server, work):
    """Closes the pages, stops the server and removes the test's folder."""
    for page in pages:
        page.quit()
    server.stop()
    shutil.rmtree(work, ignore_errors=True)


@contextlib.contextmanager
def slow_computer(page, rate=12):
    """The page on a computer `rate` times slower: lines then arrive between a scroll and its
    event, which comes a frame late."""
    page.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": rate})
    try:
        yield
    finally:
        page.execute_cdp_cmd("Emulation.setCPUThrottlingRate", {"rate": 1})


def following(page, log="[role=log]"):
    """Whether the conversation `log` (a CSS selector) shows its newest line at its bottom."""
    return page.execute_script("""
        const log = document.querySelector(arguments[0]), last = log.lastElementChild;
        const box = log.getBoundingClientRect(), line = last.getBoundingClientRect();
        return log.scrollHeight - log.scrollTop - log.clientHeight < 40 &&
               line.bottom <= box.bottom + 1 && line.top >= box.top;""", log)
