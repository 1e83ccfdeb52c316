#!/usr/bin/python3
"""The teacher's console in headless Chromium, on a tablet-sized and a phone-sized window, over a
velserver room of two desktop clients (raw TCP, the clients' frames) and one pupil's page. The
console is used from the keyboard alone (Tab and Enter), its controls found by their accessible
names; axe-core (installed into .deps/ by scripts/install-deps) looks at it in each state. Exits 77
where Chromium, its driver, Selenium or axe-core is missing (in CI a missing axe-core fails).
Usage: teacher_console.py VELSERVER"""

import os
import re
import sys
import tempfile

import browser_lib
from browser_lib import WAIT, until
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

TABLET, PHONE = (1024, 768), (390, 844)


class Server(browser_lib.Server):
    def __init__(self, binary, work, port=0, web=0):
        super().__init__(binary, work, port, web, control=True)

    def link(self):
        """The console's first address from "velserver ctl teacher-link", key in its fragment."""
        links = [l for l in self.ctl("--no-qr", "teacher-link").split() if l.startswith("http")]
        assert links, "teacher-link printed no address"
        return links[0]


class Desktop(browser_lib.Desktop):
    def __init__(self, port, name, source):
        super().__init__(port, source)
        self.send("Send:MyName" + name)

    def next(self):
        frame = self.frame()
        return None if frame is None else frame.decode("cp1251")

    def until(self, what, check):
        """The first line (lists skipped) for which check holds; None if the server closed."""
        for _ in range(10000):
            line = self.next()
            if line is None or (not line.startswith("UnSend:Names") and check(line)):
                return line
        raise AssertionError("no line came: " + what)


def browser(profile, size):
    page = browser_lib.chromium(profile, size, "--lang=ru")
    # exactly the screen's size (a window has a least width of its own), a phone's as a phone's
    page.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
        "width": size[0], "height": size[1], "deviceScaleFactor": 1, "mobile": size == PHONE})
    # the page's own sockets, so that the test can drop one as a network would
    page.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
        window.testSockets = [];
        window.WebSocket = class extends WebSocket {
          constructor(...a) { super(...a); window.testSockets.push(this); }
        };"""})
    return page


def accessible(page, what):
    browser_lib.accessible(page, what)
    # keyboard: no element pulled out of the document's order
    assert page.execute_script(
        "return Array.from(document.querySelectorAll('[tabindex]')).every(e => e.tabIndex <= 0)"), what


def press(page, *keys):
    ActionChains(page).send_keys(*keys).perform()


def replace_text(page, *typed):
    """Ctrl+A in the focused field, then type over it."""
    ActionChains(page).key_down(Keys.CONTROL).send_keys("a").key_up(Keys.CONTROL).send_keys(*typed).perform()


def section_of(page, element):
    """The heading of the section an element stands in, as a person hears it."""
    return page.execute_script("""
        const s = arguments[0].closest('section');
        return s ? document.getElementById(s.getAttribute('aria-labelledby')).textContent.trim() : '';""",
                               element)


def tab_to(page, name, section=None, limit=400):
    """Tab from wherever the focus is to the control of that accessible name (within the section
    whose heading starts so, if given); its focus must be visible."""
    for _ in range(limit):
        active = page.switch_to.active_element
        if active.accessible_name == name and (section is None or section_of(page, active).startswith(section)):
            assert page.execute_script(
                "return getComputedStyle(arguments[0]).outlineStyle !== 'none'", active), \
                "no visible focus on " + name
            return active
        press(page, Keys.TAB)
    raise AssertionError("Tab never reached «%s»" % name)


def act(page, opener, *typed, section="Участники"):
    """Tab to a button, Enter; type into the field it opens (all of it replaced), Enter."""
    button = tab_to(page, opener, section)
    press(page, Keys.ENTER)
    if typed:
        until("the field of «%s»" % opener, lambda: page.switch_to.active_element.tag_name == "input")
        replace_text(page, *typed, Keys.ENTER)
    return button


def answer_beside(page, element):
    """The answer shown beside a control: its card's or its section's role=status."""
    return page.execute_script("""
        const holder = arguments[0].closest('li') || arguments[0].closest('section');
        return Array.from(holder.querySelectorAll('[role=status]'), s => s.textContent).join(' ');""",
                               element)


def people(page):
    """Participants as the console lists them: name -> the card's text."""
    return page.execute_script("""
        const out = {};
        for (const li of document.querySelectorAll('#people li'))
          out[li.querySelector('.pname').textContent] = li.textContent;
        return out;""")


