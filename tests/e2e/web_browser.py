#!/usr/bin/python3
"""Two headless Chromium pages and a raw TCP client in one velserver room, the pages driven as
a person would use them: by their labels. The accessibility checker axe-core (installed into
.deps/ by scripts/install-deps) looks at the page in each of its states. Exits 77 where Chromium,
its driver, Selenium or axe-core is missing (in CI a missing axe-core fails). Usage:
web_browser.py VELSERVER"""

import os
import sys
import tempfile

import browser_lib
from browser_lib import Server, accessible, following, slow_computer, until
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select


class Desktop(browser_lib.Desktop):
    def next(self):
        frame = self.frame()
        if frame is None:
            raise AssertionError("the server closed the desktop client")
        return frame

    def next_line(self):
        for _ in range(10000):
            frame = self.next()
            if not frame.startswith(b"UnSend:Names"):
                return frame.decode("cp1251")
        raise AssertionError("only lists came")


# Stands in for the browser's notifications (which a headless browser does not show) and for
# whether the tab is hidden: before the page's own script, so that the page finds it as it
# would find the real ones. A notification is recorded as [title, body].
NOTIFICATIONS = """
window.testShown = [];
window.testHidden = false;
window.Notification = class {
  constructor(title, options) { window.testShown.push([title, options && options.body]); }
  static get permission() { return window.testAllowed ? 'granted' : 'default'; }
  static requestPermission() { window.testAllowed = true; return Promise.resolve('granted'); }
};
Object.defineProperty(document, 'hidden', { configurable: true, get: () => window.testHidden });
"""


def browser(profile):
    return browser_lib.chromium(profile, (400, 800))


def control(page, label):
    """The control a visible label names, as a person finds it."""
    return page.find_element(By.ID, page.find_element(
        By.XPATH, "//label[normalize-space()='%s']" % label).get_attribute("for"))


def button(page, name):
    return page.find_element(By.XPATH, "//button[normalize-space()='%s']" % name)


# Read in one step, since the page replaces these elements as the room changes.
def log_lines(page):
    return page.execute_script(
        "return Array.from(document.querySelectorAll('[role=log] p'), p => p.textContent)")


def recipients(page):
    return page.execute_script(
        "return Array.from(document.getElementById(arguments[0]).options, o => o.textContent)",
        control(page, "Кому").get_attribute("id"))


