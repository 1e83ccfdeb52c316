#!/usr/bin/python3
"""The pupils' page and the teacher's console over https and wss in headless Chromium: velserver
with --tls-cert and --tls-key, a certificate made here by openssl and taken by Chromium as a
teacher takes it past the browser's warning. The pupil's page connects, the console signs in from
the https link of "velserver ctl teacher-link" with a Secure cookie, sees the pupil and the
pupil's line. Exits 77 where openssl, Chromium, its driver, Selenium or axe-core is missing.
Usage: teacher_console_tls.py VELSERVER"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_lib  # noqa: E402  (skips, as it does, where Chromium is missing)
import teacher_console as console  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

if not shutil.which("openssl"):
    print("teacher_console_tls: openssl is not installed; skipped")
    sys.exit(77)


def secure_browser(profile):
    """Chromium that takes the test's own certificate, as a teacher clicks past the warning."""
    return browser_lib.chromium(profile, (1024, 768), "--ignore-certificate-errors", "--lang=ru")


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="teacher_console_tls.")
    cert, key_file = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", key_file, "-out", cert], check=True, capture_output=True)
    control, log = os.path.join(work, "velserver.sock"), os.path.join(work, "velserver.log")
    server = subprocess.Popen(
        [binary, "--listen", "127.0.0.1", "--port", "0", "--web", "0", "--history",
         os.path.join(work, "VelServer.tlk"), "--control", control, "--tls-cert", cert,
         "--tls-key", key_file], stdout=open(log, "ab"), stderr=subprocess.STDOUT)
    pages = []
    try:
        def web_port():
            assert server.poll() is None, "velserver exited"
            with open(log, encoding="utf-8", errors="replace") as f:
                found = re.findall(r"браузеров: https://127\.0\.0\.1:(\d+)/", f.read())
            return int(found[-1]) if found and os.path.exists(control) else None
        web = console.until("the https page in the log", web_port, 20)
        links = subprocess.run([binary, "ctl", "--control", control, "--no-qr", "teacher-link"],
                               capture_output=True, text=True, timeout=console.WAIT).stdout.split()
        link = next(l for l in links if l.startswith("https://127.0.0.1:%d/teacher#" % web))

        pupil = secure_browser(os.path.join(work, "profile-pupil"))
        pages.append(pupil)
        pupil.get("https://127.0.0.1:%d/" % web)
        console.until("the pupil's page over wss", lambda: console.state(pupil) == "Подключено")
        pupil.find_element(By.ID, "name").send_keys("Маша", Keys.ENTER)

        tablet = secure_browser(os.path.join(work, "profile-tablet"))
        pages.append(tablet)
        tablet.get(link)
        console.until("the console signed in over https", lambda: console.signed_in(tablet))
        cookies = {c["name"]: c for c in tablet.get_cookies()}
        assert cookies["velteacher"]["secure"] and cookies["velteacher"]["httpOnly"], cookies
        console.until("the pupil in «Участники»", lambda: "Маша" in console.people(tablet))
        pupil.find_element(By.ID, "text").send_keys("Маша: по https", Keys.ENTER)
        console.until("her line in «Разговор»",
                      lambda: any(l.endswith("Маша: по https") for l in console.talk(tablet)))
        console.accessible(tablet, "signed in over https")
        print("teacher_console_tls: ok")
    finally:
        for page in pages:
            page.quit()
        server.terminate()
        server.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