def status_of(page, section):
    return page.execute_script("""
        for (const s of document.querySelectorAll('section')) {
          const h = document.getElementById(s.getAttribute('aria-labelledby'));
          if (h && h.textContent.trim().startsWith(arguments[0]))
            return Array.from(s.querySelectorAll(':scope > [role=status], :scope > form [role=status]'),
                              e => e.textContent).join(' ');
        }
        return null;""", section)


def talk(page):
    return page.execute_script(
        "return Array.from(document.querySelectorAll('[role=log][aria-labelledby=talkhead] p'), p => p.textContent)")


def following(page):
    """Whether "Разговор" shows its newest line at its bottom."""
    return browser_lib.following(page, "[role=log][aria-labelledby=talkhead]")


def button_named(page, name):
    """A visible button of that accessible name."""
    return [b for b in page.find_elements(By.TAG_NAME, "button") if b.is_displayed() and b.accessible_name == name]


def state(page):
    return page.find_element(By.ID, "state").text


def signed_in(page):
    return page.find_element(By.ID, "console").is_displayed() and state(page) == "Подключено"


def sign_in_shown(page):
    return page.find_element(By.ID, "key").is_displayed()


def typed_on_russian_layout(key):
    """The key as a teacher might type it: lower case, blanks, Cyrillic look-alikes of the letters."""
    cyrillic = dict(zip("ABEKMHOPCTX", "авекмнорстх"))
    return " ".join("".join(cyrillic.get(c, c.lower()) for c in group) for group in key.split("-"))