def state(page):
    return page.find_element(By.ID, "state").text


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="web_browser.")
    server = Server(binary, work)
    pages = []
    try:
        url = "http://127.0.0.1:%d/" % server.web
        for name in ("Маша", "Оля"):
            page = browser(os.path.join(work, "profile-" + name))
            pages.append(page)
            if name == "Оля":
                # her notifications and whether her tab is hidden, as the page sees them
                page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": NOTIFICATIONS})
            page.get(url)
            until(name + "'s page to connect", lambda: state(page) == "Подключено")
            if name == "Маша":
                accessible(page, "fresh")
            control(page, "Ваше имя").send_keys(name, Keys.ENTER)
            if name == "Маша":
                until("her name announced", lambda: page.execute_script(
                    "return localStorage.getItem('velName')") == name)
                accessible(page, "named")
        masha, olya = pages
        petya = Desktop(server.port)
        petya.send("Send:MyNameПетя")
        for page in pages:
            until("everybody in the list",
                  lambda: set(recipients(page)) >= {"Всем", "Петя"} and len(recipients(page)) == 3)

        # a public line from a page reaches the desktop client in Windows-1251, markup as text
        control(masha, "Сообщение").send_keys("привет <b>ёж</b><script>window.x=1</script>", Keys.ENTER)
        assert petya.next_line() == "Маша: привет <b>ёж</b><script>window.x=1</script>"
        until("the line on Оля's page",
              lambda: "Маша: привет <b>ёж</b><script>window.x=1</script>" in log_lines(olya))
        conversation = olya.find_element(By.CSS_SELECTOR, "[role=log]")
        assert not conversation.find_elements(By.CSS_SELECTOR, "b, script"), "text became markup"
        assert olya.execute_script("return window.x === undefined")

        # the reverse
        petya.send("Петя: здравствуйте")
        assert petya.next_line() == "Петя: здравствуйте"  # his own, back as every public line
        for page in pages:
            until("the desktop line on a page", lambda: "Петя: здравствуйте" in log_lines(page))

        # a line to a hidden tab is a notification (once allowed), to a visible one not
        button(olya, "Уведомлять").click()
        petya.send("Петя: видно?")
        assert petya.next_line() == "Петя: видно?"
        until("the line on Оля's visible tab", lambda: "Петя: видно?" in log_lines(olya))
        assert olya.execute_script("return window.testShown") == [], "notified while visible"
        olya.execute_script("window.testHidden = true")
        petya.send("Петя: вы тут?")
        assert petya.next_line() == "Петя: вы тут?"
        until("the notification on Оля's hidden tab",
              lambda: olya.execute_script("return window.testShown") == [["Разговор", "Петя: вы тут?"]])
        olya.execute_script("window.testHidden = false")

        # a private line reaches its addressee only
        Select(control(masha, "Кому")).select_by_visible_text("Петя")
        control(masha, "Сообщение").send_keys("секрет")
        button(masha, "Послать").click()
        assert petya.next_line() == ":Маша: секрет"
        until("the private line back on Маша's page",
              lambda: masha.find_elements(By.CSS_SELECTOR, "[role=log] p.private"))
        # a forgery is refused; the line after it shows nothing came in between
        petya.send("Маша: это не Маша")
        petya.send("Петя: конец")
        until("the last line on Оля's page", lambda: "Петя: конец" in log_lines(olya))
        assert not [l for l in log_lines(olya) if "секрет" in l or "это не Маша" in l], log_lines(olya)

        # enough lines that the live conversation scrolls, on a slow computer
        with slow_computer(olya):
            for i in range(30):
                petya.send("Петя: строка %d" % i)
            until("the lines on Оля's page", lambda: "Петя: строка 29" in log_lines(olya))
            until("the live conversation to follow", lambda: following(olya))
        accessible(olya, "in a room with lines")

        # the full text opens beside (here: below) the live conversation, which goes on following
        button(olya, "Весь разговор").click()
        full = olya.find_element(By.ID, "fulltext")
        until("the full text", lambda: "Петя: конец" in full.text)
        assert "Маша: привет" in full.text
        for i in range(30, 40):
            petya.send("Петя: строка %d" % i)
        until("the newest line on Оля's page", lambda: "Петя: строка 39" in log_lines(olya))
        until("the live conversation to follow the newest line", lambda: following(olya))
        assert full.is_displayed()
        accessible(olya, "full text shown")

        # a line too long to lay out at the room's rate is shown cut in the live view and kept
        # whole in the history the full text is read from; a burst of lines is shown down to the last, within the view's bounds
        petya.send("Петя: " + "ж" * 9000)
        long_shown = until("the long line", lambda: [l for l in log_lines(olya) if l.startswith("Петя: жжж")])
        assert long_shown == ["Петя: " + "ж" * 3994 + " … (строка длиннее; целиком она в «Весь разговор»)"], \
            [len(l) for l in long_shown]
        for i in range(300):
            petya.send("Петя: пачка %d %s" % (i, "ы" * 1500))
        until("the burst's last line", lambda: any(l.startswith("Петя: пачка 299 ") for l in log_lines(olya)))
        shown = olya.execute_script(
            "return Array.from(document.querySelectorAll('[role=log] p'), p => p.textContent.length)")
        assert sum(shown) <= 400000 + 4100, "the live view holds %d characters" % sum(shown)
        with open(os.path.join(work, "VelServer.tlk"), encoding="cp1251") as f:
            assert "Петя: " + "ж" * 9000 + "\n" in f.read(), "the long line is not whole in the history"
        # both scroll by keyboard: Tab reaches each
        reached = set()
        control(olya, "Сообщение").click()
        for _ in range(12):
            olya.switch_to.active_element.send_keys(Keys.TAB)
            reached.add(olya.switch_to.active_element.get_attribute("id"))
        assert {"log", "fulltext"} <= reached, reached

        # the server restarts on the same ports: the pages come back by themselves
        port, web = server.port, server.web
        server.stop()
        for page in pages:
            until("the page to notice", lambda: state(page) != "Подключено")
        server = Server(binary, work, port, web)
        for page in pages:
            until("the page to reconnect", lambda: state(page) == "Подключено")
            until("the list again", lambda: "Петя" not in recipients(page) and len(recipients(page)) == 2)

        # a name somebody on another computer holds is refused
        petya = Desktop(server.port, "127.0.0.2")
        petya.send("Send:MyNameПетя")
        until("Петя in Маша's list", lambda: "Петя" in recipients(masha))
        name = control(masha, "Ваше имя")
        name.clear()
        name.send_keys("Петя", Keys.ENTER)
        until("the refusal", lambda: state(masha) == "Это имя занято, впишите другое")
        accessible(masha, "a refused name")
        print("web_browser: ok")
    finally:
        browser_lib.clean_up(pages, server, work)


if __name__ == "__main__":
    main()