def sign_in_by_keyboard(page, typed):
    field = tab_to(page, "Ключ учителя")
    replace_text(page, typed, Keys.ENTER)
    return field


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="teacher_console.")
    server = Server(binary, work)
    pages = []
    try:
        link = server.link()
        assert re.fullmatch(r"http://127\.0\.0\.1:%d/teacher#[0-9A-Z-]{20,}" % server.web, link), link
        key = link.split("#", 1)[1]

        # the room: two desktop clients from two computers, one pupil's page
        petya = Desktop(server.port, "Петя", "127.0.0.2")
        kolya = Desktop(server.port, "Коля", "127.0.0.3")
        pupil = browser(os.path.join(work, "profile-pupil"), PHONE)
        pages.append(pupil)
        pupil.get("http://127.0.0.1:%d/" % server.web)
        until("the pupil's page to connect", lambda: state(pupil) == "Подключено")
        pupil.find_element(By.ID, "name").send_keys("Маша", Keys.ENTER)
        petya.send("Петя: <b>жирный</b> текст")

        # the tablet: signed in from the link, the key gone from the address at once
        tablet = browser(os.path.join(work, "profile-tablet"), TABLET)
        pages.append(tablet)
        tablet.get(link)
        until("the tablet signed in", lambda: signed_in(tablet))
        assert key not in tablet.current_url and "#" not in tablet.current_url, tablet.current_url
        until("the three in «Участники»", lambda: set(people(tablet)) == {"Петя", "Коля", "Маша"})
        kinds = people(tablet)
        assert "браузер" in kinds["Маша"] and "программа" in kinds["Петя"], kinds
        assert "127.0.0.2" in kinds["Петя"] and "может писать" in kinds["Петя"], kinds
        until("the public line in «Разговор», as text",
              lambda: any(l.endswith("Петя: <b>жирный</b> текст") for l in talk(tablet)))
        assert not tablet.find_elements(By.CSS_SELECTOR, "[role=log] b")
        accessible(tablet, "signed in, tablet")

        # the phone: signed out, a wrong key, then the key typed on a Russian layout
        phone = browser(os.path.join(work, "profile-phone"), PHONE)
        pages.append(phone)
        phone.get("http://127.0.0.1:%d/teacher" % server.web)
        until("the phone's sign-in", lambda: sign_in_shown(phone))
        accessible(phone, "signed out, phone")
        field = sign_in_by_keyboard(phone, "ABCD-EFGH-JKMN")
        until("the wrong key refused", lambda: "Неверный ключ" in status_of(phone, "Вход"))
        assert not signed_in(phone)
        assert phone.switch_to.active_element == field, "the focus left the key's field"
        accessible(phone, "wrong key, phone")
        sign_in_by_keyboard(phone, typed_on_russian_layout(key))
        until("the phone signed in", lambda: signed_in(phone))
        until("the three on the phone", lambda: set(people(phone)) == {"Петя", "Коля", "Маша"})
        accessible(phone, "signed in, phone")

        # mute Петя from the tablet: the answer beside the button, his next line refused
        button = act(tablet, "Запретить писать: Петя", "5")
        until("the mute's answer", lambda: "писать запрещено на 5 мин." in answer_beside(tablet, button))
        until("the mute on the phone too", lambda: "писать запрещено до" in people(phone)["Петя"])
        petya.send("Петя: можно мне?")
        refused = petya.until("the refusal", lambda l: l.startswith(":Сервер:"))
        assert refused.startswith(":Сервер: вам запрещено писать ещё"), refused
        accessible(tablet, "after mute, tablet")

        # a line to "Компьютеру" from Коля, answered from the tablet with "Ответить лично"
        kolya.send("Send:ToCompМожно выйти?")
        until("the line in «Сообщения серверу»", lambda: "Можно выйти?" in tablet.find_element(By.ID, "inbox").text)
        # marked new, in the heading and the tab's title, until the teacher turns to it
        assert tablet.find_element(By.ID, "inboxhead").text == "Сообщения серверу (новых: 1)"
        assert tablet.title.startswith("(1) "), tablet.title
        reply = act(tablet, "Ответить лично: Коля", "Да, иди", section="Сообщения серверу")
        got = kolya.until("the private answer", lambda l: l.startswith(":Сервер:"))
        assert got == ":Сервер: Да, иди", got
        until("the answer beside it", lambda: "сказано лично" in answer_beside(tablet, reply))
        assert "Коля" in answer_beside(tablet, reply), answer_beside(tablet, reply)
        assert tablet.find_element(By.ID, "inboxhead").text == "Сообщения серверу" and \
            not tablet.title.startswith("("), tablet.title
        accessible(tablet, "after a private answer, tablet")

        # "Сказать всем" reaches the desktop clients as the server's line
        tab_to(tablet, "Текст для всех")
        press(tablet, "Через пять минут контрольная", Keys.ENTER)
        got = kolya.until("the server's public line", lambda l: "контрольная" in l)
        assert got == "Сервер: Через пять минут контрольная", got
        until("its answer", lambda: "сказано всем" in status_of(tablet, "Сказать всем"))

        # unmute from the phone: Петя's lines come through to both consoles
        act(phone, "Разрешить писать: Петя")
        until("Петя free on the tablet", lambda: "может писать" in people(tablet)["Петя"])
        assert petya.until("the unmute", lambda l: l.startswith(":Сервер:")) == ":Сервер: вам снова можно писать"
        # on a slow tablet too (the phone as it is)
        with browser_lib.slow_computer(tablet):
            for i in range(40):
                petya.send("Петя: строка %d" % i)
            for page in (tablet, phone):
                until("the newest line", lambda: any(l.endswith("Петя: строка 39") for l in talk(page)))
                until("«Разговор» to follow the newest line", lambda: following(page))

        # kick Коля from the phone with a reason: he is told and closed, his card goes
        act(phone, "Отключить: Коля", "мешает")
        told = kolya.until("the kick", lambda l: l.startswith(":Сервер:"))
        assert told == ":Сервер: вы отключены от сервера: мешает", told
        assert kolya.until("the close", lambda l: False) is None
        for page in (phone, tablet):
            until("Коля gone", lambda: set(people(page)) == {"Петя", "Маша"})
        until("the kick's answer", lambda: "отключён" in status_of(phone, "Участники"))
        assert phone.switch_to.active_element.tag_name != "body", "the focus was lost with the card"
        accessible(phone, "after kick, phone")

        # bar Петя's computer from the phone, then lift it from «Запреты»: he may come back
        act(phone, "Запретить вход: Петя", "30")
        assert petya.until("the ban", lambda l: l.startswith(":Сервер: вы отключены от сервера")), \
            "closed untold"
        for page in (phone, tablet):
            until("Петя gone and his address barred", lambda: set(people(page)) == {"Маша"} and
                  "127.0.0.2" in page.find_element(By.ID, "bans").text)
        until("the ban's answer", lambda: "адрес 127.0.0.2 запрещён на 30 мин." in status_of(phone, "Участники"))
        accessible(phone, "after a ban, phone")
        act(phone, "Снять запрет: 127.0.0.2", section="Запреты")
        until("the unban's answer", lambda: "запрет с адреса 127.0.0.2 снят" in status_of(phone, "Запреты"))
        until("the ban gone", lambda: "127.0.0.2" not in tablet.find_element(By.ID, "bans").text)
        assert phone.switch_to.active_element.tag_name != "body", "the focus was lost with the ban"
        petya = Desktop(server.port, "Петя", "127.0.0.2")
        until("Петя back", lambda: set(people(tablet)) == {"Петя", "Маша"})

        # a dropped socket: the console comes back by itself with a fresh state
        sockets = tablet.execute_script("""
            document.querySelector('[role=log]').append(Object.assign(document.createElement('p'), {id: 'stale'}));
            window.testSockets[window.testSockets.length - 1].close();
            return window.testSockets.length;""")
        until("the tablet back on a new socket", lambda: tablet.execute_script(
            "return window.testSockets.length") > sockets and signed_in(tablet))
        until("a fresh state", lambda: not tablet.find_elements(By.ID, "stale") and
              set(people(tablet)) == {"Петя", "Маша"} and any(l.endswith("Петя: строка 39") for l in talk(tablet)))

        # more consoles than the server keeps (8): the oldest, the phone's since the tablet's came
        # back, is closed and may come back without the key once the others have gone
        phone.execute_script("""
            window.extra = [];
            for (let i = 0; i < 7; i++) window.extra.push(new WebSocket('ws://' + location.host + '/teacher/ws'));""")
        until("the phone's console closed", lambda: button_named(phone, "Открыть здесь снова"))
        phone.execute_script("for (const w of window.extra) w.close()")
        until("the others gone", lambda: phone.execute_script("return window.extra.every(w => w.readyState === 3)"))
        accessible(phone, "closed for a newer console, phone")
        tab_to(phone, "Открыть здесь снова")
        press(phone, Keys.ENTER)
        until("the phone back", lambda: signed_in(phone))
        assert signed_in(tablet)

        # "Выйти" ends the phone's session: a reload asks for the key again
        tab_to(phone, "Выйти")
        press(phone, Keys.ENTER)
        until("the phone signed out", lambda: sign_in_shown(phone))
        assert "Вы вышли" in status_of(phone, "Вход")
        phone.refresh()
        until("the sign-in after a reload", lambda: sign_in_shown(phone) and state(phone) == "Войдите с ключом учителя")
        assert signed_in(tablet)

        # a new key signs every console out; the tablet signs in again with it
        server.ctl("teacher-key", "--new")
        for page in (tablet, phone):
            until("signed out", lambda: sign_in_shown(page))
        accessible(tablet, "signed out by a new key, tablet")
        new_key = server.link().split("#", 1)[1]
        assert new_key != key
        sign_in_by_keyboard(tablet, new_key)
        until("the tablet signed in with the new key", lambda: signed_in(tablet))

        # a restart of the server ends the session: the console asks for the key again
        port, web = server.port, server.web
        server.stop()
        until("the tablet to notice", lambda: state(tablet) != "Подключено")
        server = Server(binary, work, port, web)
        until("the sign-in after the restart", lambda: sign_in_shown(tablet), timeout=2 * WAIT)
        assert "войдите снова" in status_of(tablet, "Вход"), status_of(tablet, "Вход")
        print("teacher_console: ok")
    finally:
        browser_lib.clean_up(pages, server, work)


if __name__ == "__main__":
    main()
